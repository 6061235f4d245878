/*
 * Wraps a media converter for the window's save. It owns the converter, hands the converter's
 * progress and end reports on through its own narrower callbacks, and turns a save request into
 * one trim task. A caller checks the source with CheckSource, adds the task with AddSaveTask, then
 * starts it with StartTasks. RequestStop asks each listed task to stop without waiting, while
 * StopTasks and the destructor stop the tasks and the destructor then clears them.
 */
#include "app/SaveComponent.h"

#include "app/TrimJob.h"
#include "media/convert/component/ConvertComponent.h"

TSaveComponent::TSaveComponent() : FComponent(std::make_unique<TMediaConverter>())
{
    // The window's Stop means the file is not wanted: what the name held before stays.
    FComponent->SetKeepStoppedOutputs(false);
    // Of the converter's progress figures, only the task index, the current duration and the total
    // output duration are passed on.
    FComponent->OnProgress = [this](int AIndex, int, int, int ACurrentDuration, float, float, int64_t,
                                    int ATotalOutputDuration) {
        if (OnProgress)
            OnProgress(AIndex, ACurrentDuration, ATotalOutputDuration);
    };
    FComponent->OnTerminate = [this](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
        if (OnTerminate)
            OnTerminate(AIndex, AFinished, AException, AMessage);
    };
}

TSaveComponent::~TSaveComponent()
{
    // Stopping comes before clearing, so the tasks are not cleared while a worker still runs them.
    FComponent->StopTasks();
    FComponent->ClearTasks();
}

bool TSaveComponent::LoadAVLib(const TPathFileName& Folder)
{
    return FComponent->LoadAVLib(Folder);
}

std::string TSaveComponent::LastErrMsg() const
{
    return FComponent->LastErrMsg();
}

bool TSaveComponent::CheckSource(const TPathFileName& Source, std::string& Error)
{
    TAVProbe& probe = FComponent->Probe();
    if (!probe.LoadFile(Source)) {
        Error = probe.LastError();
        return false;
    }
    // The probe belongs to the converter, so a successful check closes the file again instead of
    // leaving it open.
    probe.Close();
    return true;
}

int TSaveComponent::AddSaveTask(const TSaveRequest& Request, std::string& Error)
{
    TTrimRequest trim;
    trim.Source = Request.Source;
    trim.StartMs = Request.StartMs;
    trim.EndMs = Request.EndMs;
    trim.Whole = Request.Whole;
    trim.Mp3 = Request.Mp3;
    trim.Output = Request.Output;
    return AddTrimTask(*FComponent, trim, Error);
}

void TSaveComponent::StartTasks(int AThreadCount)
{
    FComponent->StartTasks(AThreadCount);
}

void TSaveComponent::StopTasks()
{
    FComponent->StopTasks();
}

void TSaveComponent::SetPreview(bool Value)
{
    FComponent->SetPreview(Value);
}

bool TSaveComponent::Preview() const
{
    return FComponent->Preview();
}

void TSaveComponent::RequestStop()
{
    // The window's run is one task, started at once: nothing waits to be started, so
    // stopping that task ends the run.
    TFFmpegList& tasks = FComponent->Tasks();
    for (int i = 0; i < tasks.Count(); ++i)
        if (TFFmpeg* task = tasks.Items(i))
            task->RequestStop();
}

void TSaveComponent::ClearTasks()
{
    FComponent->ClearTasks();
}

TPathFileName TSaveComponent::OutputName(const TPathFileName& Chosen, bool Mp3)
{
    return TrimOutputName(Chosen, Mp3);
}

std::string TSaveComponent::CommentText()
{
    return TrimCommentText;
}

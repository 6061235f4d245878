/*
 * Wraps the media converter for the window and adds a second path for saves in the source's
 * codecs. A KeepCodecs save only records a smart-cut request in FSmart, and StartTasks later runs
 * it on its own thread. That thread raises the same OnProgress and OnTerminate events the
 * converter's callbacks are translated into. Every other save becomes a trim task on the
 * converter. Destruction and ClearTasks end the smart run, joining its thread, before the
 * converter's tasks are cleared.
 */
#include "app/window/SaveComponent.h"

#include <locale>
#include <sstream>
#include <thread>

#include "app/trim/TrimJob.h"
#include "media/binding/AVUtilStubs.h"
#include "media/convert/component/ConvertComponent.h"
#include "media/smartcut/SmartCut.h"

// One smart save: its request, the cutter that runs and stops it, and the thread running it. It is
// owned by FSmart, so the thread is joined before the request and cutter it uses go away.
struct TSaveComponent::TSmartRun {
    TSmartCutRequest Request;
    TSmartCut Cut;
    std::thread Worker;
};

TSaveComponent::TSaveComponent() : FComponent(std::make_unique<TMediaConverter>())
{
    // The window's Stop means the file is not wanted: what the name held before stays.
    FComponent->SetKeepStoppedOutputs(false);
    // Keeps only the task index and the two durations from the converter's progress, dropping its
    // other figures.
    FComponent->OnProgress = [this](int AIndex, int, int, int ACurrentDuration, float, float, int64_t,
                                    int ATotalOutputDuration) {
        if (OnProgress)
            OnProgress(AIndex, ACurrentDuration, ATotalOutputDuration);
    };
    FComponent->OnTerminate = [this](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
        if (!OnTerminate)
            return;
        // The task's run has ended and its summary is kept before the event: read here,
        // on the worker, while the task is sure to exist.
        std::string endedEarly;
        // A negative index carries no task, so AEndedEarly stays empty for it.
        if (AIndex >= 0)
            if (TFFmpeg* task = FComponent->Tasks().Items(AIndex))
                endedEarly = task->LastRun().EndedEarly;
        OnTerminate(AIndex, AFinished, AException, AMessage, endedEarly);
    };
}

TSaveComponent::~TSaveComponent()
{
    // The smart thread is stopped and joined first, since its callbacks use this object's events.
    EndSmartRun();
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
    probe.Close();
    return true;
}

std::vector<std::string> TSaveComponent::SoundTracks(const TPathFileName& Source)
{
    std::vector<std::string> tracks;
    // A local probe, not the component's, so this static method shares no state with a save in
    // progress.
    TAVProbe probe;
    if (!probe.LoadFile(Source))
        return tracks;
    const AVFormatContext* context = probe.FormatContext();
    for (unsigned i = 0; context && i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        auto tag = [&](const char* Key) {
            const AVDictionaryEntry* entry = av::av_dict_get(stream->metadata, Key, nullptr, 0);
            return entry && entry->value ? std::string(entry->value) : std::string();
        };
        std::string language = tag("language");
        // "und" is the muxers' word for a language nobody set.
        if (language == "und")
            language.clear();
        const std::string title = tag("title");
        // Tracks are numbered from 1 among audio streams only. A second audio track tagged
        // language "eng" with no title reads "2: eng"; one with neither tag reads "2".
        std::string text = std::to_string(tracks.size() + 1);
        if (!language.empty() || !title.empty())
            text += ": ";
        text += language;
        if (!language.empty() && !title.empty())
            text += " \u2014 ";
        text += title;
        tracks.push_back(text);
    }
    probe.Close();
    return tracks;
}

int TSaveComponent::AddSaveTask(const TSaveRequest& Request, std::string& Error)
{
    if (Request.KeepCodecs) {
        EndSmartRun();
        FSmart = std::make_unique<TSmartRun>();
        FSmart->Request.Source = Request.Source;
        FSmart->Request.Output = Request.Output;
        FSmart->Request.StartMs = Request.Whole ? 0 : Request.StartMs;
        // Whole becomes 0 to -1, the open end, and so does an end not after the start: StartMs
        // 5000 with EndMs 3000 saves from 5 s to the end.
        FSmart->Request.EndMs = Request.Whole || Request.EndMs <= Request.StartMs ? -1 : Request.EndMs;
        FSmart->Request.AudioTrack = Request.AudioTrack;
        Error.clear();
        return 0;
    }
    TTrimRequest trim;
    trim.Source = Request.Source;
    trim.StartMs = Request.StartMs;
    trim.EndMs = Request.EndMs;
    trim.Whole = Request.Whole;
    trim.Format = Request.Format;
    trim.AudioTrack = Request.AudioTrack;
    trim.Output = Request.Output;
    return AddTrimTask(*FComponent, trim, Error);
}

void TSaveComponent::StartTasks(int AThreadCount)
{
    // A pending smart save takes the place of the converter's tasks; once its worker has started,
    // a later call falls through to the converter.
    if (FSmart && !FSmart->Worker.joinable()) {
        // The same events as the component's: progress, the task's end, the run's end.
        TSmartRun* run = FSmart.get();
        run->Worker = std::thread([this, run] {
            const TSmartCutResult r = run->Cut.Run(run->Request, [this](int64_t Done, int64_t Total) {
                if (OnProgress && Total > 0)
                    OnProgress(0, static_cast<int>(Done * 1000 / Total), 1000);
            });
            if (OnTerminate) {
                // AException is true only when the cut failed without being stopped, so a stop is
                // not an exception; the note goes out only on success.
                OnTerminate(0, r.Ok, !r.Ok && !r.Stopped, r.Error, r.Ok ? r.Note : std::string());
                OnTerminate(-1, r.Ok, false, std::string(), std::string());
            }
        });
        return;
    }
    FComponent->StartTasks(AThreadCount);
}

void TSaveComponent::EndSmartRun()
{
    if (!FSmart)
        return;
    FSmart->Cut.Stop();
    if (FSmart->Worker.joinable())
        FSmart->Worker.join();
    FSmart.reset();
}

void TSaveComponent::StopTasks()
{
    if (FSmart) {
        // Unlike EndSmartRun, this keeps FSmart after the join, until ClearTasks or the next
        // KeepCodecs save replaces it.
        FSmart->Cut.Stop();
        if (FSmart->Worker.joinable())
            FSmart->Worker.join();
    }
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
    // This only signals the cutter; its thread is joined later, by StopTasks or EndSmartRun.
    if (FSmart)
        FSmart->Cut.Stop();
    // The window's run is one task, started at once: nothing waits to be started, so
    // stopping that task ends the run.
    TFFmpegList& tasks = FComponent->Tasks();
    for (int i = 0; i < tasks.Count(); ++i)
        if (TFFmpeg* task = tasks.Items(i))
            task->RequestStop();
}

void TSaveComponent::ClearTasks()
{
    EndSmartRun();
    FComponent->ClearTasks();
}

bool TSaveComponent::EarlyEndFigures(const std::string& Warning, double& EndsAtS, double& ExpectedS)
{
    // The engine writes its figures with the classic locale's point, whatever the host's.
    const std::string lead = "The input ended early: output file #";
    if (Warning.rfind(lead, 0) != 0)
        return false;
    // For "...output file #0 ends at 12.5 s instead of 30 s" the stream reads 0, "ends", "at",
    // 12.5, "s", "instead", "of", 30 and "s". A missing figure or one that is not a number sets
    // the fail flag and returns false.
    std::istringstream in(Warning.substr(lead.size()));
    in.imbue(std::locale::classic());
    int file = 0;
    double at = 0, expected = 0;
    std::string ends, atWord, s1, instead, of, s2;
    in >> file >> ends >> atWord >> at >> s1 >> instead >> of >> expected >> s2;
    if (!in || ends != "ends" || atWord != "at" || instead != "instead" || of != "of")
        return false;
    EndsAtS = at;
    ExpectedS = expected;
    return true;
}

TPathFileName TSaveComponent::OutputName(const TPathFileName& Chosen, bool Mp3)
{
    return TrimOutputName(Chosen, Mp3);
}

std::string TSaveComponent::CommentText()
{
    return TrimCommentText;
}

#include "app/window/UnitMain.h"

#include <algorithm>

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/trim/KeptContainer.h"
#include "app/trim/TrimFormats.h"
#include "app/window/Dialogs.h"
#include "app/trim/UnitFunction.h"
#include "app/window/UnitMain_Shared.h"
#include "platform/FileSystem.h"

using namespace UnitMainParts;

void TfrmMain::cbAllClick()
{
    UpdateSaveButton();
}

bool TfrmMain::ChooseOutput(const rInputStreamInfo& Entry, TPathFileName& Output, TTrimFormat& Format, bool& KeepCodecs,
                            QString& Note, bool AskReplace)
{
    for (;;) {
        int filterIndex = FSaveFilterIndex;
        const QString chosen = FDialogs->SaveFile(this, SaveFilter, filterIndex);
        if (chosen.isEmpty())
            return false;
        FSaveFilterIndex = filterIndex;
        // The dialog's filters are the rows of the save formats' table, in its order.
        const TSaveFormat& saveFormat = SaveFormatOfFilter(filterIndex);
        Format = saveFormat.Format;
        KeepCodecs = saveFormat.KeepCodecs;
        bool mp3 = Format == TTrimFormat::Mp3;
        Note.clear();
        // A typed extension that names one of the types is what the user asked for;
        // any other extension gives way to the type chosen.
        const QString suffix = QFileInfo(chosen).suffix().toLower();
        if (suffix == "mp3" || suffix == "mp4") {
            const bool typedMp3 = suffix == "mp3";
            if (typedMp3 != mp3)
                Note = typedMp3 ? QStringLiteral("Saving as MP3, sound only: the name ends in .mp3")
                                : QStringLiteral("Saving as MP4, with the pictures: the name ends in .mp4");
            // An MP4 name keeps the MP4 type chosen; under the MP3 type it takes MPEG-4.
            if (typedMp3 != mp3)
                Format = typedMp3 ? TTrimFormat::Mp3 : TTrimFormat::Mpeg4;
            if (typedMp3 && KeepCodecs) {
                // The source's codecs keep the pictures: a sound-only name asks for MP3.
                KeepCodecs = false;
                Note = QStringLiteral("Saving as MP3, sound only: the name ends in .mp3");
            }
            mp3 = typedMp3;
            Output = ToPath(chosen);
        } else if (KeepCodecs) {
            // The source's codecs stay in the source's container unless the name typed
            // is one the cut also writes.
            Output = KeptContainerOutput(ToPath(chosen), Entry.FileName);
        } else {
            Output = TSaveComponent::OutputName(ToPath(chosen), mp3);
        }
        const QString name = ToQString(Output);
        if (!AskReplace || !QFileInfo::exists(name))
            return true;
        if (Output == Entry.FileName || SameFile(Output, Entry.FileName)) {
            FDialogs->Message(this, QStringLiteral("\"%1\" is the file being saved from. Choose another name.").arg(name));
            continue;
        }
        // The question is about the file that will really be replaced.
        if (FDialogs->Confirm(this, QStringLiteral("\"%1\" already exists.\r\nDo you want to replace it?").arg(name)))
            return true;
    }
}

void TfrmMain::bbVideoSaveClick()
{
    if (FSaving || !bbVideoSave->isEnabled())
        return;
    if (!Saver.LoadAVLib(ExeFolder() + u"LibAV")) {
        FDialogs->Message(this, QString::fromStdString(Saver.LastErrMsg()));
        close();
        return;
    }
    // The marks stay through the save; Set End comes back as it was.
    FSetEndBeforeSave = bbSetEnd->isEnabled();
    bbSetStart->setEnabled(false);
    bbSetEnd->setEnabled(false);
    bbVideoSave->setEnabled(false);
    cbAll->hide();
    FSaveDone = false;
    FSaveStopped = false;

    // The file on show, or with nothing on show the selected entry.
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry)
        entry = SelectedOrFirst();
    if (!entry) {
        ReturnToIdle();
        return;
    }
    // The source must still open; a file gone since it was added says so.
    std::string sourceError;
    bool opened = false;
    try {
        opened = Saver.CheckSource(entry->FileName, sourceError);
    } catch (const std::exception& e) {
        sourceError = e.what();
    }
    if (!opened) {
        FDialogs->Message(this, QString::fromStdString(sourceError));
        ReturnToIdle();
        return;
    }

    TPathFileName output;
    TTrimFormat format = TTrimFormat::Mpeg4;
    bool keepCodecs = false;
    QString note;
    if (!ChooseOutput(*entry, output, format, keepCodecs, note)) {
        bbSetStart->setEnabled(FFPlayer.Playing());
        bbSetEnd->setEnabled(FSetEndBeforeSave && FFPlayer.Playing());
        cbAll->show();
        cbAll->setChecked(false);
        cbAllClick();
        return;
    }
    TSaveRequest request;
    request.Source = entry->FileName;
    request.Whole = cbAll->isChecked();
    const TSpan span = TMarks::SpanOf(*entry);
    request.StartMs = span.StartMs;
    request.EndMs = span.EndMs;
    request.Format = format;
    request.KeepCodecs = keepCodecs;
    request.AudioTrack = entry->AudioTrack;
    request.Output = output;
    FOutputName = request.Output;
    ShowNote(note.isEmpty() ? QStringLiteral("Saving to %1").arg(ToQString(output)) : note);

    pbConvert->setRange(0, 100);
    pbConvert->setValue(0);
    pbConvert->show();
    bbConvertStop->show();
    bbConvertStop->setEnabled(true);
    Saver.ClearTasks();
    FTaskFailed = false;
    FTaskMessage.clear();
    FTaskEndedEarly.clear();
    std::string error;
    if (Saver.AddSaveTask(request, error) < 0) {
        Saver.ClearTasks();
        FDialogs->Message(this, QString::fromStdString(error));
        ReturnToIdle();
        return;
    }
    FSaving = true;
    SaveStarted();
    // One worker; the events bring the rest back here. This handler returns to the
    // event loop at once, so the window never waits for the conversion.
    Saver.StartTasks(1);
}

void TfrmMain::bbConvertStopClick()
{
    if (FSpansSaving && FSpansSaving()) {
        emit SpansStopAsked();
        return;
    }
    if (!FSaving || !bbConvertStop->isEnabled())
        return;
    FSaveStopped = true;
    // Not StopTasks, which waits for the worker to finish writing: the end of the run
    // comes back through the terminate events, and the partial file goes then.
    Saver.RequestStop();
    bbConvertStop->setEnabled(false);
    bbConvertStop->hide();
    cbAll->show();
    cbAll->setChecked(false);
}

void TfrmMain::SaverProgress(int APercent)
{
    if (!FSaving)
        return;
    if (APercent < 0) {
        // The length to expect is unknown: a busy bar instead of a percentage.
        pbConvert->setRange(0, 0);
        return;
    }
    pbConvert->setRange(0, 100);
    pbConvert->setValue(std::clamp(APercent, 0, 100));
}

void TfrmMain::SaverTaskEnded(bool AFinished, bool AException, const std::string& AMessage,
                              const std::string& AEndedEarly)
{
    if (!AEndedEarly.empty())
        FTaskEndedEarly = AEndedEarly;
    if (AFinished && !AException) {
        pbConvert->setRange(0, 100);
        pbConvert->setValue(100);
    }
    if (AException) {
        FTaskFailed = true;
        FTaskMessage = AMessage;
    }
}

void TfrmMain::SaverRunEnded()
{
    if (!FSaving)
        return;
    FSaveDone = true;
    ReturnToIdle();
    Saver.ClearTasks();
    if (FSaveStopped)
        ShowNote(QStringLiteral("Save stopped"));
    else if (!FTaskFailed) {
        QString note = QStringLiteral("Saved as %1 to %2")
                           .arg(QFileInfo(ToQString(FOutputName)).suffix().toUpper(), ToQString(FOutputName));
        // A file cut short is saved as far as it goes: the note says where the saved
        // file really ends, with the engine's figures.
        double endsAt = 0, expected = 0;
        if (TSaveComponent::EarlyEndFigures(FTaskEndedEarly, endsAt, expected))
            note += QStringLiteral("; the source ended early: the file ends at %1 s instead of %2 s")
                        .arg(endsAt, 0, 'f', 2)
                        .arg(expected, 0, 'f', 2);
        else if (!FTaskEndedEarly.empty())
            note += QStringLiteral("; ") + QString::fromStdString(FTaskEndedEarly);
        ShowNote(note);
    }
    SaveFinished(!FSaveStopped && !FTaskFailed);
    // A stopped save leaves nothing behind, and neither does one that failed: the
    // converter drops their files, and a file the name held before stays as it was.
    if (FTaskFailed && !FSaveStopped)
        FDialogs->Message(this, QString::fromStdString(FTaskMessage.empty() ? "The conversion failed." : FTaskMessage));
}

void TfrmMain::ReturnToIdle()
{
    FSaving = false;
    pbConvert->setValue(0);
    pbConvert->hide();
    bbConvertStop->setEnabled(false);
    bbConvertStop->hide();
    bbSetStart->setEnabled(FFPlayer.Playing());
    bbSetEnd->setEnabled(FSetEndBeforeSave && FFPlayer.Playing());
    cbAll->show();
    cbAll->setChecked(false);
    cbAllClick();
}

#include "app/window/UnitMain.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include "app/window/Dialogs.h"
#include "app/window/PositionBar.h"
#include "app/window/PreviewHost.h"
#include "app/trim/UnitFunction.h"
#include "app/window/UnitMain_Shared.h"

using namespace UnitMainParts;

void TfrmMain::bbPlayClick()
{
    if (FPlayTag == 1) {
        FFPlayer.TogglePause();
        SetPlayPicture("play.bmp", "Play (Space)");
        FPlayTag = 2;
        FPreviewTag = 1;
    } else if (FPlayTag == 2) {
        FFPlayer.TogglePause();
        SetPlayPicture("pause.bmp", "Pause (Space)");
        FPlayTag = 1;
        FPreviewTag = 0;
        if (FEndHeld) {
            // Going on from the last picture: on to the next entry, as any end does.
            FEndHeld = false;
            FAwaitingEnd = false;
            FEndReached = true;
        }
        CheckForEnd();
    } else {
        if (lvInputFiles->topLevelItemCount() == 0) {
            // Files on their way to the list are what a press plays; with none, the
            // dialog asks for some.
            QStringList files;
            if (!Adding()) {
                files = FDialogs->OpenFiles(this, OpenFilter);
                if (files.isEmpty())
                    return;
            }
            // The play starts once they are read, unless something plays by then.
            AddFiles(files, [this] {
                if (FPlayTag == 0 && lvInputFiles->topLevelItemCount() > 0)
                    bbPlayClick();
            });
            return;
        }
        rInputStreamInfo* entry = SelectedOrFirst();
        if (!entry)
            return;
        FPreviewPanelSet = panBackground->findChild<QWidget*>("panPreview", Qt::FindDirectChildrenOnly) != nullptr;
        ++FPlayGeneration;
        panPreview->SetShowingPicture(true);
        FFPlayer.SetAudioTrack(entry->AudioTrack);
        if (!FFPlayer.Open(entry->FileName, static_cast<unsigned long>(panPreview->winId()))) {
            ShowSoundTracks(false);
            panPreview->SetShowingPicture(false);
            panPreview->RepaintNow();
            // Nothing is on show: no earlier file's span stays drawn.
            FDuration = 0;
            UpdateSpanText();
            FDialogs->Message(this, QString::fromStdString(FFPlayer.LastErrMsg()));
            return;
        }
        FEndReached = false;
        FOpened = true;
        FPlayList.SetShown(FPlayList.RowOf(entry));
        TimelineOpened(*entry);
        // The player reports the opening before the entry is the one shown: while another
        // file played, the picture times were still that file's.
        TimesFileOpened();
        ListSoundTracks(*entry);
        FAwaitingEnd = false;
        FEndHeld = false;
        tbPreview->setEnabled(true);
        cbAll->setEnabled(true);
        FEntryCount = lvInputFiles->topLevelItemCount();
        if (FEntryCount > 0) {
            bbRemove->setEnabled(true);
            bbClear->setEnabled(true);
            bbStop->setEnabled(true);
            if (!FSaving)
                bbSetStart->setEnabled(true);
        }
        if (FEntryCount > 1) {
            bbNext->setEnabled(true);
            bbPrevious->setEnabled(true);
        }
        SetPlayPicture("pause.bmp", "Pause (Space)");
        FPlayTag = 1;
        FPreviewTag = 0;
        UpdateSpanText();
        UpdateSaveButton();
    }
    // Uncover the player's picture.
    shaPreview->setGeometry(0, 0, 0, 0);
    shaPreview->hide();
}

void TfrmMain::ListSoundTracks(const rInputStreamInfo& Entry)
{
    cbSoundTrack->clear();
    const unsigned generation = ++FTrackGeneration;
    if (!Saver.LoadAVLib(ExeFolder() + u"LibAV")) {
        ShowSoundTracks(false);
        return;
    }
    // Read on the reading thread; the list stays as it is until they come back.
    const TPathFileName file = Entry.FileName;
    FTrackReader.Post([this, file, generation] {
        // A later file's tracks are wanted: this one's are not read.
        if (generation != FTrackGeneration)
            return;
        std::vector<std::string> tracks;
        try {
            tracks = TSaveComponent::SoundTracks(file);
        } catch (const std::exception&) {
            // Without the libraries there is no choice to show.
        }
        QMetaObject::invokeMethod(
            this,
            [this, file, generation, tracks] {
                const rInputStreamInfo* shown = FPlayList.Shown();
                if (generation != FTrackGeneration || !shown || shown->FileName != file)
                    return;
                for (const std::string& track : tracks)
                    cbSoundTrack->addItem(QString::fromStdString(track));
                // One track is no choice: the list shows only when there is one to make.
                const bool choice = tracks.size() >= 2;
                if (choice) {
                    const int chosen = shown->AudioTrack >= 1 && shown->AudioTrack <= static_cast<int>(tracks.size())
                                           ? shown->AudioTrack
                                           : 1;
                    cbSoundTrack->setCurrentIndex(chosen - 1);
                }
                ShowSoundTracks(choice);
            },
            Qt::QueuedConnection);
    });
}

void TfrmMain::ShowSoundTracks(bool Value)
{
    // Hidden, the list waits for no tracks still being read.
    if (!Value)
        ++FTrackGeneration;
    if (Value == !cbSoundTrack->isHidden())
        return;
    cbSoundTrack->setVisible(Value);
    emit RoomChanged();
}

void TfrmMain::cbSoundTrackChange(int AIndex)
{
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry || AIndex < 0 || entry->AudioTrack == AIndex + 1 || (entry->AudioTrack == 0 && AIndex == 0))
        return;
    entry->AudioTrack = AIndex + 1;
    if (!FFPlayer.Playing())
        return;
    // The player takes its sound stream when it opens the file: it opens it again with
    // the new one and goes back to the picture on show, paused as it was.
    const int64_t at = std::max<int64_t>(FPosition, 0);
    const bool paused = FFPlayer.Paused();
    FFPlayer.Stop(true);
    // The stop's reports are of the play this one replaces.
    ++FPlayGeneration;
    FFPlayer.SetAudioTrack(entry->AudioTrack);
    panPreview->SetShowingPicture(true);
    if (!FFPlayer.Open(entry->FileName, static_cast<unsigned long>(panPreview->winId()))) {
        FDialogs->Message(this, QString::fromStdString(FFPlayer.LastErrMsg()));
        bbStopClick();
        return;
    }
    if (paused)
        FFPlayer.Pause();
    if (at > 0)
        FFPlayer.Seek(at);
    shaPreview->setGeometry(0, 0, 0, 0);
    shaPreview->hide();
}

void TfrmMain::bbStopClick()
{
    TimelineClosed();
    FFPlayer.Stop(true);
    ShowSoundTracks(false);
    {
        const bool was = FUpdatingPosition;
        FUpdatingPosition = true;
        tbPreview->setValue(0);
        FUpdatingPosition = was;
    }
    tbPreview->SetThumbHidden(true);
    bbStop->setEnabled(false);
    labDuration->setText("");
    labPts->setText("");
    UpdateTimeCaptions();
    UpdateExactTime();
    FAwaitingEnd = false;
    FEndHeld = false;
    bbSetStart->setEnabled(false);
    UpdateSpanText();
    SetPlayPicture("play.bmp", bbPlay->toolTip());
    FPlayTag = 0;
    panPreview->SetShowingPicture(false);
    panPreview->RepaintNow();
}

void TfrmMain::panPreviewClick()
{
    // One pause state for the picture, the button and Space: a click does what the
    // button would.
    if (!FFPlayer.Playing() || (FPlayTag != 1 && FPlayTag != 2))
        return;
    bbPlayClick();
}

void TfrmMain::panPreviewDblClick()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
    panPreviewClick();
}

void TfrmMain::FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth,
                                int& AScreenHeight)
{
    if (FPreviewPanelSet) {
        FAspectRatio = (AFrameWidth > 0 && AFrameHeight > 0) ? static_cast<double>(AFrameWidth) / AFrameHeight : 1.0;
        FitPreviewPanel();
        AScreenWidth = panPreview->width();
        AScreenHeight = panPreview->height();
    }
    // A length the file does not tell is learnt at its end; until then marks go anywhere.
    FDurationKnown = ADuration > 0;
    FDuration = FDurationKnown ? ADuration : UnknownDuration;
    FPosition = 0;
    labDuration->setText(FDurationKnown
                             ? QString::fromStdString(SecondsToTimeText(static_cast<int32_t>(ADuration / 1000000)))
                             : QStringLiteral("--:--:--"));
    labPts->setText("0.0");
    UpdateTimeCaptions();
    tbPreview->setRange(0, std::max(0, tbPreview->width()));
    tbPreview->setSingleStep(1);
    tbPreview->SetThumbHidden(ADuration <= 0);
    FUpdatingPosition = true;
    tbPreview->setValue(0);
    FUpdatingPosition = false;
    // A file marked before shows its span again, on the bar as in the status line.
    UpdateSpanText();
    TimesFileOpened();
}

void TfrmMain::FFPlayerPosition(int64_t APTS)
{
    FPosition = APTS;
    labPts->setText(QString::fromStdString(SecondsToTimeText(static_cast<int32_t>(APTS / 1000000))));
    if (APTS > 0 && FDurationKnown && !tbPreview->isSliderDown())
        tbPreview->setValue(static_cast<int>(static_cast<int64_t>(tbPreview->maximum()) * APTS / FDuration));
    TimelinePosition(APTS);
    if (FEndHeld && APTS + EndMargin < FDuration)
        FEndHeld = false;
    PositionReported();
    CheckForEnd();
}

void TfrmMain::CheckForEnd()
{
    // With a span open the file plays up to its last picture and waits there (the
    // player's end of stream); a file of unknown length ends only there. A span played
    // to the file's end holds its last picture too.
    if (FAwaitingEnd || !FDurationKnown || PlayingSpan())
        return;
    MarkEndIfThere();
}

void TfrmMain::MarkEndIfThere()
{
    // A pause in the last moments waits for the user, who may still mark or step back;
    // the end counts once playback goes on.
    if (FPlayTag == 2 || FPosition + EndMargin < FDuration)
        return;
    FEndReached = true;
    SetPlayPicture("play.bmp", "Play (Space)");
    FPlayTag = 0;
}

void TfrmMain::FFPlayerState(TPlayState AState)
{
    static const char* const labels[] = {"Play", "Pause", "Play", "Step", "Ready", "End"};
    // The play thread's first report can come after a pause the user already made.
    if (AState == psPlay && FFPlayer.Paused())
        AState = psPause;
    if (SpanPlayState(AState))
        return;
    labState->setText(labels[AState]);
    labState->setToolTip(QString());
    if (AState == psStop) {
        panPreview->SetShowingPicture(false);
        panPreview->RepaintNow();
        shaPreview->setGeometry(panPreview->rect());
        shaPreview->show();
    } else if (AState == psEnd) {
        if (!FDurationKnown) {
            // The end of the stream is the end: the length is known from here on.
            FDuration = std::max<int64_t>(FPosition, 0) + LearntEndAfterLastPicture;
            labDuration->setText(QString::fromStdString(SecondsToTimeText(static_cast<int32_t>(FDuration / 1000000))));
        }
        if (FAwaitingEnd && FPlayTag != 0) {
            HoldAtEnd();
        } else if (!FDurationKnown && FPlayTag == 1) {
            FEndReached = true;
            SetPlayPicture("play.bmp", "Play (Space)");
            FPlayTag = 0;
        }
        if (FPlayTag != 2)
            FFPlayer.Stop(false);
    }
}

void TfrmMain::FitPreviewPanel()
{
    const int bw = panBackground->width();
    const int bh = panBackground->height();
    int h = bh;
    int w = RoundEven(h * FAspectRatio);
    int left = RoundEven((bw - w) / 2.0);
    int top = 0;
    if (bw < w) {
        w = bw;
        h = RoundEven(w / FAspectRatio);
        left = 0;
        top = RoundEven((bh - h) / 2.0);
    }
    panPreview->setGeometry(left, top, w, h);
}

void TfrmMain::panBackgroundResize()
{
    FitPreviewPanel();
}

void TfrmMain::tbPreviewMouseDown()
{
    FRedrawPaused->stop();
    FFPlayer.Pause();
}

void TfrmMain::tbPreviewMouseUp()
{
    if (!FUpdatingPosition && !(QApplication::mouseButtons() & Qt::LeftButton) && tbPreview->maximum() > 0 &&
        FDurationKnown)
        // The player drops a seek asked for while another is carried out (a covered
        // picture's redraw, say): this one waits for it instead of being lost.
        SeekTo(FDuration * tbPreview->value() / tbPreview->maximum());
    // The play button says whether it plays: a pause chosen before the drag stays.
    if (FPlayTag != 2)
        FFPlayer.Resume();
}

void TfrmMain::tbAudioVolumeChange()
{
    FFPlayer.SetAudioVolume(tbAudioVolume->value());
}

void TfrmMain::cbMuteClick()
{
    FFPlayer.SetMute(cbMute->isChecked());
}

void TfrmMain::StepForward()
{
    if (FFPlayer.Playing() && FFPlayer.Paused())
        FFPlayer.StepFrame();
}

void TfrmMain::StepBack()
{
    // The player counts every press, also those made while it still looks for the
    // picture of an earlier one (key repeat).
    if (FFPlayer.Playing() && FFPlayer.Paused())
        FFPlayer.StepFrameBack();
}

void TfrmMain::UpdateTimeCaptions()
{
    labPtsCaption->setVisible(!labPts->text().isEmpty());
    labDurationCaption->setVisible(!labDuration->text().isEmpty());
}

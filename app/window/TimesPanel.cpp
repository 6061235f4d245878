// The window's exact times: the position and the picture on show, places and marks
// typed, the keys that move by seconds and key pictures, playing the marked span.
#include "app/window/TimesPanel.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>

#include "app/trim/TimeLeft.h"
#include "app/window/Dialogs.h"
#include "app/window/PositionBar.h"
#include "app/window/TimeText.h"
#include "app/window/UnitMain_Shared.h"
#include "media/probe/AVProbe.h"
#include "media/probe/PictureIndex.h"
#include "media/probe/SpanPictures.h"

using namespace UnitMainParts;

namespace {

// A time field: Enter takes the text, Esc gives it back and leaves, and either way the
// keys go back to the window.
class TTimeEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<void()> OnEscape;

protected:
    void keyPressEvent(QKeyEvent* Event) override
    {
        if (Event->key() == Qt::Key_Escape && OnEscape) {
            OnEscape();
            return;
        }
        QLineEdit::keyPressEvent(Event);
    }
};

QString Q(const std::string& Text)
{
    return QString::fromStdString(Text);
}

} // namespace

void TfrmMain::BuildTimes()
{
    FTimes = std::make_shared<TTimes>();
    panTimes = new QWidget(this);
    panTimes->setObjectName("panTimes");
    auto* grid = new QGridLayout(panTimes);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(Scaled(3));
    grid->setVerticalSpacing(Scaled(2));
    labExactTime = new QLabel(panTimes);
    QFont bold = labExactTime->font();
    bold.setBold(true);
    labExactTime->setFont(bold);
    labExactTime->setToolTip("The time and the number of the picture on show (#0 is the first)");
    grid->addWidget(labExactTime, 0, 0, 1, 2);
    auto field = [&](int Row, const QString& Caption, const QString& Hint, void (TfrmMain::*Slot)()) {
        auto* caption = new QLabel(Caption, panTimes);
        auto* edit = new TTimeEdit(panTimes);
        edit->setToolTip(Hint + "; Esc gives the field back");
        edit->setFocusPolicy(Qt::ClickFocus);
        edit->OnEscape = [this, edit] {
            edit->clearFocus();
            UpdateMarkFields();
            setFocus();
        };
        connect(edit, &QLineEdit::returnPressed, this, Slot);
        grid->addWidget(caption, Row, 0);
        grid->addWidget(edit, Row, 1);
        FTimes->Captions[Row - 1] = caption;
        return edit;
    };
    const QString forms = "h:mm:ss.mmm, m:ss or seconds, or a picture as #N";
    edGoTo = field(1, "Go to", "Go to a time or a picture: " + forms + "; Enter goes there", &TfrmMain::GoToTyped);
    edGoTo->setPlaceholderText("time or #picture");
    edStart = field(2, "Start", "The start mark: type " + forms + "; Enter marks the picture on show there",
                    &TfrmMain::StartTyped);
    edEnd = field(3, "End", "The end mark (the span ends before its picture): type " + forms +
                                "; Enter marks the picture on show there",
                  &TfrmMain::EndTyped);
    panTimes->hide();

    // After a save, its folder: at the place of the save's Stop button, which only shows
    // while saving.
    bbShowFolder = NewButton("Folder", 709, 457, 50, 20, akRight | akBottom);
    bbShowFolder->setToolTip("Show the saved file in its folder");
    bbShowFolder->hide();
    connect(bbShowFolder, &QPushButton::clicked, this, &TfrmMain::bbShowFolderClick);

    // The progress bar tells the percentage and the time left, as the command line does.
    pbConvert->setTextVisible(true);
    pbConvert->setFormat("%p%");
    pbConvert->setAlignment(Qt::AlignCenter);
    UpdateExactTime();

    RememberFolders();
}

void TfrmMain::BindTimeKeys()
{
    auto key = [this](QKeySequence Seq, void (TfrmMain::*Slot)()) {
        auto* s = new QShortcut(Seq, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, Slot);
    };
    key(QKeySequence(Qt::Key_P), &TfrmMain::PlaySpan);
    key(QKeySequence(Qt::SHIFT | Qt::Key_P), &TfrmMain::LoopSpan);
    key(QKeySequence(Qt::SHIFT | Qt::Key_Left), &TfrmMain::SecondBack);
    key(QKeySequence(Qt::SHIFT | Qt::Key_Right), &TfrmMain::SecondForward);
    key(QKeySequence(Qt::Key_Up), &TfrmMain::KeyPictureBefore);
    key(QKeySequence(Qt::Key_Down), &TfrmMain::KeyPictureAfter);
    tbPreview->setToolTip("Position (Left/Right: one picture back/forward while paused; Shift+Left/Right: one "
                          "second; Up/Down: the key picture before/after; Home/End: the marks)");
    bbSetEnd->setToolTip("Set End (O); P plays the span, Shift+P plays it over and over");
}

// ---------------------------------------------------------------------------------------
// The threads

void TfrmMain::CloseTimes()
{
    if (!FTimes)
        return;
    // Their reports are dropped with the window; the threads must not outlive it.
    FTimes->Index.Cancel();
    if (FTimes->SpanReader.joinable())
        FTimes->SpanReader.join();
}

// ---------------------------------------------------------------------------------------
// The position and the picture on show

void TfrmMain::LayOutTimes()
{
    if (!panTimes || panTimes->isHidden())
        return;
    // At the foot of the play list, as wide as it is.
    QRect list = lvInputFiles->geometry();
    const int height = panTimes->sizeHint().height();
    panTimes->setGeometry(list.left(), list.bottom() + 1 - height, list.width(), height);
    list.setBottom(list.bottom() - height - Scaled(4));
    lvInputFiles->setGeometry(list);
}

int64_t TfrmMain::PictureNumber() const
{
    return FTimes && FTimes->Pictures && FFPlayer.Playing() ? FTimes->Pictures->PictureAt(FPosition) : -1;
}

bool TfrmMain::PlayingSpan() const
{
    return FTimes && FTimes->SpanPlaying;
}

void TfrmMain::SeekTo(int64_t Us)
{
    FTimes->AskedSeek = Us;
    FRedrawPaused->stop();
    FTimes->SeekDeferred = FFPlayer.SeekPending();
    if (!FTimes->SeekDeferred)
        FFPlayer.Seek(Us);
}

int64_t TfrmMain::RedrawPlace() const
{
    return FTimes && FTimes->AskedSeek >= 0 ? FTimes->AskedSeek : FPosition;
}

void TfrmMain::PositionReported()
{
    // The seek before it is done: the one that waited goes now.
    if (FTimes->SeekDeferred && !FFPlayer.SeekPending()) {
        FTimes->SeekDeferred = false;
        FFPlayer.Seek(FTimes->AskedSeek);
    } else if (!FTimes->SeekDeferred) {
        FTimes->AskedSeek = -1;
    }
    UpdateExactTime();
    LoopAtFileEnd();
}

void TfrmMain::LoopAtFileEnd()
{
    // A span that takes the file's last picture has no picture after it for the player
    // to stop before, and the end of the stream is not told again once it was held
    // there: round again, or hold it, once the last picture has had its time.
    const TPictureTimes* pictures = FTimes->Pictures.get();
    if (!FTimes->SpanPlaying || FTimes->LoopScheduled || !pictures || !pictures->Complete ||
        pictures->Times.empty())
        return;
    const int64_t last = pictures->Times.back();
    if (!TSpan::StartsBeforeEnd(last, FTimes->SpanEnd) || FPosition + MarkReachUs < last)
        return;
    const size_t count = pictures->Times.size();
    const int64_t shownFor = count > 1 ? last - pictures->Times[count - 2] : 40000;
    FTimes->LoopScheduled = true;
    const unsigned generation = FTimes->SpanGeneration;
    QTimer::singleShot(static_cast<int>(shownFor / 1000), this, [this, generation] {
        FTimes->LoopScheduled = false;
        if (!FTimes->SpanPlaying || generation != FTimes->SpanGeneration)
            return;
        if (FTimes->SpanLoop) {
            SeekTo(FTimes->SpanFrom);
        } else {
            FTimes->SpanPlaying = false;
            HoldAtEnd();
        }
    });
}

void TfrmMain::UpdateExactTime()
{
    if (!panTimes)
        return;
    const bool shown = FFPlayer.Playing();
    if (shown == panTimes->isHidden()) {
        panTimes->setVisible(shown);
        emit RoomChanged();
    }
    if (!shown) {
        labExactTime->setText("");
        return;
    }
    QString text = Q(ExactTimeText(std::max<int64_t>(FPosition, 0)));
    const int64_t picture = PictureNumber();
    if (picture >= 0)
        text += QStringLiteral("  #%1").arg(picture);
    else if (!FTimes->NoPictures)
        text += QStringLiteral("  #\u2026");
    labExactTime->setText(text);
}

void TfrmMain::UpdateMarkFields()
{
    if (!edStart)
        return;
    const TSpan span = TMarks(FDuration != 0 ? CurrentEntry() : nullptr, FDuration).Span();
    if (!edStart->hasFocus())
        edStart->setText(span.Empty() ? QString() : Q(ExactTimeText(int64_t(span.StartMs) * 1000)));
    if (!edEnd->hasFocus())
        edEnd->setText(span.HasEnd() ? Q(ExactTimeText(int64_t(span.EndMs) * 1000)) : QString());
    UpdateExactTime();
}

void TfrmMain::TimesFileOpened()
{
    FTimes->SpanPlaying = false;
    const rInputStreamInfo* entry = CurrentEntry();
    if (!entry)
        return;
    // The same file opened again (another sound track) keeps its times.
    if (entry->FileName != FTimes->IndexedFile) {
        FTimes->IndexedFile = entry->FileName;
        FTimes->Pictures.reset();
        FTimes->NoPictures = false;
        const unsigned generation = ++FTimes->IndexGeneration;
        FTimes->Index.Start(entry->FileName, [this, generation](std::shared_ptr<const TPictureTimes> Times) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, Times] {
                    if (generation != FTimes->IndexGeneration)
                        return;
                    FTimes->Pictures = Times;
                    FTimes->NoPictures = !Times;
                    UpdateExactTime();
                },
                Qt::QueuedConnection);
        });
    }
    UpdateExactTime();
}

// ---------------------------------------------------------------------------------------
// Places typed

bool TfrmMain::TypedPlace(const QString& Text, bool Mark, int64_t& Us, QString& Why) const
{
    const TTypedPlace place = ParseTypedPlace(Text.toStdString());
    const TPictureTimes* pictures = FTimes->Pictures.get();
    switch (place.Kind) {
    case TTypedPlace::Invalid:
        Why = QStringLiteral("Not a time or a picture: \"%1\" (h:mm:ss.mmm, m:ss, seconds or #picture)").arg(Text);
        return false;
    case TTypedPlace::Time:
        Us = place.Us;
        // A mark lands on the picture on show at the time typed, as the buttons take it.
        if (Mark && pictures && pictures->Covers(Us)) {
            const int64_t n = pictures->PictureAt(Us);
            if (n >= 0)
                Us = pictures->Times[static_cast<size_t>(n)];
        }
        return true;
    case TTypedPlace::Picture:
        if (FTimes->NoPictures) {
            Why = QStringLiteral("This file has no pictures to count");
            return false;
        }
        if (!pictures || place.Number >= static_cast<int64_t>(pictures->Times.size())) {
            if (pictures && pictures->Complete)
                Why = pictures->Times.empty() ? QStringLiteral("This file has no pictures to count")
                                              : QStringLiteral("There is no picture #%1: the last is #%2")
                                                    .arg(place.Number)
                                                    .arg(pictures->Times.size() - 1);
            else
                Why = QStringLiteral("Picture #%1 is not read yet; try again in a moment").arg(place.Number);
            return false;
        }
        Us = pictures->Times[static_cast<size_t>(place.Number)];
        return true;
    }
    return false;
}

void TfrmMain::GoToTyped()
{
    int64_t us = 0;
    QString why;
    if (!FFPlayer.Playing())
        ShowNote(QStringLiteral("Play a file to go to a place in it"));
    else if (!TypedPlace(edGoTo->text(), false, us, why))
        ShowNote(why);
    else {
        // Going elsewhere ends the span's play.
        FTimes->SpanPlaying = false;
        FFPlayer.SetPlayLimit(-1);
        SeekTo(us);
        edGoTo->selectAll();
    }
    setFocus();
}

bool TfrmMain::TakeTypedMark(QLineEdit* Field, const QPushButton* Button, const QString& Refusal, int64_t& Us)
{
    QString why;
    Field->clearFocus();
    if (!Button->isEnabled())
        ShowNote(Refusal);
    else if (!TypedPlace(Field->text(), true, Us, why))
        ShowNote(why);
    else
        return true;
    return false;
}

void TfrmMain::StartTyped()
{
    int64_t us = 0;
    if (TakeTypedMark(edStart, bbSetStart, QStringLiteral("Play the file to mark it"), us)) {
        SetStartAt(us);
        rInputStreamInfo* entry = CurrentEntry();
        FAwaitingEnd = FFPlayer.Playing() && entry && entry->TrimLength == 0;
        // The picture marked is shown.
        if (entry && TMarks::SpanOf(*entry).StartMs == TSpan::MarkOf(us))
            SeekTo(TMarks(entry, FDuration).StartShowTime());
    }
    UpdateMarkFields();
    setFocus();
}

void TfrmMain::EndTyped()
{
    int64_t us = 0;
    if (TakeTypedMark(edEnd, bbSetEnd, QStringLiteral("Mark a start first"), us)) {
        SetEndAt(us);
        rInputStreamInfo* entry = CurrentEntry();
        if (entry && entry->TrimLength > 0)
            FAwaitingEnd = false;
    }
    UpdateMarkFields();
    setFocus();
}

// ---------------------------------------------------------------------------------------
// Keys

void TfrmMain::SecondBack()
{
    if (FFPlayer.Playing())
        SeekTo(std::max<int64_t>(FPosition - 1000000, 0));
}

void TfrmMain::SecondForward()
{
    if (FFPlayer.Playing() && FPosition >= 0)
        SeekTo(FDurationKnown ? std::min(FPosition + 1000000, FDuration) : FPosition + 1000000);
}

const TPictureTimes* TfrmMain::KeyPictureTimes()
{
    if (!FFPlayer.Playing())
        return nullptr;
    if (FTimes->NoPictures)
        ShowNote(QStringLiteral("This file has no pictures"));
    else if (!FTimes->Pictures)
        ShowNote(QStringLiteral("The key pictures are still being read"));
    return FTimes->NoPictures ? nullptr : FTimes->Pictures.get();
}

void TfrmMain::KeyPictureBefore()
{
    if (const TPictureTimes* pictures = KeyPictureTimes())
        if (const int64_t key = pictures->KeyBefore(FPosition); key >= 0)
            SeekTo(key);
}

void TfrmMain::KeyPictureAfter()
{
    const TPictureTimes* pictures = KeyPictureTimes();
    if (!pictures)
        return;
    if (const int64_t key = pictures->KeyAfter(FPosition); key >= 0)
        SeekTo(key);
    else if (!pictures->Complete)
        ShowNote(QStringLiteral("The key pictures are still being read"));
}

// ---------------------------------------------------------------------------------------
// Playing the span

void TfrmMain::PlaySpan()
{
    StartSpanPlay(false);
}

void TfrmMain::LoopSpan()
{
    StartSpanPlay(true);
}

void TfrmMain::StartSpanPlay(bool Loop)
{
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry || !FFPlayer.Playing()) {
        ShowNote(QStringLiteral("Play a file and mark a span to play it"));
        return;
    }
    const TSpan span = TMarks(entry, FDuration).Span();
    if (!span.HasEnd()) {
        ShowNote(QStringLiteral("No span to play: mark its start and its end first"));
        return;
    }
    // The span's pictures are those a save takes, read the way the save reads them; a
    // press while they are read counts once.
    if (FTimes->SpanReading.load())
        return;
    if (FTimes->SpanReader.joinable())
        FTimes->SpanReader.join();
    FTimes->SpanReading = true;
    const unsigned generation = ++FTimes->SpanGeneration;
    const TPathFileName file = entry->FileName;
    FTimes->SpanReader = std::thread([this, file, span, generation, Loop] {
        TSpanTimes exact;
        exact.StartUs = int64_t(span.StartMs) * 1000;
        exact.EndUs = int64_t(span.EndMs) * 1000;
        {
            TAVProbe probe;
            if (probe.LoadFile(file))
                exact = ExactSpan(probe.FormatContext(), span);
        }
        QMetaObject::invokeMethod(
            this,
            [this, file, span, exact, generation, Loop] {
                const rInputStreamInfo* shown = CurrentEntry();
                if (generation != FTimes->SpanGeneration || !shown || shown->FileName != file ||
                    !FFPlayer.Playing() || !(TMarks::SpanOf(*shown) == span))
                    return;
                FTimes->SpanPlaying = true;
                FTimes->SpanLoop = Loop;
                FTimes->SpanFrom = TSpan::ShowTimeOf(span.StartMs);
                FTimes->SpanEnd = exact.EndUs;
                // The seek first: a resume then goes on from the start mark rather than
                // from the picture on show.
                SeekTo(FTimes->SpanFrom);
                if (FPlayTag == 2) {
                    // On as the play button goes on, but not to the next entry from a
                    // held end.
                    FEndHeld = false;
                    FFPlayer.Resume();
                    SetPlayPicture("pause.bmp", "Pause (Space)");
                    FPlayTag = 1;
                    FPreviewTag = 0;
                }
                FFPlayer.SetPlayLimit(exact.EndUs, Loop ? FTimes->SpanFrom : -1);
                ShowNote(Loop ? QStringLiteral("Playing the span over and over (Space stops)")
                              : QStringLiteral("Playing the span"));
            },
            Qt::QueuedConnection);
        FTimes->SpanReading = false;
    });
}

bool TfrmMain::SpanPlayState(TPlayState AState)
{
    if (AState == psStop)
        UpdateExactTime();
    if (!FTimes->SpanPlaying)
        return false;
    switch (AState) {
    case psPause:
        // Any pause ends it: the span's end, Space, a drag of the bar. A report of a pause
        // that playing again has since overtaken changes nothing.
        if (!FFPlayer.Paused())
            return false;
        FTimes->SpanPlaying = false;
        FFPlayer.SetPlayLimit(-1);
        if (FPlayTag == 1) {
            SetPlayPicture("play.bmp", "Play (Space)");
            FPlayTag = 2;
            FPreviewTag = 1;
        }
        return false;
    case psEnd:
        // A span that ends with the file: round again, or hold its last picture.
        if (FTimes->SpanLoop) {
            // With the pictures' times known the last picture's own time sends it round.
            if (!FTimes->Pictures || !FTimes->Pictures->Complete)
                SeekTo(FTimes->SpanFrom);
        } else {
            FTimes->SpanPlaying = false;
            HoldAtEnd();
        }
        return true;
    case psStop:
        FTimes->SpanPlaying = false;
        return false;
    default:
        return false;
    }
}

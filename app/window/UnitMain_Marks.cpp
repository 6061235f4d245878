#include "app/window/UnitMain.h"

#include <algorithm>

#include <QLabel>
#include <QPushButton>
#include <QCheckBox>

#include "app/window/PositionBar.h"
#include "app/trim/UnitFunction.h"
#include "app/window/UnitMain_Shared.h"

using namespace UnitMainParts;

namespace {

// "hh:mm:ss.mmm" of milliseconds.
QString MillisecondsText(int64_t Ms)
{
    if (Ms < 0)
        Ms = 0;
    return QStringLiteral("%1.%2")
        .arg(QString::fromStdString(SecondsToTimeText(static_cast<int32_t>(Ms / 1000))))
        .arg(static_cast<int>(Ms % 1000), 3, 10, QChar('0'));
}

} // namespace

void TfrmMain::bbSetStartClick()
{
    SetStartAt(FPosition);
}

void TfrmMain::SetStartAt(int64_t PositionUs)
{
    if (!bbSetStart->isEnabled())
        return;
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry)
        return;
    // The end the user marked stays while it still lies after the new start; else it is
    // gone and Save waits for a new one, rather than saving an end nobody marked.
    TMarks marks(entry, FDuration);
    std::string reason;
    const TMarkResult result = marks.SetStart(PositionUs, reason);
    bbSetEnd->setEnabled(true);
    if (result == TMarkResult::EndCleared || (result == TMarkResult::Kept && !marks.HasSpan()))
        bbVideoSave->setEnabled(cbAll->isChecked() && !FSaving);
    UpdateSpanText(QString::fromStdString(reason));
}

void TfrmMain::bbSetEndClick()
{
    SetEndAt(FPosition);
}

void TfrmMain::SetEndAt(int64_t PositionUs)
{
    if (!bbSetEnd->isEnabled())
        return;
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry)
        return;
    // A refused end changes nothing: the start stays where the user put it.
    std::string reason;
    if (TMarks(entry, FDuration).SetEnd(PositionUs, reason) != TMarkResult::Refused) {
        if (!FSaving)
            bbVideoSave->setEnabled(true);
    }
    UpdateSpanText(QString::fromStdString(reason));
}

void TfrmMain::JumpToStart()
{
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry || !FFPlayer.Playing())
        return;
    FFPlayer.Seek(TMarks(entry, FDuration).StartShowTime());
}

void TfrmMain::JumpToEnd()
{
    rInputStreamInfo* entry = CurrentEntry();
    const int64_t at = TMarks(entry, FDuration).EndShowTime();
    if (!entry || !FFPlayer.Playing() || at < 0)
        return;
    FFPlayer.Seek(at);
}

void TfrmMain::MarkStart()
{
    if (!bbSetStart->isEnabled())
        return;
    bbSetStartClick();
    const rInputStreamInfo* entry = CurrentEntry();
    FAwaitingEnd = FFPlayer.Playing() && entry && entry->TrimLength == 0;
}

void TfrmMain::MarkEnd()
{
    bbSetEndClick();
    const rInputStreamInfo* entry = CurrentEntry();
    if (entry && entry->TrimLength > 0)
        FAwaitingEnd = false;
}

int TfrmMain::BarValueOf(int64_t Us) const
{
    if (FDuration <= 0)
        return 0;
    return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(tbPreview->maximum()) * Us / FDuration, 0,
                                                tbPreview->maximum()));
}

void TfrmMain::UpdateSpanText(const QString& Refusal)
{
    // The bar and the status line draw the one stored span, none while no file is on
    // show (a duration of 0: the last open failed). A mark that was not taken says why
    // in the span's place until the next mark: the two do not fit side by side, and the
    // bar still shows the span (so does the hint).
    const TSpan span = TMarks(FDuration != 0 ? CurrentEntry() : nullptr, FDuration).Span();
    if (span.Empty() || FDuration <= 0) {
        tbPreview->SetSelStart(0);
        tbPreview->SetSelEnd(0);
    } else {
        const int start = BarValueOf(static_cast<int64_t>(span.StartMs) * 1000);
        tbPreview->SetSelStart(start);
        tbPreview->SetSelEnd(span.HasEnd() ? BarValueOf(static_cast<int64_t>(span.EndMs) * 1000) : start);
    }
    QString text;
    if (!span.Empty())
        text = QStringLiteral("Span %1 - %2")
                   .arg(MillisecondsText(span.StartMs),
                        span.HasEnd() ? MillisecondsText(span.EndMs) : QStringLiteral("?"));
    labSpan->setText(Refusal.isEmpty() ? text : Refusal);
    labSpan->setToolTip(text);
    emit MarksDrawn();
}

void TfrmMain::UpdateSaveButton()
{
    // The whole file when ticked; otherwise the span of the entry, which stays marked
    // after a save so that it can be saved again.
    const rInputStreamInfo* entry = CurrentEntry();
    // One save at a time: the spans' saves also keep it.
    bbVideoSave->setEnabled(!FSaving && !(FSpansSaving && FSpansSaving()) &&
                            (cbAll->isChecked() || (entry && entry->TrimLength > 0)));
}

#include "app/window/UnitMain.h"

#include <algorithm>
#include <functional>

#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QTreeWidget>

#include "app/window/PositionBar.h"
#include "app/window/timeline/Timeline.h"
#include "app/window/timeline/TimelineFeed.h"
#include "app/window/UnitMain_Shared.h"

using namespace UnitMainParts;

namespace {

// The timeline's band, between the panel and the position bar, in pixels of 96 dots per
// inch: the timeline and a gap below it.
constexpr int TimelineHeight = 110;
constexpr int TimelineGap = 2;
// The play list's width in the design, and the least the panel keeps when it is widened.
constexpr int DesignListWidth = 150;
constexpr int LeastPanelWidth = 300;
constexpr int LeastListWidth = 90;

// The play list's buttons: their text, and a sign for when the list is too narrow for it
// (the hints still name them).
struct TListButtonText {
    const char* Text;
    const char* Sign;
};
constexpr TListButtonText ListButtonTexts[] = {{"Add...", "+"}, {"Remove", "\u2212"}, {"Clear", "\u00d7"}};

// The bar between the picture and the play list: dragged sideways, it gives the play list
// more or less of the window's width.
class TSplitHandle : public QWidget {
public:
    std::function<void(int Dx)> OnDrag;

    explicit TSplitHandle(QWidget* Parent) : QWidget(Parent)
    {
        setCursor(Qt::SplitHCursor);
        setFocusPolicy(Qt::NoFocus);
        setToolTip("Drag to widen or narrow the play list");
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int x = width() / 2;
        p.setPen(palette().color(QPalette::Mid));
        for (int y = height() / 2 - 8; y <= height() / 2 + 8; y += 4)
            p.drawPoint(x, y);
    }
    void mousePressEvent(QMouseEvent* Event) override
    {
        FDragging = Event->button() == Qt::LeftButton;
        FFrom = Event->globalPosition().toPoint().x();
        Event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* Event) override
    {
        if (FDragging && Event->button() == Qt::LeftButton) {
            mouseMoveEvent(Event);
            FDragging = false;
        }
    }
    void mouseMoveEvent(QMouseEvent* Event) override
    {
        if (!FDragging)
            return;
        const int x = Event->globalPosition().toPoint().x();
        if (OnDrag && x != FFrom)
            OnDrag(x - FFrom);
        FFrom = x;
        Event->accept();
    }

private:
    bool FDragging = false;
    int FFrom = 0;
};

} // namespace

int TfrmMain::TimelineBand() const
{
    return Scaled(TimelineHeight + TimelineGap);
}

TTimelineFeed* TfrmMain::TimelineFeed() const
{
    return FTimelineFeed.get();
}

void TfrmMain::BuildTimeline()
{
    tlTimeline = new TTimeline(this);
    tlTimeline->setToolTip("Click or drag to go there; drag a mark to move it (it takes the picture on show there); "
                           "wheel, + and -: zoom");
    FTimelineFeed = std::make_unique<TTimelineFeed>(tlTimeline);
    connect(tlTimeline, &TTimeline::SeekStarted, this, [this] {
        FRedrawPaused->stop();
        FFPlayer.Pause();
    });
    connect(tlTimeline, &TTimeline::SeekRequested, this, [this](qint64 Us) {
        TimelineSeek(Us);
        // A pause chosen before stays, as after a drag of the bar.
        if (FPlayTag != 2)
            FFPlayer.Resume();
    });
    FTimelineSeekDue = new QTimer(this);
    FTimelineSeekDue->setSingleShot(true);
    FTimelineSeekDue->setInterval(1000);
    connect(FTimelineSeekDue, &QTimer::timeout, this, [this] { TimelinePosition(-1); });
    connect(tlTimeline, &TTimeline::HandleDropped, this, &TfrmMain::TimelineHandleDropped);

    splPlayList = new TSplitHandle(this);
    static_cast<TSplitHandle*>(splPlayList)->OnDrag = [this](int Dx) {
        FPlayListWidth = std::max(1, lvInputFiles->width() - Dx);
        emit RoomChanged();
    };

    auto key = [this](QKeySequence Seq, void (TTimeline::*Zoom)()) {
        auto* s = new QShortcut(Seq, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, tlTimeline, Zoom);
    };
    key(QKeySequence(Qt::Key_Plus), &TTimeline::ZoomIn);
    key(QKeySequence(Qt::Key_Equal), &TTimeline::ZoomIn);
    key(QKeySequence(Qt::KeypadModifier | Qt::Key_Plus), &TTimeline::ZoomIn);
    key(QKeySequence(Qt::Key_Minus), &TTimeline::ZoomOut);
    key(QKeySequence(Qt::KeypadModifier | Qt::Key_Minus), &TTimeline::ZoomOut);
}

int TfrmMain::LeastPlayListWidth() const
{
    return Scaled(LeastListWidth);
}

void TfrmMain::LayOutTimeline()
{
    // The band above the bar, as wide as the bar.
    const QRect bar = tbPreview->geometry();
    const int top = bar.top() - TimelineBand();
    tlTimeline->setGeometry(bar.left(), top, bar.width(), Scaled(TimelineHeight));

    // The play list as wide as the user left it, the panel taking the rest.
    const int design = Scaled(DesignListWidth);
    int listWidth = design;
    if (FPlayListWidth > 0) {
        const int most = std::max(LeastPlayListWidth(), width() - Scaled(LeastPanelWidth));
        listWidth = FPlayListWidth = std::clamp(FPlayListWidth, LeastPlayListWidth(), most);
    }
    const int d = listWidth - design;
    QRect list = lvInputFiles->geometry();
    list.setLeft(list.left() - d);
    lvInputFiles->setGeometry(list);
    QRect panel = panBackground->geometry();
    panel.setWidth(std::max(0, list.left() - Scaled(9)));
    panBackground->setGeometry(panel);
    splPlayList->setGeometry(panel.right() + 1, panel.top(), list.left() - panel.right() - 1, panel.height());
    if (!cbSoundTrack->isHidden()) {
        QRect track = cbSoundTrack->geometry();
        track.setLeft(list.left());
        cbSoundTrack->setGeometry(track);
    }
    // The buttons share the list's width, with their signs when their texts do not fit.
    const int gap = Scaled(3);
    const int w = (listWidth + Scaled(2) - 2 * gap) / 3;
    int x = list.left() - Scaled(1);
    QPushButton* const buttons[] = {bbAdd, bbRemove, bbClear};
    for (int i = 0; i < 3; ++i) {
        QPushButton* b = buttons[i];
        const QString text = QString::fromUtf8(ListButtonTexts[i].Text);
        const bool fits = b->fontMetrics().horizontalAdvance(text) + Scaled(6) <= w;
        b->setText(fits ? text : QString::fromUtf8(ListButtonTexts[i].Sign));
        if (d != 0)
            b->setGeometry(x, b->y(), w, b->height());
        x += w + gap;
    }
}

void TfrmMain::TimelineOpened(const rInputStreamInfo& Entry)
{
    FTimelineFeed->Open(Entry.FileName, FDurationKnown ? FDuration : 0, FAspectRatio);
    UpdateTimelineSpans();
}

void TfrmMain::TimelineClosed()
{
    FTimelineFeed->Close();
}

void TfrmMain::UpdateTimelineSpans()
{
    if (!tlTimeline)
        return;
    // Every listed span of the file, and the marks: they are the selected span's, or a
    // span not listed yet, drawn after the listed ones. The marks' span is the current one.
    rInputStreamInfo* entry = FDuration != 0 ? CurrentEntry() : nullptr;
    const TSpan marked = TMarks(entry, FDuration).Span();
    const auto toUs = [](int32_t StartMs, int32_t EndMs, bool HasEnd) {
        return TTimelineSpan{static_cast<int64_t>(StartMs) * 1000, HasEnd ? static_cast<int64_t>(EndMs) * 1000 : -1};
    };
    std::vector<TTimelineSpan> spans;
    int current = -1;
    if (entry) {
        for (const TNamedSpan& s : entry->Spans.Spans())
            spans.push_back(toUs(s.StartMs, s.EndMs, s.EndMs >= 0));
        current = entry->Spans.Selected();
    }
    if (!marked.Empty()) {
        const TTimelineSpan live = toUs(marked.StartMs, marked.EndMs, marked.HasEnd());
        // Marks that are a listed span's (the one just added) are drawn once, as that span.
        for (size_t i = 0; current < 0 && i < spans.size(); ++i)
            if (spans[i].StartUs == live.StartUs && spans[i].EndUs == live.EndUs)
                current = static_cast<int>(i);
        if (current >= 0)
            spans[static_cast<size_t>(current)] = live;
        else {
            spans.push_back(live);
            current = static_cast<int>(spans.size()) - 1;
        }
    }
    FTimelineListedSpans = entry ? entry->Spans.Count() : 0;
    tlTimeline->SetSpans(spans, current);
}

void TfrmMain::TimelineHandleDropped(int Span, bool End, qint64 Us)
{
    // A handle of a listed span that is not the one marked selects that span first, so
    // that the marks, and with them the span, move.
    const rInputStreamInfo* entry = CurrentEntry();
    if (entry && Span >= 0 && Span < FTimelineListedSpans && Span != entry->Spans.Selected())
        emit ListedSpanPicked(Span);
    // The mark takes the picture on show where the handle was let go, as the mark
    // buttons take the picture on show: that picture is looked for in the background.
    FTimelineFeed->FindPicture(Us, [this, End](int64_t PictureUs) { TimelineMarkAt(End, PictureUs); });
}

void TfrmMain::TimelineMarkAt(bool End, int64_t PictureUs)
{
    rInputStreamInfo* entry = CurrentEntry();
    if (!entry || FSaving || !FFPlayer.Playing()) {
        UpdateTimelineSpans();
        return;
    }
    TMarks marks(entry, FDuration);
    std::string reason;
    if (!End) {
        const TMarkResult result = marks.SetStart(PictureUs, reason);
        bbSetEnd->setEnabled(true);
        if (result == TMarkResult::EndCleared || (result == TMarkResult::Kept && !marks.HasSpan()))
            bbVideoSave->setEnabled(cbAll->isChecked() && !FSaving);
    } else if (marks.SetEnd(PictureUs, reason) != TMarkResult::Refused) {
        bbVideoSave->setEnabled(true);
        FAwaitingEnd = false;
    }
    UpdateSpanText(QString::fromStdString(reason));
    // The picture the mark selects is the one on show.
    const int64_t at = End ? marks.EndShowTime() : marks.StartShowTime();
    if (at >= 0)
        TimelineSeek(at);
}

void TfrmMain::TimelineSeek(int64_t Us)
{
    // The player drops a seek asked for while another is carried out: the timeline asks
    // for one at a time, the last one wanted going once the one under way has reported.
    if (FTimelineSeekDue->isActive()) {
        FTimelineWanted = Us;
        return;
    }
    FTimelineWanted = -1;
    FFPlayer.Seek(Us);
    FTimelineSeekDue->start();
}

void TfrmMain::TimelinePosition(int64_t APTS)
{
    if (APTS >= 0)
        tlTimeline->SetPosition(APTS);
    // Any report ends the seek under way (or its wait, should the player have dropped it).
    FTimelineSeekDue->stop();
    if (FTimelineWanted >= 0)
        TimelineSeek(FTimelineWanted);
}

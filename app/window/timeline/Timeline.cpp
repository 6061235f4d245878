/*
 * Holds the timeline widget's state between the window and the mouse. The window sets the file,
 * play head, spans, thumbnails and peaks; each setter stores its value and asks for a repaint.
 * Positions on screen come from FView, which View() first sizes to the widget. SetView moves that
 * view and emits ViewChanged only when the strip's places change. A press starts either a Handle
 * drag or a Seek drag, which moves carry on; the release ends it and emits SeekRequested or
 * HandleDropped. The wheel scrolls sideways or gathers notches of 120 into zoom steps.
 */
#include "app/window/timeline/Timeline.h"

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

// A handle answers the mouse this close to its line.
constexpr int HandleReach = 5;
// The view pages on when the play head passes this share of it, and puts it this far in.
constexpr double PageAt = 0.95;
constexpr double PageTo = 0.05;

} // namespace

// Mouse tracking delivers moves with no button held, so mouseMoveEvent can switch the cursor over
// handles; the opaque attribute tells Qt the widget paints its whole area itself.
TTimeline::TTimeline(QWidget* Parent) : QWidget(Parent)
{
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QSize TTimeline::sizeHint() const
{
    return QSize(400, 110);
}

QSize TTimeline::minimumSizeHint() const
{
    return QSize(100, 60);
}

const TTimelineView& TTimeline::View() const
{
    // FView is mutable so this const accessor can refresh its size before every geometry question.
    FView.SetSize(width(), height());
    return FView;
}

void TTimeline::SetFile(int64_t DurationUs, int64_t PictureUs, double Aspect)
{
    // Negative lengths become 0; the aspect is kept within 0.2..5, and a non-positive one falls
    // back to 16:9. The new peaks serial marks the waveform as changed in the scene handed to the
    // painter.
    FView.SetFile(std::max<int64_t>(DurationUs, 0), std::max<int64_t>(PictureUs, 0),
                  Aspect > 0 ? std::clamp(Aspect, 0.2, 5.0) : 16.0 / 9.0);
    FPosition = 0;
    FThumbs.Clear();
    FPeaks.clear();
    ++FPeaksSerial;
    FDrag = TDrag::None;
    update();
}

void TTimeline::SetPictureLength(int64_t PictureUs)
{
    PictureUs = std::max<int64_t>(PictureUs, 0);
    if (PictureUs == FView.PictureLength())
        return;
    FView.SetPictureLength(PictureUs);
    // A new picture length can lower the deepest level; a zoom now past it is pulled back to it,
    // keeping the start.
    if (ZoomLevel() > MaxZoomLevel())
        SetView(MaxZoomLevel(), ViewStart());
    update();
}

void TTimeline::SetPosition(int64_t Us)
{
    FPosition = Us;
    if (FDrag == TDrag::None && Duration() > 0) {
        const int64_t length = ViewLength();
        // Example with a view of 0..10 s: a head at 9.6 s passes 9.5 s (0.95 of the view), so the
        // view restarts at 9.6 − 0.5 = 9.1 s. A head before the start pages the same way.
        if (Us < ViewStart() || Us > ViewStart() + static_cast<int64_t>(length * PageAt))
            SetView(ZoomLevel(), Us - static_cast<int64_t>(length * PageTo));
    }
    update();
}

void TTimeline::SetSpans(const std::vector<TTimelineSpan>& Spans, int Current)
{
    FSpans = Spans;
    // An out-of-range Current becomes -1. A handle drag whose span index no longer exists is
    // dropped.
    FCurrent = Current >= 0 && Current < static_cast<int>(Spans.size()) ? Current : -1;
    if (FDrag == TDrag::Handle && FDragSpan >= static_cast<int>(FSpans.size()))
        FDrag = TDrag::None;
    update();
}

void TTimeline::AddThumb(int64_t AtUs, int64_t TimeUs, bool Exact, const QImage& Picture)
{
    if (Duration() <= 0 || Picture.isNull())
        return;
    // The first thumbnail decides the slots' shape. If it differs by more than 0.02, the cell
    // width changes, so the zoom is clamped and ViewChanged lets the window ask for the new
    // places.
    if (FThumbs.Empty() && Picture.height() > 0) {
        // The reader knows the upright shape; the strip's slots take it.
        const double aspect = std::clamp(static_cast<double>(Picture.width()) / Picture.height(), 0.2, 5.0);
        if (std::abs(aspect - FView.Aspect()) > 0.02) {
            FView.SetAspect(aspect);
            FThumbs.Put(AtUs, TimeUs, Exact, Picture);
            SetView(std::min(ZoomLevel(), MaxZoomLevel()), ViewStart());
            emit ViewChanged();
            update();
            return;
        }
    }
    // When Put stores nothing, there is no repaint; otherwise thumbnails far from the current view
    // are dropped.
    if (!FThumbs.Put(AtUs, TimeUs, Exact, Picture))
        return;
    FThumbs.DropFar(View());
    update();
}

void TTimeline::SetPeaks(std::vector<float> Peaks, int64_t BucketUs)
{
    FPeaks = std::move(Peaks);
    // The bucket length is kept at least 1 microsecond.
    FBucket = std::max<int64_t>(BucketUs, 1);
    ++FPeaksSerial;
    update();
}

int TTimeline::ShownThumbs(int* Exact) const
{
    return FThumbs.CountShown(View(), Exact);
}

bool TTimeline::ThumbTime(int64_t Place, int64_t& TimeUs, bool& Exact) const
{
    const TTimelineThumbs::TThumb* thumb = FThumbs.At(Place);
    if (!thumb)
        return false;
    TimeUs = thumb->TimeUs;
    Exact = thumb->Exact;
    return true;
}

int TTimeline::ThumbHeight() const
{
    return View().CellHeight();
}

int TTimeline::ThumbWidth() const
{
    return View().CellWidth();
}

std::vector<int64_t> TTimeline::VisiblePlaces() const
{
    return View().PlacesInView();
}

std::vector<int64_t> TTimeline::MissingPlaces() const
{
    return FThumbs.NotExact(View());
}

std::vector<int64_t> TTimeline::OverviewPlaces() const
{
    return View().PlacesOfAll();
}

int TTimeline::MaxZoomLevel() const
{
    return View().LastLevel();
}

int64_t TTimeline::ViewLength() const
{
    return View().Length();
}

int64_t TTimeline::SlotLength() const
{
    return View().Slot();
}

QRect TTimeline::StripRect() const
{
    return View().StripRow();
}

QRect TTimeline::WaveRect() const
{
    return View().WaveRow();
}

int TTimeline::XOf(int64_t Us) const
{
    return View().XAt(Us);
}

int64_t TTimeline::TimeAt(int X) const
{
    return View().UsAt(X);
}

int TTimeline::HandleX(int Span, bool End) const
{
    if (Span < 0 || Span >= static_cast<int>(FSpans.size()))
        return -1;
    return View().HandleAt(FSpans[Span], End);
}

// ---- zoom and scroll

void TTimeline::SetView(int Level, int64_t Start)
{
    // The size is refreshed first, as in View(). A move of None changes nothing and draws nothing.
    FView.SetSize(width(), height());
    const TTimelineView::TMove move = FView.MoveTo(Level, Start);
    if (move == TTimelineView::TMove::None)
        return;
    update();
    if (move == TTimelineView::TMove::NewPlaces)
        emit ViewChanged();
}

void TTimeline::ZoomIn()
{
    if (Duration() <= 0 || ZoomLevel() >= MaxZoomLevel())
        return;
    // Around the play head where it is in view; else it comes to the middle.
    SetView(ZoomLevel() + 1, View().StartKeeping(FPosition, ZoomLevel() + 1));
}

void TTimeline::ZoomOut()
{
    if (Duration() <= 0 || ZoomLevel() <= 0)
        return;
    SetView(ZoomLevel() - 1, View().StartKeeping(FPosition, ZoomLevel() - 1));
}

void TTimeline::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    FView.SetSize(width(), height());
    // After a resize the view refits and ViewChanged is always emitted, since the cell count may
    // differ.
    FView.Refit();
    emit ViewChanged();
}

void TTimeline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    TTimelineScene scene{View(), FThumbs, FPeaks, FBucket, FPeaksSerial, FSpans, FCurrent};
    // While seeking, the head follows the mouse, not the player.
    scene.HeadUs = FDrag == TDrag::Seek ? FDragUs : FPosition;
    if (FDrag == TDrag::Handle) {
        scene.HeldSpan = FDragSpan;
        scene.HeldEnd = FDragEnd;
        scene.HeldUs = FDragUs;
    }
    FPainter.Paint(p, palette(), font(), scene);
}

// ---- the mouse

int TTimeline::SpanAt(int X, bool& End) const
{
    // The current span's handles first: they may lie on another's.
    std::vector<int> order;
    if (FCurrent >= 0)
        order.push_back(FCurrent);
    for (int i = 0; i < static_cast<int>(FSpans.size()); ++i)
        if (i != FCurrent)
            order.push_back(i);
    for (int i : order)
        for (bool end : {true, false}) {
            const int hx = HandleX(i, end);
            if (hx >= 0 && std::abs(hx - X) <= HandleReach) {
                End = end;
                return i;
            }
        }
    return -1;
}

int64_t TTimeline::DragLimit(int64_t Us) const
{
    if (FDragSpan < 0 || FDragSpan >= static_cast<int>(FSpans.size()))
        return Us;
    const TTimelineSpan& span = FSpans[FDragSpan];
    // Example: a span of 2 s..5 s with 40 ms pictures. Its end handle stays within 2.04
    // s..duration and its start within 0..4.96 s. A start whose end is not set yet ranges over the
    // whole file.
    const int64_t gap = std::max<int64_t>(PictureLength(), 1000);
    const int64_t duration = Duration();
    if (FDragEnd)
        return std::clamp<int64_t>(Us, std::min(span.StartUs + gap, duration), duration);
    if (span.EndUs > span.StartUs)
        return std::clamp<int64_t>(Us, 0, std::max<int64_t>(span.EndUs - gap, 0));
    return std::clamp<int64_t>(Us, 0, duration);
}

void TTimeline::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton || Duration() <= 0 || !isEnabled()) {
        Event->ignore();
        return;
    }
    const int x = Event->position().toPoint().x();
    bool end = false;
    const int span = SpanAt(x, end);
    if (span >= 0) {
        FDrag = TDrag::Handle;
        FDragSpan = span;
        FDragEnd = end;
        // The drag begins at the handle's own time; HandleMoved is sent only once the mouse moves.
        FDragUs = end ? FSpans[span].EndUs : FSpans[span].StartUs;
        Event->accept();
        return;
    }
    FDrag = TDrag::Seek;
    FDragUs = TimeAt(x);
    emit SeekStarted();
    update();
    Event->accept();
}

void TTimeline::mouseMoveEvent(QMouseEvent* Event)
{
    const int x = Event->position().toPoint().x();
    if (FDrag == TDrag::None) {
        bool end = false;
        setCursor(SpanAt(x, end) >= 0 ? Qt::SizeHorCursor : Qt::ArrowCursor);
        Event->ignore();
        return;
    }
    if (FDrag == TDrag::Seek) {
        FDragUs = TimeAt(x);
    } else {
        FDragUs = DragLimit(TimeAt(x));
        emit HandleMoved(FDragSpan, FDragEnd, FDragUs);
    }
    update();
    Event->accept();
}

void TTimeline::mouseReleaseEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton || FDrag == TDrag::None) {
        Event->ignore();
        return;
    }
    const int x = Event->position().toPoint().x();
    const TDrag drag = FDrag;
    // The drag ends before the signals go out, so a SetPosition called back by the window can page
    // the view again.
    FDrag = TDrag::None;
    if (drag == TDrag::Seek) {
        FDragUs = TimeAt(x);
        // The head stays where it was let go until the player reports a position.
        FPosition = FDragUs;
        update();
        emit SeekRequested(FDragUs);
    } else {
        FDragUs = DragLimit(TimeAt(x));
        // Drawn where it was let go until the window has found the picture there.
        TTimelineSpan& span = FSpans[FDragSpan];
        (FDragEnd ? span.EndUs : span.StartUs) = FDragUs;
        update();
        emit HandleDropped(FDragSpan, FDragEnd, FDragUs);
    }
    Event->accept();
}

void TTimeline::wheelEvent(QWheelEvent* Event)
{
    if (Duration() <= 0) {
        Event->ignore();
        return;
    }
    const QPoint delta = Event->angleDelta();
    if (delta.x() != 0 || (Event->modifiers() & Qt::ShiftModifier)) {
        // Sideways: along the file, a tenth of the view a notch.
        const int d = delta.x() != 0 ? delta.x() : delta.y();
        SetView(ZoomLevel(), ViewStart() - static_cast<int64_t>(ViewLength() / 10.0 * d / 120.0));
        Event->accept();
        return;
    }
    // Deltas below 120 add up here, so each full 120 of turn counts as one zoom step.
    FWheel += delta.y();
    while (FWheel >= 120) {
        FWheel -= 120;
        ZoomIn();
    }
    while (FWheel <= -120) {
        FWheel += 120;
        ZoomOut();
    }
    Event->accept();
}

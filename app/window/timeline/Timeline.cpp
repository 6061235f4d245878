#include "app/window/timeline/Timeline.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

constexpr int RulerHeight = 14;
// A handle answers the mouse this close to its line.
constexpr int HandleReach = 5;
// The view pages on when the play head passes this share of it, and puts it this far in.
constexpr double PageAt = 0.95;
constexpr double PageTo = 0.05;
// Thumbnails kept beyond those of the widest view and those around the view.
constexpr size_t ThumbsKept = 1500;
// How far into its slot a thumbnail's place lies (or half the slot, when shorter): at one
// picture per slot that is the middle of the slot's own picture, whatever rounding its
// time carries, and the places do not hang on the picture rate, unknown at first.
constexpr int64_t PlaceInto = 20000;

QColor SpanColor()
{
    // The position bar's selection colour: one colour for the span wherever it is drawn.
    return QColor(51, 153, 255);
}

QString RulerText(int64_t Us, int64_t Step)
{
    const int64_t ms = std::max<int64_t>(Us, 0) / 1000;
    const int64_t s = ms / 1000;
    QString text = s >= 3600 ? QStringLiteral("%1:%2:%3")
                                   .arg(s / 3600)
                                   .arg((s / 60) % 60, 2, 10, QChar('0'))
                                   .arg(s % 60, 2, 10, QChar('0'))
                             : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QChar('0'));
    if (Step < 1000000)
        text += QStringLiteral(".%1").arg(ms % 1000, 3, 10, QChar('0'));
    return text;
}

} // namespace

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

void TTimeline::SetFile(int64_t DurationUs, int64_t PictureUs, double Aspect)
{
    FDuration = std::max<int64_t>(DurationUs, 0);
    FPicture = std::max<int64_t>(PictureUs, 0);
    FAspect = Aspect > 0 ? std::clamp(Aspect, 0.2, 5.0) : 16.0 / 9.0;
    FPosition = 0;
    FThumbs.clear();
    FPeaks.clear();
    ++FPeaksSerial;
    FLevel = 0;
    FViewStart = 0;
    FDrag = TDrag::None;
    update();
}

void TTimeline::SetPictureLength(int64_t PictureUs)
{
    PictureUs = std::max<int64_t>(PictureUs, 0);
    if (PictureUs == FPicture)
        return;
    FPicture = PictureUs;
    if (FLevel > MaxZoomLevel())
        SetView(MaxZoomLevel(), FViewStart);
    update();
}

void TTimeline::SetPosition(int64_t Us)
{
    FPosition = Us;
    if (FDrag == TDrag::None && FDuration > 0) {
        const int64_t length = ViewLength();
        if (Us < FViewStart || Us > FViewStart + static_cast<int64_t>(length * PageAt))
            SetView(FLevel, Us - static_cast<int64_t>(length * PageTo));
    }
    update();
}

void TTimeline::SetSpans(const std::vector<TTimelineSpan>& Spans, int Current)
{
    FSpans = Spans;
    FCurrent = Current >= 0 && Current < static_cast<int>(Spans.size()) ? Current : -1;
    if (FDrag == TDrag::Handle && FDragSpan >= static_cast<int>(FSpans.size()))
        FDrag = TDrag::None;
    update();
}

void TTimeline::AddThumb(int64_t AtUs, int64_t TimeUs, bool Exact, const QImage& Picture)
{
    if (FDuration <= 0 || Picture.isNull())
        return;
    if (FThumbs.empty() && Picture.height() > 0) {
        // The reader knows the upright shape; the strip's slots take it.
        const double aspect = std::clamp(static_cast<double>(Picture.width()) / Picture.height(), 0.2, 5.0);
        if (std::abs(aspect - FAspect) > 0.02) {
            FAspect = aspect;
            FThumbs[AtUs] = {TimeUs, Exact, Picture};
            SetView(std::min(FLevel, MaxZoomLevel()), FViewStart);
            emit ViewChanged();
            update();
            return;
        }
    }
    TThumb& thumb = FThumbs[AtUs];
    // A sketch does not replace the exact picture.
    if (thumb.Exact && !Exact)
        return;
    thumb = {TimeUs, Exact, Picture};
    DropFarThumbs();
    update();
}

void TTimeline::SetPeaks(std::vector<float> Peaks, int64_t BucketUs)
{
    FPeaks = std::move(Peaks);
    FBucket = std::max<int64_t>(BucketUs, 1);
    ++FPeaksSerial;
    update();
}

int TTimeline::ThumbHeight() const
{
    return StripRect().height();
}

int TTimeline::ThumbWidth() const
{
    return std::max(8, static_cast<int>(std::lround(std::max(ThumbHeight(), 8) * FAspect)));
}

QRect TTimeline::StripRect() const
{
    const int body = std::max(height() - RulerHeight, 2);
    const int wave = std::max(16, static_cast<int>(body * 0.42));
    return QRect(0, RulerHeight, width(), std::max(body - wave, 1));
}

QRect TTimeline::WaveRect() const
{
    const QRect strip = StripRect();
    return QRect(0, strip.bottom() + 1, width(), std::max(height() - strip.bottom() - 1, 1));
}

int64_t TTimeline::WidestSlot() const
{
    // A thumbnail's stretch when the whole file fits, rounded up to a number that halves
    // exactly down the levels (to within a 64th): a level's places are then the next
    // level's too, and their pictures serve both.
    const int64_t fit = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(static_cast<double>(FDuration) * ThumbWidth() / std::max(width(), 1))));
    int shift = 0;
    while ((fit >> shift) >= 128)
        ++shift;
    const int64_t step = int64_t{1} << shift;
    return (fit + step - 1) / step * step;
}

int64_t TTimeline::FinestSlot() const
{
    return std::min(FPicture > 0 ? FPicture : int64_t{1000}, WidestSlot());
}

int64_t TTimeline::SlotLengthAt(int Level) const
{
    const int64_t widest = WidestSlot();
    return std::max(Level < 62 ? widest >> Level : 0, FinestSlot());
}

double TTimeline::UsPerPixel(int Level) const
{
    return static_cast<double>(SlotLengthAt(Level)) / ThumbWidth();
}

int TTimeline::MaxZoomLevel() const
{
    const int64_t widest = WidestSlot(), finest = FinestSlot();
    int level = 0;
    while (level < 62 && (widest >> level) > finest)
        ++level;
    return level;
}

int64_t TTimeline::ViewLength() const
{
    return static_cast<int64_t>(std::llround(width() * UsPerPixel(FLevel)));
}


int64_t TTimeline::SlotLength() const
{
    return SlotLengthAt(FLevel);
}

int64_t TTimeline::PlaceOf(int64_t Slot, int Level) const
{
    const int64_t slot = SlotLengthAt(Level);
    return Slot * slot + std::min<int64_t>(slot / 2, PlaceInto);
}

std::vector<int64_t> TTimeline::PlacesOf(int Level, int64_t From, int64_t To) const
{
    std::vector<int64_t> places;
    if (FDuration <= 0 || FPicture <= 0)
        return places;
    const int64_t slot = SlotLengthAt(Level);
    for (int64_t k = std::max<int64_t>(From, 0) / slot; k * slot < std::min(To, FDuration); ++k)
        places.push_back(std::min(PlaceOf(k, Level), FDuration - 1));
    return places;
}

std::vector<int64_t> TTimeline::VisiblePlaces() const
{
    return PlacesOf(FLevel, FViewStart, FViewStart + ViewLength() + 1);
}

std::vector<int64_t> TTimeline::OverviewPlaces() const
{
    return PlacesOf(0, 0, FDuration);
}

std::vector<int64_t> TTimeline::MissingPlaces() const
{
    std::vector<int64_t> missing;
    for (int64_t place : VisiblePlaces()) {
        auto it = FThumbs.find(place);
        if (it == FThumbs.end() || !it->second.Exact)
            missing.push_back(place);
    }
    return missing;
}

int TTimeline::ShownThumbs(int* Exact) const
{
    int shown = 0, exact = 0;
    for (int64_t place : VisiblePlaces()) {
        auto it = FThumbs.find(place);
        if (it == FThumbs.end())
            continue;
        ++shown;
        exact += it->second.Exact ? 1 : 0;
    }
    if (Exact)
        *Exact = exact;
    return shown;
}

bool TTimeline::ThumbTime(int64_t Place, int64_t& TimeUs, bool& Exact) const
{
    auto it = FThumbs.find(Place);
    if (it == FThumbs.end())
        return false;
    TimeUs = it->second.TimeUs;
    Exact = it->second.Exact;
    return true;
}

const TTimeline::TThumb* TTimeline::ThumbFor(int64_t Place) const
{
    if (FThumbs.empty())
        return nullptr;
    // The place's own picture, else the nearest one read, until the place's comes.
    auto after = FThumbs.lower_bound(Place);
    if (after != FThumbs.end() && after->first == Place)
        return &after->second;
    if (after == FThumbs.begin())
        return &after->second;
    auto before = std::prev(after);
    if (after == FThumbs.end() || Place - before->first <= after->first - Place)
        return &before->second;
    return &after->second;
}

void TTimeline::DropFarThumbs()
{
    if (FThumbs.size() <= ThumbsKept)
        return;
    const std::vector<int64_t> overview = OverviewPlaces();
    const std::set<int64_t> keep(overview.begin(), overview.end());
    const int64_t length = ViewLength();
    for (auto it = FThumbs.begin(); it != FThumbs.end();) {
        const bool near = it->first >= FViewStart - length && it->first <= FViewStart + 2 * length;
        if (!near && !keep.count(it->first))
            it = FThumbs.erase(it);
        else
            ++it;
    }
}

int64_t TTimeline::ClampStart(int64_t Start, int Level) const
{
    const int64_t length = static_cast<int64_t>(std::llround(width() * UsPerPixel(Level)));
    return std::clamp<int64_t>(Start, 0, std::max<int64_t>(FDuration - length, 0));
}

void TTimeline::SetView(int Level, int64_t Start)
{
    Level = std::clamp(Level, 0, MaxZoomLevel());
    Start = ClampStart(Start, Level);
    if (Level == FLevel && Start == FViewStart)
        return;
    const int64_t slot = SlotLength();
    const bool samePlaces = Level == FLevel && Start / slot == FViewStart / slot &&
                            (Start + ViewLength()) / slot == (FViewStart + ViewLength()) / slot;
    FLevel = Level;
    FViewStart = Start;
    update();
    if (!samePlaces)
        emit ViewChanged();
}

void TTimeline::ZoomIn()
{
    if (FDuration <= 0 || FLevel >= MaxZoomLevel())
        return;
    // Around the play head where it is in view; else it comes to the middle.
    int x = XOf(FPosition);
    if (x < 0 || x > width())
        x = width() / 2;
    const double upp = UsPerPixel(FLevel + 1);
    SetView(FLevel + 1, FPosition - static_cast<int64_t>(std::llround(x * upp)));
}

void TTimeline::ZoomOut()
{
    if (FDuration <= 0 || FLevel <= 0)
        return;
    int x = XOf(FPosition);
    if (x < 0 || x > width())
        x = width() / 2;
    const double upp = UsPerPixel(FLevel - 1);
    SetView(FLevel - 1, FPosition - static_cast<int64_t>(std::llround(x * upp)));
}

int TTimeline::XOf(int64_t Us) const
{
    return static_cast<int>(std::lround((Us - FViewStart) / UsPerPixel(FLevel)));
}

int64_t TTimeline::TimeAt(int X) const
{
    const int64_t at = FViewStart + static_cast<int64_t>(std::llround(X * UsPerPixel(FLevel)));
    return std::clamp<int64_t>(at, 0, FDuration);
}

int TTimeline::HandleX(int Span, bool End) const
{
    if (Span < 0 || Span >= static_cast<int>(FSpans.size()) || FDuration <= 0)
        return -1;
    const TTimelineSpan& span = FSpans[Span];
    const int64_t at = End ? span.EndUs : span.StartUs;
    if (at < 0)
        return -1;
    const int x = XOf(at);
    return x >= 0 && x <= width() ? x : -1;
}

void TTimeline::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    FLevel = std::min(FLevel, MaxZoomLevel());
    FViewStart = ClampStart(FViewStart, FLevel);
    emit ViewChanged();
}

// ---- drawing

void TTimeline::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    const QRect ruler(0, 0, width(), RulerHeight);
    p.fillRect(ruler, palette().color(QPalette::Window));
    DrawRuler(p, ruler, false);
    DrawStrip(p, StripRect());
    DrawWave(p, WaveRect());
    if (FDuration <= 0)
        return;
    DrawSpans(p);
    // The times over the handles' grips, so that a mark never hides one.
    DrawRuler(p, ruler, true);
    // The play head, or where the mouse seeks to.
    const int64_t head = FDrag == TDrag::Seek ? FDragUs : FPosition;
    const int x = XOf(head);
    if (x >= 0 && x <= width()) {
        const QColor red(230, 40, 40);
        p.setPen(QPen(red, 1));
        p.drawLine(x, 2, x, height() - 1);
        p.setPen(Qt::NoPen);
        p.setBrush(red);
        p.drawPolygon(QPolygon({QPoint(x - 5, 0), QPoint(x + 5, 0), QPoint(x, 6)}));
    }
}

void TTimeline::DrawRuler(QPainter& P, const QRect& R, bool Times)
{
    if (FDuration <= 0)
        return;
    static const int64_t steps[] = {10000,    20000,    50000,     100000,    200000,    500000,    1000000,
                                    2000000,  5000000,  10000000,  15000000,  30000000,  60000000,  120000000,
                                    300000000, 600000000, 900000000, 1800000000, 3600000000, 7200000000};
    const double upp = UsPerPixel(FLevel);
    QFont f = font();
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
    P.setFont(f);
    const int labelWidth = P.fontMetrics().horizontalAdvance(QStringLiteral("0:00:00.000")) + 12;
    int64_t step = steps[std::size(steps) - 1];
    for (int64_t s : steps)
        if (s / upp >= labelWidth) {
            step = s;
            break;
        }
    const int64_t minor = step / 5;
    P.setPen(palette().color(QPalette::WindowText));
    const int64_t end = FViewStart + ViewLength();
    for (int64_t t = FViewStart / minor * minor; t <= end; t += minor) {
        const int x = XOf(t);
        if (x < 0)
            continue;
        if (Times) {
            if (t % step == 0)
                P.drawText(QRect(x + 2, R.top(), labelWidth, R.height() - 1), Qt::AlignLeft | Qt::AlignVCenter,
                           RulerText(t, step));
        } else {
            P.drawLine(x, R.bottom() - (t % step == 0 ? 5 : 2), x, R.bottom());
        }
    }
}

void TTimeline::DrawStrip(QPainter& P, const QRect& R)
{
    P.fillRect(R, QColor(32, 32, 32));
    if (FDuration <= 0 || FPicture <= 0)
        return;
    const int64_t slot = SlotLength();
    const int w = ThumbWidth();
    P.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int64_t end = std::min(FViewStart + ViewLength() + 1, FDuration);
    for (int64_t k = FViewStart / slot; k * slot < end; ++k) {
        const int x = XOf(k * slot);
        const QRect cell(x, R.top(), w, R.height());
        if (const TThumb* thumb = ThumbFor(std::min(PlaceOf(k, FLevel), FDuration - 1)))
            P.drawImage(cell, thumb->Picture);
        // A thin gap between the pictures: where one ends and the next begins.
        P.fillRect(QRect(x, R.top(), 1, R.height()), QColor(32, 32, 32));
    }
    // Past the file's end.
    const int last = XOf(FDuration);
    if (last < R.right())
        P.fillRect(QRect(last, R.top(), R.right() - last + 1, R.height()), QColor(32, 32, 32));
}

void TTimeline::DrawWave(QPainter& P, const QRect& R)
{
    P.fillRect(R, QColor(20, 24, 22));
    const int mid = R.top() + R.height() / 2;
    P.setPen(QColor(60, 70, 64));
    P.drawLine(R.left(), mid, R.right(), mid);
    if (FDuration <= 0 || FPeaks.empty())
        return;
    // Each column's peak, worked out again only when the view or the peaks change: an
    // hour's peaks are a third of a million buckets, and the play head repaints each picture.
    const int64_t count = static_cast<int64_t>(FPeaks.size());
    const TWaveKey key{FViewStart, UsPerPixel(FLevel), R.width(), count, FPeaksSerial};
    if (!(key == FWaveKey)) {
        FWaveKey = key;
        FWaveColumns.assign(static_cast<size_t>(R.width()), -1.0f);
        const double upp = key.Upp;
        for (int x = 0; x < R.width(); ++x) {
            const double t0 = FViewStart + x * upp;
            int64_t b0 = static_cast<int64_t>(t0 / FBucket);
            if (t0 >= FDuration || b0 >= count)
                break;
            const int64_t b1 = std::min(std::max(b0 + 1, static_cast<int64_t>((t0 + upp) / FBucket)), count);
            float peak = 0;
            for (int64_t b = b0; b < b1; ++b)
                peak = std::max(peak, FPeaks[static_cast<size_t>(b)]);
            FWaveColumns[static_cast<size_t>(x)] = std::clamp(peak, 0.0f, 1.0f);
        }
    }
    const int half = std::max(R.height() / 2 - 1, 1);
    P.setPen(QColor(110, 210, 140));
    for (int x = 0; x < static_cast<int>(FWaveColumns.size()); ++x) {
        if (FWaveColumns[static_cast<size_t>(x)] < 0)
            break;
        const int h = static_cast<int>(std::lround(FWaveColumns[static_cast<size_t>(x)] * half));
        P.drawLine(R.left() + x, mid - h, R.left() + x, mid + h);
    }
}

void TTimeline::DrawSpans(QPainter& P)
{
    const QRect body(0, RulerHeight, width(), height() - RulerHeight);
    auto shown = [&](int i) {
        TTimelineSpan span = FSpans[i];
        if (FDrag == TDrag::Handle && FDragSpan == i)
            (FDragEnd ? span.EndUs : span.StartUs) = FDragUs;
        return span;
    };
    // Outside the current span the pictures and the sound are dimmed: inside, they keep
    // their own colours to be judged by.
    if (FCurrent >= 0 && shown(FCurrent).EndUs > shown(FCurrent).StartUs) {
        const TTimelineSpan span = shown(FCurrent);
        const QColor dim(0, 0, 0, 120);
        const int x1 = std::clamp(XOf(span.StartUs), 0, width());
        const int x2 = std::clamp(XOf(span.EndUs), 0, width());
        P.fillRect(QRect(0, body.top(), x1, body.height()), dim);
        P.fillRect(QRect(x2, body.top(), width() - x2, body.height()), dim);
    }
    for (int i = 0; i < static_cast<int>(FSpans.size()); ++i) {
        const TTimelineSpan span = shown(i);
        const bool current = i == FCurrent;
        const int x1 = XOf(span.StartUs);
        if (span.EndUs > span.StartUs) {
            const int x2 = XOf(span.EndUs);
            const QRect inside(QPoint(std::max(x1, -1), body.top()), QPoint(std::min(x2, width()), body.bottom()));
            if (!current) {
                QColor tint = SpanColor();
                tint.setAlpha(50);
                P.fillRect(inside, tint);
            }
            P.fillRect(QRect(inside.topLeft(), QPoint(inside.right(), body.top() + 2)), SpanColor());
            P.fillRect(QRect(QPoint(inside.left(), body.bottom() - 2), inside.bottomRight()), SpanColor());
        }
        const QColor line = current ? SpanColor().lighter(120) : SpanColor().darker(130);
        auto handle = [&](int x, bool end) {
            if (x < -6 || x > width() + 6)
                return;
            P.setPen(QPen(line, current ? 2 : 1));
            P.drawLine(x, body.top(), x, body.bottom());
            // A grip in the ruler, pointing into the span.
            P.setPen(Qt::NoPen);
            P.setBrush(line);
            const int d = end ? -1 : 1;
            P.drawPolygon(QPolygon({QPoint(x, 0), QPoint(x + d * 8, 0), QPoint(x + d * 8, 6), QPoint(x, RulerHeight)}));
        };
        handle(x1, false);
        if (span.EndUs > span.StartUs)
            handle(XOf(span.EndUs), true);
    }
}

// ---- the mouse

int64_t TTimeline::DragLimit(int64_t Us) const
{
    if (FDragSpan < 0 || FDragSpan >= static_cast<int>(FSpans.size()))
        return Us;
    const TTimelineSpan& span = FSpans[FDragSpan];
    const int64_t gap = std::max<int64_t>(FPicture, 1000);
    if (FDragEnd)
        return std::clamp<int64_t>(Us, std::min(span.StartUs + gap, FDuration), FDuration);
    if (span.EndUs > span.StartUs)
        return std::clamp<int64_t>(Us, 0, std::max<int64_t>(span.EndUs - gap, 0));
    return std::clamp<int64_t>(Us, 0, FDuration);
}

void TTimeline::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton || FDuration <= 0 || !isEnabled()) {
        Event->ignore();
        return;
    }
    const int x = Event->position().toPoint().x();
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
            if (hx >= 0 && std::abs(hx - x) <= HandleReach) {
                FDrag = TDrag::Handle;
                FDragSpan = i;
                FDragEnd = end;
                FDragUs = end ? FSpans[i].EndUs : FSpans[i].StartUs;
                Event->accept();
                return;
            }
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
        bool onHandle = false;
        for (int i = 0; i < static_cast<int>(FSpans.size()) && !onHandle; ++i)
            for (bool end : {true, false}) {
                const int hx = HandleX(i, end);
                onHandle = onHandle || (hx >= 0 && std::abs(hx - x) <= HandleReach);
            }
        setCursor(onHandle ? Qt::SizeHorCursor : Qt::ArrowCursor);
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
    FDrag = TDrag::None;
    if (drag == TDrag::Seek) {
        FDragUs = TimeAt(x);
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
    if (FDuration <= 0) {
        Event->ignore();
        return;
    }
    const QPoint delta = Event->angleDelta();
    if (delta.x() != 0 || (Event->modifiers() & Qt::ShiftModifier)) {
        // Sideways: along the file, a tenth of the view a notch.
        const int d = delta.x() != 0 ? delta.x() : delta.y();
        SetView(FLevel, FViewStart - static_cast<int64_t>(ViewLength() / 10.0 * d / 120.0));
        Event->accept();
        return;
    }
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

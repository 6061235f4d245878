/*
 * Paints the timeline widget from a TTimelineScene in layers: background, ruler ticks, thumbnail
 * strip and waveform, then, when the file has a duration, the spans with their grips, the ruler
 * times and the play head. Every horizontal position goes through the view's XAt, so a time lands
 * on the same column in every layer. The painter's only state is the waveform's cached per-column
 * peaks, rebuilt only when the TWaveKey built from the view and the scene changes.
 */
#include "app/window/timeline/TimelinePainter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <QPainter>

#include "app/window/timeline/TimelineThumbs.h"

namespace {

QColor SpanColor()
{
    // The position bar's selection colour: one colour for the span wherever it is drawn.
    return QColor(51, 153, 255);
}

// Shows m:ss, or h:mm:ss from an hour on; negative times show as zero, and milliseconds are added
// when the step is under a second. For example, Us 3725500000 with step 500000 gives s 3725, shown
// as "1:02:05.500".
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

void TTimelinePainter::Paint(QPainter& P, const QPalette& Colours, const QFont& Font, const TTimelineScene& Scene)
{
    const TTimelineView& view = Scene.View;
    P.fillRect(QRect(0, 0, view.Width(), view.Height()), Colours.color(QPalette::Window));
    P.fillRect(view.RulerRow(), Colours.color(QPalette::Window));
    // Ticks go down before the spans, so the grips cover them.
    DrawRuler(P, Colours, Font, Scene, false);
    DrawStrip(P, view.StripRow(), Scene);
    DrawWave(P, view.WaveRow(), Scene);
    // With no duration, only the background, an empty strip and the waveform's baseline are drawn.
    if (view.Duration() <= 0)
        return;
    DrawSpans(P, Scene);
    // The times over the handles' grips, so that a mark never hides one.
    DrawRuler(P, Colours, Font, Scene, true);
    DrawHead(P, Scene);
}

void TTimelinePainter::DrawRuler(QPainter& P, const QPalette& Colours, const QFont& Font, const TTimelineScene& Scene,
                                 bool Times)
{
    const TTimelineView& view = Scene.View;
    if (view.Duration() <= 0)
        return;
    // Steps in microseconds, from 10 ms up to 2 h.
    static const int64_t steps[] = {10000,    20000,    50000,     100000,    200000,    500000,    1000000,
                                    2000000,  5000000,  10000000,  15000000,  30000000,  60000000,  120000000,
                                    300000000, 600000000, 900000000, 1800000000, 3600000000, 7200000000};
    const QRect R = view.RulerRow();
    const double upp = view.UsPerPixel(view.Level());
    QFont f = Font;
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
    P.setFont(f);
    const int labelWidth = P.fontMetrics().horizontalAdvance(QStringLiteral("0:00:00.000")) + 12;
    // The smallest step whose labels fit at this scale is chosen, and the largest is the fallback.
    // For example, at 10000 us per pixel with a labelWidth of 80, 500000 spans 50 px, so 1000000
    // (100 px) is chosen.
    int64_t step = steps[std::size(steps) - 1];
    for (int64_t s : steps)
        if (s / upp >= labelWidth) {
            step = s;
            break;
        }
    // Minor ticks come at a fifth of the step.
    const int64_t minor = step / 5;
    P.setPen(Colours.color(QPalette::WindowText));
    const int64_t end = view.Start() + view.Length();
    // The first tick is rounded down to a multiple of minor, so ticks fall on round times; those
    // left of the widget are skipped.
    for (int64_t t = view.Start() / minor * minor; t <= end; t += minor) {
        const int x = view.XAt(t);
        if (x < 0)
            continue;
        if (Times) {
            if (t % step == 0)
                P.drawText(QRect(x + 2, R.top(), labelWidth, R.height() - 1), Qt::AlignLeft | Qt::AlignVCenter,
                           RulerText(t, step));
        } else {
            // Major ticks are 5 px tall, minor ticks 2 px.
            P.drawLine(x, R.bottom() - (t % step == 0 ? 5 : 2), x, R.bottom());
        }
    }
}

void TTimelinePainter::DrawStrip(QPainter& P, const QRect& R, const TTimelineScene& Scene)
{
    const TTimelineView& view = Scene.View;
    P.fillRect(R, QColor(32, 32, 32));
    const int64_t duration = view.Duration();
    // A file without pictures gets only the dark strip.
    if (duration <= 0 || view.PictureLength() <= 0)
        return;
    const int64_t slot = view.Slot();
    const int w = view.CellWidth();
    P.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const int64_t end = std::min(view.Start() + view.Length() + 1, duration);
    // One cell per slot, from the slot holding Start until the view's end or the file's end,
    // whichever comes first.
    for (int64_t k = view.Start() / slot; k * slot < end; ++k) {
        const int x = view.XAt(k * slot);
        const QRect cell(x, R.top(), w, R.height());
        // The slot's place is clamped inside the file, and Nearest lets a cell show a neighbour's
        // picture until its own arrives.
        if (const TTimelineThumbs::TThumb* thumb = Scene.Thumbs.Nearest(std::min(view.PlaceOf(k, view.Level()), duration - 1)))
            P.drawImage(cell, thumb->Picture);
        // A thin gap between the pictures: where one ends and the next begins.
        P.fillRect(QRect(x, R.top(), 1, R.height()), QColor(32, 32, 32));
    }
    // Past the file's end.
    const int last = view.XAt(duration);
    // Covers cells that run past the file's end with the strip colour.
    if (last < R.right())
        P.fillRect(QRect(last, R.top(), R.right() - last + 1, R.height()), QColor(32, 32, 32));
}

void TTimelinePainter::DrawWave(QPainter& P, const QRect& R, const TTimelineScene& Scene)
{
    const TTimelineView& view = Scene.View;
    const std::vector<float>& peaks = Scene.Peaks;
    P.fillRect(R, QColor(20, 24, 22));
    const int mid = R.top() + R.height() / 2;
    P.setPen(QColor(60, 70, 64));
    P.drawLine(R.left(), mid, R.right(), mid);
    if (view.Duration() <= 0 || peaks.empty())
        return;
    // Each column's peak, worked out again only when the view or the peaks change.
    const int64_t count = static_cast<int64_t>(peaks.size());
    const TWaveKey key{view.Start(), view.UsPerPixel(view.Level()), R.width(), count, Scene.PeaksSerial};
    // The key covers start, scale, width, peak count and serial, so a repaint for the play head
    // alone reuses the columns.
    if (!(key == FWaveKey)) {
        FWaveKey = key;
        // A value of -1 marks columns with no data; drawing stops at the first one.
        FWaveColumns.assign(static_cast<size_t>(R.width()), -1.0f);
        const double upp = key.Upp;
        const int64_t bucket = Scene.PeakUs;
        for (int x = 0; x < R.width(); ++x) {
            const double t0 = view.Start() + x * upp;
            // A column spans [t0, t0 + upp) and takes the loudest of its buckets, at least one.
            // For example, upp 25000 with bucket 10000 and t0 50000 gives buckets 5 and 6.
            int64_t b0 = static_cast<int64_t>(t0 / bucket);
            // Stops at the file's end or past the last peak, leaving the rest of the columns at
            // -1.
            if (t0 >= view.Duration() || b0 >= count)
                break;
            const int64_t b1 = std::min(std::max(b0 + 1, static_cast<int64_t>((t0 + upp) / bucket)), count);
            float peak = 0;
            for (int64_t b = b0; b < b1; ++b)
                peak = std::max(peak, peaks[static_cast<size_t>(b)]);
            FWaveColumns[static_cast<size_t>(x)] = std::clamp(peak, 0.0f, 1.0f);
        }
    }
    // At least 1 px, so a very short row still shows peaks.
    const int half = std::max(R.height() / 2 - 1, 1);
    P.setPen(QColor(110, 210, 140));
    for (int x = 0; x < static_cast<int>(FWaveColumns.size()); ++x) {
        if (FWaveColumns[static_cast<size_t>(x)] < 0)
            break;
        // Each peak is drawn symmetrically about the baseline, scaled to half the row.
        const int h = static_cast<int>(std::lround(FWaveColumns[static_cast<size_t>(x)] * half));
        P.drawLine(R.left() + x, mid - h, R.left() + x, mid + h);
    }
}

void TTimelinePainter::DrawSpans(QPainter& P, const TTimelineScene& Scene)
{
    const TTimelineView& view = Scene.View;
    const int width = view.Width();
    const QRect body = view.BodyRow();
    // A copy of the span with the held handle moved to HeldUs, so a drag shows where the mouse is
    // before the span changes.
    auto shown = [&](int i) {
        TTimelineSpan span = Scene.Spans[i];
        if (Scene.HeldSpan == i)
            (Scene.HeldEnd ? span.EndUs : span.StartUs) = Scene.HeldUs;
        return span;
    };
    // Outside the current span the pictures and the sound are dimmed: inside, they keep
    // their own colours to be judged by.
    if (Scene.Current >= 0 && shown(Scene.Current).EndUs > shown(Scene.Current).StartUs) {
        const TTimelineSpan span = shown(Scene.Current);
        const QColor dim(0, 0, 0, 120);
        const int x1 = std::clamp(view.XAt(span.StartUs), 0, width);
        const int x2 = std::clamp(view.XAt(span.EndUs), 0, width);
        P.fillRect(QRect(0, body.top(), x1, body.height()), dim);
        P.fillRect(QRect(x2, body.top(), width - x2, body.height()), dim);
    }
    for (int i = 0; i < static_cast<int>(Scene.Spans.size()); ++i) {
        const TTimelineSpan span = shown(i);
        const bool current = i == Scene.Current;
        const int x1 = view.XAt(span.StartUs);
        if (span.EndUs > span.StartUs) {
            const int x2 = view.XAt(span.EndUs);
            // Clamped to -1..width, so far-off spans do not give huge rectangles.
            const QRect inside(QPoint(std::max(x1, -1), body.top()), QPoint(std::min(x2, width), body.bottom()));
            if (!current) {
                QColor tint = SpanColor();
                tint.setAlpha(50);
                P.fillRect(inside, tint);
            }
            // Three-pixel bands along the span's top and bottom edges, in full colour, current
            // span or not.
            P.fillRect(QRect(inside.topLeft(), QPoint(inside.right(), body.top() + 2)), SpanColor());
            P.fillRect(QRect(QPoint(inside.left(), body.bottom() - 2), inside.bottomRight()), SpanColor());
        }
        const QColor line = current ? SpanColor().lighter(120) : SpanColor().darker(130);
        auto handle = [&](int x, bool end) {
            // Handles a few pixels off either edge are still drawn, so their grips show at the
            // borders.
            if (x < -6 || x > width + 6)
                return;
            P.setPen(QPen(line, current ? 2 : 1));
            P.drawLine(x, body.top(), x, body.bottom());
            // A grip in the ruler, pointing into the span.
            P.setPen(Qt::NoPen);
            P.setBrush(line);
            // A start grip points right and an end grip points left, each into its span.
            const int d = end ? -1 : 1;
            P.drawPolygon(QPolygon({QPoint(x, 0), QPoint(x + d * 8, 0), QPoint(x + d * 8, 6),
                                    QPoint(x, TTimelineView::RulerHeight)}));
        };
        handle(x1, false);
        // A span of zero length gets only its start handle.
        if (span.EndUs > span.StartUs)
            handle(view.XAt(span.EndUs), true);
    }
}

void TTimelinePainter::DrawHead(QPainter& P, const TTimelineScene& Scene)
{
    const TTimelineView& view = Scene.View;
    const int x = view.XAt(Scene.HeadUs);
    // A play head outside the widget is not drawn.
    if (x < 0 || x > view.Width())
        return;
    const QColor red(230, 40, 40);
    P.setPen(QPen(red, 1));
    P.drawLine(x, 2, x, view.Height() - 1);
    P.setPen(Qt::NoPen);
    P.setBrush(red);
    // A downward triangle at the ruler's top marks the head.
    P.drawPolygon(QPolygon({QPoint(x - 5, 0), QPoint(x + 5, 0), QPoint(x, 6)}));
}

#pragma once
// The timeline under the picture: a strip of thumbnails above the sound's waveform, the
// marked spans shaded with their marks as handles to drag, and the play head. It zooms
// in and out around the play head, down to one picture per thumbnail, and follows
// playback. It knows nothing of files: the window hands it the file's length, the
// pictures and peaks as they are read, the spans and the position, and hears back what
// the user did (a seek, a handle dropped) through its signals.
//
// This unit holds what the user does with it and what it follows; where things fall is
// the view's (TimelineView.h), the pictures read are kept by TimelineThumbs.h, and the
// drawing is TimelinePainter.h's.
#include <cstdint>
#include <vector>

#include <QImage>
#include <QWidget>

#include "app/window/timeline/TimelinePainter.h"
#include "app/window/timeline/TimelineThumbs.h"
#include "app/window/timeline/TimelineView.h"

class TTimeline : public QWidget {
    Q_OBJECT
public:
    explicit TTimeline(QWidget* Parent = nullptr);

    // A file on show of DurationUs (<= 0: none, or its length not known: the timeline
    // stays empty), with pictures of PictureUs each (0: sound only) whose upright shape is
    // Aspect (width over height). Forgets the pictures, peaks and zoom of the file before.
    void SetFile(int64_t DurationUs, int64_t PictureUs, double Aspect);
    void Clear() { SetFile(0, 0, 0); }
    int64_t Duration() const { return FView.Duration(); }
    // The length of one picture as read from the file, once known (0: no pictures).
    void SetPictureLength(int64_t PictureUs);
    int64_t PictureLength() const { return FView.PictureLength(); }

    // The play head; the view pages on when it leaves it (not while the user drags).
    void SetPosition(int64_t Us);
    int64_t Position() const { return FPosition; }

    // The marked spans, Current drawn strongest; its handles and the others' can be dragged.
    void SetSpans(const std::vector<TTimelineSpan>& Spans, int Current);
    const std::vector<TTimelineSpan>& Spans() const { return FSpans; }
    int CurrentSpan() const { return FCurrent; }

    // What the reader found: the picture on show at a place (a sketch until Exact).
    void AddThumb(int64_t AtUs, int64_t TimeUs, bool Exact, const QImage& Picture);
    // The sound's peaks so far, one per BucketUs (0..1).
    void SetPeaks(std::vector<float> Peaks, int64_t BucketUs);
    bool HasPeaks() const { return !FPeaks.empty(); }
    const std::vector<float>& Peaks() const { return FPeaks; }
    // Thumbnails of the places drawn in the strip now, and how many of them are exact.
    int ShownThumbs(int* Exact = nullptr) const;
    // The time of the picture read for a place; false when none was read there yet.
    bool ThumbTime(int64_t Place, int64_t& TimeUs, bool& Exact) const;

    // The thumbnails' height in the strip, and their width for the file's shape.
    int ThumbHeight() const;
    int ThumbWidth() const;
    // Places whose pictures the strip shows at the current zoom and scroll, and those of
    // them with no exact picture yet.
    std::vector<int64_t> VisiblePlaces() const;
    std::vector<int64_t> MissingPlaces() const;
    // The places of the whole file at the widest view, for the first reading.
    std::vector<int64_t> OverviewPlaces() const;

    void ZoomIn();
    void ZoomOut();
    int ZoomLevel() const { return FView.Level(); }
    int MaxZoomLevel() const;
    int64_t ViewStart() const { return FView.Start(); }
    int64_t ViewLength() const;
    // One thumbnail's stretch of time at the current zoom.
    int64_t SlotLength() const;

    // Geometry, for the window and its tests.
    QRect StripRect() const;
    QRect WaveRect() const;
    int XOf(int64_t Us) const;
    int64_t TimeAt(int X) const;
    // The x of a span's handle; -1 when it is not in view or not set.
    int HandleX(int Span, bool End) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The mouse went down on the strip to seek: the window holds the picture still.
    void SeekStarted();
    // The mouse came up: go there.
    void SeekRequested(qint64 Us);
    // A handle is being dragged / was let go at a time; the window snaps it to a picture.
    void HandleMoved(int Span, bool End, qint64 Us);
    void HandleDropped(int Span, bool End, qint64 Us);
    // The zoom or the scroll changed which places the strip shows.
    void ViewChanged();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;

private:
    // The view, at the widget's size: that changes with no resize event while hidden.
    const TTimelineView& View() const;
    void SetView(int Level, int64_t Start);
    int64_t DragLimit(int64_t Us) const;
    // The span with a handle at X (End: which of its two), the current span's first; -1: none.
    int SpanAt(int X, bool& End) const;

    mutable TTimelineView FView;
    TTimelineThumbs FThumbs;
    TTimelinePainter FPainter;
    int64_t FPosition = 0;
    std::vector<TTimelineSpan> FSpans;
    int FCurrent = -1;
    std::vector<float> FPeaks;
    int64_t FBucket = 10000;
    unsigned FPeaksSerial = 0;

    enum class TDrag { None, Seek, Handle };
    TDrag FDrag = TDrag::None;
    int FDragSpan = -1;
    bool FDragEnd = false;
    int64_t FDragUs = 0;
    int FWheel = 0;   // wheel turns not yet a whole step
};

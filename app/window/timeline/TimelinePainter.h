#pragma once
// The timeline's picture: the ruler with its times, the strip of thumbnails, the sound's
// waveform, the spans with their handles and the play head, drawn from what the timeline
// holds. It keeps the waveform's columns between paints: an hour's peaks are a third of a
// million buckets, and the play head repaints each picture.
#include <cstdint>
#include <vector>

#include <QFont>
#include <QPalette>

#include "app/window/timeline/TimelineView.h"

class QPainter;
class QRect;
class TTimelineThumbs;

// What one paint shows.
struct TTimelineScene {
    const TTimelineView& View;
    const TTimelineThumbs& Thumbs;
    const std::vector<float>& Peaks;   // one per PeakUs, 0..1
    int64_t PeakUs = 10000;
    unsigned PeaksSerial = 0;   // changes whenever the peaks do
    const std::vector<TTimelineSpan>& Spans;
    int Current = -1;
    int64_t HeadUs = 0;   // the play head, or where the mouse seeks to
    // A handle the mouse holds, drawn where it is rather than where its span says.
    int HeldSpan = -1;
    bool HeldEnd = false;
    int64_t HeldUs = 0;
};

class TTimelinePainter {
public:
    // Paints all of the widget's rectangle, in the widget's colours and font.
    void Paint(QPainter& P, const QPalette& Colours, const QFont& Font, const TTimelineScene& Scene);

private:
    void DrawRuler(QPainter& P, const QPalette& Colours, const QFont& Font, const TTimelineScene& Scene, bool Times);
    void DrawStrip(QPainter& P, const QRect& R, const TTimelineScene& Scene);
    void DrawWave(QPainter& P, const QRect& R, const TTimelineScene& Scene);
    void DrawSpans(QPainter& P, const TTimelineScene& Scene);
    void DrawHead(QPainter& P, const TTimelineScene& Scene);

    // The waveform's columns as last drawn, and what they were drawn for.
    struct TWaveKey {
        int64_t Start = -1;
        double Upp = 0;
        int Width = 0;
        int64_t Peaks = 0;
        unsigned Serial = 0;
        bool operator==(const TWaveKey&) const = default;
    };
    TWaveKey FWaveKey;
    std::vector<float> FWaveColumns;
};

#pragma once
// The re-encoding path's deinterlacer: the pictures of an interlaced source, whose two
// fields were taken at different times, made progressive by libavfilter's "yadif" before
// anything else sees them, so a progressive output shows no combs. One picture comes out
// for each that goes in, at its own time, so picture counts and times stay; the filter
// looks one picture ahead, so each comes out when the next one goes in (or at the end).
#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"

class TDeinterlacer {
public:
    // Whether the filter was made and takes pictures.
    bool Active() const { return FGraph != nullptr; }
    // Whether a picture fits the filter as it was made (its size and pixel format).
    bool Fits(const AVFrame* Picture) const;
    // Hands a picture over, its pts in microseconds; made on the first. A picture that
    // FieldOrder (an AVFieldOrder) calls interlaced is treated so even when its decoder did
    // not mark it; one neither marks is passed on as it is. False when the filter cannot be
    // made or refuses the picture.
    bool Send(AVFrame* Picture, int FieldOrder);
    // Tells the filter the input ended; the picture it held back comes out next.
    bool Finish();
    // The next picture out into Picture, its pts in microseconds; false when none is ready.
    bool Receive(AVFrame* Picture);
    // Drops the filter and whatever it holds; the next Send makes it anew.
    void Reset();

private:
    bool Open(const AVFrame* Picture);

    TFilterGraphPtr FGraph;
    AVFilterContext* FSource = nullptr;
    AVFilterContext* FSink = nullptr;
    int FWidth = 0, FHeight = 0, FFormat = -1;
};

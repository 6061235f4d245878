#pragma once
// Where things fall on the timeline: the ruler, the strip and the waveform in the widget's
// rectangle, the zoom levels with the stretch of time a thumbnail stands for at each, the
// places whose pictures the strip shows, and the x of a time in the view and back. No
// widget and no display: the timeline keeps one and hands it its size.
//
// The strip is a grid fixed to the file: at each zoom level a thumbnail stands for a
// stretch of time of its own width, from a multiple of that stretch, so that scrolling
// moves the pictures rather than asking for new ones, and a level's places are among
// the next level's.
#include <cstdint>
#include <vector>

#include <QRect>

struct TTimelineSpan {
    int64_t StartUs = 0;
    int64_t EndUs = -1;   // -1: no end marked yet
};

class TTimelineView {
public:
    static constexpr int RulerHeight = 14;

    // A file of DurationUs (<= 0: none), pictures of PictureUs (0: sound only) of the
    // upright shape Aspect; back to the widest view at its start.
    void SetFile(int64_t DurationUs, int64_t PictureUs, double Aspect);
    void SetPictureLength(int64_t PictureUs) { FPicture = PictureUs; }
    void SetAspect(double Aspect) { FAspect = Aspect; }
    void SetSize(int Width, int Height)
    {
        FWidth = Width;
        FHeight = Height;
    }
    int64_t Duration() const { return FDuration; }
    int64_t PictureLength() const { return FPicture; }
    double Aspect() const { return FAspect; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    // The rows: the ruler on top, the strip of thumbnails, the waveform below; the body
    // is the strip and the waveform together.
    QRect RulerRow() const { return QRect(0, 0, FWidth, RulerHeight); }
    QRect StripRow() const;
    QRect WaveRow() const;
    QRect BodyRow() const { return QRect(0, RulerHeight, FWidth, FHeight - RulerHeight); }
    int CellHeight() const { return StripRow().height(); }
    int CellWidth() const;

    int Level() const { return FLevel; }
    int64_t Start() const { return FStart; }
    int LastLevel() const;
    int64_t LengthAt(int Level) const;
    int64_t Length() const { return LengthAt(FLevel); }
    int64_t SlotAt(int Level) const;
    int64_t Slot() const { return SlotAt(FLevel); }
    double UsPerPixel(int Level) const;
    int64_t PlaceOf(int64_t Slot, int Level) const;
    // The places of a level from one time to another, each within the file.
    std::vector<int64_t> PlacesBetween(int Level, int64_t From, int64_t To) const;
    std::vector<int64_t> PlacesInView() const;
    std::vector<int64_t> PlacesOfAll() const { return PlacesBetween(0, 0, FDuration); }

    // How a move of the view went: not at all, or to where the strip shows the same places,
    // or to other places (whose pictures may need reading).
    enum class TMove { None, SamePlaces, NewPlaces };
    TMove MoveTo(int Level, int64_t Start);
    // After a change of size or of the pictures' length: the level and the start back
    // within what the file allows.
    void Refit();
    // The start at Level that keeps Anchor where it is in view, or puts it in the middle
    // when it is out of view.
    int64_t StartKeeping(int64_t Anchor, int Level) const;

    int XAt(int64_t Us) const;
    int64_t UsAt(int X) const;
    // The x of a span's handle; -1 when it is not in view or not set.
    int HandleAt(const TTimelineSpan& Span, bool End) const;

private:
    int64_t WidestSlot() const;
    int64_t FinestSlot() const;
    int64_t ClampStart(int64_t Start, int Level) const;

    int64_t FDuration = 0;
    int64_t FPicture = 0;
    double FAspect = 16.0 / 9.0;
    int FWidth = 0;
    int FHeight = 0;
    int FLevel = 0;
    int64_t FStart = 0;
};

#include "app/window/timeline/TimelineView.h"

#include <algorithm>
#include <cmath>

namespace {

// How far into its slot a thumbnail's place lies (or half the slot, when shorter): at one
// picture per slot that is the middle of the slot's own picture, whatever rounding its
// time carries, and the places do not hang on the picture rate, unknown at first.
constexpr int64_t PlaceInto = 20000;

} // namespace

void TTimelineView::SetFile(int64_t DurationUs, int64_t PictureUs, double Aspect)
{
    FDuration = DurationUs;
    FPicture = PictureUs;
    FAspect = Aspect;
    FLevel = 0;
    FStart = 0;
}

QRect TTimelineView::StripRow() const
{
    const int body = std::max(FHeight - RulerHeight, 2);
    const int wave = std::max(16, static_cast<int>(body * 0.42));
    return QRect(0, RulerHeight, FWidth, std::max(body - wave, 1));
}

QRect TTimelineView::WaveRow() const
{
    const QRect strip = StripRow();
    return QRect(0, strip.bottom() + 1, FWidth, std::max(FHeight - strip.bottom() - 1, 1));
}

int TTimelineView::CellWidth() const
{
    return std::max(8, static_cast<int>(std::lround(std::max(CellHeight(), 8) * FAspect)));
}

int64_t TTimelineView::WidestSlot() const
{
    // A thumbnail's stretch when the whole file fits, rounded up to a number that halves
    // exactly down the levels (to within a 64th): a level's places are then the next
    // level's too, and their pictures serve both.
    const int64_t fit = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(static_cast<double>(FDuration) * CellWidth() / std::max(FWidth, 1))));
    int shift = 0;
    while ((fit >> shift) >= 128)
        ++shift;
    const int64_t step = int64_t{1} << shift;
    return (fit + step - 1) / step * step;
}

int64_t TTimelineView::FinestSlot() const
{
    return std::min(FPicture > 0 ? FPicture : int64_t{1000}, WidestSlot());
}

int64_t TTimelineView::SlotAt(int Level) const
{
    const int64_t widest = WidestSlot();
    return std::max(Level < 62 ? widest >> Level : 0, FinestSlot());
}

double TTimelineView::UsPerPixel(int Level) const
{
    return static_cast<double>(SlotAt(Level)) / CellWidth();
}

int TTimelineView::LastLevel() const
{
    const int64_t widest = WidestSlot(), finest = FinestSlot();
    int level = 0;
    while (level < 62 && (widest >> level) > finest)
        ++level;
    return level;
}

int64_t TTimelineView::LengthAt(int Level) const
{
    return static_cast<int64_t>(std::llround(FWidth * UsPerPixel(Level)));
}

int64_t TTimelineView::PlaceOf(int64_t Slot, int Level) const
{
    const int64_t slot = SlotAt(Level);
    return Slot * slot + std::min<int64_t>(slot / 2, PlaceInto);
}

std::vector<int64_t> TTimelineView::PlacesBetween(int Level, int64_t From, int64_t To) const
{
    std::vector<int64_t> places;
    if (FDuration <= 0 || FPicture <= 0)
        return places;
    const int64_t slot = SlotAt(Level);
    for (int64_t k = std::max<int64_t>(From, 0) / slot; k * slot < std::min(To, FDuration); ++k)
        places.push_back(std::min(PlaceOf(k, Level), FDuration - 1));
    return places;
}

std::vector<int64_t> TTimelineView::PlacesInView() const
{
    return PlacesBetween(FLevel, FStart, FStart + Length() + 1);
}

int64_t TTimelineView::ClampStart(int64_t Start, int Level) const
{
    return std::clamp<int64_t>(Start, 0, std::max<int64_t>(FDuration - LengthAt(Level), 0));
}

TTimelineView::TMove TTimelineView::MoveTo(int Level, int64_t Start)
{
    Level = std::clamp(Level, 0, LastLevel());
    Start = ClampStart(Start, Level);
    if (Level == FLevel && Start == FStart)
        return TMove::None;
    const int64_t slot = Slot();
    const bool samePlaces = Level == FLevel && Start / slot == FStart / slot &&
                            (Start + Length()) / slot == (FStart + Length()) / slot;
    FLevel = Level;
    FStart = Start;
    return samePlaces ? TMove::SamePlaces : TMove::NewPlaces;
}

void TTimelineView::Refit()
{
    FLevel = std::min(FLevel, LastLevel());
    FStart = ClampStart(FStart, FLevel);
}

int64_t TTimelineView::StartKeeping(int64_t Anchor, int Level) const
{
    int x = XAt(Anchor);
    if (x < 0 || x > FWidth)
        x = FWidth / 2;
    return Anchor - static_cast<int64_t>(std::llround(x * UsPerPixel(Level)));
}

int TTimelineView::XAt(int64_t Us) const
{
    return static_cast<int>(std::lround((Us - FStart) / UsPerPixel(FLevel)));
}

int64_t TTimelineView::UsAt(int X) const
{
    const int64_t at = FStart + static_cast<int64_t>(std::llround(X * UsPerPixel(FLevel)));
    return std::clamp<int64_t>(at, 0, FDuration);
}

int TTimelineView::HandleAt(const TTimelineSpan& Span, bool End) const
{
    const int64_t at = End ? Span.EndUs : Span.StartUs;
    if (FDuration <= 0 || at < 0)
        return -1;
    const int x = XAt(at);
    return x >= 0 && x <= FWidth ? x : -1;
}

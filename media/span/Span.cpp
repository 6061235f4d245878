/*
 * Time rules for a marked span: a mark is the whole milliseconds of a picture's microsecond time,
 * and it reaches pictures up to MarkReachUs past its millisecond. PictureSpan maps a span's two
 * marks onto real picture times, and SetStart and SetEnd set marks from the player's position,
 * refusing or moving them near the file's end.
 */
#include "media/span/Span.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// Keeps every derived mark within 0..INT32_MAX; a sum past INT32_MAX stays at INT32_MAX instead of
// wrapping.
int32_t ClampMs(int64_t Ms)
{
    return static_cast<int32_t>(std::clamp<int64_t>(Ms, 0, INT32_MAX));
}

} // namespace

TSpan TSpan::FromLength(int32_t StartMs, int32_t LengthMs)
{
    TSpan span;
    span.StartMs = std::max(StartMs, 0);
    // A negative start becomes 0; the end is start plus length, capped, and 0 when the length is
    // not positive.
    span.EndMs = LengthMs > 0 ? ClampMs(int64_t(span.StartMs) + LengthMs) : 0;
    return span;
}

int32_t TSpan::MarkOf(int64_t PositionUs)
{
    // Division truncates: 1234567 µs gives mark 1234, and a negative position gives 0.
    return ClampMs(PositionUs / 1000);
}

int64_t TSpan::ShowTimeOf(int32_t MarkMs)
{
    return static_cast<int64_t>(MarkMs) * 1000 + MarkReachUs;
}

bool TSpan::Reaches(int32_t MarkMs, int64_t PictureUs)
{
    return PictureUs <= ShowTimeOf(MarkMs);
}

int64_t TSpan::PictureTimeAt(const std::vector<int64_t>& Times, int32_t MarkMs, int64_t LastEndUs)
{
    // Times must be sorted ascending for upper_bound. With no times, or when the mark reaches
    // LastEndUs, the mark's own millisecond is returned.
    if (Times.empty() || (LastEndUs >= 0 && Reaches(MarkMs, LastEndUs)))
        return static_cast<int64_t>(MarkMs) * 1000;
    // The last picture the mark reaches is the one on show.
    const auto after = std::upper_bound(Times.begin(), Times.end(), ShowTimeOf(MarkMs));
    // A mark before the first picture maps to the first picture.
    return after == Times.begin() ? Times.front() : *(after - 1);
}

TSpanTimes TSpan::PictureSpan(const std::vector<int64_t>& Times, int64_t LastEndUs) const
{
    TSpanTimes span;
    span.StartUs = PictureTimeAt(Times, StartMs, LastEndUs);
    if (HasEnd())
        span.EndUs = std::max(PictureTimeAt(Times, EndMs, LastEndUs), span.StartUs);
    return span;
}

// Both tests allow MarkReachUs of slack, the same reach a mark has.
bool TSpan::EndsByStart(int64_t PictureEndUs, int64_t StartUs)
{
    return PictureEndUs - StartUs <= MarkReachUs;
}

bool TSpan::StartsBeforeEnd(int64_t PictureUs, int64_t EndUs)
{
    return EndUs - PictureUs > MarkReachUs;
}

TMarkResult TSpan::SetStart(int64_t PositionUs, int64_t DurationMs, int64_t MarginMs, std::string& Reason)
{
    Reason.clear();
    if (PositionUs < 0) {
        Reason = "Start not set: no picture on show";
        return TMarkResult::Refused;
    }
    const int32_t mark = MarkOf(PositionUs);
    // With a duration of 60000 ms and a margin of 500 ms, marks above 59500 are refused and the
    // reason shows the margin as "0.5".
    if (DurationMs > 0 && mark > DurationMs - MarginMs) {
        char margin[32];
        std::snprintf(margin, sizeof margin, "%g", static_cast<double>(MarginMs) / 1000.0);
        Reason = std::string("Start not set: within the last ") + margin + " s of the file";
        return TMarkResult::Refused;
    }
    const bool endKept = HasEnd() && EndMs > mark;
    StartMs = mark;
    if (endKept)
        return TMarkResult::Kept;
    // Any EndMs other than 0 reports EndCleared, and the end becomes 0.
    const bool hadEnd = EndMs != 0;
    EndMs = 0;
    return hadEnd ? TMarkResult::EndCleared : TMarkResult::Kept;
}

TMarkResult TSpan::SetEnd(int64_t PositionUs, int64_t DurationMs, int64_t MarginMs, std::string& Reason)
{
    Reason.clear();
    if (PositionUs < 0) {
        Reason = "End not set: no picture on show";
        return TMarkResult::Refused;
    }
    int64_t mark = MarkOf(PositionUs);
    // In the last moments the end is the end of the file: the player never shows them
    // long enough to be marked.
    if (DurationMs > 0 && mark > DurationMs - MarginMs)
        mark = DurationMs;
    if (mark <= StartMs) {
        Reason = "End not set: it must come after the start";
        return TMarkResult::Refused;
    }
    // Clamped because DurationMs is 64-bit and may exceed INT32_MAX.
    EndMs = ClampMs(mark);
    return TMarkResult::Kept;
}

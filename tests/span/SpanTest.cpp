// The time rule on its own: marks cut to the millisecond select the picture on show,
// whatever the frame rate, also when a mark falls inside a picture or its picture's time
// lies inside a millisecond; new marks keep or clear the other one as the user expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/span/Span.h"

namespace {

struct TRate {
    const char* Name;
    int Num;
    int Den;
};

// Picture times of a constant rate, rounded to the microsecond as the libraries give them.
std::vector<int64_t> Times(const TRate& Rate, int Count, int64_t Offset = 0)
{
    std::vector<int64_t> times;
    for (int k = 0; k < Count; ++k)
        times.push_back(Offset + (static_cast<int64_t>(k) * 1000000 * Rate.Den + Rate.Num / 2) / Rate.Num);
    return times;
}

const TRate Rates[] = {{"10", 10, 1}, {"25", 25, 1}, {"29.97", 30000, 1001}};

TEST(Span, AMarkSelectsThePictureOnShowOnOrInsideIt)
{
    struct TCase {
        int Start;
        int End;
    };
    const TCase cases[] = {{0, 5}, {1, 2}, {105, 257}, {317, 772}, {250, 312}, {33, 34}};
    for (const TRate& rate : Rates)
        for (const TCase& c : cases)
            for (const double inside : {0.0, 0.3, 0.97}) {
                const std::vector<int64_t> times = Times(rate, 1000);
                const auto at = [&](int Frame) {
                    const int64_t next = times[Frame + 1];
                    return times[Frame] + static_cast<int64_t>(inside * static_cast<double>(next - times[Frame]));
                };
                TSpan span;
                span.StartMs = TSpan::MarkOf(at(c.Start));
                span.EndMs = TSpan::MarkOf(at(c.End));
                const TSpanTimes exact = span.PictureSpan(times);
                EXPECT_EQ(exact.StartUs, times[c.Start]) << rate.Name << " " << c.Start << " inside " << inside;
                EXPECT_EQ(exact.EndUs, times[c.End]) << rate.Name << " " << c.End << " inside " << inside;
                // The player is sent where it shows the same picture.
                EXPECT_EQ(TSpan::PictureTimeAt(times, span.StartMs), times[c.Start]);
                EXPECT_GE(TSpan::ShowTimeOf(span.StartMs), times[c.Start]);
                EXPECT_LT(TSpan::ShowTimeOf(span.StartMs), times[c.Start + 1]);
            }
}

TEST(Span, TheMillisecondRuleAndItsLimit)
{
    // 29.97: picture 317 lies at 10.577233 s, 772 at 25.759067 s; the start's part of a
    // millisecond is larger than the end's, which once let picture 772 through.
    const std::vector<int64_t> ntsc = Times(Rates[2], 1000);
    ASSERT_EQ(ntsc[317], 10577233);
    ASSERT_EQ(ntsc[772], 25759067);
    EXPECT_EQ(TSpan::PictureTimeAt(ntsc, 10577), ntsc[317]);
    EXPECT_EQ(TSpan::PictureTimeAt(ntsc, 25759), ntsc[772]);
    EXPECT_EQ(TSpan::PictureTimeAt(ntsc, 25758), ntsc[771]);

    // 25 fps, times on whole milliseconds: a mark a whole millisecond before a picture is
    // still the one before it.
    const std::vector<int64_t> pal = Times(Rates[1], 400);
    EXPECT_EQ(TSpan::PictureTimeAt(pal, 39), pal[0]);
    EXPECT_EQ(TSpan::PictureTimeAt(pal, 40), pal[1]);
    EXPECT_EQ(TSpan::PictureTimeAt(pal, 12510), pal[312]);   // --end 12.51 lies inside 312
    EXPECT_EQ(TSpan::PictureTimeAt(pal, 10010), pal[250]);

    // Before the first picture (sound primed ahead of it), the first picture; past the
    // last picture's end, the mark itself; inside the last picture, that picture.
    const std::vector<int64_t> late = Times(Rates[1], 50, 120000);
    EXPECT_EQ(TSpan::PictureTimeAt(late, 0), 120000);
    const int64_t lastEnd = late.back() + 40000;
    EXPECT_EQ(TSpan::PictureTimeAt(late, 2120, lastEnd), 2120000);
    EXPECT_EQ(TSpan::PictureTimeAt(late, 2110, lastEnd), late.back());
    // No pictures: the marks' own times.
    TSpan sound{3090, 5000};
    EXPECT_EQ(sound.PictureSpan({}).StartUs, 3090000);
    EXPECT_EQ(sound.PictureSpan({}).EndUs, 5000000);
    // An open end runs to the end of the file.
    EXPECT_EQ((TSpan{3090, 0}.PictureSpan(pal).EndUs), -1);
    EXPECT_EQ((TSpan{3090, 0}.PictureSpan(pal).StartUs), pal[77]);
}

TEST(Span, TheEngineSideOfTheRule)
{
    struct TCase {
        int64_t PictureUs;
        int64_t EndUs;   // of the picture, or the span's end
        bool EndsByStart;
        bool StartsBeforeEnd;
    };
    // Times relative to the start the engine was given.
    const TCase cases[] = {
        {-40000, 0, true, true},     {-40000, 999, true, true},    {-40000, 1000, false, true},
        {0, 40000, false, true},     {39000, 40000, false, true},  {39001, 40000, false, false},
        {40000, 40000, false, false}, {40001, 40000, false, false},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TSpan::EndsByStart(c.EndUs, 0), c.EndsByStart) << c.PictureUs << " " << c.EndUs;
        EXPECT_EQ(TSpan::StartsBeforeEnd(c.PictureUs, c.EndUs), c.StartsBeforeEnd) << c.PictureUs << " " << c.EndUs;
    }
}

TEST(Span, NewMarksKeepTheOtherWhenTheSpanStaysValid)
{
    enum TKind { Start, End };
    struct TStep {
        TKind Kind;
        int64_t PositionUs;
        TMarkResult Result;
        TSpan After;
    };
    struct TCase {
        const char* Name;
        TSpan Before;
        std::vector<TStep> Steps;
    };
    constexpr int64_t Duration = 60000;   // ms
    constexpr int64_t Margin = 200;
    const TCase cases[] = {
        {"a start before the span keeps its end", {57040, 57240}, {{Start, 56000123, TMarkResult::Kept, {56000, 57240}}}},
        {"a start inside the span keeps its end", {10520, 25480}, {{Start, 20000000, TMarkResult::Kept, {20000, 25480}}}},
        {"a start after the end clears it", {10520, 25480}, {{Start, 30000000, TMarkResult::EndCleared, {30000, 0}}}},
        {"a start on the end clears it", {10520, 25480}, {{Start, 25480500, TMarkResult::EndCleared, {25480, 0}}}},
        {"a start in the last moments is refused", {10520, 25480},
         {{Start, 59900000, TMarkResult::Refused, {10520, 25480}}}},
        {"an end before the start is refused", {5000, 0}, {{End, 2000000, TMarkResult::Refused, {5000, 0}}}},
        {"an end on the start is refused", {5000, 0}, {{End, 5000999, TMarkResult::Refused, {5000, 0}}}},
        {"an end after the start", {5000, 0}, {{End, 7000400, TMarkResult::Kept, {5000, 7000}}}},
        {"an end in the last moments is the file's end", {5000, 0}, {{End, 59900000, TMarkResult::Kept, {5000, 60000}}}},
        {"no position", {5000, 7000},
         {{Start, -1, TMarkResult::Refused, {5000, 7000}}, {End, -1, TMarkResult::Refused, {5000, 7000}}}},
        {"a new end moves only the end", {5000, 7000}, {{End, 9000000, TMarkResult::Kept, {5000, 9000}}}},
        {"start, then an end, then a later start", {0, 0},
         {{Start, 3000000, TMarkResult::Kept, {3000, 0}},
          {End, 4000000, TMarkResult::Kept, {3000, 4000}},
          {Start, 4500000, TMarkResult::EndCleared, {4500, 0}},
          {End, 4000000, TMarkResult::Refused, {4500, 0}}}},
    };
    for (const TCase& c : cases) {
        TSpan span = c.Before;
        for (const TStep& step : c.Steps) {
            std::string reason;
            const TMarkResult result = step.Kind == Start ? span.SetStart(step.PositionUs, Duration, Margin, reason)
                                                          : span.SetEnd(step.PositionUs, Duration, Margin, reason);
            EXPECT_EQ(result, step.Result) << c.Name;
            EXPECT_EQ(span.StartMs, step.After.StartMs) << c.Name;
            EXPECT_EQ(span.EndMs, step.After.EndMs) << c.Name;
            // A refusal always says why; a stored mark says nothing.
            EXPECT_EQ(reason.empty(), result != TMarkResult::Refused) << c.Name << ": " << reason;
        }
    }
    std::string reason;
    TSpan span{1000, 0};
    span.SetStart(59900000, Duration, Margin, reason);
    EXPECT_EQ(reason, "Start not set: within the last 0.2 s of the file");
    span.SetEnd(500000, Duration, Margin, reason);
    EXPECT_EQ(reason, "End not set: it must come after the start");
    // A file of unknown length can be marked anywhere.
    EXPECT_EQ(span.SetStart(99000000, -1, Margin, reason), TMarkResult::Kept);
}

TEST(Span, ARecordOfStartAndLength)
{
    EXPECT_EQ(TSpan::FromLength(0, 0), (TSpan{0, 0}));
    EXPECT_TRUE(TSpan::FromLength(0, 0).Empty());
    EXPECT_EQ(TSpan::FromLength(57040, 200), (TSpan{57040, 57240}));
    EXPECT_EQ(TSpan::FromLength(57040, 0).LengthMs(), 0);
    EXPECT_FALSE(TSpan::FromLength(57040, 0).Empty());
    EXPECT_EQ(TSpan::FromLength(-5, 10), (TSpan{0, 10}));
    EXPECT_EQ((TSpan{10520, 25480}.LengthMs()), 14960);
}

} // namespace

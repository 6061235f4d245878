// The window's time texts both ways, and the time left of a save, without a display.
#include <gtest/gtest.h>

#include "app/trim/TimeLeft.h"
#include "app/window/TimeText.h"

// Times are cut to the millisecond, so 999 µs still shows 0.000. Negative times show as zero, and
// the hour is always shown, even when it is 0.
TEST(TimeText, ExactTimesShowHoursMinutesSecondsAndMilliseconds)
{
    const struct {
        int64_t Us;
        const char* Text;
    } cases[] = {
        {0, "0:00:00.000"},           {999, "0:00:00.000"},        {1000, "0:00:00.001"},
        {65250000, "0:01:05.250"},    {3599999999, "0:59:59.999"}, {3600000000, "1:00:00.000"},
        {43200000000, "12:00:00.000"}, {-5, "0:00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExactTimeText(c.Us), c.Text) << c.Us;
}

// Letters h and m take the place of colons. Minutes always show, while hours show only when there
// are any: 3725004000 µs is 1h02m05.004.
TEST(TimeText, FileTimesTakeNoCharacterAFileSystemRefuses)
{
    const struct {
        int64_t Us;
        const char* Text;
    } cases[] = {
        {0, "0m00.000"}, {5100000, "0m05.100"}, {65250000, "1m05.250"}, {3725004000, "1h02m05.004"},
    };
    for (const auto& c : cases) {
        const std::string text = FileTimeText(c.Us);
        EXPECT_EQ(text, c.Text) << c.Us;
        EXPECT_EQ(text.find_first_of(":/\\*?\"<>|"), std::string::npos) << text;
    }
}

// Plain seconds may use a comma for the point and may have spaces around them. Fields after a
// colon need two digits below 60, while the first field may be wider, as in 90:00. A picture is
// marked by #, f or F. Negatives, exponents, a bare point at either end, 360000 s and a number too
// long to hold are all refused.
TEST(TimeText, TypedPlacesAreTimesOrPictures)
{
    using K = TTypedPlace::TKind;
    const struct {
        const char* Text;
        K Kind;
        int64_t Value;   // microseconds or the picture
    } cases[] = {
        // Seconds.
        {"65", K::Time, 65000000},
        {"65.25", K::Time, 65250000},
        {"0.040", K::Time, 40000},
        {" 7 ", K::Time, 7000000},
        {"1,5", K::Time, 1500000},
        {"0.0000015", K::Time, 1},
        // Minutes and seconds; hours, minutes and seconds.
        {"1:05", K::Time, 65000000},
        {"1:05.250", K::Time, 65250000},
        {"90:00", K::Time, 5400000000},
        {"0:01:05.250", K::Time, 65250000},
        {"1:02:05.004", K::Time, 3725004000},
        {"12:00:00", K::Time, 43200000000},
        // Pictures, counted from 0.
        {"#0", K::Picture, 0},
        {"#123", K::Picture, 123},
        {"f123", K::Picture, 123},
        {"F 42", K::Picture, 42},
        // Not a place.
        {"", K::Invalid, 0},
        {"   ", K::Invalid, 0},
        {"abc", K::Invalid, 0},
        {"1:5", K::Invalid, 0},
        {"1:60", K::Invalid, 0},
        {"1:60:00", K::Invalid, 0},
        {"1:2:03", K::Invalid, 0},
        {"1:05:", K::Invalid, 0},
        {":05", K::Invalid, 0},
        {"1.5:05", K::Invalid, 0},
        {"1:2:3:4", K::Invalid, 0},
        {"5.", K::Invalid, 0},
        {".5", K::Invalid, 0},
        {"-5", K::Invalid, 0},
        {"1e3", K::Invalid, 0},
        {"#", K::Invalid, 0},
        {"#-1", K::Invalid, 0},
        {"#1.5", K::Invalid, 0},
        {"f", K::Invalid, 0},
        {"360000", K::Invalid, 0},
        {"99999999999999999999", K::Invalid, 0},
    };
    // Only a valid kind has a value to compare. For Invalid, only the kind is checked.
    for (const auto& c : cases) {
        const TTypedPlace place = ParseTypedPlace(c.Text);
        EXPECT_EQ(place.Kind, c.Kind) << '"' << c.Text << '"';
        if (c.Kind == K::Time) {
            EXPECT_EQ(place.Us, c.Value) << c.Text;
        } else if (c.Kind == K::Picture) {
            EXPECT_EQ(place.Number, c.Value) << c.Text;
        }
    }
}

// 359999999 ms shows as 99:59:59.999, the largest time tried, just under the 360000 s refused
// above.
TEST(TimeText, ShownTimesReadBackAsTheSameMillisecond)
{
    for (int64_t ms : {int64_t(0), int64_t(1), int64_t(59999), int64_t(3600000), int64_t(360000000 - 1)}) {
        const TTypedPlace place = ParseTypedPlace(ExactTimeText(ms * 1000));
        ASSERT_EQ(place.Kind, TTypedPlace::Time) << ms;
        EXPECT_EQ(place.Us, ms * 1000);
    }
}

// The time left is the rest scaled by the pace so far: (20000 - 5000) * 1000 / 5000 = 3000. Zero
// current, total or elapsed gives -1, and reaching or passing the total gives 0.
TEST(TimeLeft, TheSpeedSoFarTellsTheRest)
{
    const struct {
        int Current, Total;
        int64_t Elapsed, Left;
    } cases[] = {
        {5000, 20000, 1000, 3000},   // 5x real time: 15 s of media in 3 s
        {10000, 10000, 4000, 0},      // done
        {12000, 10000, 4000, 0},      // past the expected length
        {0, 10000, 1000, -1},         // nothing written yet
        {5000, 0, 1000, -1},          // length unknown
        {5000, 10000, 0, -1},         // no time elapsed
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeLeftMs(c.Current, c.Total, c.Elapsed), c.Left) << c.Current << "/" << c.Total;
    // Hours appear only from one hour on: 65000 ms shows as 1:05, and 3725000 ms as 1:02:05.
    EXPECT_EQ(ClockText(65000), "1:05");
    EXPECT_EQ(ClockText(3725000), "1:02:05");
}

// The spans of a play-list entry on their own, without a display: the rows the window's
// span list shows, and the rules of adding, marking again, removing and renaming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/SpanList.h"
#include "tests/support/TestSupport.h"

namespace {

using TRows = std::vector<TSpanList::TRow>;

// A list made by adding spans in the order given.
TSpanList ListOf(const std::vector<TNamedSpan>& Spans)
{
    TSpanList list;
    std::string reason;
    for (const TNamedSpan& s : Spans)
        EXPECT_GE(list.Add(s, reason), 0) << reason;
    return list;
}

TEST(SpanList, RowsInOrderOfTimeWithTheirNamesAndTimes)
{
    // Added out of order, shown by time; a span without a name shows its number.
    const TSpanList list = ListOf({{65000, 80250, "scene"}, {1500, 2000, ""}, {3723004, -1, ""}});
    const TRows want = {
        {"1", "0:01.500", "0:02.000"},
        {"scene", "1:05.000", "1:20.250"},
        {"3", "1:02:03.004", "end"},
    };
    EXPECT_EQ(list.Rows(), want);
}

TEST(SpanList, AddRefusesEmptyAndOverlappingSpans)
{
    struct TCase {
        const char* What;
        TNamedSpan Span;
        bool Taken;
        const char* Reason;
    };
    // Listed: [1 s, 2 s) and [5 s, end).
    const TCase cases[] = {
        {"before both", {0, 1000, ""}, true, ""},
        {"between, touching both", {2000, 5000, ""}, true, ""},
        {"empty", {3000, 3000, ""}, false, "The span 0:03.000 - 0:03.000 is empty: its end must lie after its start"},
        {"backwards", {3000, 2500, ""}, false, "is empty"},
        {"into the first", {1999, 3000, ""}, false, "The span 0:01.999 - 0:03.000 overlaps the span 0:01.000 - 0:02.000"},
        {"around the first", {500, 2500, ""}, false, "overlaps the span 0:01.000 - 0:02.000"},
        {"inside the open end", {90000, 91000, ""}, false, "overlaps the span 0:05.000 - end"},
        {"open end before the last", {4000, -1, ""}, false, "overlaps the span 0:05.000 - end"},
    };
    for (const TCase& c : cases) {
        TSpanList list = ListOf({{1000, 2000, ""}, {5000, -1, ""}});
        std::string reason;
        const int row = list.Add(c.Span, reason);
        EXPECT_EQ(row >= 0, c.Taken) << c.What;
        EXPECT_EQ(list.Count(), c.Taken ? 3 : 2) << c.What;
        if (!c.Taken) {
            EXPECT_NE(reason.find(c.Reason), std::string::npos) << c.What << ": " << reason;
        }
    }
}

TEST(SpanList, TheSelectionFollowsItsSpan)
{
    TSpanList list = ListOf({{1000, 2000, "a"}, {5000, 6000, "b"}});
    list.Select(1);
    std::string reason;
    // A span added before the selected one moves it down a row.
    ASSERT_EQ(list.Add({3000, 4000, "c"}, reason), 1);
    EXPECT_EQ(list.Selected(), 2);
    EXPECT_EQ(list.At(list.Selected()).Name, "b");
    // Marked again to the front: the selected span moves there, name and all.
    ASSERT_EQ(list.Remark(2, 0, 500, reason), 0);
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(list.At(0), (TNamedSpan{0, 500, "b"}));
    // A new mark over another span is refused and changes nothing.
    EXPECT_EQ(list.Remark(0, 0, 1500, reason), -1);
    EXPECT_NE(reason.find("overlaps the span 0:01.000 - 0:02.000"), std::string::npos) << reason;
    EXPECT_EQ(list.At(0), (TNamedSpan{0, 500, "b"}));
    // Marked again over its own old place: no overlap with itself.
    EXPECT_EQ(list.Remark(0, 200, 900, reason), 0);
    // Another row's move keeps the selection on its span: [b, a, c] with "a" selected.
    list.Select(1);
    ASSERT_EQ(list.Remark(2, 9000, 9500, reason), 2);   // "c" stays last
    ASSERT_EQ(list.Remark(0, 7000, 8000, reason), 1);   // "b" goes between "a" and "c"
    EXPECT_EQ(list.Selected(), 0);
    EXPECT_EQ(list.At(0).Name, "a");
    // Removing a row before the selected one; then the selected one itself.
    list.Select(2);
    list.Remove(0);
    EXPECT_EQ(list.Selected(), 1);
    EXPECT_EQ(list.At(1).Name, "c");
    list.Remove(list.Selected());
    EXPECT_EQ(list.Selected(), -1);
    list.Rename(0, "renamed");
    EXPECT_EQ(list.At(0).Name, "renamed");
}

TEST(SpanList, WhatACutOutKeeps)
{
    struct TCase {
        const char* What;
        std::vector<TNamedSpan> Cuts;
        std::vector<TNamedSpan> Kept;
    };
    const TCase cases[] = {
        {"two cuts inside", {{2000, 3000, ""}, {5000, 6000, ""}}, {{0, 2000, ""}, {3000, 5000, ""}, {6000, -1, ""}}},
        {"from the start", {{0, 3000, ""}}, {{3000, -1, ""}}},
        {"to the end", {{1000, -1, ""}}, {{0, 1000, ""}}},
        {"everything", {{0, -1, ""}}, {}},
        {"touching cuts", {{1000, 2000, ""}, {2000, 3000, ""}}, {{0, 1000, ""}, {3000, -1, ""}}},
    };
    for (const TCase& c : cases) {
        const TSpanList list = ListOf(c.Cuts);
        EXPECT_EQ(list.Around(), c.Kept) << c.What;
        EXPECT_EQ(list.ForSave(TSpanSaveMode::CutOut), c.Kept) << c.What;
        EXPECT_EQ(list.ForSave(TSpanSaveMode::Joined), list.Spans()) << c.What;
    }
}

TEST(SpanList, AssignTakesAllOrNothing)
{
    TSpanList list = ListOf({{1000, 2000, "kept"}});
    std::string reason;
    EXPECT_FALSE(list.Assign({{0, 5000, ""}, {4000, 6000, ""}}, reason));
    EXPECT_EQ(list.Count(), 1);
    EXPECT_TRUE(list.Assign({{9000, -1, "b"}, {0, 5000, "a"}}, reason));
    EXPECT_EQ(list.Spans(), (std::vector<TNamedSpan>{{0, 5000, "a"}, {9000, -1, "b"}}));
}

TEST(SpanList, OutputNamesOfSpansApart)
{
    struct TCase {
        const char* Output;
        TNamedSpan Span;
        int Number;
        const char* Want;
    };
    std::vector<TPathFileName> used;
    const TCase cases[] = {
        {"/a/clip.mp4", {0, 1, ""}, 1, "/a/clip-1.mp4"},
        {"/a/clip.mp4", {0, 1, "intro"}, 2, "/a/clip-intro.mp4"},
        // A name met again also takes its number.
        {"/a/clip.mp4", {0, 1, "intro"}, 3, "/a/clip-intro-3.mp4"},
        // What no file name may hold becomes "_"; a name of dots alone is no name.
        {"/a/clip.mp4", {0, 1, "a/b:c?"}, 4, "/a/clip-a_b_c_.mp4"},
        {"/a/clip.mp4", {0, 1, ".."}, 5, "/a/clip-5.mp4"},
        // Without an extension, and with a dot in the folder's name only.
        {"/a.b/clip", {0, 1, ""}, 6, "/a.b/clip-6"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(WideToUtf8(SpanOutputName(Utf8ToWide(c.Output), c.Span, c.Number, used)), c.Want) << c.Output;
}

} // namespace

// The window's play list and marks on their own, without a display: the rules the window
// holds its list control and its mark buttons to.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/window/Marks.h"
#include "app/window/PlayList.h"
#include "tests/support/TestSupport.h"

namespace {

// A list of entries named "0", "1", ... with the given row on show (-1: none).
TPlayList MakeList(int Count, int Shown = -1)
{
    // Each entry is handed to the list by unique_ptr, so the list owns it. SetShown comes after
    // the adds, when the row it names exists; -1 leaves none on show.
    TPlayList list;
    for (int i = 0; i < Count; ++i) {
        auto entry = std::make_unique<rInputStreamInfo>();
        entry->FileName = W(std::to_string(i).c_str());
        list.Add(std::move(entry));
    }
    list.SetShown(Shown);
    return list;
}

// The names in their order, "0 2 3".
std::string Names(const TPlayList& List)
{
    // Joins the names with single spaces and none before the first, so three entries give "0 1 2",
    // the form of the Left and Order strings in the cases below.
    std::string names;
    for (int i = 0; i < List.Count(); ++i)
        names += (i ? " " : "") + WideToUtf8(List.Entry(i)->FileName);
    return names;
}

// One row of the move table: Count entries, the row selected and the row on show (-1: none), and
// what NextRow, PreviousRow and RowAfterEnd must return.
struct TMoveCase {
    const char* What;
    int Count;
    int Selected;
    int Shown;
    int Next;
    int Previous;
    int AfterEnd;
};

TEST(PlayList, MovesOnRoundTheList)
{
    // With three entries the moves wrap round: from row 2, Next gives 0 and Previous gives 1. With
    // nothing selected, Next and Previous both give 1. RowAfterEnd starts from the row on show
    // when there is one, so with row 0 shown and row 2 selected it gives 1, not 0. An empty list
    // gives -1 for all three.
    const TMoveCase cases[] = {
        {"empty", 0, -1, -1, -1, -1, -1},
        {"one entry plays again", 1, 0, 0, 0, 0, 0},
        {"none selected: Next lands on the second", 3, -1, -1, 1, 1, 0},
        {"from the first", 3, 0, -1, 1, 2, 1},
        {"from the last, round to the first", 3, 2, -1, 0, 1, 0},
        {"the end goes on from the file on show", 3, 2, 0, 0, 1, 1},
        {"the end of the last on show: the first", 3, 0, 2, 1, 2, 0},
    };
    for (const TMoveCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TPlayList list = MakeList(c.Count, c.Shown);
        EXPECT_EQ(list.NextRow(c.Selected), c.Next);
        EXPECT_EQ(list.PreviousRow(c.Selected), c.Previous);
        EXPECT_EQ(list.RowAfterEnd(c.Selected), c.AfterEnd);
    }
}

// Current is the row whose entry Current(Plays, Selected) must return, compared by pointer through
// Entry.
struct TCurrentCase {
    const char* What;
    int Shown;
    bool Plays;
    int Selected;
    int Current;  // -1: none
};

TEST(PlayList, MarksAndSavesGoToTheFileOnShow)
{
    // The row on show wins over the selection only while a file plays. When stopped, or with
    // nothing on show, the selected row is used. In the last case Entry(-1) must be the same none
    // that Current gives.
    const TCurrentCase cases[] = {
        {"another row selected while the file plays", 0, true, 1, 0},
        {"nothing selected while the file plays", 2, true, -1, 2},
        {"stopped: the selected entry", 0, false, 1, 1},
        {"nothing on show: the selected entry", -1, true, 1, 1},
        {"neither", -1, false, -1, -1},
    };
    for (const TCurrentCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TPlayList list = MakeList(3, c.Shown);
        EXPECT_EQ(list.Current(c.Plays, c.Selected), list.Entry(c.Current));
    }
}

// Left is the names after the removal, and ShownAfter is the name still on show.
struct TRemoveCase {
    const char* What;
    int Shown;
    int Removed;
    const char* Left;
    const char* ShownAfter;  // null: none on show
};

TEST(PlayList, RemovingTheEntryOnShowLeavesNoneOnShow)
{
    // Removing a row before the one on show shifts it down but keeps the same entry shown: "2"
    // stays shown after row 0 goes. Removing the entry on show clears it, and row 5 removes
    // nothing.
    const TRemoveCase cases[] = {
        {"another entry: the one on show stays", 0, 2, "0 1", "0"},
        {"an entry before the one on show", 2, 0, "1 2", "2"},
        {"the entry on show", 1, 1, "0 2", nullptr},
        {"a row outside the list changes nothing", 1, 5, "0 1 2", "1"},
    };
    for (const TRemoveCase& c : cases) {
        SCOPED_TRACE(c.What);
        TPlayList list = MakeList(3, c.Shown);
        // The pointer is taken before Remove so the returned unique_ptr can be checked to hand
        // back that very entry to the caller. For row 5, both must be the same none.
        const rInputStreamInfo* removed = list.Entry(c.Removed);
        const std::unique_ptr<rInputStreamInfo> gone = list.Remove(c.Removed);
        EXPECT_EQ(gone.get(), removed);
        EXPECT_EQ(Names(list), c.Left);
        if (c.ShownAfter) {
            ASSERT_NE(list.Shown(), nullptr);
            EXPECT_EQ(WideToUtf8(list.Shown()->FileName), c.ShownAfter);
        } else {
            EXPECT_EQ(list.Shown(), nullptr);
        }
        // With nothing on show the marks go to the selection again.
        EXPECT_EQ(list.Current(true, 0), c.ShownAfter ? list.Shown() : list.Entry(0));
    }

    // Clear empties the list and drops the entry on show, so Current finds nothing even while
    // playing with row 0 asked for.
    TPlayList list = MakeList(3, 1);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Shown(), nullptr);
    EXPECT_EQ(list.Current(true, 0), nullptr);
}

TEST(PlayList, MovingKeepsTheEntryOnShow)
{
    // Move takes the entry at From out and puts it at To: 0 to 2 turns "0 1 2" into "1 2 0". A
    // move onto itself, or to row 3 past the end, leaves the order as it was.
    const struct {
        int From, To;
        const char* Order;
    } cases[] = {{0, 2, "1 2 0"}, {2, 0, "2 0 1"}, {1, 1, "0 1 2"}, {0, 3, "0 1 2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.From) + " to " + std::to_string(c.To));
        TPlayList list = MakeList(3, 0);
        // The entry on show is held by pointer: after the move it must be the same object even
        // though its row changed.
        const rInputStreamInfo* shown = list.Shown();
        list.Move(c.From, c.To);
        EXPECT_EQ(Names(list), c.Order);
        EXPECT_EQ(list.Shown(), shown);
    }
}

TEST(PlayList, AFileIsFoundByAnySpellingOfItsPath)
{
    // Find must match one file through its plain path, a path with "/./" in it and a symbolic link
    // to it. The file is written so the link points at something real, and a path with no file
    // behind it gives -1.
    TScratchDir dir;
    const std::string file = dir.Path("clip.mp4");
    std::ofstream(file) << "x";
    std::filesystem::create_symlink(file, dir.Path("link.mp4"));
    TPlayList list;
    auto entry = std::make_unique<rInputStreamInfo>();
    entry->FileName = Utf8ToWide(file);
    list.Add(std::move(entry));
    EXPECT_EQ(list.Find(Utf8ToWide(file)), 0);
    EXPECT_EQ(list.Find(Utf8ToWide(dir.Path() + "/./clip.mp4")), 0);
    EXPECT_EQ(list.Find(Utf8ToWide(dir.Path("link.mp4"))), 0);
    EXPECT_EQ(list.Find(Utf8ToWide(dir.Path("other.mp4"))), -1);
}

// A mark on an entry already marked [StartMs, StartMs + LengthMs) in a file of DurationUs.
struct TMarkCase {
    // PositionUs -1 stands for no picture on show. Result, StartAfter, LengthAfter and Reason are
    // what the call and the entry must give afterwards.
    const char* What;
    int64_t DurationUs;
    int32_t StartMs, LengthMs;
    bool End;  // Set End, else Set Start
    int64_t PositionUs;
    TMarkResult Result;
    int32_t StartAfter, LengthAfter;
    const char* Reason;
};

TEST(Marks, TakeOrRefuseAMarkAndSayWhy)
{
    // Positions and durations are in microseconds; the entry's TrimStart and TrimLength are in
    // milliseconds.
    constexpr int64_t s = 1000000;
    // Worked rows: a start at 1040123 us is kept as 1040 ms. Within the last 0.2 s a start is
    // refused, but an end becomes the file's end: 2.9 s on a 3 s file gives 3000 - 1000 = 2000. A
    // new start past the end clears the length (EndCleared). A duration of 0 turns the
    // last-moments rule off, so an end at 90 s gives 89000.
    const TMarkCase cases[] = {
        {"a start", 3 * s, 0, 0, false, 1 * s + 40123, TMarkResult::Kept, 1040, 0, ""},
        {"an end after the start", 3 * s, 1000, 0, true, 2 * s, TMarkResult::Kept, 1000, 1000, ""},
        {"an end at the start is an empty span", 3 * s, 1000, 0, true, 1 * s, TMarkResult::Refused, 1000, 0,
         "End not set: it must come after the start"},
        {"an end before the start", 3 * s, 2000, 500, true, 1 * s, TMarkResult::Refused, 2000, 500,
         "End not set: it must come after the start"},
        {"no start in the last moments", 3 * s, 1000, 0, false, 3 * s - 100000, TMarkResult::Refused, 1000, 0,
         "Start not set: within the last 0.2 s of the file"},
        {"an end in the last moments is the file's end", 3 * s, 1000, 0, true, 3 * s - 100000, TMarkResult::Kept,
         1000, 2000, ""},
        {"a new start before the end keeps it", 3 * s, 1000, 1000, false, 500000, TMarkResult::Kept, 500, 1500, ""},
        {"a new start after the end clears it", 3 * s, 1000, 1000, false, 2500000, TMarkResult::EndCleared, 2500, 0,
         ""},
        {"a new end keeps the start", 3 * s, 1000, 1000, true, 2500000, TMarkResult::Kept, 1000, 1500, ""},
        {"no picture on show", 3 * s, 1000, 0, false, -1, TMarkResult::Refused, 1000, 0,
         "Start not set: no picture on show"},
        {"a length not known: the last moments are not known either", 0, 1000, 0, true, 90 * s, TMarkResult::Kept,
         1000, 89000, ""},
    };
    for (const TMarkCase& c : cases) {
        SCOPED_TRACE(c.What);
        rInputStreamInfo entry;
        entry.TrimStart = c.StartMs;
        entry.TrimLength = c.LengthMs;
        TMarks marks(&entry, c.DurationUs);
        // The reason starts non-empty to show that every call overwrites it: with "" when a mark
        // is kept, with the refusal's text otherwise.
        std::string reason = "left from before";
        const TMarkResult result = c.End ? marks.SetEnd(c.PositionUs, reason) : marks.SetStart(c.PositionUs, reason);
        EXPECT_EQ(result, c.Result);
        EXPECT_EQ(entry.TrimStart, c.StartAfter);
        EXPECT_EQ(entry.TrimLength, c.LengthAfter);
        EXPECT_EQ(reason, c.Reason);
        // HasSpan follows the length alone: there is a span only when the length after the mark is
        // above zero.
        EXPECT_EQ(marks.HasSpan(), c.LengthAfter > 0);
    }
}

TEST(Marks, GoToTheFileOnShowAndNoOtherEntry)
{
    // Row 0 is on show and row 1 selected while playing, so Current gives row 0's entry and row 1
    // stays at 0 and 0.
    TPlayList list = MakeList(2, 0);
    std::string reason;
    // The second row is selected while the first plays: the marks are the first's.
    TMarks(list.Current(true, 1), 3000000).SetStart(1000000, reason);
    // Each call builds a fresh TMarks, so what carries over lives in the entry: the end at 2 s is
    // measured from the 1000 ms start the first object wrote, giving a length of 1000.
    TMarks(list.Current(true, 1), 3000000).SetEnd(2000000, reason);
    EXPECT_EQ(list.Entry(0)->TrimStart, 1000);
    EXPECT_EQ(list.Entry(0)->TrimLength, 1000);
    EXPECT_EQ(list.Entry(1)->TrimStart, 0);
    EXPECT_EQ(list.Entry(1)->TrimLength, 0);

    // The entry on show removed, with nothing selected nothing is marked at all.
    list.Remove(0);
    // With the entry on show removed and nothing selected, Current gives null. TMarks over null
    // refuses the mark, its span is empty, and the remaining entry is untouched.
    TMarks none(list.Current(false, -1), 3000000);
    EXPECT_EQ(none.SetEnd(2000000, reason), TMarkResult::Refused);
    EXPECT_TRUE(none.Span().Empty());
    EXPECT_EQ(list.Entry(0)->TrimLength, 0);
}

TEST(Marks, HomeAndEndShowThePictureEachMarkSelects)
{
    rInputStreamInfo entry;
    entry.TrimStart = 1040;
    // StartShowTime maps the start through TSpan::ShowTimeOf. EndShowTime is -1 while the length
    // is 0; with 960 it maps the end, 1040 + 960 = 2000. With no entry, StartShowTime is -1 too.
    TMarks marks(&entry, 3000000);
    EXPECT_EQ(marks.StartShowTime(), TSpan::ShowTimeOf(1040));
    EXPECT_EQ(marks.EndShowTime(), -1);
    entry.TrimLength = 960;
    EXPECT_EQ(marks.EndShowTime(), TSpan::ShowTimeOf(2000));
    EXPECT_EQ(TMarks(nullptr, 3000000).StartShowTime(), -1);
}

} // namespace

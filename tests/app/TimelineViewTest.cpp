// Where things fall on the timeline, without a widget or a display: over files long and
// short, wide and narrow timelines and odd picture lengths, the zoom levels keep their
// grid, the view stays on the file and a time and its x agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "app/window/timeline/TimelineView.h"

namespace {

struct TSetup {
    const char* What;
    int Width, Height;
    int64_t DurationUs, PictureUs;
    double Aspect;
};

const TSetup Setups[] = {
    {"ten minutes, 25 fps", 800, 110, 600000000, 40000, 16.0 / 9.0},
    {"a short clip in a narrow window", 333, 77, 95000123, 33367, 16.0 / 9.0},
    {"ten hours in a wide window", 1280, 140, 36000000000, 40000, 2.39},
    {"shorter than the strip's first cell", 120, 60, 500000, 40000, 1.0},
    {"upright pictures at 23.976 fps", 500, 110, 3000000, 41708, 0.5625},
    {"one picture", 400, 110, 40000, 40000, 16.0 / 9.0},
    {"sound only", 600, 110, 60000000, 0, 1.0},
};

void PrintTo(const TSetup& Setup, std::ostream* Out)
{
    *Out << Setup.What;
}

class TimelineViewTest : public ::testing::TestWithParam<TSetup> {
protected:
    TTimelineView View() const
    {
        const TSetup& s = GetParam();
        TTimelineView view;
        view.SetFile(s.DurationUs, s.PictureUs, s.Aspect);
        view.SetSize(s.Width, s.Height);
        return view;
    }
};

// Starts to move the view to at a level: before the file, at its start, in it, past it.
std::vector<int64_t> Starts(int64_t Duration)
{
    return {-Duration, 0, Duration / 3, Duration / 2 + 12345, Duration - 1, 2 * Duration};
}

} // namespace

TEST_P(TimelineViewTest, LevelsHalveDownToOnePictureAndKeepTheirPlaces)
{
    const TSetup& s = GetParam();
    const TTimelineView view = View();
    const int last = view.LastLevel();
    for (int level = 0; level <= last; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const int64_t slot = view.SlotAt(level);
        if (level < last) {
            EXPECT_EQ(view.SlotAt(level + 1) * 2 == slot, level + 1 < last);
        }
        // Each place lies in its own cell, within the file, in order.
        const std::vector<int64_t> places = view.PlacesOfAll().empty() ? std::vector<int64_t>{}
                                                                       : view.PlacesBetween(level, 0, s.DurationUs);
        for (size_t k = 0; k < places.size(); ++k) {
            EXPECT_GE(places[k], 0);
            EXPECT_LT(places[k], s.DurationUs);
            EXPECT_EQ(std::min<int64_t>(places[k] / slot, (s.DurationUs - 1) / slot), static_cast<int64_t>(k));
        }
        // A level's places are among the next level's, so that their pictures serve both.
        // Not so in cells shorter than 40 ms (pictures faster than 25 a second, or a file of
        // a few pictures), where a place moves to the middle of its cell: there a finer
        // level's pictures are read again.
        if (level + 1 < last && view.SlotAt(level + 1) >= 40000) {
            const std::vector<int64_t> finer = view.PlacesBetween(level + 1, 0, s.DurationUs);
            for (int64_t place : places)
                EXPECT_TRUE(std::binary_search(finer.begin(), finer.end(), place)) << place;
        }
    }
    // The finest level: a picture per cell, never beyond.
    EXPECT_EQ(view.SlotAt(last), s.PictureUs > 0 ? std::min(s.PictureUs, view.SlotAt(0)) : std::min<int64_t>(1000, view.SlotAt(0)));
    EXPECT_EQ(view.SlotAt(last + 1), view.SlotAt(last));
    // Sound only: no pictures to read at any level.
    EXPECT_EQ(view.PlacesOfAll().empty(), s.PictureUs == 0);
}

TEST_P(TimelineViewTest, TheViewStaysOnTheFile)
{
    const TSetup& s = GetParam();
    TTimelineView view = View();
    // The widest view is the whole file, to within its rounding (a 64th and a pixel's worth).
    const double cells = static_cast<double>(s.Width) / view.CellWidth();
    EXPECT_GE(view.LengthAt(0), s.DurationUs);
    EXPECT_LE(view.LengthAt(0), (s.DurationUs + cells + 1) * 65 / 64 + 1);
    // In and then out again: a start that fits a close view may not fit a wider one.
    const int last = view.LastLevel();
    for (int64_t start : Starts(s.DurationUs))
        for (int level : {-1, 0, 1, last / 2, last, last + 3, last / 2, 0}) {
            SCOPED_TRACE("level " + std::to_string(level) + " from " + std::to_string(start));
            view.MoveTo(level, start);
            EXPECT_EQ(view.Level(), std::clamp(level, 0, view.LastLevel()));
            EXPECT_GE(view.Start(), 0);
            EXPECT_LE(view.Start() + view.Length(), std::max(s.DurationUs, view.Length()));
            // Moving to where it is does nothing.
            EXPECT_EQ(view.MoveTo(view.Level(), view.Start()), TTimelineView::TMove::None);
        }
    // A narrower window keeps the level it can and a start on the file.
    view.MoveTo(view.LastLevel(), s.DurationUs);
    view.SetSize(s.Width / 3, s.Height);
    view.Refit();
    EXPECT_LE(view.Level(), view.LastLevel());
    EXPECT_GE(view.Start(), 0);
    EXPECT_LE(view.Start() + view.Length(), std::max(s.DurationUs, view.Length()));
}

TEST_P(TimelineViewTest, ATimeAndItsXAgreeAndZoomKeepsTheAnchor)
{
    const TSetup& s = GetParam();
    TTimelineView view = View();
    for (int level = 0; level <= view.LastLevel(); ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        view.MoveTo(level, s.DurationUs / 3);
        const double upp = view.UsPerPixel(level);
        EXPECT_EQ(view.XAt(view.Start()), 0);
        EXPECT_NEAR(view.XAt(view.Start() + view.Length()), s.Width, 1);
        for (int x : {0, 1, s.Width / 2, s.Width - 1}) {
            const int64_t t = view.UsAt(x);
            if (t > 0 && t < s.DurationUs) {
                EXPECT_EQ(view.XAt(t), x);
            }
        }
        // Zooming in around a time in view leaves it at its x, unless the file's end is reached.
        if (level < view.LastLevel()) {
            TTimelineView zoomed = view;
            const int64_t anchor = view.Start() + view.Length() / 4;
            const int x = view.XAt(anchor);
            const int64_t start = view.StartKeeping(anchor, level + 1);
            zoomed.MoveTo(level + 1, start);
            if (zoomed.Start() == start) {
                EXPECT_NEAR(zoomed.XAt(anchor), x, 1);
            }
        }
        EXPECT_LE(std::abs(view.UsAt(view.XAt(s.DurationUs / 2)) - s.DurationUs / 2), upp / 2 + 1);
    }
    // A time out of view centres the zoom.
    view.MoveTo(view.LastLevel(), 0);
    const int64_t far = s.DurationUs;
    if (view.XAt(far) > s.Width) {
        const int64_t start = view.StartKeeping(far, view.LastLevel());
        EXPECT_NEAR(static_cast<double>(far - start), s.Width / 2 * view.UsPerPixel(view.LastLevel()), 1);
    }
    // Handles: none for an unset mark or one out of view.
    EXPECT_EQ(view.HandleAt({0, -1}, true), -1);
    EXPECT_EQ(view.HandleAt({view.Start(), -1}, false), 0);
    EXPECT_EQ(view.HandleAt({0, view.Start() + view.Length() + 2 * static_cast<int64_t>(std::ceil(view.UsPerPixel(view.Level())))}, true), -1);
}

TEST(TimelineView, RowsShareTheHeightBelowTheRuler)
{
    for (int height : {30, 60, 110, 400}) {
        TTimelineView view;
        view.SetFile(60000000, 40000, 16.0 / 9.0);
        view.SetSize(500, height);
        const QRect strip = view.StripRow(), wave = view.WaveRow();
        EXPECT_EQ(strip.top(), TTimelineView::RulerHeight) << height;
        EXPECT_EQ(wave.top(), strip.bottom() + 1) << height;
        EXPECT_EQ(wave.bottom(), std::max(height - 1, wave.top())) << height;
        EXPECT_GE(view.CellWidth(), 8);
        EXPECT_NEAR(view.CellWidth(), std::max(view.CellHeight(), 8) * 16.0 / 9.0, 0.5) << height;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TimelineViewTest, ::testing::ValuesIn(Setups),
                         [](const ::testing::TestParamInfo<TSetup>& Info) {
                             std::string name;
                             for (const char* c = Info.param.What; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

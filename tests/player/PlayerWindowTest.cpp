// The player drawing into a window of the host, given by its X11 id.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "media/binding/libsdl.h"
#include "media/player/FFPlay.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

// Last: Xlib defines names such as Status as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
bool PumpUntil(const std::function<bool()>& Done, double Seconds = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        CheckSynchronize();
        SleepMs(5);
    }
    return true;
}

// Pixels of the window that are not black.
int LitPixels(Display* Dpy, Window Win, int W, int H)
{
    XImage* image = XGetImage(Dpy, Win, 0, 0, static_cast<unsigned>(W), static_cast<unsigned>(H), AllPlanes, ZPixmap);
    if (!image)
        return -1;
    int lit = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            lit += (XGetPixel(image, x, y) & 0xFFFFFF) != 0;
    XDestroyImage(image);
    return lit;
}

// The server the test command started now and then turns a connection away; a few tries
// a moment apart get through.
Display* OpenDisplay()
{
    for (int i = 0; i < 20; ++i) {
        if (Display* dpy = XOpenDisplay(nullptr))
            return dpy;
        SleepMs(100);
    }
    return nullptr;
}

TPlayerHost FixedHost()
{
    TPlayerHost host;
    host.ClientSize = [](int& AWidth, int& AHeight) {
        AWidth = 320;
        AHeight = 240;
    };
    return host;
}

TEST(PlayerWindowTest, DrawsIntoTheHostWindowAndFollowsItsSize)
{
    LoadTestLibraries();
    SetEnvVar(u"SDL_AUDIODRIVER", u"dummy");
    Display* dpy = OpenDisplay();
    ASSERT_NE(dpy, nullptr);
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 320, 240, 0, 0, 0);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    const int dark = LitPixels(dpy, win, 320, 240);

    TFFPlayer player;
    player.SetHost(FixedHost());
    std::atomic<int> shown{0};
    player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture&) { ++shown; };
    ASSERT_TRUE(player.Open(Utf8ToWide(Fixture(TFixtureId::NumberedClip)), win)) << player.LastErrMsg();
    EXPECT_EQ(player.ScreenHandle(), win);
    // No handler set a size: the host's drawing area is taken.
    EXPECT_EQ(player.ScreenWidth(), 320);
    EXPECT_EQ(player.ScreenHeight(), 240);
    EXPECT_TRUE(GetEnvVar(u"SDL_WINDOWID").empty());
    ASSERT_TRUE(PumpUntil([&] { return shown >= 10; }));
    EXPECT_EQ(dark, 0);
    EXPECT_GT(LitPixels(dpy, win, 320, 240), 320 * 240 / 4);

    XResizeWindow(dpy, win, 200, 150);
    XSync(dpy, False);
    player.HostResized(200, 150);
    ASSERT_TRUE(PumpUntil([&] { return player.ScreenWidth() == 200; }));
    EXPECT_EQ(player.ScreenHeight(), 150);
    player.HostExposed();
    const int before = shown;
    ASSERT_TRUE(PumpUntil([&] { return shown > before + 3; }));
    player.Stop(true);
    EXPECT_FALSE(player.Playing());

    // A second file into the same window.
    ASSERT_TRUE(player.Open(Utf8ToWide(Fixture(TFixtureId::VideoMp4)), win)) << player.LastErrMsg();
    const int second = shown;
    ASSERT_TRUE(PumpUntil([&] { return shown > second + 3; }));
    player.Stop(true);

    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}
// Pixels lit in one column of the window.
int LitInColumn(Display* Dpy, Window Win, int X, int H)
{
    XImage* image = XGetImage(Dpy, Win, X, 0, 1, static_cast<unsigned>(H), AllPlanes, ZPixmap);
    if (!image)
        return -1;
    int lit = 0;
    for (int y = 0; y < H; ++y)
        lit += (XGetPixel(image, 0, y) & 0xFFFFFF) != 0;
    XDestroyImage(image);
    return lit;
}

// A 4:3 picture in a 2:1 window: centred with bars at the sides by its own aspect, over
// the whole window with AspectRatio below 0, and in a forced 1:1 with AspectRatio 1.
TEST(PlayerWindowTest, AspectRatio)
{
    LoadTestLibraries();
    SetEnvVar(u"SDL_AUDIODRIVER", u"dummy");
    Display* dpy = OpenDisplay();
    ASSERT_NE(dpy, nullptr);
    const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 400, 200, 0, 0, 0);
    XMapWindow(dpy, win);
    XSync(dpy, False);
    TFFPlayer player;
    player.SetScreenWidth(400);
    player.SetScreenHeight(200);
    std::atomic<int> shown{0};
    player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture&) { ++shown; };
    ASSERT_TRUE(player.Open(Utf8ToWide(Fixture(TFixtureId::VideoMp4)), win)) << player.LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return shown >= 5; }));
    player.Pause();
    PumpUntil([] { return false; }, 0.3);
    // 4:3 at 200 rows is 266 columns wide: columns 67 to 332.
    EXPECT_EQ(LitInColumn(dpy, win, 20, 200), 0);
    EXPECT_GT(LitInColumn(dpy, win, 200, 200), 150);

    player.SetAspectRatio(-1);
    PumpUntil([] { return false; }, 0.3);
    EXPECT_GT(LitInColumn(dpy, win, 20, 200), 150);

    player.SetAspectRatio(1);
    PumpUntil([] { return false; }, 0.3);
    // 1:1 at 200 rows: columns 100 to 299.
    EXPECT_EQ(LitInColumn(dpy, win, 80, 200), 0);
    EXPECT_GT(LitInColumn(dpy, win, 120, 200), 150);
    player.Stop(true);
    XDestroyWindow(dpy, win);
    XCloseDisplay(dpy);
}
} // namespace

// Times the player on the 60 s 1280x720 clip: from Open to the first picture on screen,
// processor time per second of playing, and peak memory. Needs an X display; sound goes
// to SDL's dummy driver unless SDL_AUDIODRIVER says otherwise.
//   ondrix-bench-play [SECONDS]   plays SECONDS of the clip (default: all of it)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/trim/UnitFunction.h"
#include "bench/BenchSupport.h"
#include "media/player/FFPlay.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

namespace {
using TClock = std::chrono::steady_clock;

double Since(TClock::time_point T) { return std::chrono::duration<double>(TClock::now() - T).count(); }

// Serves the main thread until Done or the time is up.
template <class F>
bool Serve(F Done, double Seconds)
{
    const auto start = TClock::now();
    while (!Done()) {
        if (Since(start) > Seconds)
            return false;
        CheckSynchronize();
        SleepMs(2);
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (GetEnvVar(u"SDL_AUDIODRIVER").empty())
        SetEnvVar(u"SDL_AUDIODRIVER", u"dummy");
    if (!LoadBenchLibraries())
        return 1;
    const std::string clip = BenchClip();
    TFFPlayer player;
    if (!player.LoadAVLib(ExeFolder() + u"LibAV")) {
        std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
        return 1;
    }
    std::atomic<bool> shown{false}, ended{false};
    player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture&) { shown = true; };
    player.OnState = [&](TCustomPlayer*, TPlayState AState) {
        if (AState == psEnd)
            ended = true;
    };

    // Open to first picture: five opens of the same file.
    std::vector<double> firsts;
    for (int run = 0; run < 5; ++run) {
        shown = false;
        const auto t0 = TClock::now();
        if (!player.Open(Utf8ToWide(clip), 0)) {
            std::fprintf(stderr, "%s\n", player.LastErrMsg().c_str());
            return 1;
        }
        if (!Serve([&] { return shown.load(); }, 10)) {
            std::fprintf(stderr, "no picture within 10 s\n");
            return 1;
        }
        firsts.push_back(Since(t0));
        player.Stop(true);
    }
    std::sort(firsts.begin(), firsts.end());

    // Playing: processor time of the whole process per second of wall time.
    ended = false;
    const std::clock_t cpu0 = std::clock();
    const auto t0 = TClock::now();
    if (!player.Open(Utf8ToWide(clip), 0))
        return 1;
    Serve([&] { return ended.load(); }, seconds);
    const double wall = Since(t0);
    player.Stop(true);
    const double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;

    std::printf("clip: %s (60 s, 1280x720, 25 fps)\n", clip.c_str());
    std::printf("open to first picture: best %.1f ms, median %.1f ms (5 opens)\n", firsts.front() * 1000,
                firsts[firsts.size() / 2] * 1000);
    std::printf("processor time per second played: %.1f ms (%.1f s played)\n", cpu * 1000 / wall, wall);
    std::printf("peak memory: %.1f MiB\n", PeakMemoryMiB());
    return 0;
}

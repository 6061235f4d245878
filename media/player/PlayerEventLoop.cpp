#include "media/player/PlayerEventLoop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/libsdl.h"

namespace {
// SDL 1.2 waits for events by polling every 10 ms, and its timers tick in 10 ms steps:
// a picture due between two ticks would go up late. The loop waits here instead, and
// whoever pushes an event or asks for a refresh wakes it.
struct TLoopWake {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Pushed = false;
    double RefreshAt = HUGE_VAL;
};

TLoopWake& LoopWake()
{
    static TLoopWake wake;
    return wake;
}

double NowSeconds()
{
    return static_cast<double>(av::av_gettime()) / 1e6;
}

void WakeLoop(void*, TWakeReason Reason, double At)
{
    if (Reason == TWakeReason::AllocPicture)
        PushPlayerEvent(AllocPictureEvent);
    else
        RequestRefreshAt(At);
}
} // namespace

void PushPlayerEvent(int Type)
{
    SDL_Event event{};
    event.type = static_cast<Uint8>(Type);
    event.user.type = static_cast<Uint8>(Type);
    sdl::SDL_PushEvent(&event);
    TLoopWake& wake = LoopWake();
    std::lock_guard<std::mutex> lock(wake.Lock);
    wake.Pushed = true;
    wake.Changed.notify_all();
}

void RequestRefreshAt(double Seconds)
{
    TLoopWake& wake = LoopWake();
    std::lock_guard<std::mutex> lock(wake.Lock);
    if (Seconds < wake.RefreshAt) {
        wake.RefreshAt = Seconds;
        wake.Changed.notify_all();
    }
}

void NextPlayerEvent(SDL_Event& Event)
{
    TLoopWake& wake = LoopWake();
    for (;;) {
        // Also reads the window system's events (resize, expose) into SDL's queue.
        if (sdl::SDL_PollEvent(&Event))
            return;
        std::unique_lock<std::mutex> lock(wake.Lock);
        const double now = NowSeconds();
        if (wake.RefreshAt <= now) {
            wake.RefreshAt = HUGE_VAL;
            Event = SDL_Event{};
            Event.type = static_cast<Uint8>(RefreshEvent);
            Event.user.type = static_cast<Uint8>(RefreshEvent);
            return;
        }
        if (wake.Pushed) {
            wake.Pushed = false;
            continue;
        }
        // The window system's events still come in SDL's way, so look again after 10 ms.
        const double until = std::min(wake.RefreshAt, now + 0.01);
        wake.Changed.wait_for(lock, std::chrono::microseconds(static_cast<int64_t>((until - now) * 1e6) + 1),
                              [&] { return wake.Pushed || wake.RefreshAt < until; });
        wake.Pushed = false;
    }
}

TLoopWakeup PlayerLoopWakeup()
{
    return TLoopWakeup{&WakeLoop, nullptr};
}

/*
 * Estimates the time left from the average speed so far, and writes durations as clock text.
 */
#include "app/trim/TimeLeft.h"

#include <algorithm>

#include "media/binding/FormatText.h"

int64_t TimeLeftMs(int CurrentMs, int TotalMs, int64_t ElapsedMs)
{
    if (TotalMs <= 0 || CurrentMs <= 0 || ElapsedMs <= 0)
        return -1;
    const double speed = static_cast<double>(CurrentMs) / static_cast<double>(ElapsedMs);
    // With 30000 ms done in 10000 ms of a 90000 ms total, the speed is 3, which leaves 20000 ms.
    return static_cast<int64_t>(std::max(0, TotalMs - CurrentMs) / speed);
}

std::string ClockText(int64_t Ms)
{
    const int64_t s = std::max<int64_t>(0, Ms / 1000);
    if (s >= 3600)
        return Format("%d:%.2d:%.2d", {s / 3600, s / 60 % 60, s % 60});
    return Format("%d:%.2d", {s / 60, s % 60});
}

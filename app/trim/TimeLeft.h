#pragma once
// How long a save still takes, from how far it got in how long: the one estimate that
// `ondrix-cli trim` and the window show.
#include <cstdint>
#include <string>

// The time left in milliseconds at the speed so far; -1 while it cannot be told (no
// length, nothing written yet).
int64_t TimeLeftMs(int CurrentMs, int TotalMs, int64_t ElapsedMs);

// "m:ss", or "h:mm:ss" from an hour on; below 0 shows 0.
std::string ClockText(int64_t Ms);

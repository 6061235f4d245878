#pragma once
#include <cstdint>
#include <string>

#include "platform/WideText.h"

// "01:02:05" for 3725, "1 01:01:01" for 90061.
std::string SecondsToTimeText(int32_t Seconds);
// The executable's folder with its trailing separator.
TPathFileName ExeFolder();

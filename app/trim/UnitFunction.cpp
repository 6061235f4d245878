/*
 * Formats a count of seconds as clock text with leading days, and gives the executable's folder.
 */
#include "app/trim/UnitFunction.h"

#include "platform/FileSystem.h"

namespace {
std::string TwoDigits(int32_t V)
{
    std::string s = std::to_string(V);
    return s.size() == 1 ? "0" + s : s;
}
} // namespace

std::string SecondsToTimeText(int32_t Seconds)
{
    const int32_t days = Seconds / 86400;
    // Hours wrap at 24; the whole days go before the time, followed by a space.
    std::string text = TwoDigits((Seconds / 3600) % 24) + ":" + TwoDigits((Seconds / 60) % 60) + ":" + TwoDigits(Seconds % 60);
    return days != 0 ? std::to_string(days) + " " + text : text;
}

TPathFileName ExeFolder()
{
    return ExtractFilePath(ExecutableFileName());
}

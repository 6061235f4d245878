// The player and the conversion component in one translation unit, as a program that
// plays and saves uses them: their headers name nothing twice, and each log event keeps
// its own signature.
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "media/convert/component/ConvertComponent.h"
#include "media/player/FFPlay.h"
#include "tests/support/TestSupport.h"

static_assert(!std::is_same_v<TPlayerLogEvent, TConverterLogEvent>);
static_assert(std::is_same_v<decltype(TFFPlayer::OnLog), TPlayerLogEvent>);
static_assert(std::is_same_v<decltype(TMediaConverter::OnLog), TConverterLogEvent>);

TEST(ComponentsTogether, EachTakesItsOwnLogHandler)
{
    LoadTestLibraries();
    TFFPlayer player;
    TMediaConverter converter;
    std::vector<std::string> lines;
    player.OnLog = [&](TCustomPlayer*, TLogType, const std::string& AMsg) { lines.push_back("play: " + AMsg); };
    converter.OnLog = [&](int, TLogLevel, const std::string& AMsg) { lines.push_back("save: " + AMsg); };
    player.OnLog(&player, ltInfo, "a");
    converter.OnLog(0, llInfo, "b");
    EXPECT_EQ(lines, (std::vector<std::string>{"play: a", "save: b"}));
}

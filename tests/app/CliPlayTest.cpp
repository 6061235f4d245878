// ondrix-cli play: a line per state change and per position, under the test's X server.
#include <gtest/gtest.h>

#include <string>

#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {
std::string Cli() { return "SDL_AUDIODRIVER=dummy " + ShellQuote(BinPath("ondrix-cli")); }

int Count(const std::string& Text, const std::string& Line)
{
    int n = 0;
    for (size_t at = Text.find(Line); at != std::string::npos; at = Text.find(Line, at + 1))
        ++n;
    return n;
}
} // namespace

TEST(CliPlay, PausesAtAMarkAndSteps)
{
    const std::string clip = Fixture(TFixtureId::NumberedClip);
    const TCommandResult r = RunCommand(Cli() + " play " + ShellQuote(clip) + " --seek 2 --pause-at 2.5 --step 3");
    ASSERT_EQ(r.Status, 0) << r.Err << r.Out;
    EXPECT_EQ(r.Out.rfind("state play\n", 0), 0u) << r.Out;
    EXPECT_NE(r.Out.find("\nposition 2000000\n"), std::string::npos) << r.Out;
    EXPECT_EQ(Count(r.Out, "state pause\n"), 1) << r.Out;
    EXPECT_EQ(Count(r.Out, "state step\n"), 3) << r.Out;
    EXPECT_NE(r.Out.find("state stop\n"), std::string::npos) << r.Out;
}

TEST(CliPlay, PlaysToTheEndAndReportsTimes)
{
    const TCommandResult r = RunCommand(Cli() + " play " + ShellQuote(Fixture(TFixtureId::VideoMp4)) + " --for 10");
    ASSERT_EQ(r.Status, 0) << r.Err << r.Out;
    EXPECT_NE(r.Out.find("state end\nstate stop\n"), std::string::npos) << r.Out;
    // The end of a file is no error.
    EXPECT_EQ(r.Err.find("error or end of file"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("\nfirst-picture-us "), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\ncpu-ms-per-second "), std::string::npos) << r.Out;
}

TEST(CliPlay, RefusesBadArgumentsAndMissingFiles)
{
    EXPECT_EQ(RunCommand(Cli() + " play").Status, 2);
    EXPECT_EQ(RunCommand(Cli() + " play x.mp4 --seek soon").Status, 2);
    EXPECT_EQ(RunCommand(Cli() + " play x.mp4 --bogus").Status, 2);
    for (const char* volume : {"-1", "129", "300"}) {
        const TCommandResult bad = RunCommand(Cli() + " play x.mp4 --volume " + volume);
        EXPECT_EQ(bad.Status, 2) << volume;
        EXPECT_NE(bad.Err.find("--volume"), std::string::npos) << bad.Err;
    }
    const TCommandResult r = RunCommand(Cli() + " play /nonexistent/clip.mp4");
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("clip.mp4"), std::string::npos) << r.Err;
}

// ondrix-cli play: a line per state change and per position, under the test's X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {
// Sets SDL_AUDIODRIVER=dummy in the command's environment so that SDL plays the sound to no
// device.
std::string Cli() { return "SDL_AUDIODRIVER=dummy " + ShellQuote(BinPath("ondrix-cli")); }

// Counts every occurrence of Line in Text, and overlapping ones too, since each search resumes one
// byte past the last match's start. Callers end Line with a newline, so each match ends a line of
// output.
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
    // Positions are printed in microseconds, so the 2 s seek reads 2000000.
    EXPECT_NE(r.Out.find("\nposition 2000000\n"), std::string::npos) << r.Out;
    // Pausing once at 2.5 s gives a single "state pause", and --step 3 gives one "state step" per
    // step.
    EXPECT_EQ(Count(r.Out, "state pause\n"), 1) << r.Out;
    EXPECT_EQ(Count(r.Out, "state step\n"), 3) << r.Out;
    EXPECT_NE(r.Out.find("state stop\n"), std::string::npos) << r.Out;
}

// MPEG-TS has no index: `--seek 10.5` shows the picture on show at 10.5 s (counted from
// the file's start time), not the next key picture two seconds on.
TEST(CliPlay, SeeksIntoTransportStreamsExactly)
{
    TScratchDir dir("cliplay");
    TMediaRecipe media = ClipRecipe(14, 160, 120, 30000, 60);
    media.Format = "mpegts";
    media.VideoCodec = "libx264";
    media.FpsDenominator = 1001;
    media.BFrames = 2;
    const std::string clip = MakeMedia(media, dir.Path("clip.ts"));
    const TCommandResult r = RunCommand(Cli() + " play " + ShellQuote(clip) + " --seek 10.5 --pause-at 10.5");
    ASSERT_EQ(r.Status, 0) << r.Err << r.Out;
    std::istringstream lines(r.Out);
    std::string line;
    // It stays -1 when no position reaches 10 s, which fails the bound on the lower side.
    int64_t shown = -1;
    while (std::getline(lines, line))
        if (line.rfind("position ", 0) == 0 && std::stoll(line.substr(9)) >= 10000000) {
            shown = std::stoll(line.substr(9));
            break;
        }
    EXPECT_LE(shown, 10500000) << r.Out;
    // The lower bound is one picture period at 30000/1001 fps: 1001000000 / 30000 = 33366 µs by
    // integer division. So the picture shown must start within (10466634, 10500000].
    EXPECT_GT(shown, 10500000 - 1001000000 / 30000) << r.Out;
}

// Three steps forward and then five back: the last position reported lies five
// pictures before the furthest one.
TEST(CliPlay, StepsForwardThenBack)
{
    const std::string clip = Fixture(TFixtureId::NumberedClip);
    const TCommandResult r = RunCommand(Cli() + " play " + ShellQuote(clip) + " --pause-at 2.5 --step 3 --step-back 5");
    ASSERT_EQ(r.Status, 0) << r.Err << r.Out;
    // Three steps forward plus five back make eight "state step" lines.
    EXPECT_EQ(Count(r.Out, "state step\n"), 8) << r.Out;
    std::istringstream lines(r.Out);
    std::string line;
    int64_t furthest = -1, last = -1;
    while (std::getline(lines, line))
        if (line.rfind("position ", 0) == 0) {
            last = std::stoll(line.substr(9));
            furthest = std::max(furthest, last);
        }
    // Each step is taken as 40000 µs. The furthest position must reach at least 2500000 + 120000 =
    // 2620000, and five steps back land exactly 200000 µs below it.
    ASSERT_GE(furthest, 2500000 + 3 * 40000) << r.Out;
    EXPECT_EQ(last, furthest - 5 * 40000) << r.Out;
}

TEST(CliPlay, PlaysToTheEndAndReportsTimes)
{
    const TCommandResult r = RunCommand(Cli() + " play " + ShellQuote(Fixture(TFixtureId::VideoMp4)) + " --for 10");
    ASSERT_EQ(r.Status, 0) << r.Err << r.Out;
    // "state end" must come directly before "state stop", with no other state line in between.
    EXPECT_NE(r.Out.find("state end\nstate stop\n"), std::string::npos) << r.Out;
    // The end of a file is no error.
    EXPECT_EQ(r.Err.find("error or end of file"), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("\nfirst-picture-us "), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("\ncpu-ms-per-second "), std::string::npos) << r.Out;
}

TEST(CliPlay, RefusesBadArgumentsAndMissingFiles)
{
    // Bad arguments exit with status 2: a missing file name, a seek that is not a number, an
    // unknown option, and volumes of -1, 129 and 300. A file that cannot be opened exits with
    // status 1 instead.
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

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Cli() { return ShellQuote(BinPath("ondrix-cli")) + " convert"; }

std::string ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool HasLine(const std::string& Text, const std::string& Line)
{
    return ("\n" + Text).find("\n" + Line + "\n") != std::string::npos;
}

class CliConvert : public ::testing::Test {
protected:
    const std::string Video = Fixture(TFixtureId::VideoMp4);
    TScratchDir Dir{"ondrix-cli-convert"};
};

TEST_F(CliConvert, SetUpFailuresPrintTheEngineMessageAndExitOne)
{
    const std::string out = Dir.Path("out.mp4");
    const std::string missing = Dir.Path("missing.mp4");
    const std::string odd = Dir.Path("out.nosuchext");
    struct TCase {
        std::string Args;
        std::string Message;
        std::string Output;   // must not exist afterwards
    } cases[] = {
        {"-i " + ShellQuote(missing) + " " + ShellQuote(out), missing + ": no such file or directory", out},
        {"-s 641x480 -i " + ShellQuote(Video) + " " + ShellQuote(out), "Frame size must be a multiple of 2", out},
        {"-threads 2 -i " + ShellQuote(Video) + " " + ShellQuote(out), "TODO: option - threads", out},
        {"-i " + ShellQuote(Video) + " " + ShellQuote(odd), "Unable to find a suitable output format for '" + odd + "'", odd},
        {"-an -i " + ShellQuote(Video), "At least one output file must be specified", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args);
        const TCommandResult r = RunCommand(Cli() + " " + c.Args);
        EXPECT_EQ(r.Status, 1);
        EXPECT_TRUE(HasLine(r.Err, c.Message)) << r.Err;
        EXPECT_EQ(r.Out, "");
        if (!c.Output.empty()) {
            EXPECT_FALSE(fs::exists(c.Output));
        }
    }
}

TEST_F(CliConvert, ExistingOutputIsKeptUnlessOverwriteIsAsked)
{
    const std::string out = Dir.Path("exists.mp4");
    std::ofstream(out) << "keep me";
    const std::string refusal = "File '" + out + "' already exists; give -y to overwrite it";

    TCommandResult r = RunCommand(Cli() + " -i " + ShellQuote(Video) + " " + ShellQuote(out));
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(HasLine(r.Err, refusal)) << r.Err;
    EXPECT_EQ(ReadFile(out), "keep me");

    // "-y" counts wherever it stands.
    r = RunCommand(Cli() + " -i " + ShellQuote(Video) + " " + ShellQuote(out) + " -y");
    EXPECT_EQ(r.Err.find(refusal), std::string::npos) << r.Err;
}

// A file that cannot grow (a full disk, a quota; here the file size limit, which fails
// writes with EFBIG) ends the run with the system's reason, whichever muxer writes it:
// most muxers do not look at how their writes went.
TEST_F(CliConvert, WriteFailureEndsTheRunWithTheReason)
{
    struct TCase {
        std::string Output, Options;
    } cases[] = {
        {"sound.mp3", "-vn -acodec libmp3lame"},
        {"film.mp4", "-vcodec mpeg4 -acodec libmp3lame"},
        {"film.mkv", "-vcodec mpeg4 -acodec libmp3lame"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Output);
        const std::string out = Dir.Path(c.Output);
        // 40 blocks of 512 bytes; the signal the limit raises is ignored, so that the
        // write fails instead of the process dying.
        const TCommandResult r = RunCommand("trap '' XFSZ; ulimit -f 40; exec " + Cli() + " -i " + ShellQuote(Video) +
                                            " " + c.Options + " " + ShellQuote(out));
        EXPECT_EQ(r.Status, 1) << r.Err;
        EXPECT_NE(r.Err.find("): File too large\n"), std::string::npos) << r.Err;
    }
}

TEST_F(CliConvert, JobLogLinesGoToStandardError)
{
    const TCommandResult r = RunCommand(Cli() + " -version -i " + ShellQuote(Video));
    EXPECT_TRUE(HasLine(r.Err, "Do nothing: option - version")) << r.Err;
}

TEST_F(CliConvert, MissingOptionValueIsAUsageError)
{
    const TCommandResult r = RunCommand(Cli() + " -i " + ShellQuote(Video) + " -vcodec");
    EXPECT_EQ(r.Status, 2);
    EXPECT_TRUE(HasLine(r.Err, "Missing value for option -vcodec")) << r.Err;
}

TEST_F(CliConvert, InterruptStopsTheJobAndRemovesTheEmptyOutput)
{
    // The input arrives through a pipe: once the tool has opened it (its handler is in
    // place by then) the interrupt is sent, and only then is the file fed in.
    TMediaSpec media;
    media.VideoCodec.clear();
    media.AudioCodecs = {"pcm_s16le"};
    media.Duration = 1;
    const std::string tone = MakeMedia(media, Dir.Path("tone.wav"));
    const std::string fifo = Dir.Path("pipe.wav");
    const std::string out = Dir.Path("stopped.wav");
    const std::string script = "mkfifo " + ShellQuote(fifo) + " && { " + Cli() + " -i " + ShellQuote(fifo) + " " +
                               ShellQuote(out) + " & pid=$!; exec 3>" + ShellQuote(fifo) + "; kill -INT $pid; cat " +
                               ShellQuote(tone) + " >&3; exec 3>&-; wait $pid; }";
    const TCommandResult r = RunCommand(script);
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(HasLine(r.Err, "Conversion stopped")) << r.Err;
    EXPECT_FALSE(fs::exists(out));
}

} // namespace

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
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

// On a terminal the progress is one line drawn over itself, never as wide as the
// terminal: a line that wraps could not be drawn over.
TEST_F(CliConvert, ProgressOnATerminalFitsItsWidth)
{
    const std::string clip = MadeMedia("clip60.mp4", ClipRecipe(60, 160, 120));
    int status = -1;
    const std::string text =
        RunOnTerminal({BinPath("ondrix-cli"), "convert", "-i", clip, "-y", Dir.Path("out.mp4")}, status, 40, 10);
    EXPECT_EQ(status, 0) << text;
    size_t redraws = 0;
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        // The terminal turns each newline into "\r\n": those carry no drawing.
        const size_t end = text.find_first_of("\r\n", at + 1);
        const std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (line.empty())
            continue;
        ++redraws;
        EXPECT_LT(line.size(), 40u) << line;
    }
    EXPECT_GT(redraws, 0u) << text;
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
    TMediaRecipe media;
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

// The names a folder holds, sorted.
std::vector<std::string> FolderNames(const std::string& Folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Replaced(std::string Text, const std::string& From, const std::string& To)
{
    for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
        Text.replace(at, From.size(), To);
    return Text;
}

// An MPEG-TS clip one of whose pictures (the first after the second to carry both times)
// is shown before it is decoded: its presentation time is put 80 ms below its decoding
// time, which no muxer would write.
std::string ShownBeforeDecoded(const std::string& Path)
{
    TMediaRecipe media;
    media.BFrames = 2;   // pictures out of order: each header carries both times
    media.Duration = 1;
    MakeMedia(media, Path);
    int edited = 0;
    EditTransportStreamTimes(Path, [&](int Number, int64_t& Pts, int64_t& Dts) {
        if (edited == 0 && Number >= 2 && Dts >= 7200) {
            Pts = Dts - 7200;
            ++edited;
        }
    });
    EXPECT_EQ(edited, 1);
    return Path;
}

// Every way a job can fail or be refused, each with its message and the files as they
// must be afterwards: the input untouched, an earlier file of the output's name exactly
// as it was, and nothing else in the folder (no partial or work file).
TEST_F(CliConvert, FailuresLeaveEveryFileAsItWas)
{
    TMediaRecipe large = ClipRecipe(1, 320, 240);
    const std::string otherSize = MakeMedia(large, Dir.Path("large.mp4"));
    const std::string shownEarly = ShownBeforeDecoded(Dir.Path("shown-early.ts"));
    const std::string earlier = "an earlier file of that name";
    struct TCase {
        std::string Args;      // {IN} the input, {OUT} the output (earlier file), {DIR} the case's folder
        std::string Message;   // a line of standard error, or a part of one ending a line when it starts with "..."
        std::string Shell = {};    // put before the command
        std::string Source = {};   // the file {IN} is a copy of; empty: the fixture clip
    } cases[] = {
        // Nothing lost on failure: set-up, header and write failures after the output was opened.
        {"-y -i {IN} -vcodec mpeg4 -ar 1 {OUT}", "...maybe incorrect parameters such as bit_rate, rate, width or height"},
        {"-y -i {IN} -vn -acodec pcm_s16le {DIR}/out.mp3", "Could not write header for output file #0 (incorrect codec parameters ?)"},
        {"-y -i {IN} -vcodec mpeg4 {OUT}", "...): File too large", "trap '' XFSZ; ulimit -f 8; exec "},
        // Refused values.
        {"-y -i {IN} -vframes 0 {OUT}", "Invalid frame count for -vframes: 0 (it must be above 0)"},
        {"-y -i {IN} -vframes -3 {OUT}", "Invalid frame count for -vframes: -3 (it must be above 0)"},
        {"-y -ss -1 -i {IN} {OUT}", "Invalid start time for -ss: -1 (it must not be negative)"},
        {"-y -i {IN} -t 0 {OUT}", "Invalid duration for -t: 0 (it must be above 0)"},
        {"-y -i {IN} -t -1 {OUT}", "Invalid duration for -t: -1 (it must be above 0)"},
        {"-y -i {IN} -ar 0 {OUT}", "Invalid sample rate for -ar: 0 (it must be above 0)"},
        {"-y -i {IN} -ac -1 {OUT}", "Invalid channel count for -ac: -1 (it must be above 0)"},
        {"-y -i {IN} -pix_fmt nosuch {OUT}", "Unknown pixel format requested: nosuch"},
        {"-y -i {IN} -vcodec '' {OUT}", "Empty value for option -vcodec"},
        {"-y -i {IN} -ab -1 {OUT}", "Invalid bit rate for -ab: -1"},
        {"-y -i {IN} -b 1e30 {OUT}", "Invalid bit rate for -b: 1e30"},
        {"-y -i {IN} -vol -1 {OUT}", "Invalid volume for -vol: -1 (256 is the volume as it is; 0 or more)"},
        {"-y -i {IN} -nosuchoption 1 {OUT}", "Unrecognized option 'nosuchoption'"},
        {"-y -i {IN} -s 100000x100000 {OUT}", "Frame size 100000x100000 is too large"},
        {"-y -i {IN} {OUT} {OUT}", "Output file '{OUT}' is named twice in one job"},
        {"-y -i {IN} -i " + ShellQuote(otherSize) + " -vcodec copy -acodec copy -join {OUT}",
         "Cannot join '" + otherSize + "' by stream copy: its stream #0 differs from the first input's in picture size (320x240, not 160x120)"},
        // Reasons.
        {"-y -i {IN} {DIR}/missing/out.mp4", "Could not open '{DIR}/missing/out.mp4': No such file or directory"},
        {"-y -i {IN} {DIR}/folder.mp4", "Could not open '{DIR}/folder.mp4': Is a directory"},
        {"-y -i {DIR}/folder.mp4 {OUT}", "{DIR}/folder.mp4: Error while opening file (Is a directory)"},
        {"-y -i {IN} -vcodec mpeg4 -acodec libmp3lame -f matroska /dev/full", "...: No space left on device"},
        // Stream copy of a packet no muxer takes: the stream and its two times are named.
        {"-y -i {IN} -vcodec copy -acodec copy {OUT}",
         "Invalid timestamps in output stream 0:0: presentation time 809 before decoding time 1833", "", shownEarly},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args);
        TScratchDir dir("ondrix-cli-failure");
        const std::string source = c.Source.empty() ? Video : c.Source;
        const std::string in = dir.Path("in" + fs::path(source).extension().string());
        fs::copy_file(source, in);
        const std::string out = dir.Path("out.mp4");
        std::ofstream(out) << earlier;
        fs::create_directory(dir.Path("folder.mp4"));
        const auto expand = [&](const std::string& Text, bool Quote) {
            return Replaced(Replaced(Replaced(Text, "{IN}", Quote ? ShellQuote(in) : in), "{OUT}", Quote ? ShellQuote(out) : out),
                            "{DIR}", Quote ? ShellQuote(dir.Path()) : dir.Path());
        };
        const std::vector<std::string> before = FolderNames(dir.Path());

        const TCommandResult r = RunCommand(c.Shell + Cli() + " " + expand(c.Args, true));
        // An option nothing knows is a usage error.
        EXPECT_EQ(r.Status, c.Message.rfind("Unrecognized option", 0) == 0 ? 2 : 1) << r.Err;
        const std::string message = expand(c.Message, false);
        if (message.rfind("...", 0) == 0) {
            EXPECT_NE(r.Err.find(message.substr(3) + "\n"), std::string::npos) << r.Err;
        } else {
            EXPECT_TRUE(HasLine(r.Err, message)) << r.Err;
        }
        EXPECT_EQ(ReadFile(out), earlier);
        EXPECT_EQ(ReadFile(in), ReadFile(source));
        EXPECT_EQ(FolderNames(dir.Path()), before);
    }
}

// The encoder's and the muxer's own options reach them: libx264 codes at the quality
// asked for (another quality, another size) instead of the engine's bit rate, and
// "+faststart" puts the index before the pictures.
TEST_F(CliConvert, EncoderAndMuxerOptionsOfTheirOwnReachThem)
{
    LoadTestLibraries();
    const std::string& clip = Fixture(TFixtureId::NumberedClip);
    struct TCase {
        const char* Name;
        const char* Options;
        bool IndexFirst;
    } cases[] = {
        {"crf18.mp4", "-crf 18 -preset veryfast -movflags +faststart", true},
        {"crf40.mp4", "-crf 40 -preset veryfast", false},
    };
    std::vector<uintmax_t> sizes;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options);
        const std::string out = Dir.Path(c.Name);
        const TCommandResult r = RunCommand(Cli() + " -y -i " + ShellQuote(clip) + " -vcodec libx264 " + c.Options +
                                            " -an " + ShellQuote(out));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::vector<std::string> boxes = TopLevelBoxes(out);
        ASSERT_LT(IndexOf(boxes, "moov"), boxes.size());
        ASSERT_LT(IndexOf(boxes, "mdat"), boxes.size());
        EXPECT_EQ(IndexOf(boxes, "moov") < IndexOf(boxes, "mdat"), c.IndexFirst);
        const TPlayedMedia played = PlayMedia(out);
        ASSERT_TRUE(played.Opened);
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->CodecId, AV_CODEC_ID_H264);
        EXPECT_EQ(video->Errors, 0);
        ASSERT_EQ(video->FrameNumbers.size(), 125u);
        if (std::string(c.Name) == "crf18.mp4") {   // at 40 the numbers may blur
            for (size_t i = 0; i < video->FrameNumbers.size(); ++i)
                ASSERT_EQ(video->FrameNumbers[i], static_cast<int>(i)) << "picture " << i;
        }
        sizes.push_back(fs::file_size(out));
    }
    EXPECT_GT(sizes[0], sizes[1] * 3 / 2);

    // A value the encoder or the muxer refuses fails the output, named.
    const struct {
        const char* Options;
        const char* Message;
    } refused[] = {
        {"-vcodec libx264 -preset nosuchpreset", "Error while opening codec for output stream #0.0"},
        {"-vcodec libx264 -crf abc", "Invalid value \"abc\" for option \"crf\""},
        {"-movflags +nosuchflag", "Invalid value \"+nosuchflag\" for option \"movflags\""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Options);
        const std::string out = Dir.Path("refused.mp4");
        const TCommandResult r =
            RunCommand(Cli() + " -y -i " + ShellQuote(clip) + " " + c.Options + " " + ShellQuote(out));
        EXPECT_EQ(r.Status, 1) << r.Err;
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace

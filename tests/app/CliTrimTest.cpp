// "ondrix-cli trim": the window's save on the command line. The span's pictures and sound
// are the source's, batches run side by side, Ctrl+C leaves no partial file, and the
// progress shows as a redrawn bar on a terminal and as plain lines elsewhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/CliTrim.h"
#include "app/trim/KeptContainer.h"
#include "app/trim/TrimJob.h"
#include "media/binding/FormatText.h"
#include "media/probe/AVProbe.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int Fps = 25;
constexpr double OneAudioFrame = 1152.0 / 48000;
constexpr double StepPrecision = 0.003;

std::string Cli() { return ShellQuote(BinPath("ondrix-cli")); }

// The 60 s clip: frame-numbered pictures and a tone that steps each second.
const std::string& Clip60()
{
    return MadeMedia("clip60.mp4", ClipRecipe(60, 160, 120));
}

const TPlayedMedia& PlayedClip60()
{
    static const TPlayedMedia played = PlayMedia(Clip60());
    return played;
}

// Starts the command with stderr into a file; its process id.
pid_t Spawn(const std::vector<std::string>& Args, const std::string& ErrFile)
{
    return SpawnProgram(Args, ErrFile);
}

std::string ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CliTrim : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-cli-trim"};
};

TEST_F(CliTrim, SpanStartsWithThePictureAndSoundAtItsStart)
{
    const std::string out = Dir.Path("span.mp4");
    const TCommandResult r = RunCommand(Cli() + " trim --start 10 --end 25 -o " + ShellQuote(out) + " " +
                                        ShellQuote(Clip60()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TPlayedMedia& src = PlayedClip60();
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* srcAudio = src.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(srcVideo && srcAudio);
    const TPlayedMedia played = PlayMedia(out);
    ASSERT_TRUE(played.Opened);
    EXPECT_EQ(played.Errors(), 0);
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->CodecId, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(audio->CodecId, AV_CODEC_ID_MP3);
    EXPECT_EQ(audio->SampleRate, 48000);
    EXPECT_EQ(audio->Channels, 2);

    // The source's picture on show at 10 s first, then 375 in order.
    int firstFrame = -1;
    for (size_t i = 0; i < srcVideo->PictureTimes.size(); ++i)
        if (srcVideo->PictureTimes[i] <= src.StartTime + 10 + 1e-3)
            firstFrame = srcVideo->FrameNumbers[i];
    EXPECT_EQ(firstFrame, 10 * Fps);
    ASSERT_EQ(video->FrameNumbers.size(), 375u);
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i)
        ASSERT_EQ(video->FrameNumbers[i], firstFrame + static_cast<int>(i)) << "picture " << i;

    // The sound of second 10 first, and the span's length of it.
    EXPECT_NEAR(audio->FirstSampleTime, played.StartTime, 1e-3);
    EXPECT_NEAR(PitchBetween(audio->Samples, audio->SampleRate, 0.05, 0.45), ToneFrequency(10), 5);
    EXPECT_NEAR(audio->SoundSeconds(), 15.0, OneAudioFrame);
    // Sound and picture together: each second's first picture shows when the tone steps
    // into that second, as in the source, within one audio frame.
    for (int second = 11; second < 25; ++second) {
        const double inSource =
            StepInto(*srcAudio, second, src.StartTime + second) - PictureTime(*srcVideo, second * Fps);
        const double at = StepInto(*audio, second, played.StartTime + second - 10);
        ASSERT_GE(at, 0.0) << "no step into second " << second;
        EXPECT_NEAR(at - PictureTime(*video, second * Fps), inSource, OneAudioFrame) << "second " << second;
    }
}

// Sources of each frame rate and container the table below cuts: 30 s of frame-numbered
// pictures and a tone that steps each second.
struct TSpanSource {
    const char* Label;
    int Fps;
    int FpsDenominator;
    const char* Format;
    const char* Name;
    const char* VideoCodec = "mpeg4";
    int BFrames = 0;
    const char* AudioCodec = "libmp3lame";
};

const TSpanSource SpanSources[] = {
    {"Fps10", 10, 1, "mp4", "rate10.mp4"},
    {"Fps25", 25, 1, "mp4", "rate25.mp4"},
    {"Fps2997", 30000, 1001, "mp4", "rate2997.mp4"},
    {"Ts25", 25, 1, "mpegts", "rate25.ts"},
    // Pictures out of order, and sound that starts a little before the pictures.
    {"H264BFrames2997", 30000, 1001, "mp4", "h264-2997.mp4", "libx264", 2, "aac"},
    {"WebmOpus25", 25, 1, "webm", "opus25.webm", "libvpx", 0, "libopus"},
};

class CliTrimSpan : public CliTrim, public ::testing::WithParamInterface<TSpanSource> {};

// The picture's time in the source, from the source's own timeline start.
int64_t SourcePictureUs(const TPlayedMedia& Source, const TPlayedStream& Video, int Frame)
{
    return std::llround((PictureTime(Video, Frame) - Source.StartTime) * 1e6);
}

std::string MarkText(int64_t Us)
{
    const int64_t ms = Us / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000), static_cast<long long>(ms % 1000));
    return text;
}

// Spans in pictures, each with its marks on the picture (the picture's time cut to the
// millisecond) or inside it (half way to the next): what is saved is the picture on show
// at the start mark up to the one before the picture on show at the end mark, and the
// sound keeps to the pictures as in the source.
TEST_P(CliTrimSpan, SavesThePicturesTheMarksSelectWithTheirSound)
{
    const TSpanSource& source = GetParam();
    TMediaRecipe recipe = ClipRecipe(30, 160, 120, source.Fps);
    recipe.FpsDenominator = source.FpsDenominator;
    recipe.Format = source.Format;
    recipe.VideoCodec = source.VideoCodec;
    recipe.BFrames = source.BFrames;
    recipe.AudioCodecs = {source.AudioCodec};
    if (std::string(source.AudioCodec) == "libopus")
        recipe.SampleRate = 48000;   // Opus takes no other rate of this family
    const std::string& clip = MadeMedia(source.Name, recipe);
    const TPlayedMedia src = PlayMedia(clip);
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* srcAudio = src.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(srcVideo && srcAudio);
    const double frameSeconds = static_cast<double>(source.FpsDenominator) / source.Fps;

    struct TCase {
        double StartSecond;   // the span's first and end pictures, by time
        double EndSecond;
    };
    // 29.97: pictures 317 and 772, whose start lies further into its millisecond than
    // the end; 25: "--start 10.01 --end 12.51"; 10: "--start 3.09".
    const TCase cases[] = {{10.5772, 25.7591}, {3.0, 5.5}, {10.0, 12.48}, {1.2, 2.6}};
    for (const TCase& c : cases)
        for (const double startInside : {0.0, 0.5})
            for (const double endInside : {0.0, 0.5}) {
                const int first = static_cast<int>(std::lround(c.StartSecond / frameSeconds));
                const int end = static_cast<int>(std::lround(c.EndSecond / frameSeconds));
                const int64_t startAt = SourcePictureUs(src, *srcVideo, first);
                const int64_t endAt = SourcePictureUs(src, *srcVideo, end);
                const int64_t startMark = startAt + static_cast<int64_t>(startInside * frameSeconds * 1e6);
                const int64_t endMark = endAt + static_cast<int64_t>(endInside * frameSeconds * 1e6);
                SCOPED_TRACE(::testing::Message() << "pictures " << first << ".." << end << ", --start "
                                                  << MarkText(startMark) << " --end " << MarkText(endMark));
                const std::string out = Dir.Path("span-" + std::to_string(first) + "-" + std::to_string(end) + "-" +
                                                 std::to_string(startInside > 0) + std::to_string(endInside > 0) + ".mp4");
                const TCommandResult r = RunCommand(Cli() + " trim --start " + MarkText(startMark) + " --end " +
                                                    MarkText(endMark) + " -o " + ShellQuote(out) + " " +
                                                    ShellQuote(clip));
                ASSERT_EQ(r.Status, 0) << r.Err;
                const TPlayedMedia played = PlayMedia(out);
                ASSERT_TRUE(played.Opened);
                const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
                const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
                ASSERT_TRUE(video && audio);
                ASSERT_EQ(video->FrameNumbers.size(), static_cast<size_t>(end - first));
                for (size_t i = 0; i < video->FrameNumbers.size(); ++i)
                    ASSERT_EQ(video->FrameNumbers[i], first + static_cast<int>(i)) << "picture " << i;

                // Sound and pictures start together, and the sound lasts as long (up to the
                // encoder's last frame, filled out).
                EXPECT_NEAR(audio->FirstSampleTime, video->PictureTimes.front(), 0.001);
                EXPECT_NEAR(audio->SoundSeconds(), (end - first) * frameSeconds, 0.001 + OneAudioFrame);
                // And as in the source: the tone steps into each second as far from the
                // first picture as it does there (a step is found to about one period of
                // the tone).
                for (int second = static_cast<int>(std::ceil(c.StartSecond + 0.2)); second < c.EndSecond - 0.2; ++second) {
                    const double inSource =
                        StepInto(*srcAudio, second, src.StartTime + second) - PictureTime(*srcVideo, first);
                    const double at = StepInto(*audio, second, video->PictureTimes.front() + inSource);
                    ASSERT_GE(at, 0.0) << "no step into second " << second;
                    EXPECT_NEAR(at - video->PictureTimes.front(), inSource, 0.001 + StepPrecision)
                        << "second " << second;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Rates, CliTrimSpan, ::testing::ValuesIn(SpanSources),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// An end at or past the end of the pictures keeps the last one (the window marks the
// file's end in its last moments); an end inside the last picture leaves it out, as any
// end inside a picture does.
TEST_F(CliTrim, AnEndAtTheEndOfTheFileKeepsTheLastPicture)
{
    const std::string& clip = MadeMedia("three-seconds.mp4", ClipRecipe(3, 160, 120));
    const struct {
        const char* End;
        int Last;
    } cases[] = {{"3", 74}, {"5", 74}, {"2.99", 73}, {"2.96", 73},
                 // A whole millisecond before the last picture: inside the one before it.
                 {"2.959", 72}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.End);
        const std::string out = Dir.Path(std::string("end-") + c.End + ".mp4");
        const TCommandResult r =
            RunCommand(Cli() + " trim --start 2 --end " + c.End + " -o " + ShellQuote(out) + " " + ShellQuote(clip));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TPlayedMedia played = PlayMedia(out);
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        ASSERT_FALSE(video->FrameNumbers.empty());
        EXPECT_EQ(video->FrameNumbers.front(), 50);
        EXPECT_EQ(video->FrameNumbers.back(), c.Last);
        EXPECT_EQ(video->FrameNumbers.size(), static_cast<size_t>(c.Last - 49));
    }
}

TEST_F(CliTrim, Mp3AndWholeFile)
{
    const std::string mp3 = Dir.Path("span.mp3");
    // The window's name rule: the extension follows the kind of output.
    TCommandResult r = RunCommand(Cli() + " trim --start 10 --end 25 --mp3 -o " + ShellQuote(Dir.Path("span.mp4")) +
                                  " " + ShellQuote(Clip60()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(fs::exists(Dir.Path("span.mp4")));
    const TPlayedMedia sound = PlayMedia(mp3);
    ASSERT_TRUE(sound.Opened);
    EXPECT_EQ(sound.FormatName, "mp3");
    EXPECT_EQ(sound.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    const TPlayedStream* audio = sound.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_NEAR(audio->SoundSeconds(), 15.0, OneAudioFrame);
    EXPECT_NEAR(PitchBetween(audio->Samples, audio->SampleRate, 0.05, 0.45), ToneFrequency(10), 5);

    const std::string whole = Dir.Path("whole.mp4");
    r = RunCommand(Cli() + " trim --whole -o " + ShellQuote(whole) + " " + ShellQuote(Clip60()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TPlayedMedia all = PlayMedia(whole);
    const TPlayedStream* video = all.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->FrameNumbers.size(), 60u * Fps);
    EXPECT_EQ(video->FrameNumbers.front(), 0);
    EXPECT_EQ(video->FrameNumbers.back(), 60 * Fps - 1);
}

// The source's codecs keep the source's container unless the name given is one the cut
// also writes; a container it does not write becomes MP4.
TEST(KeptContainer, TheNameFollowsTheSourceUnlessItsOwnIsWritten)
{
    const struct {
        const char16_t* Chosen;
        const char16_t* Source;
        const char16_t* Output;
    } cases[] = {
        {u"out/cut.MKV", u"in/rec.ts", u"out/cut.MKV"},
        {u"out/cut.avi", u"in/rec.ts", u"out/cut.ts"},
        {u"out/cut", u"in/rec.webm", u"out/cut.webm"},
        {u"out.d/cut", u"in/rec.m2ts", u"out.d/cut.m2ts"},
        {u"out/cut.mp3", u"in/rec.mov", u"out/cut.mov"},
        {u"out/rec.avi", u"in/rec.avi", u"out/rec.mp4"},
        {u"out/.hidden", u"in.d/rec", u"out/.hidden.mp4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideToUtf8(KeptContainerOutput(c.Chosen, c.Source)), WideToUtf8(c.Output))
            << WideToUtf8(c.Chosen) << " from " << WideToUtf8(c.Source);
}

TEST_F(CliTrim, TheSourcesCodecsKeepItsContainer)
{
    TMediaRecipe recipe = ClipRecipe(4, 160, 120);
    recipe.Format = "mpegts";
    recipe.VideoCodec = "libx264";
    const std::string& ts = MadeMedia("broadcast.ts", recipe);
    const std::string folder = Dir.Path("kept");
    fs::create_directories(folder);
    const struct {
        std::string Target;     // what follows the options
        std::string Written;
        const char* Demuxer;
    } cases[] = {
        {"-d " + ShellQuote(folder), folder + "/broadcast.ts", "mpegts"},
        {"-o " + ShellQuote(Dir.Path("as.avi")), Dir.Path("as.ts"), "mpegts"},
        {"-o " + ShellQuote(Dir.Path("as.mkv")), Dir.Path("as.mkv"), "matroska"},
        {"-o " + ShellQuote(Dir.Path("as.mp4")), Dir.Path("as.mp4"), "mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        const TCommandResult r =
            RunCommand(Cli() + " trim --format original --start 1 --end 3 " + c.Target + " " + ShellQuote(ts));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TPlayedMedia played = PlayMedia(c.Written);
        ASSERT_TRUE(played.Opened);
        EXPECT_NE(played.FormatName.find(c.Demuxer), std::string::npos) << played.FormatName;
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->CodecId, AV_CODEC_ID_H264);
        EXPECT_EQ(video->FrameNumbers.size(), 50u);
    }
    EXPECT_FALSE(fs::exists(Dir.Path("as.avi")));
}

// Each format keeps the span's pictures exactly, with their sound: H.264 and AAC with
// the index before the pictures (plays while it downloads), and the source's own codecs
// for "original".
TEST_F(CliTrim, EachFormatSavesTheSpansPictures)
{
    const TPlayedMedia& src = PlayedClip60();
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* srcAudio = src.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(srcVideo && srcAudio);
    const struct {
        const char* Format;
        AVCodecID Video;
        AVCodecID Audio;
        bool IndexFirst;
    } cases[] = {
        {"mpeg4", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3, false},
        {"h264", AV_CODEC_ID_H264, AV_CODEC_ID_AAC, true},
        {"original", srcVideo->CodecId, srcAudio->CodecId, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        const std::string out = Dir.Path(std::string("span-") + c.Format + ".mp4");
        const TCommandResult r = RunCommand(Cli() + " trim --format " + c.Format + " --start 10 --end 12.48 -o " +
                                            ShellQuote(out) + " " + ShellQuote(Clip60()));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TPlayedMedia played = PlayMedia(out);
        ASSERT_TRUE(played.Opened);
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(video->CodecId, c.Video);
        EXPECT_EQ(audio->CodecId, c.Audio);
        EXPECT_EQ(video->Errors, 0);
        ASSERT_EQ(video->FrameNumbers.size(), 62u);
        for (size_t i = 0; i < video->FrameNumbers.size(); ++i)
            ASSERT_EQ(video->FrameNumbers[i], 250 + static_cast<int>(i)) << "picture " << i;
        EXPECT_NEAR(PitchBetween(audio->Samples, audio->SampleRate, 0.05, 0.45), ToneFrequency(10), 5);
        EXPECT_NEAR(audio->SoundSeconds(), 2.48, 0.05);
        const std::vector<std::string> boxes = TopLevelBoxes(out);
        ASSERT_LT(IndexOf(boxes, "mdat"), boxes.size());
        EXPECT_EQ(IndexOf(boxes, "moov") < IndexOf(boxes, "mdat"), c.IndexFirst);
    }

    // The source's codecs keep a Matroska name; the others take ".mp4".
    const std::string mkv = Dir.Path("original.mkv");
    TCommandResult r = RunCommand(Cli() + " trim --format original --start 10 --end 12.48 -o " + ShellQuote(mkv) +
                                  " " + ShellQuote(Clip60()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TPlayedMedia played = PlayMedia(mkv);
    ASSERT_TRUE(played.Opened);
    EXPECT_NE(played.FormatName.find("matroska"), std::string::npos) << played.FormatName;
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->FrameNumbers.size(), 62u);
    EXPECT_EQ(video->FrameNumbers.front(), 250);
    r = RunCommand(Cli() + " trim --format h264 --start 10 --end 11 -o " + ShellQuote(Dir.Path("h264.mkv")) + " " +
                   ShellQuote(Clip60()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(fs::exists(Dir.Path("h264.mp4")));
    EXPECT_FALSE(fs::exists(Dir.Path("h264.mkv")));

    // H.264 takes only even sizes: an odd one is scaled to the even size below it, every
    // picture kept; and its pictures are 4:2:0, which every player decodes, also from a
    // 4:4:4 source.
    TMediaRecipe oddRecipe = ClipRecipe(2, 161, 121);
    oddRecipe.VideoCodec = "libx264";
    oddRecipe.PixelFormat = AV_PIX_FMT_YUV444P;
    oddRecipe.Width = 162;   // libx264 takes no odd size either; the odd one is mpeg4's below
    const std::string& full = MadeMedia("yuv444.mp4", oddRecipe);
    const std::string fullOut = Dir.Path("yuv444-h264.mp4");
    r = RunCommand(Cli() + " trim --format h264 --whole -o " + ShellQuote(fullOut) + " " + ShellQuote(full));
    ASSERT_EQ(r.Status, 0) << r.Err;
    {
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(Utf8ToWide(fullOut))) << probe.LastError();
        ASSERT_GE(probe.FirstVideoStream(), 0);
        EXPECT_EQ(probe.FormatContext()->streams[probe.FirstVideoStream()]->codecpar->format, AV_PIX_FMT_YUV420P);
    }
    const std::string& odd = MadeMedia("odd-size.mp4", ClipRecipe(2, 161, 121));
    const std::string oddOut = Dir.Path("odd-h264.mp4");
    r = RunCommand(Cli() + " trim --format h264 --whole -o " + ShellQuote(oddOut) + " " + ShellQuote(odd));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TPlayedMedia oddPlayed = PlayMedia(oddOut);
    const TPlayedStream* oddVideo = oddPlayed.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(oddVideo);
    EXPECT_EQ(oddVideo->CodecId, AV_CODEC_ID_H264);
    EXPECT_EQ(oddVideo->Width, 160);
    EXPECT_EQ(oddVideo->Height, 120);
    ASSERT_EQ(oddVideo->FrameNumbers.size(), 2u * Fps);
    for (size_t i = 0; i < oddVideo->FrameNumbers.size(); ++i)
        ASSERT_EQ(oddVideo->FrameNumbers[i], static_cast<int>(i)) << "picture " << i;
}

TEST_F(CliTrim, TagsAreCopiedAsTheWindowCopiesThem)
{
    const std::string out = Dir.Path("tagged.mp4");
    const TCommandResult r = RunCommand(Cli() + " trim -o " + ShellQuote(out) + " " +
                                        ShellQuote(Fixture(TFixtureId::VideoMp4)));
    ASSERT_EQ(r.Status, 0) << r.Err;
    TAVProbe source, output;
    ASSERT_TRUE(source.LoadFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4))));
    ASSERT_TRUE(output.LoadFile(Utf8ToWide(out))) << output.LastError();
    TFileStreamInfo s, o;
    source.GetFileStreamInfo(s);
    output.GetFileStreamInfo(o);
    EXPECT_FALSE(s.Title.empty());
    EXPECT_EQ(o.Title, s.Title);
    EXPECT_EQ(o.Author, s.Author);
    EXPECT_EQ(o.Album, s.Album);
    EXPECT_EQ(o.Year, s.Year);
    EXPECT_EQ(o.Track, s.Track);
    // The source's own comment, not the maker's address.
    EXPECT_FALSE(s.Comment.empty());
    EXPECT_EQ(o.Comment, s.Comment);
    // Not among the tags the window copies.
    EXPECT_EQ(o.Genre, "");
    EXPECT_EQ(o.Copyright, "");
}

TEST_F(CliTrim, BatchRunsTwoAtATime)
{
    const std::string in = Dir.Path("in");
    const std::string out = Dir.Path("out");
    fs::create_directories(in);
    fs::create_directories(out);
    std::string files;
    for (const char* name : {"one.mp4", "two.mkv", "three.avi"}) {
        fs::copy_file(Fixture(TFixtureId::NumberedClip), in + "/" + name);
        files += " " + ShellQuote(in + "/" + name);
    }
    const TCommandResult r = RunCommand(Cli() + " trim --start 1 --end 3 --jobs 2 -d " + ShellQuote(out) + files);
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) {
        SCOPED_TRACE(name);
        const TPlayedMedia played = PlayMedia(out + "/" + name);
        ASSERT_TRUE(played.Opened);
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        ASSERT_EQ(video->FrameNumbers.size(), 50u);
        EXPECT_EQ(video->FrameNumbers.front(), 25);
        EXPECT_NE(r.Err.find(std::string(name).substr(0, std::string(name).find('.'))), std::string::npos);
    }
    EXPECT_EQ(r.Err.find('\x1b'), std::string::npos) << "terminal codes in a pipe";
}

TEST_F(CliTrim, CtrlCDeletesWhatIsUnfinishedAndExits130)
{
    const std::string in = Dir.Path("in");
    const std::string out = Dir.Path("out");
    fs::create_directories(in);
    fs::create_directories(out);
    fs::copy_file(Clip60(), in + "/first.mp4");
    fs::copy_file(Clip60(), in + "/second.mp4");
    // Earlier files of the outputs' names, which a stopped run must leave as they were.
    const std::string earlier = "an earlier file";
    std::ofstream(out + "/first.mp4") << earlier;
    std::ofstream(out + "/second.mp4") << earlier;
    const std::string err = Dir.Path("err.txt");
    const pid_t pid = Spawn({BinPath("ondrix-cli"), "trim", "-y", "--jobs", "1", "-d", out, in + "/first.mp4",
                             in + "/second.mp4"},
                            err);
    ASSERT_GT(pid, 0);
    // Half-way into the first: once it has written a good part of a second (under a work
    // name beside the final one until it is done).
    ASSERT_TRUE(WaitForWrittenBytes(out, 20000));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string text = ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(status), 130) << text;
    EXPECT_NE(text.find("Conversion stopped"), std::string::npos) << text;
    // The second never finished; the first only when the tool says it did, and then whole.
    EXPECT_EQ(ReadFile(out + "/second.mp4"), earlier);
    if (text.find("first.mp4  done") == std::string::npos) {
        EXPECT_EQ(ReadFile(out + "/first.mp4"), earlier) << text;
    } else {
        const TPlayedMedia played = PlayMedia(out + "/first.mp4");
        ASSERT_NE(played.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(played.Find(AVMEDIA_TYPE_VIDEO)->FrameNumbers.size(), 60u * Fps);
    }
    // No work file left behind either.
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_TRUE(entry.path().filename() == "first.mp4" || entry.path().filename() == "second.mp4")
            << entry.path();
}

TEST_F(CliTrim, AConversionErrorPrintsTheTasksMessageAndExitsOne)
{
    const std::string out = Dir.Path("out");
    fs::create_directories(out);
    const std::string clip = Fixture(TFixtureId::NumberedClip);
    fs::copy_file(clip, Dir.Path("second.mp4"));
    // Files may not grow past 40 KiB: every write beyond fails (the signal that would end
    // the tool instead is ignored, and stays ignored across exec).
    const TCommandResult r = RunCommand("trap '' XFSZ; ulimit -f 40; " + Cli() + " trim --jobs 2 -d " +
                                        ShellQuote(out) + " " + ShellQuote(clip) + " " +
                                        ShellQuote(Dir.Path("second.mp4")));
    EXPECT_EQ(r.Status, 1) << r.Err;
    // Each task's own message, after its source (where the write failed depends on how far
    // the muxer buffers).
    for (const std::string& source : {clip, Dir.Path("second.mp4")}) {
        const size_t at = r.Err.find("\n" + source + ": av_");
        ASSERT_NE(at, std::string::npos) << source << "\n" << r.Err;
        const size_t end = r.Err.find('\n', at + 1);
        EXPECT_NE(r.Err.substr(at, end - at).find("(): File too large"), std::string::npos) << r.Err;
    }
    EXPECT_NE(r.Err.find("second.mp4  failed"), std::string::npos) << r.Err;
}

// Files that cannot be read are each named once; the rest of the batch is saved, the
// summary follows, and the status says that not all went well.
TEST_F(CliTrim, BadFilesInABatchAreNamedAndTheRestIsSaved)
{
    const std::string in = Dir.Path("in");
    const std::string out = Dir.Path("out");
    fs::create_directories(in);
    fs::create_directories(out);
    fs::copy_file(Fixture(TFixtureId::NumberedClip), in + "/good1.mkv");
    fs::copy_file(Fixture(TFixtureId::TextAsMp4), in + "/garbage.mp4");
    fs::copy_file(Fixture(TFixtureId::NumberedClip), in + "/good2.avi");
    const TCommandResult r =
        RunCommand(Cli() + " trim --start 1 --end 2 -d " + ShellQuote(out) + " --jobs 2 " + ShellQuote(in + "/good1.mkv") +
                   " " + ShellQuote(in + "/garbage.mp4") + " " + ShellQuote(in + "/missing.mp4") + " " +
                   ShellQuote(in + "/good2.avi"));
    EXPECT_EQ(r.Status, 1) << r.Err;
    for (const char* name : {"good1.mp4", "good2.mp4"}) {
        const TPlayedMedia played = PlayMedia(out + "/" + name);
        ASSERT_TRUE(played.Opened) << name;
        ASSERT_NE(played.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(played.Find(AVMEDIA_TYPE_VIDEO)->FrameNumbers.size(), 25u) << name;
    }
    EXPECT_FALSE(fs::exists(out + "/garbage.mp4"));
    EXPECT_FALSE(fs::exists(out + "/missing.mp4"));
    // Each bad file's message names it once, and the summary has a line for every file.
    for (const char* bad : {"garbage.mp4", "missing.mp4"}) {
        const std::string named = in + "/" + bad + ": ";
        const size_t at = r.Err.find(named);
        ASSERT_NE(at, std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find(named, at + 1), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find(std::string(bad) + "  failed"), std::string::npos) << r.Err;
    }
    EXPECT_NE(r.Err.find(in + "/missing.mp4: no such file or directory"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("good1.mkv  done"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("good2.avi  done"), std::string::npos) << r.Err;
}

// "-o" with a folder saves into it under the source's name, as "-d" does.
TEST_F(CliTrim, AnOutputThatIsAFolderTakesTheSourcesName)
{
    const std::string clip = Fixture(TFixtureId::NumberedClip);
    for (const std::string slash : {"", "/"}) {
        SCOPED_TRACE("with '" + slash + "'");
        const std::string out = Dir.Path("out" + std::to_string(slash.size()));
        fs::create_directories(out);
        const TCommandResult r =
            RunCommand(Cli() + " trim --start 0 --end 1 -o " + ShellQuote(out + slash) + " " + ShellQuote(clip));
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_TRUE(PlayMedia(out + "/numbered.mp4").Opened);
        EXPECT_FALSE(fs::exists(out + "/.mp4"));
        EXPECT_FALSE(fs::exists(out + ".mp4"));
    }
    const TCommandResult r =
        RunCommand(Cli() + " trim --start 0 --end 1 -o " + ShellQuote(Dir.Path("nowhere") + "/") + " " + ShellQuote(clip));
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find("does not exist"), std::string::npos) << r.Err;
}

// The work files in a folder (".NAME.PID-K.part").
std::vector<std::string> WorkFiles(const std::string& Folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder))
        if (entry.path().extension() == ".part")
            names.push_back(entry.path().filename().string());
    return names;
}

// The end a closed terminal or "kill" asks for stops a save as Ctrl+C does: no work file
// stays, and the status tells the signal as a shell does (128 + its number). convert
// keeps what it wrote under the final name, as on Ctrl+C.
TEST_F(CliTrim, TermAndHangUpStopTheRunAndLeaveNoWorkFile)
{
    const std::string in = Dir.Path("in");
    fs::create_directories(in);
    fs::copy_file(Clip60(), in + "/a.mp4");
    fs::copy_file(Clip60(), in + "/b.mp4");
    for (const int signal : {SIGTERM, SIGHUP}) {
        for (const std::string kind : {"trim", "convert", "batch"}) {
            SCOPED_TRACE(kind + " " + std::to_string(signal));
            const std::string out = Dir.Path("out-" + kind + "-" + std::to_string(signal));
            fs::create_directories(out);
            std::vector<std::string> args = {BinPath("ondrix-cli")};
            if (kind == "trim")
                args.insert(args.end(), {"trim", "-d", out, in + "/a.mp4"});
            else if (kind == "batch")
                args.insert(args.end(), {"trim", "--jobs", "2", "-d", out, in + "/a.mp4", in + "/b.mp4"});
            else
                args.insert(args.end(), {"convert", "-i", in + "/a.mp4", out + "/a.mp4"});
            const std::string err = Dir.Path("err.txt");
            const pid_t pid = Spawn(args, err);
            ASSERT_GT(pid, 0);
            // convert keeps what it wrote, so its stop comes once pictures were written;
            // a stop before that leaves nothing (the engine's own tests hold that).
            const std::uintmax_t written = kind == "convert" ? 64 * 1024 : 0;
            const auto working = [&] {
                for (const std::string& name : WorkFiles(out)) {
                    std::error_code ec;
                    const std::uintmax_t size = fs::file_size(out + "/" + name, ec);
                    if (!ec && size >= written)
                        return true;
                }
                return false;
            };
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!working() && std::chrono::steady_clock::now() < until)
                SleepMs(2);
            ASSERT_TRUE(working());
            ASSERT_EQ(kill(pid, signal), 0);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            const std::string text = ReadFile(err);
            ASSERT_TRUE(WIFEXITED(status)) << text;
            EXPECT_EQ(WEXITSTATUS(status), 128 + signal) << text;
            EXPECT_NE(text.find("Conversion stopped"), std::string::npos) << text;
            EXPECT_TRUE(WorkFiles(out).empty()) << text;
            if (kind == "convert") {
                EXPECT_TRUE(PlayMedia(out + "/a.mp4").Opened);
            }
        }
    }
}

// Work files that a process left behind when it could not clean up (a SIGKILL) go with
// the next save into their folder; those of a running process stay.
TEST_F(CliTrim, WorkFilesOfAProcessThatIsGoneAreDeleted)
{
    const std::string out = Dir.Path("out");
    fs::create_directories(out);
    // A process that has ended: its number is free.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string abandoned = ".old.mp4." + std::to_string(gone) + "-1.part";
    const std::string running = ".old.mp4." + std::to_string(getpid()) + "-1.part";
    const std::string notOurs = ".notes.part";
    for (const std::string& name : {abandoned, running, notOurs})
        std::ofstream(out + "/" + name) << "partial";
    const TCommandResult r = RunCommand(Cli() + " trim --start 0 --end 1 -d " + ShellQuote(out) + " " +
                                        ShellQuote(Fixture(TFixtureId::NumberedClip)));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(fs::exists(out + "/" + abandoned));
    EXPECT_TRUE(fs::exists(out + "/" + running));
    EXPECT_TRUE(fs::exists(out + "/" + notOurs));
    EXPECT_TRUE(fs::exists(out + "/numbered.mp4"));
}

// The output's folder renamed or removed while the save writes into it: the save fails
// with its reason and no file is left, neither under the folder's new name nor anywhere.
TEST_F(CliTrim, AFolderMovedOrRemovedDuringTheSaveFailsAndLeavesNothing)
{
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "renamed");
        const std::string out = Dir.Path(removed ? "gone" : "before");
        const std::string moved = Dir.Path("after");
        fs::create_directories(out);
        const std::string err = Dir.Path("err.txt");
        const pid_t pid = Spawn({BinPath("ondrix-cli"), "trim", "-d", out, Clip60()}, err);
        ASSERT_GT(pid, 0);
        const auto working = [&out] {
            std::error_code ec;
            for (const auto& entry : fs::directory_iterator(out, ec))
                if (entry.path().extension() == ".part")
                    return true;
            return false;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!working() && std::chrono::steady_clock::now() < until)
            SleepMs(2);
        ASSERT_TRUE(working());
        if (removed)
            fs::remove_all(out);
        else
            fs::rename(out, moved);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const std::string text = ReadFile(err);
        EXPECT_EQ(WEXITSTATUS(status), 1) << text;
        EXPECT_NE(text.find("Could not save '" + out + "/clip60.mp4': "), std::string::npos) << text;
        EXPECT_EQ(text.find("  done"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(out));
        if (!removed) {
            EXPECT_TRUE(fs::is_empty(moved));
            fs::remove_all(moved);
        }
    }
}

// A copy of Source cut to Size bytes (a fraction of its size when below 1), as a download
// that stopped leaves it: the header still tells the whole length.
std::string CutCopy(const std::string& Source, double Size, const std::string& Target)
{
    const auto whole = static_cast<double>(fs::file_size(Source));
    const auto keep = static_cast<uintmax_t>(Size < 1 ? whole * Size : Size);
    fs::copy_file(Source, Target, fs::copy_options::overwrite_existing);
    fs::resize_file(Target, keep);
    return Target;
}

// Ten seconds of frame-numbered pictures and stepping sound in the kinds of file people
// bring, and the sound alone as MP3.
const std::string& DamageSource(const std::string& Kind)
{
    static std::map<std::string, std::string> made;
    if (auto it = made.find(Kind); it != made.end())
        return it->second;
    TMediaRecipe r = ClipRecipe(10, 160, 120);
    r.Format.clear();   // from the extension
    if (Kind == "webm") {
        r.VideoCodec = "libvpx";
        r.AudioCodecs = {"libvorbis"};
        r.SampleRate = 48000;
    } else if (Kind == "mkv") {
        r.AudioCodecs = {"aac"};
    } else if (Kind == "mp3") {
        r.VideoCodec.clear();
    }
    return made[Kind] = MadeMedia("damage-source." + Kind, r);
}

// A source that is cut short: what is left before the cut is saved with a warning that
// names where the output ends, or the save fails with its reason; never a plain "done".
// A source that holds nothing for the span fails, writes nothing and keeps an earlier
// file of the output's name.
TEST_F(CliTrim, DamagedSourcesFailOrSayWhereTheOutputEnds)
{
    enum TOutcome { Nothing, NotOpened, EndsEarly, ReadFailsOrEndsEarly };
    struct TCase {
        std::string Kind;
        double Size;           // bytes, or a fraction of the file below 1
        std::string Span;      // trim arguments
        TOutcome Outcome;
    } cases[] = {
        {"mkv", 0.3, "--start 6 --end 9", Nothing},
        {"webm", 0.3, "--start 6 --end 9", Nothing},
        {"mp3", 0.3, "--start 6 --end 9", Nothing},
        {"mp4", 0.5, "--whole", NotOpened},   // its index comes last
        {"mkv", 300, "--whole", NotOpened},
        {"mkv", 0.5, "--whole", ReadFailsOrEndsEarly},
        {"webm", 0.5, "--whole", ReadFailsOrEndsEarly},
        {"mp3", 0.5, "--whole", EndsEarly},
        {"mkv", 0.25, "--start 1 --end 4", ReadFailsOrEndsEarly},
        {"webm", 0.25, "--start 1 --end 4", ReadFailsOrEndsEarly},
        {"mp3", 0.25, "--start 1 --end 4", EndsEarly},
    };
    int n = 0;
    for (const TCase& c : cases) {
        const std::string trace = c.Kind + " cut at " + std::to_string(c.Size) + ", " + c.Span;
        SCOPED_TRACE(trace);
        const std::string source =
            CutCopy(DamageSource(c.Kind), c.Size, Dir.Path("cut" + std::to_string(++n) + "." + c.Kind));
        const std::string out = Dir.Path("out" + std::to_string(n) + ".mp4");
        {
            std::ofstream(out) << "an earlier file";
        }
        const TCommandResult r =
            RunCommand(Cli() + " trim -y " + c.Span + " -o " + ShellQuote(out) + " " + ShellQuote(source));
        const bool endsEarly = r.Status == 0 && r.Err.find("ended early") != std::string::npos &&
                               r.Err.find("ends at ") != std::string::npos;
        switch (c.Outcome) {
        case Nothing:
            EXPECT_EQ(r.Status, 1) << r.Err;
            EXPECT_NE(r.Err.find("no picture and no sound"), std::string::npos) << r.Err;
            EXPECT_NE(r.Err.find("failed"), std::string::npos) << r.Err;
            break;
        case NotOpened:
            EXPECT_EQ(r.Status, 1) << r.Err;
            EXPECT_EQ(r.Err.rfind(source + ": ", 0), 0u) << r.Err;
            break;
        case EndsEarly:
            EXPECT_TRUE(endsEarly) << r.Status << "\n" << r.Err;
            break;
        case ReadFailsOrEndsEarly:
            EXPECT_TRUE(endsEarly || (r.Status == 1 && r.Err.find("Could not read '" + source + "'") !=
                                                            std::string::npos))
                << r.Status << "\n" << r.Err;
            break;
        }
        EXPECT_EQ(r.Err.find("  done"), r.Status == 0 ? r.Err.find("  done") : std::string::npos) << r.Err;
        if (r.Status != 0) {
            EXPECT_EQ(ReadFile(out), "an earlier file");
        } else {
            const TPlayedMedia played = PlayMedia(out);
            EXPECT_TRUE(played.Opened);
        }
        for (const auto& entry : fs::directory_iterator(Dir.Path()))
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

// The window saves through the same records and component as the tool: a span with
// nothing in it ends its task with a failure and its reason, and a source that ends
// early finishes with the warning in the component's log and in the task's last run.
TEST_F(CliTrim, TheComponentReportsAnEmptySpanAndAnEarlyEnd)
{
    struct TCase {
        int32_t StartMs, EndMs;
        bool Fails;
    } cases[] = {{6000, 9000, true}, {1000, 8000, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.StartMs);
        const std::string source = CutCopy(DamageSource("mkv"), 0.3, Dir.Path("cut-" + std::to_string(c.StartMs) + ".mkv"));
        TMediaConverter converter;
        ASSERT_TRUE(converter.LoadAVLib(TestLibraryFolder() + u"/")) << converter.LastErrMsg();
        TTrimRequest request;
        request.Source = Utf8ToWide(source);
        request.Whole = false;
        request.StartMs = c.StartMs;
        request.EndMs = c.EndMs;
        request.Output = Utf8ToWide(Dir.Path("saved-" + std::to_string(c.StartMs) + ".mp4"));
        std::string error;
        ASSERT_GE(AddTrimTask(converter, request, error), 0) << error;
        std::vector<std::string> lines;
        bool finished = false, failed = false;
        std::string message, endedEarly;
        converter.OnLog = [&](int, TLogLevel, const std::string& AMsg) { lines.push_back(AMsg); };
        converter.OnTerminate = [&](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
            if (AIndex < 0)
                return;
            finished = AFinished;
            failed = AException;
            message = AMessage;
            endedEarly = converter.Tasks().Items(AIndex)->LastRun().EndedEarly;
        };
        converter.StartTasks(0);
        converter.ClearTasks();
        const bool saved = fs::exists(WideToUtf8(request.Output));
        if (c.Fails) {
            EXPECT_TRUE(failed);
            EXPECT_FALSE(finished);
            EXPECT_NE(message.find("no picture and no sound"), std::string::npos) << message;
            EXPECT_FALSE(saved);
        } else {
            EXPECT_TRUE(finished) << message;
            EXPECT_EQ(endedEarly.rfind("The input ended early: output file #0 ends at ", 0), 0u) << endedEarly;
            EXPECT_NE(std::find(lines.begin(), lines.end(), endedEarly), lines.end());
            EXPECT_TRUE(saved);
        }
    }
}

// Runs "ondrix-cli trim ARGS" with stderr on a pseudo-terminal (of the given size; none
// tells none); what the terminal got.
std::string TrimOnTerminal(const std::vector<std::string>& Args, int& Status, const winsize* Size = nullptr)
{
    std::vector<std::string> argv = {BinPath("ondrix-cli"), "trim"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    return RunOnTerminal(argv, Status, Size ? Size->ws_col : 0, Size ? Size->ws_row : 0);
}

TEST_F(CliTrim, ProgressIsARedrawnBarOnATerminalAndPlainLinesInAPipe)
{
    const std::string out = Dir.Path("tty.mp4");
    int status = -1;
    const std::string text = TrimOnTerminal({"--whole", "-o", out, Clip60()}, status);
    EXPECT_EQ(status, 0) << text;
    // Each drawing clears its line, a bar with a percent, speed and time left, and the
    // line ends in its final state.
    EXPECT_NE(text.find("\x1b[2K"), std::string::npos) << text;
    EXPECT_NE(text.find("clip60.mp4  ["), std::string::npos) << text;
    EXPECT_NE(text.find("% "), std::string::npos) << text;
    EXPECT_NE(text.find("x  "), std::string::npos) << text;
    EXPECT_NE(text.find(" left"), std::string::npos) << text;
    EXPECT_NE(text.find("clip60.mp4  done"), std::string::npos) << text;

    const TCommandResult piped = RunCommand(Cli() + " trim -y --whole -o " + ShellQuote(out) + " " +
                                            ShellQuote(Clip60()));
    EXPECT_EQ(piped.Status, 0) << piped.Err;
    EXPECT_EQ(piped.Err.find('\x1b'), std::string::npos);
    EXPECT_EQ(piped.Err.find('['), std::string::npos);
    EXPECT_NE(piped.Err.find("clip60.mp4  done"), std::string::npos) << piped.Err;
}

// The rows a terminal shows of what was written to it: each written row, without the
// control sequences, and how far each "cursor up" moved.
struct TScreenWrites {
    std::vector<std::string> Rows;
    std::vector<int> Ups;
};

TScreenWrites ScreenWrites(const std::string& Text)
{
    TScreenWrites w;
    std::string row;
    for (size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i];
        if (c == '\x1b' && i + 1 < Text.size() && Text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < Text.size() && (std::isdigit(static_cast<unsigned char>(Text[j])) || Text[j] == ';'))
                ++j;
            if (j < Text.size() && (Text[j] == 'F' || Text[j] == 'A'))
                w.Ups.push_back(j == i + 2 ? 1 : std::stoi(Text.substr(i + 2, j - i - 2)));
            i = j;
        } else if (c == '\r' || c == '\n') {
            if (!row.empty())
                w.Rows.push_back(row);
            row.clear();
        } else {
            row += c;
        }
    }
    if (!row.empty())
        w.Rows.push_back(row);
    return w;
}

// Code points: the names used here hold no wide characters.
size_t CodePoints(const std::string& Text)
{
    return static_cast<size_t>(
        std::count_if(Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

TEST_F(CliTrim, ProgressFitsASmallTerminalWithLongNamesAndMoreFilesThanRows)
{
    const std::string in = Dir.Path("in");
    const std::string out = Dir.Path("out");
    fs::create_directories(in);
    fs::create_directories(out);
    std::vector<std::string> args = {"--start", "1", "--end", "3", "--jobs", "2", "-d", out};
    for (int i = 0; i < 12; ++i) {
        const std::string name = Format("%.2d ", {i}) +
                                 (i % 2 ? "Žluťoučký kůň úpěl ďábelské ódy na břehu řeky.mp4"
                                        : "a holiday by the sea, filmed from the boat all afternoon.mkv");
        fs::copy_file(Fixture(TFixtureId::NumberedClip), in + "/" + name);
        args.push_back(in + "/" + name);
    }
    winsize size{};
    size.ws_col = 40;
    size.ws_row = 8;
    int status = -1;
    const std::string text = TrimOnTerminal(args, status, &size);
    ASSERT_EQ(status, 0) << text;
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 12);

    const TScreenWrites w = ScreenWrites(text);
    ASSERT_FALSE(w.Rows.empty()) << text;
    for (const std::string& row : w.Rows)
        EXPECT_LT(CodePoints(row), 40u) << row;
    ASSERT_FALSE(w.Ups.empty()) << text;
    for (int up : w.Ups)
        EXPECT_LE(up, 7);
    // Names cut in the middle with their extension; the tasks that do not fit counted.
    EXPECT_NE(text.find("\u2026"), std::string::npos) << text;
    EXPECT_NE(text.find(".mp4  "), std::string::npos) << text;
    EXPECT_NE(text.find(".mkv  "), std::string::npos) << text;
    const bool counted = std::any_of(w.Rows.begin(), w.Rows.end(), [](const std::string& Row) {
        const size_t n = Row.find(" waiting");
        return Row.size() > 1 && Row[0] == '+' && n != std::string::npos && n + 8 == Row.size() &&
               std::all_of(Row.begin() + 1, Row.begin() + static_cast<std::ptrdiff_t>(n),
                           [](char C) { return std::isdigit(static_cast<unsigned char>(C)); });
    });
    EXPECT_TRUE(counted) << text;
    // The last drawing names every file, done.
    for (int i = 0; i < 12; ++i) {
        const std::string prefix = Format("%.2d ", {i});
        EXPECT_TRUE(std::any_of(w.Rows.begin(), w.Rows.end(), [&](const std::string& Row) {
            return Row.rfind(prefix, 0) == 0 && Row.find("  done, ") != std::string::npos;
        })) << prefix;
    }
}

TEST(CliTrimProgress, LongNamesAreCutInTheMiddleKeepingTheExtension)
{
    const struct {
        const char* Name;
        int Width;
        const char* Shown;
    } cases[] = {
        {"clip60.mp4", 80, "clip60.mp4"},
        {"clip60.mp4", 10, "clip60.mp4"},
        {"a_very_long_file_name_of_a_holiday.mp4", 20, "a_very_l\u2026holiday.mp4"},
        {"abcdefghijklmnopqrstuvwxyz", 10, "abcde\u2026wxyz"},
        // A dot that begins the name starts no extension; an "extension" longer than half
        // the room is part of the name.
        {".hidden_configuration_file", 10, ".hidd\u2026file"},
        {"x.this_is_not_really_an_extension", 12, "x.this\u2026nsion"},
        // Two-byte characters are cut whole, each one cell.
        {"\u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl \u010f\u00e1belsk\u00e9 \u00f3dy.mp4", 16,
         "\u017dlu\u0165ou\u2026\u00e9 \u00f3dy.mp4"},
        // A combining accent stays with its letter.
        {"cafe\u0301_terrasse_au_soir.mp4", 12, "cafe\u0301\u2026oir.mp4"},
        {"cafe\u0301_terrasse_au_soir.mp4", 11, "caf\u2026oir.mp4"},
        // Wide characters take two cells.
        {"\u6771\u4eac\u306e\u591c\u666f\u3068\u82b1\u706b\u5927\u4f1a.mp4", 13, "\u6771\u4eac\u2026\u5927\u4f1a.mp4"},
        {"\u6771\u4eac\u306e\u591c\u666f\u3068\u82b1\u706b\u5927\u4f1a.mp4", 12, "\u6771\u4eac\u2026\u4f1a.mp4"},
        // A name that would move the cursor, or is not UTF-8.
        {"a\x1b[2Jb.mp4", 80, "a?[2Jb.mp4"},
        {"new\nline.mp4", 80, "new?line.mp4"},
        {"bad\xff.mp4", 80, "bad\ufffd.mp4"},
        {"cut\xe2\x80.mp4", 80, "cut\ufffd\ufffd.mp4"},
        {"clip60.mp4", 1, "\u2026"},
        {"clip60.mp4", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimShortName(c.Name, c.Width), c.Shown) << c.Name << " in " << c.Width;
}

TTrimTaskLine Task(const std::string& Name, TTrimTaskState State)
{
    TTrimTaskLine t;
    t.Name = Name;
    t.State = State;
    if (State == TTrimTaskState::Running) {
        t.CurrentMs = 5000;
        t.TotalMs = 20000;
        t.ElapsedMs = 2500;
    }
    t.Size = 1 << 20;
    return t;
}

// Tasks named "fNN.mp4": the first Done finished, the next Running running, the rest waiting.
std::vector<TTrimTaskLine> Batch(int Count, int Done, int Running)
{
    std::vector<TTrimTaskLine> tasks;
    for (int i = 0; i < Count; ++i)
        tasks.push_back(Task(Format("f%.2d.mp4", {i}), i < Done             ? TTrimTaskState::Finished
                                                       : i < Done + Running ? TTrimTaskState::Running
                                                                            : TTrimTaskState::Waiting));
    return tasks;
}

// What the block shows of "fNN.mp4" tasks on a wide terminal: each row's number, or -N
// for "+N waiting".
std::vector<int> Shown(const std::vector<std::string>& Rows)
{
    std::vector<int> shown;
    for (const std::string& row : Rows) {
        if (row[0] == '+') {
            EXPECT_EQ(row.substr(row.find(' ')), " waiting") << row;
            shown.push_back(-std::stoi(row.substr(1)));
        } else {
            shown.push_back(std::stoi(row.substr(1, 2)));
        }
    }
    return shown;
}

std::vector<int> Range(int From, int To)
{
    std::vector<int> r;
    for (int i = From; i < To; ++i)
        r.push_back(i);
    return r;
}

std::vector<int> operator+(std::vector<int> A, const std::vector<int>& B)
{
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

TEST(CliTrimProgress, TheBlockHoldsTheRunningTasksFirstAndCountsTheWaitingOnesLeftOut)
{
    const struct {
        const char* What;
        int Count, Done, Running, Rows;
        std::vector<int> Shown;
    } cases[] = {
        {"all fit, in their order", 5, 2, 1, 24, Range(0, 5)},
        {"all fit exactly", 23, 5, 2, 24, Range(0, 23)},
        {"one too many", 24, 0, 2, 24, Range(0, 22) + std::vector<int>{-2}},
        {"40 files two at a time, at the start", 40, 0, 2, 24, Range(0, 22) + std::vector<int>{-18}},
        {"40 files, 10 done", 40, 10, 2, 24, Range(0, 22) + std::vector<int>{-18}},
        {"40 files, 30 done: the latest ended ones", 40, 30, 2, 12, Range(22, 32) + std::vector<int>{-8}},
        {"40 files, 38 done", 40, 38, 2, 12, Range(29, 40)},
        {"all done", 40, 40, 0, 24, Range(17, 40)},
        {"more running than rows", 12, 0, 10, 5, Range(0, 3) + std::vector<int>{-2}},
        {"a single row", 12, 3, 2, 2, std::vector<int>{-7}},
        {"no row at all", 3, 0, 1, 1, std::vector<int>{-2}},
        {"rows unknown: 24", 40, 0, 2, 0, Range(0, 22) + std::vector<int>{-18}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::vector<std::string> rows = TrimProgressBlock(Batch(c.Count, c.Done, c.Running), 80, c.Rows);
        EXPECT_EQ(Shown(rows), c.Shown);
        for (size_t i = 0; i < rows.size(); ++i) {
            const int n = c.Shown[i];
            if (n < 0)
                continue;
            EXPECT_EQ(rows[i], n < c.Done             ? Format("f%.2d.mp4  done, 1.0 MiB", {n})
                               : n < c.Done + c.Running ? TrimProgressText(Format("f%.2d.mp4", {n}), 5000, 20000,
                                                                           1 << 20, 2500, true)
                                                        : Format("f%.2d.mp4  waiting", {n}));
        }
    }
}

TEST(CliTrimProgress, EachRowFitsTheTerminalsWidth)
{
    const std::string holiday = "a_very_long_file_name_of_our_summer_holiday_by_the_sea.mp4";
    const std::string czech =
        "\u017dlu\u0165ou\u010dk\u00fd k\u016f\u0148 \u00fap\u011bl \u010f\u00e1belsk\u00e9 \u00f3dy.mkv";
    const std::string bar = "  [######------------------]   25%  2.0x  0:07 left";
    const struct {
        std::string Name;
        int Columns;
        std::string Row;
    } cases[] = {
        // The full bar, and the name whole while it fits.
        {"clip60.mp4", 80, "clip60.mp4  [######------------------]   25%  2.0x  0:07 left"},
        {"clip60.mp4", 0, "clip60.mp4  [######------------------]   25%  2.0x  0:07 left"},
        {"clip60.mp4", -1, "clip60.mp4  [######------------------]   25%  2.0x  0:07 left"},
        // The name takes the room the figures leave.
        {holiday, 80, "a_very_long_\u2026_by_the_sea.mp4  [######------------------]   25%  2.0x  0:07 left"},
        {czech, 100, czech + bar},
        {czech, 80, "\u017dlu\u0165ou\u010dk\u00fd k\u016f\u2026\u00e1belsk\u00e9 \u00f3dy.mkv" + bar},
        {czech, 70, "\u017dlu\u0165ou\u010d\u2026k\u00e9 \u00f3dy.mkv" + bar},
        // The bar narrows for a name that would keep too little, and goes on a narrow terminal.
        {"clip60.mp4", 60, "clip60.mp4  [#####-----------------]   25%  2.0x  0:07 left"},
        {holiday, 60, "a_very\u2026e_sea.mp4  [####------------]   25%  2.0x  0:07 left"},
        {"clip60.mp4", 40, "clip60.mp4   25%  2.0x  0:07 left"},
        {holiday, 40, "a_very\u2026e_sea.mp4   25%  2.0x  0:07 left"},
        // Too narrow even for the figures: cut at the edge.
        {holiday, 20, "a_\u2026a.mp4   25%  2.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name + " in " + std::to_string(c.Columns));
        const std::vector<std::string> rows =
            TrimProgressBlock({Task(c.Name, TTrimTaskState::Running)}, c.Columns, 24);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0], c.Row);
    }

    // Whatever the width, the state, and the name, a row leaves the last column free.
    for (int columns : {1, 2, 3, 5, 8, 13, 21, 34, 40, 55, 79, 80, 81, 132}) {
        for (const std::string& name : {std::string("a.mp4"), holiday, czech}) {
            std::vector<TTrimTaskLine> tasks;
            for (TTrimTaskState state : {TTrimTaskState::Waiting, TTrimTaskState::Running, TTrimTaskState::Finished,
                                         TTrimTaskState::Stopped, TTrimTaskState::Failed})
                tasks.push_back(Task(name, state));
            TTrimTaskLine unknownLength = Task(name, TTrimTaskState::Running);
            unknownLength.TotalMs = -1;
            unknownLength.ElapsedMs = 3723000;
            tasks.push_back(unknownLength);
            tasks.push_back(Task(name, TTrimTaskState::Waiting));
            for (const std::string& row : TrimProgressBlock(tasks, columns, 6)) {
                EXPECT_LE(CodePoints(row), static_cast<size_t>(std::max(1, columns - 1))) << columns << ": " << row;
                EXPECT_EQ(TrimShortName(row, 1000), row) << "cut inside a character: " << row;
            }
        }
    }
}

TEST_F(CliTrim, ProgressLinesWithAndWithoutAKnownLength)
{
    struct TCase {
        int CurrentMs, TotalMs;
        int64_t Size, ElapsedMs;
        bool Bar;
        const char* Line;
    } cases[] = {
        {5000, 20000, 1 << 20, 2500, true, "a.mp4  [######------------------]   25%  2.0x  0:07 left"},
        {5000, 20000, 1 << 20, 2500, false, "a.mp4   25%  2.0x  0:07 left"},
        {0, 20000, 0, 0, true, "a.mp4  [------------------------]    0%  0.0x"},
        {21000, 20000, 0, 1000, false, "a.mp4  100%  21.0x  0:00 left"},
        // The source did not tell its length.
        {65000, -1, 3 * 1024 * 1024 / 2, 3723000, true, "a.mp4  1:02:03 elapsed  1:05 written  1.5 MiB"},
        {1000, 0, 2048, 500, false, "a.mp4  0:00 elapsed  0:01 written  2 KiB"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TrimProgressText("a.mp4", c.CurrentMs, c.TotalMs, c.Size, c.ElapsedMs, c.Bar), c.Line);
}

TEST_F(CliTrim, RefusalsAndUsageErrors)
{
    const std::string clip = Fixture(TFixtureId::VideoMp4);
    const std::string existing = Dir.Path("existing.mp4");
    {
        std::ofstream(existing) << "keep me";
    }
    const std::string copy = Dir.Path("same.mp4");
    fs::copy_file(clip, copy);
    struct TCase {
        std::string Args;
        int Status;
        std::string Message;
    } cases[] = {
        {"-o " + ShellQuote(existing) + " " + ShellQuote(clip), 1,
         "File '" + existing + "' already exists; give -y to overwrite it"},
        {"-y -o " + ShellQuote(copy) + " " + ShellQuote(copy), 1, "is its own input"},
        {"-d " + ShellQuote(Dir.Path()) + " " + ShellQuote(copy), 1, "is its own input"},
        {"-d " + ShellQuote(Dir.Path("nowhere")) + " " + ShellQuote(clip), 1, "does not exist"},
        {"-o x.mp4 " + ShellQuote(Dir.Path("missing.mp4")), 1, "no such file or directory"},
        {"-o x.mp4", 2, "no input file"},
        {ShellQuote(clip), 2, "give the output"},
        {"-o a.mp4 -d . " + ShellQuote(clip), 2, "not both"},
        {"-o a.mp4 " + ShellQuote(clip) + " " + ShellQuote(clip), 2, "-o takes one input file"},
        {"--whole --end 3 -o a.mp4 " + ShellQuote(clip), 2, "--whole takes no --start or --end"},
        {"--format mp4 -o a.mp4 " + ShellQuote(clip), 2, "--format is mpeg4, h264, mp3 or original: 'mp4'"},
        {"-o a.mp4 " + ShellQuote(clip) + " --format", 2, "missing value for --format"},
        {"--format original --mp3 -o a.mp4 " + ShellQuote(clip), 2, "--keep-codecs keeps the video: not with --mp3"},
        {"--format original --format h264 -o a.mp4 " + ShellQuote(clip), 2,
         "--keep-codecs keeps the source's codecs: not with --format h264"},
        {"--start 5 --end 2 -o a.mp4 " + ShellQuote(clip), 2, "--end must lie after --start"},
        {"--start 1:2:3:4 -o a.mp4 " + ShellQuote(clip), 2, "not a time"},
        {"--jobs 0 -d . " + ShellQuote(clip), 2, "--jobs takes a count"},
        {"--frobnicate " + ShellQuote(clip), 2, "unknown option --frobnicate"},
        {"--start", 2, "missing value for --start"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Args);
        const TCommandResult r = RunCommand("cd " + ShellQuote(Dir.Path()) + " && " + Cli() + " trim " + c.Args);
        EXPECT_EQ(r.Status, c.Status);
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
    EXPECT_EQ(ReadFile(existing), "keep me");
    EXPECT_EQ(fs::file_size(copy), fs::file_size(clip));

    // A start past the end gives where the span was to start and where the file ends.
    const TCommandResult late = RunCommand(Cli() + " trim --start 100 -o " + ShellQuote(Dir.Path("late.mp4")) + " " +
                                           ShellQuote(clip));
    EXPECT_EQ(late.Status, 1);
    EXPECT_NE(late.Err.find("starts after the end of the input (start 100.00 s, end 3.0"), std::string::npos)
        << late.Err;
    // Probe takes no options but --version, and a file's message names it once.
    const TCommandResult version = RunCommand(Cli() + " probe --version");
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "ondrix-cli 2.4\n");
    const TCommandResult frob = RunCommand(Cli() + " probe --frob " + ShellQuote(clip));
    EXPECT_EQ(frob.Status, 2);
    EXPECT_NE(frob.Err.find("unknown option --frob"), std::string::npos) << frob.Err;
    const std::string missing = Dir.Path("missing.mp4");
    const TCommandResult gone = RunCommand(Cli() + " trim -o x.mp4 " + ShellQuote(missing));
    EXPECT_EQ(gone.Err.rfind(missing + ": no such file or directory\n", 0), 0u) << gone.Err;
    EXPECT_EQ(gone.Err.find(missing + ": " + missing), std::string::npos) << gone.Err;
    EXPECT_FALSE(fs::exists(Dir.Path("x.mp4")));
}

TEST_F(CliTrim, TimesInSecondsOrClockForm)
{
    const std::pair<const char*, int32_t> good[] = {
        {"12.5", 12500}, {"0", 0}, {"7", 7000}, {"1.2345", 1234}, {"01:02", 62000}, {"1:02.5", 62500},
        {"1:00:00", 3600000}, {"02:03:04.005", 7384005}, {"00:59.999", 59999},
    };
    for (const auto& [text, ms] : good) {
        int32_t got = -1;
        EXPECT_TRUE(ParseTrimTime(text, got)) << text;
        EXPECT_EQ(got, ms) << text;
    }
    for (const char* text : {"", "-1", "abc", "1:", ":5", "1:60", "1:5", "1:60:00", "12,5", "1.2.3", "1:2:3:4", "5s"}) {
        int32_t got = -1;
        EXPECT_FALSE(ParseTrimTime(text, got)) << text;
    }
}

TEST_F(CliTrim, TheSaveFillsTheRecordsAsTheWindowDoes)
{
    EXPECT_EQ(TrimOutputName(u"/a.b/clip", false), u"/a.b/clip.mp4");
    EXPECT_EQ(TrimOutputName(u"/a/clip.mp4", true), u"/a/clip.mp3");
    EXPECT_EQ(TrimOutputName(u"/a/clip.final.MP4", false), u"/a/clip.final.mp4");
    TTrimRequest request;
    request.Source = u"/a/in.avi";
    request.Output = u"/a/out.mp4";
    request.Whole = false;
    request.StartMs = 10000;
    request.EndMs = 25000;
    TFileStreamInfo tags;
    tags.Title = "T";
    tags.Author = "A";
    tags.Album = "B";
    tags.Year = 2009;
    tags.Track = 7;
    tags.Genre = "G";
    tags.Copyright = "C";
    TInputOptions input;
    TOutputOptions output;
    FillTrimOptions(request, tags, input, output);
    EXPECT_EQ(input.FileName, u"/a/in.avi");
    EXPECT_EQ(input.StartTime, 10000);
    EXPECT_EQ(output.Duration, 15000);
    EXPECT_EQ(output.VideoCodec, "mpeg4");
    EXPECT_FALSE(output.DisableVideo);
    EXPECT_EQ(output.VideoBitRate, 1300000);
    EXPECT_EQ(output.AudioCodec, "libmp3lame");
    EXPECT_EQ(output.AudioChannels, 2);
    EXPECT_EQ(output.AudioSampleRate, 48000);
    EXPECT_EQ(output.AudioBitRate, 192000);
    EXPECT_EQ(output.Metadata.Title, "T");
    EXPECT_EQ(output.Metadata.Author, "A");
    EXPECT_EQ(output.Metadata.Album, "B");
    EXPECT_EQ(output.Metadata.Year, 2009);
    EXPECT_EQ(output.Metadata.Track, 7);
    EXPECT_EQ(output.Metadata.Comment, TrimCommentText);
    // A source with a comment of its own keeps it.
    tags.Comment = "From the source";
    FillTrimOptions(request, tags, input, output);
    EXPECT_EQ(output.Metadata.Comment, "From the source");
    EXPECT_EQ(output.Metadata.Genre, "");
    EXPECT_EQ(output.Metadata.Copyright, "");
    EXPECT_EQ(TrimExpectedMs(request, tags), 15000);

    // With the picture span of the marks in the source, its times to the microsecond:
    // from the picture on show at the start up to the one on show at the end.
    const TSpanTimes exact{10577233, 25759067};
    FillTrimOptions(request, tags, input, output, &exact);
    EXPECT_EQ(input.StartTime, 0);
    EXPECT_EQ(input.StartTimeUs, 10577233);
    EXPECT_EQ(output.Duration, 0);
    EXPECT_EQ(output.DurationUs, 25759067 - 10577233);
    const TSpanTimes open{10577233, -1};
    FillTrimOptions(request, tags, input, output, &open);
    EXPECT_EQ(input.StartTimeUs, 10577233);
    EXPECT_EQ(output.DurationUs, -1);

    request.Whole = true;
    request.Format = TTrimFormat::Mp3;
    tags.Duration = 60000000;
    FillTrimOptions(request, tags, input, output);
    EXPECT_EQ(input.StartTime, 0);
    EXPECT_EQ(output.Duration, 0);
    EXPECT_TRUE(output.DisableVideo);
    EXPECT_EQ(TrimExpectedMs(request, tags), 60000);
    tags.Duration = -1;
    EXPECT_EQ(TrimExpectedMs(request, tags), -1);
}

TEST_F(CliTrim, HelpAndVersion)
{
    const TCommandResult all = RunCommand(Cli() + " --help");
    EXPECT_EQ(all.Status, 0);
    EXPECT_EQ(all.Err, "");
    for (const char* line : {"ondrix-cli probe FILE", "ondrix-cli convert [-y]", "ondrix-cli trim [--start T]",
                             "  --jobs N", "  -o OUT", "  -d DIR", "  --mp3", "  --whole"})
        EXPECT_NE(all.Out.find(line), std::string::npos) << line;
    for (const char* form : {" help trim", " trim --help", " trim -h"}) {
        const TCommandResult r = RunCommand(Cli() + form);
        EXPECT_EQ(r.Status, 0) << form;
        EXPECT_EQ(r.Out, TrimUsage()) << form;
    }
    EXPECT_EQ(RunCommand(Cli() + " help").Out, all.Out);
    const TCommandResult probe = RunCommand(Cli() + " probe --help");
    EXPECT_EQ(probe.Status, 0);
    EXPECT_EQ(probe.Out.rfind("usage: ondrix-cli probe FILE...", 0), 0u) << probe.Out;
    const TCommandResult version = RunCommand(Cli() + " --version");
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "ondrix-cli 2.4\n");
    for (const char* bad : {"", " frob", " help frob"}) {
        const TCommandResult r = RunCommand(Cli() + bad);
        EXPECT_EQ(r.Status, 2) << bad;
        EXPECT_EQ(r.Out, "") << bad;
        EXPECT_NE(r.Err.find("usage: ondrix-cli"), std::string::npos) << bad;
    }
}

} // namespace

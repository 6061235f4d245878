// Full re-encoding through the whole engine on real media: the window's MP4 and MP3
// outputs from the containers it is given (engine and command line), changes of channel
// count and rate, which converters a job makes, and the picture steps: crop, pad, filter
// chains, the hook plug-ins with a before-hook or cut ranges, and the custom hook.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "media/convert/FFmpeg.h"
#include "platform/Bitmap.h"
#include "platform/DynLib.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/convert/TestHookPlugin.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

// Returns the path MadeMedia gives for a one-channel WAV named mono.wav, coded as 16-bit PCM;
// clearing VideoCodec leaves out the picture stream.
const std::string& MonoWav()
{
    TMediaRecipe media;
    media.VideoCodec.clear();
    media.AudioCodecs = {"pcm_s16le"};
    media.Channels = 1;
    return MadeMedia("mono.wav", media);
}

// Engine test fixture whose only addition is the window's preset of output options, shared by the
// window cases and the worker and thread tests.
class EngineEncode : public EngineTest {
protected:
    // The window's output settings; without pictures for an MP3.
    void WindowSettings(bool Video)
    {
        // With pictures, the output gets MPEG-4 at 1,300,000 bit/s; without, "vn" drops the
        // picture stream so an MP3 can take the rest. Either way the sound is MP3 at 192 kbit/s,
        // 48000 Hz, two channels, which ConvertsIntoAValidFile checks.
        if (Video) {
            Set("vcodec", "mpeg4");
            Set("b", "1300000");
        } else {
            Set("vn");
        }
        Set("acodec", "libmp3lame");
        Set("ab", "192000");
        Set("ar", "48000");
        Set("ac", "2");
    }
};

// ---- The window's outputs from every kind of source ----------------------------------------

struct TConvertCase {
    // Label names the instantiated test, Source picks the fixture media, and Output's extension
    // chooses the container. Video selects WindowSettings' picture options and how many streams
    // the file must hold.
    const char* Label;
    TFixtureId Source;
    const char* Output;
    bool Video;
};

// gtest calls PrintTo to show a parameter in failure messages; printing only the label keeps those
// messages short instead of a byte dump of the struct.
void PrintTo(const TConvertCase& C, std::ostream* Out)
{
    *Out << C.Label;
}

class EngineEncodeCases : public EngineEncode, public ::testing::WithParamInterface<TConvertCase> {};

TEST_P(EngineEncodeCases, ConvertsIntoAValidFile)
{
    // The source is played first, so the output's sound length, pitch, picture size and picture
    // count are checked against it rather than against fixed numbers.
    const TConvertCase& c = GetParam();
    const std::string& source = Fixture(c.Source);
    const TPlayedMedia src = PlayMedia(source);
    ASSERT_TRUE(src.Opened);
    Open(source);
    WindowSettings(c.Video);
    const std::string output = Create(c.Output);
    ASSERT_TRUE(Run()) << Engine.FailMessage() << "\n" << Messages();

    const TPlayedMedia out = PlayMedia(output);
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Errors(), 0);
    // Exactly two streams with pictures and one for MP3, so no extra stream from the source may be
    // carried over.
    ASSERT_EQ(out.Streams.size(), c.Video ? 2u : 1u);
    const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
    const TPlayedStream* srcAudio = src.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->CodecId, AV_CODEC_ID_MP3);
    EXPECT_EQ(audio->SampleRate, 48000);
    EXPECT_EQ(audio->Channels, 2);
    // The output's sound must last within 0.03 s of the source's.
    EXPECT_NEAR(audio->SoundSeconds(), srcAudio->SoundSeconds(), 0.03);
    // Pitch is measured over seconds 1.0 to 2.0, away from both ends, and must be within 2 Hz of
    // the source's first channel. The next line checks the last output channel against the same
    // value, so a single source channel must reach both output channels.
    EXPECT_NEAR(PitchBetween(audio->Samples, 48000, 1.0, 2.0), PitchBetween(srcAudio->Samples, srcAudio->SampleRate, 1.0, 2.0), 2);
    EXPECT_NEAR(PitchBetween(audio->LastChannel, 48000, 1.0, 2.0), PitchBetween(srcAudio->Samples, srcAudio->SampleRate, 1.0, 2.0), 2);
    if (c.Video) {
        const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
        const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->CodecId, AV_CODEC_ID_MPEG4);
        EXPECT_EQ(video->Width, srcVideo->Width);
        EXPECT_EQ(video->Height, srcVideo->Height);
        // The same picture count means no picture was dropped or repeated while re-encoding.
        EXPECT_EQ(video->PictureTimes.size(), srcVideo->PictureTimes.size());
        // This is the name libavformat's MOV demuxer reports for MP4 files.
        EXPECT_EQ(out.FormatName, "mov,mp4,m4a,3gp,3g2,mj2");
    } else {
        EXPECT_EQ(out.FormatName, "mp3");
    }
}

// Each row runs as its own test; the MP3 rows drop the pictures of the video sources.
const TConvertCase ConvertCases[] = {
    {"Mp4ToMp4", TFixtureId::VideoMp4, "out.mp4", true},
    {"Mp4WithMp3ToMp4", TFixtureId::VideoMp4Mp3, "out.mp4", true},
    {"MatroskaToMp4", TFixtureId::VideoMatroska, "out.mp4", true},
    {"AviToMp4", TFixtureId::VideoAvi, "out.mp4", true},
    {"Mp4ToMp3", TFixtureId::VideoMp4, "out.mp3", false},
    {"MatroskaToMp3", TFixtureId::VideoMatroska, "out.mp3", false},
    {"AviToMp3", TFixtureId::VideoAvi, "out.mp3", false},
    {"WavToMp3", TFixtureId::Wav, "out.mp3", false},
    {"Mp3ToMp3", TFixtureId::Mp3Tagged, "out.mp3", false},
};

// Each instance is named after its label, e.g.
// Sources/EngineEncodeCases.ConvertsIntoAValidFile/AviToMp3.
INSTANTIATE_TEST_SUITE_P(Sources, EngineEncodeCases, ::testing::ValuesIn(ConvertCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// ---- Channels and rates ------------------------------------------------------------------------

TEST_F(EngineEncode, ChangesChannelCountAndRate)
{
    // Source is a function, so each case's media is only made or fetched when that case runs.
    struct TCase {
        const char* Label;
        std::function<const std::string&()> Source;
        const char* Output;
        const char* Channels;
        const char* Rate;
    } cases[] = {
        {"mono to stereo at 48000 Hz", MonoWav, "mono.mp3", "2", "48000"},
        {"5.1 to stereo", [] () -> const std::string& { return Fixture(TFixtureId::Surround51); }, "surround.mp4", "2",
         "48000"},
        {"stereo to mono at 22050 Hz", [] () -> const std::string& { return Fixture(TFixtureId::Wav); }, "mono.wav",
         "1", "22050"},
    };
    // Each case starts again from the fixture's SetUp. Options set after Open apply to the output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        SetUp();
        Open(c.Source());
        // An MP4 output codes its pictures as MPEG-4. A WAV output takes 16-bit PCM sound, and any
        // other output takes MP3.
        if (std::string(c.Output).ends_with(".mp4"))
            Set("vcodec", "mpeg4");
        Set("acodec", std::string(c.Output).ends_with(".wav") ? "pcm_s16le" : "libmp3lame");
        Set("ac", c.Channels);
        Set("ar", c.Rate);
        const std::string output = Create(c.Output);
        ASSERT_TRUE(Run()) << Engine.FailMessage();
        TerminateCount = 0;

        const TPlayedMedia out = PlayMedia(output);
        ASSERT_TRUE(out.Opened);
        EXPECT_EQ(out.Errors(), 0);
        const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        // Channels and rate are kept as the option strings and compared as numbers, e.g. "22050"
        // becomes 22050.
        EXPECT_EQ(audio->Channels, std::atoi(c.Channels));
        EXPECT_EQ(audio->SampleRate, std::atoi(c.Rate));
        // The tone, in the first and the last channel, at its pitch and length.
        EXPECT_NEAR(PitchBetween(audio->Samples, audio->SampleRate, 1.0, 2.0), 440, 2);
        EXPECT_NEAR(PitchBetween(audio->LastChannel, audio->SampleRate, 1.0, 2.0), 440, 2);
        // The fixtures' tone lasts 3 seconds; the tolerance here is 0.06 s, twice that of the
        // window cases.
        EXPECT_NEAR(audio->SoundSeconds(), 3.0, 0.06);
    }
}

// ---- Which converters a job makes ---------------------------------------------------------------

TEST_F(EngineEncode, ResamplerAndConverterOnlyWhereSomethingDiffers)
{
    // Resampler and Converter are the flags expected from LastRun's streams; Warning says whether
    // the s16 intermediate warning must appear in the log.
    struct TCase {
        const char* Label;
        TFixtureId Source;
        const char* Output;
        std::vector<std::pair<std::string, std::string>> Options;
        bool Resampler, Converter, Warning;
    } cases[] = {
        {"same format, rate and channels", TFixtureId::Wav, "same.wav", {{"acodec", "pcm_s16le"}}, false, false, false},
        {"same rate, other sample format", TFixtureId::Wav, "format.mp3", {{"acodec", "libmp3lame"}}, false, true, false},
        {"other rate", TFixtureId::Wav, "rate.wav", {{"acodec", "pcm_s16le"}, {"ar", "48000"}}, true, false, false},
        {"other channel count", TFixtureId::Wav, "mono.wav", {{"acodec", "pcm_s16le"}, {"ac", "1"}}, true, false, false},
        {"other rate from a float decoder", TFixtureId::Mp3Tagged, "rate.mp3",
         {{"acodec", "libmp3lame"}, {"ar", "48000"}}, true, false, true},
    };
    // The table reads as follows. WAV to WAV with nothing changed makes no converter. WAV to MP3
    // at the same rate and channels needs only a sample-format converter. A new rate or channel
    // count makes a resampler alone. The MP3 source resampled to 48000 Hz makes a resampler and
    // logs the warning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        SetUp();
        // The log is cleared so the warning check sees only this case's messages.
        Log.clear();
        Open(Fixture(c.Source));
        for (const auto& [name, value] : c.Options)
            Set(name, value);
        Create(c.Output);
        ASSERT_TRUE(Run()) << Engine.FailMessage();
        TerminateCount = 0;
        bool resampler = false, converter = false;
        // These sources carry a single audio stream, so exactly one stream must be reported.
        ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
        for (const auto& stream : Engine.LastRun().Streams) {
            EXPECT_EQ(stream.Type, AVMEDIA_TYPE_AUDIO);
            // OR-ing over the streams makes a flag true if any stream set it.
            resampler = resampler || stream.Resampled;
            converter = converter || stream.Reformatted;
        }
        EXPECT_EQ(resampler, c.Resampler);
        EXPECT_EQ(converter, c.Converter);
        EXPECT_EQ(Logged("Warning, using s16 intermediate sample format for resampling"), c.Warning);
    }
}

// ---- The command line ----------------------------------------------------------------------------

TEST_F(EngineEncode, CommandLineConvertsASpanWithTheWindowsSettings)
{
    // Runs the command-line binary through a shell with the options WindowSettings sets, quoting
    // every path.
    const std::string out = Dir.Path("cli.mp4");
    const std::string clip = Fixture(TFixtureId::NumberedClip);
    // -ss 1 -t 2 before -i cuts the input to seconds 1 to 3 of the clip.
    const TCommandResult r = RunCommand(ShellQuote(BinPath("ondrix-cli")) + " convert -ss 1 -t 2 -i " +
                                        ShellQuote(clip) +
                                        " -vcodec mpeg4 -b 1300000 -acodec libmp3lame -ab 192000 -ar 48000 -ac 2 " +
                                        ShellQuote(out));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TPlayedMedia played = PlayMedia(out);
    ASSERT_TRUE(played.Opened);
    EXPECT_EQ(played.Errors(), 0);
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    // At 25 pictures a second, seconds 1 to 3 are pictures 25 through 74. That is 50 pictures,
    // whose burnt-in numbers are read back from the output.
    ASSERT_EQ(video->FrameNumbers.size(), 50u);
    EXPECT_EQ(video->FrameNumbers.front(), 25);
    EXPECT_EQ(video->FrameNumbers.back(), 74);
    EXPECT_NEAR(audio->SoundSeconds(), 2.0, 0.03);
    // Output second 0 is clip second 1, so the first output second must hold the clip's tone of
    // second 1 and the next its tone of second 2. The windows keep 0.1 s clear of each change.
    EXPECT_NEAR(PitchBetween(audio->Samples, 48000, 0.1, 0.9), ToneFrequency(1), 3);
    EXPECT_NEAR(PitchBetween(audio->Samples, 48000, 1.1, 1.9), ToneFrequency(2), 3);
}

// Codecs on several threads: a span keeps its pictures, their times and its sound, and
// two runs of the same job write the same file.
TEST_F(EngineEncode, ThreadedCodecsKeepThePicturesAndRepeatThemselves)
{
    // One encode per call, each from a fresh SetUp, on the same two-second span as the
    // command-line test.
    const std::string clip = Fixture(TFixtureId::NumberedClip);
    const auto encode = [&](int Threads, const char* Name) {
        SetUp();
        Engine.Settings.ThreadCount = Threads;
        // "ss" is set before Open, so it applies to the input; "t" is set after Open, so it
        // applies to the output.
        Set("ss", "1");
        Open(clip);
        Set("t", "2");
        WindowSettings(true);
        const std::string output = Create(Name);
        EXPECT_TRUE(Run()) << Engine.FailMessage();
        TerminateCount = 0;
        return output;
    };
    // One single-threaded run serves as reference, and two identical four-thread runs are compared
    // byte for byte.
    const std::string single = encode(1, "one.mp4");
    const std::string first = encode(4, "four-a.mp4");
    const std::string second = encode(4, "four-b.mp4");
    // Reads a whole file into memory; a missing file gives an empty vector. The emptiness check
    // below therefore comes first, so two missing files cannot pass as equal.
    const auto bytes = [](const std::string& Path) {
        std::ifstream in(Path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_FALSE(bytes(first).empty());
    EXPECT_TRUE(bytes(first) == bytes(second)) << "two runs of one threaded job differ";

    const TPlayedMedia one = PlayMedia(single);
    const TPlayedMedia four = PlayMedia(first);
    ASSERT_TRUE(one.Opened && four.Opened);
    EXPECT_EQ(four.Errors(), 0);
    const TPlayedStream* video1 = one.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* video4 = four.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* audio4 = four.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video1 && video4 && audio4);
    // Threaded codecs must keep the same pictures and times as the single-threaded run.
    EXPECT_EQ(video4->FrameNumbers, video1->FrameNumbers);
    EXPECT_EQ(video4->PictureTimes, video1->PictureTimes);
    ASSERT_EQ(video4->FrameNumbers.size(), 50u);
    EXPECT_EQ(video4->FrameNumbers.front(), 25);
    EXPECT_NEAR(audio4->SoundSeconds(), 2.0, 0.03);
}

// Encoders coding on threads of their own while the job's thread decodes write the very
// file the job's thread writes when it codes every frame itself, with the same codec
// threads: the same packets in the same order. Pictures handed over from memory the job
// reuses (the deinterlacer's, the padded picture) and a filter chain that sets the pixel
// aspect go through the same line.
struct TWorkerCase {
    // Label names the case in SCOPED_TRACE output.
    const char* Label;
    std::vector<std::pair<std::string, std::string>> Before;   // input options
    std::vector<std::pair<std::string, std::string>> After;    // output options
    // With more than one input, the clip is opened that many times, each after its own input
    // options, and Create gets true as its second argument.
    int Inputs = 1;                                             // more: joined
};

TEST_F(EngineEncode, EncodeWorkersWriteWhatTheJobThreadWrites)
{
    // Each case below is encoded three times: once on the job thread and twice with workers.
    const std::string clip = Fixture(TFixtureId::NumberedClip);
    const TWorkerCase cases[] = {
        {"window span", {{"ss", "1"}}, {{"t", "2"}}},
        {"whole clip", {}, {}},
        {"deinterlaced", {}, {{"deinterlace", ""}}},
        {"scaled and padded", {}, {{"s", "128x96"}, {"padtop", "16"}, {"padbottom", "8"}}},
        {"filter chain with its aspect", {}, {{"vfilters", "scale=200:120,setsar=2/1"}}},
        {"two clips joined", {}, {}, 2},
    };
    const auto bytes = [](const std::string& Path) {
        std::ifstream in(Path, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), {});
    };
    for (const TWorkerCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // One (video bytes, audio bytes) pair per encode, taken from LastRun; three per case.
        std::vector<std::pair<int64_t, int64_t>> sizes;
        // Every encode uses three codec threads, so EncodeWorkers is the only thing that differs
        // between the runs.
        const auto encode = [&](bool Workers, const std::string& Name) {
            SetUp();
            Engine.Settings.ThreadCount = 3;
            Engine.Settings.EncodeWorkers = Workers;
            // Input options are set again before each Open, since each opened file takes its own.
            for (int i = 0; i < c.Inputs; ++i) {
                SetAll(c.Before);
                Open(clip);
            }
            SetAll(c.After);
            WindowSettings(true);
            const std::string output = Create(Name, c.Inputs > 1);
            EXPECT_TRUE(Run()) << Engine.FailMessage() << "\n" << Messages();
            // Each opened clip gives a video and an audio stream: two streams for one input, four
            // for two joined.
            EXPECT_EQ(Engine.LastRun().Streams.size(), 2u * c.Inputs);
            // Every stream must report OnWorker equal to the setting, so no case can pass by
            // coding some streams on the job thread.
            for (const auto& stream : Engine.LastRun().Streams)
                EXPECT_EQ(stream.OnWorker, Workers);
            // What the encoders gave, counted once whichever thread coded it.
            sizes.emplace_back(Engine.LastRun().VideoSize, Engine.LastRun().AudioSize);
            TerminateCount = 0;
            return bytes(output);
        };
        const std::vector<char> inline_ = encode(false, "inline.mp4");
        const std::vector<char> first = encode(true, "workers-a.mp4");
        const std::vector<char> second = encode(true, "workers-b.mp4");
        ASSERT_FALSE(inline_.empty());
        ASSERT_EQ(sizes.size(), 3u);
        // The coded sizes must match across the inline run and both worker runs.
        EXPECT_EQ(sizes[0], sizes[1]);
        EXPECT_EQ(sizes[1], sizes[2]);
        // The coded sizes are the file's but for the container's own bytes.
        EXPECT_GT(sizes[0].first + sizes[0].second, static_cast<int64_t>(inline_.size()) * 3 / 4);
        EXPECT_LT(sizes[0].first + sizes[0].second, static_cast<int64_t>(inline_.size()));
        // The inline run is the reference; the second worker run is then compared with the first.
        EXPECT_TRUE(first == inline_) << "the workers' file differs from the job thread's";
        EXPECT_TRUE(second == first) << "two runs with workers differ";
    }
}

// ---- Crop, pad and filter chains ------------------------------------------------------------------

// Mean absolute difference of two luma pictures, the second read Shift rows further down.
double RowShiftedDifference(const std::vector<uint8_t>& A, int AWidth, int AHeight, const std::vector<uint8_t>& B,
                            int BWidth, int Shift)
{
    // B must hold at least AHeight + Shift rows of BWidth bytes, and AWidth must not exceed
    // BWidth; rows are compared left-aligned. An empty A gives 0 instead of dividing by zero.
    double sum = 0;
    int64_t count = 0;
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x) {
            // For example, with Shift 8, row 0 of A is compared with row 8 of B.
            sum += std::abs(A[static_cast<size_t>(y) * AWidth + x] - B[static_cast<size_t>(y + Shift) * BWidth + x]);
            ++count;
        }
    return count ? sum / count : 0;
}

TEST_F(EngineEncode, CropWithoutScalerTakesTheRowsBelowTheBand)
{
    const std::string& clip = Fixture(TFixtureId::NumberedClip);
    // The clip is played with true here, as in every test that compares Lumas below.
    const TPlayedMedia src = PlayMedia(clip, true);
    Open(clip);
    // Cropping 8 rows from the top of the 160x120 clip leaves 160x112. qscale 2 keeps coding loss
    // small against the threshold of 4, and "an" leaves out the sound, so one stream is reported.
    Set("croptop", "8");
    Set("vcodec", "mpeg4");
    Set("qscale", "2");
    Set("an");
    const std::string output = Create("crop.mp4");
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
    // A crop alone must not bring in a scaler, so Scaled must stay false.
    EXPECT_FALSE(Engine.LastRun().Streams[0].Scaled);

    const TPlayedMedia out = PlayMedia(output, true);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Width, 160);
    EXPECT_EQ(video->Height, 112);
    ASSERT_EQ(video->Lumas.size(), srcVideo->Lumas.size());
    // On every tenth picture, output row y must match source row y+8 with a mean difference under
    // 4, and must differ from source row y by over 8. So the crop took the rows below the band
    // rather than dropping the bottom rows.
    for (size_t i = 0; i < video->Lumas.size(); i += 10) {
        EXPECT_LT(RowShiftedDifference(video->Lumas[i], 160, 112, srcVideo->Lumas[i], 160, 8), 4) << "picture " << i;
        EXPECT_GT(RowShiftedDifference(video->Lumas[i], 160, 112, srcVideo->Lumas[i], 160, 0), 8) << "picture " << i;
    }
}

TEST_F(EngineEncode, PadFramesThePictureInPadColor)
{
    const std::string& clip = Fixture(TFixtureId::NumberedClip);
    const TPlayedMedia src = PlayMedia(clip, true);
    Open(clip);
    Set("padtop", "16");
    Set("padbottom", "8");
    Set("padcolor", "255");   // red, 0x00BBGGRR
    Set("vcodec", "mpeg4");
    Set("qscale", "2");
    Set("an");
    // The expected pad luma is read from Settings after padcolor is set, so the test does not
    // compute the red's luma itself.
    const int padLuma = Engine.Settings.PadColor[0];
    const std::string output = Create("pad.mp4");
    ASSERT_TRUE(Run()) << Engine.FailMessage();

    const TPlayedMedia out = PlayMedia(output, true);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Width, 160);
    // 16 + 120 + 8 = 144 rows.
    EXPECT_EQ(video->Height, 144);
    ASSERT_EQ(video->Lumas.size(), srcVideo->Lumas.size());
    for (size_t i = 0; i < video->Lumas.size(); i += 10) {
        const auto& luma = video->Lumas[i];
        // The borders (away from the edge the codec blurs) in the pad colour, the source inside.
        for (int y : {0, 12, 138, 143})
            EXPECT_NEAR(luma[static_cast<size_t>(y) * 160 + 80], padLuma, 4) << "picture " << i << " row " << y;
        // Rows 0 and 12 lie in the top pad (rows 0 to 15), and rows 138 and 143 in the bottom pad
        // (rows 136 to 143), all checked at column 80. Rows 16 to 135 are the source's 120 rows,
        // compared without shift.
        std::vector<uint8_t> inner(luma.begin() + 16 * 160, luma.begin() + 136 * 160);
        EXPECT_LT(RowShiftedDifference(inner, 160, 120, srcVideo->Lumas[i], 160, 0), 4) << "picture " << i;
    }
}

// Reads the number of a picture that was mirrored left to right.
int MirroredFrameNumber(const std::vector<uint8_t>& Luma, int Width, int Height)
{
    // Each row is reversed, x against Width-1-x, so ReadFrameNumber sees the number blocks as they
    // stood in the source.
    std::vector<uint8_t> back(Luma.size());
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            back[static_cast<size_t>(y) * Width + x] = Luma[static_cast<size_t>(y) * Width + (Width - 1 - x)];
    return ReadFrameNumber(back.data(), Width, Width, Height, 1);
}

TEST_F(EngineEncode, FilterChainsShapeThePictures)
{
    // Chain is the vfilters string; Width and Height are the expected output size. Mirrored says
    // whether the number must be read from an unflipped copy.
    struct TCase {
        const char* Chain;
        int Width, Height;
        bool Mirrored;
    } cases[] = {
        {"hflip", 160, 120, true},
        {"scale=80:60", 80, 60, false},
        {"scale=96:72,hflip", 96, 72, true},
    };
    const std::string& clip = Fixture(TFixtureId::NumberedClip);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chain);
        SetUp();
        Open(clip);
        Set("vfilters", c.Chain);
        Set("vcodec", "mpeg4");
        Set("qscale", "2");
        Set("an");
        const std::string output = Create("filtered.mp4");
        ASSERT_TRUE(Run()) << Engine.FailMessage() << "\n" << Messages();
        TerminateCount = 0;

        const TPlayedMedia out = PlayMedia(output, true);
        const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->Width, c.Width);
        EXPECT_EQ(video->Height, c.Height);
        // The clip has 125 pictures, and every chain must keep them all.
        ASSERT_EQ(video->Lumas.size(), 125u);
        for (size_t i = 0; i < video->Lumas.size(); ++i) {
            // A mirrored picture's number reads only after it is flipped back; otherwise the
            // player's FrameNumbers are used.
            const int number = c.Mirrored ? MirroredFrameNumber(video->Lumas[i], c.Width, c.Height)
                                          : video->FrameNumbers[i];
            ASSERT_EQ(number, static_cast<int>(i)) << "picture " << i;
            // Times follow 25 pictures a second; for example, picture 50 must be at 2.0 s, within
            // 1 ms.
            ASSERT_NEAR(video->PictureTimes[i], static_cast<double>(i) / 25, 0.001) << "picture " << i;
        }
    }
}

TEST_F(EngineEncode, CropOrResizingPadWithFiltersIsRefused)
{
    struct TCase {
        std::vector<std::pair<std::string, std::string>> Options;
        const char* Message;
    } cases[] = {
        {{{"croptop", "8"}, {"vfilters", "hflip"}}, "Cannot enable crop options and filters at the same time."},
        {{{"padtop", "8"}, {"vfilters", "scale=80:60"}},
         "Cannot enable pad options and the filters which resize frame at the same time. "
         "(crop, rotate, scale, transpose, etc.)"},
    };
    // Both refusals come from OpenOutputFile before any run: it returns -1 and leaves the reason
    // in LastErrorText. Crop is refused with any filter, pad only with a filter that resizes, here
    // scale.
    for (const auto& c : cases) {
        SetUp();
        Open(Fixture(TFixtureId::NumberedClip));
        for (const auto& [name, value] : c.Options)
            Set(name, value);
        EXPECT_EQ(Engine.OpenOutputFile(Utf8ToWide(Dir.Path("refused.mp4")), false), -1);
        EXPECT_EQ(Engine.LastErrorText(), c.Message);
    }
}

// ---- Hooks ----------------------------------------------------------------------------------------

std::string InvertHook()
{
    // Path of the test plug-in that inverts pictures, built next to the binaries.
    return BinPath("testhooks/libTestHookInvert.so");
}

// Pictures the inverting plug-in has processed in this process so far.
int InvertedCount()
{
    // Loads the plug-in module just to read its counter, then frees it. The result is -1 when the
    // module or GetTestHookStats cannot be found, and tests only use the difference of two
    // readings.
    std::string error;
    TModuleHandle h = LoadModule(InvertHook(), error);
    EXPECT_NE(h, nullptr) << error;
    if (!h)
        return -1;
    auto get = reinterpret_cast<GetTestHookStatsFn>(ModuleSymbol(h, "GetTestHookStats", error));
    const int n = get ? get()->Processed : -1;
    FreeModule(h);
    return n;
}

// The output pictures of a hook run, each marked inverted or not: an inverted picture's
// number no longer reads, the others read as their place.
std::vector<bool> InvertedPictures(const std::string& Output)
{
    const TPlayedMedia out = PlayMedia(Output);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    // Empty when the output has no picture stream, which makes the tests' vector comparison fail.
    std::vector<bool> inverted;
    if (!video)
        return inverted;
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i) {
        // Each picture must either read as its own index or not read at all (-1); anything else is
        // a wrong or reordered picture.
        EXPECT_TRUE(video->FrameNumbers[i] == -1 || video->FrameNumbers[i] == static_cast<int>(i)) << "picture " << i;
        inverted.push_back(video->FrameNumbers[i] == -1);
    }
    return inverted;
}

std::vector<bool> Marks(size_t Count, const std::function<bool(size_t)>& Marked)
{
    // For example, Marks(125, I < 25) gives 25 trues followed by 100 falses.
    std::vector<bool> marks(Count);
    for (size_t i = 0; i < Count; ++i)
        marks[i] = Marked(i);
    return marks;
}

TEST_F(EngineEncode, BeforeHookDecidesForEachPicture)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vhook", InvertHook());
    Set("vcodec", "mpeg4");
    Set("qscale", "2");
    Set("an");
    const std::string output = Create("before.mp4");
    // Hooks on the first second, skipped in the second, stopped from the third on.
    std::vector<int64_t> asked;
    // Pts is in microseconds, and at 25 pictures a second picture n has Pts n*40000. Pictures 0 to
    // 24 continue and are inverted, 25 to 49 are ignored, and picture 50, at 2,000,000, stops the
    // hooks.
    Engine.SetOnBeforeHook([&](TCustomFFmpeg*, THookAction& Action, int64_t Pts) {
        asked.push_back(Pts);
        Action = Pts < 1000000 ? haContinue : Pts < 2000000 ? haIgnore : haStop;
    });
    // The plug-in's count is read before and after, since it keeps counting across tests in this
    // process.
    const int before = InvertedCount();
    ASSERT_TRUE(Run()) << Engine.FailMessage();

    // Only the 25 pictures of the first second reach the plug-in.
    EXPECT_EQ(InvertedCount() - before, 25);
    // 25 + 25 + 1 gives 51 questions; after haStop, pictures 51 to 124 are not asked about.
    ASSERT_EQ(asked.size(), 51u);   // not asked again once stopped
    EXPECT_EQ(asked.back(), 2000000);
    // HookFrameCount still counts all 125 pictures, though the hooks stopped at picture 50.
    EXPECT_EQ(Engine.HookFrameCount(), 125);
    // Stopping turns the plug-ins off for the rest of the run.
    EXPECT_FALSE(Engine.HookPluginsActive());
    EXPECT_EQ(InvertedPictures(output), Marks(125, [](size_t I) { return I < 25; }));
}

TEST_F(EngineEncode, FailingBeforeHookStopsTheHooksAndIsLogged)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vhook", InvertHook());
    Set("vcodec", "mpeg4");
    Set("an");
    Create("failing.mp4");
    int calls = 0;
    // The third call throws; the run must still succeed, with the error logged and the hooks
    // stopped.
    Engine.SetOnBeforeHook([&](TCustomFFmpeg*, THookAction&, int64_t) {
        if (++calls == 3)
            throw std::runtime_error("no more");
    });
    const int before = InvertedCount();
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    EXPECT_EQ(calls, 3);
    // Only the pictures of the first two calls were inverted.
    EXPECT_EQ(InvertedCount() - before, 2);
    EXPECT_TRUE(Logged("Error occurs OnBeforeHook: no more"));
}

TEST_F(EngineEncode, CutRangesChooseThePicturesForThePlugins)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vhook", InvertHook());
    Set("vcodec", "mpeg4");
    Set("qscale", "2");
    Set("an");
    const std::string output = Create("ranges.mp4");
    // Ranges are in microseconds and given out of order. At 40,000 per picture, 400,000..800,000
    // covers pictures 10 to 20 and 1,600,000..2,000,000 covers pictures 40 to 50, both ends
    // included: 11 + 11 = 22 pictures go through the plug-in.
    Engine.SetCutRanges({{1600000, 2000000}, {400000, 800000}});
    const int before = InvertedCount();
    ASSERT_TRUE(Run()) << Engine.FailMessage();

    EXPECT_EQ(InvertedCount() - before, 22);
    EXPECT_FALSE(Engine.HookPluginsActive());   // after the last range
    EXPECT_EQ(InvertedPictures(output),
              Marks(125, [](size_t I) { return (I >= 10 && I <= 20) || (I >= 40 && I <= 50); }));
}

TEST_F(EngineEncode, CustomHookPaintsOnABitmapOfEachPicture)
{
    const std::string& clip = Fixture(TFixtureId::NumberedClip);
    const TPlayedMedia src = PlayMedia(clip, true);
    Open(clip);
    Set("vcodec", "mpeg4");
    Set("qscale", "2");
    Set("an");
    const std::string output = Create("custom.mp4");
    // Paints the picture's lowest band white on even pictures, leaves odd ones as they
    // are (Update false), and asks to stop at picture 60.
    std::vector<int> numbers;
    Engine.SetOnCustomHook([&](TCustomFFmpeg*, TBitmap* Bitmap, int FrameNumber, int64_t, bool& Update,
                               bool& StopHook) {
        numbers.push_back(FrameNumber);
        // The hook's bitmap has the clip's full 160x120 size.
        ASSERT_EQ(Bitmap->Width(), 160);
        ASSERT_EQ(Bitmap->Height(), 120);
        // The code blocks of the number are in the bitmap too.
        EXPECT_EQ(ReadFrameNumber(Bitmap->ScanLine(0), Bitmap->RowBytes(), 160, 120, 3), FrameNumber - 1);
        // Rows 96 to 119, the lowest 24, are painted white on every call; Update alone decides
        // whether the painting reaches the output.
        for (int y = 96; y < 120; ++y)
            for (int x = 0; x < 160; ++x)
                Bitmap->SetPixel(x, y, RGBColor(255, 255, 255));
        Update = FrameNumber % 2 == 1;   // frame numbers of the hooks count from 1
        // Stopping at frame 61 means 61 calls: frames 1 to 61, which are pictures 0 to 60.
        StopHook = FrameNumber == 61;
    });
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    ASSERT_EQ(numbers.size(), 61u);
    EXPECT_EQ(numbers.front(), 1);
    // Stopping removes the custom hook, so HasCustomHook turns false.
    EXPECT_FALSE(Engine.HasCustomHook());

    const TPlayedMedia out = PlayMedia(output, true);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->Lumas.size(), 125u);
    for (size_t i = 0; i < video->Lumas.size(); ++i) {
        // The lowest band: white where the hook's painting was taken, the source's elsewhere.
        const std::vector<uint8_t> band(video->Lumas[i].begin() + 100 * 160, video->Lumas[i].begin() + 116 * 160);
        const std::vector<uint8_t> srcBand(srcVideo->Lumas[i].begin() + 100 * 160,
                                           srcVideo->Lumas[i].begin() + 116 * 160);
        // Odd hook frame numbers are even picture indices, so pictures 0, 2, ..., 60 carry the
        // white band.
        const bool painted = i < 61 && i % 2 == 0;
        if (painted) {
            // Rows 100 to 115, clear of the band's edges, are compared with a flat 235, the luma
            // of white in limited-range video.
            EXPECT_LT(RowShiftedDifference(band, 160, 16, std::vector<uint8_t>(band.size(), 235), 160, 0), 4)
                << "picture " << i;
        } else {
            EXPECT_LT(RowShiftedDifference(band, 160, 16, srcBand, 160, 0), 4) << "picture " << i;
        }
        // The number blocks sit above the band, so every picture's number still reads as its
        // index.
        EXPECT_EQ(video->FrameNumbers[i], static_cast<int>(i));
    }
}

TEST_F(EngineEncode, PreviewBitmapsShowThePicturesBeingEncoded)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "mpeg4");
    Set("an");
    Create("preview.mp4");
    // One record per preview call: the hook's frame number, its Pts and the number read from the
    // bitmap.
    struct TShown {
        int FrameNumber;
        int64_t Pts;
        int Number;
    };
    std::vector<TShown> shown;
    Engine.SetOnPreviewBitmap([&](TCustomFFmpeg*, TBitmap* Bitmap, int FrameNumber, int64_t Pts) {
        shown.push_back({FrameNumber, Pts,
                         ReadFrameNumber(Bitmap->ScanLine(0), Bitmap->RowBytes(), Bitmap->Width(), Bitmap->Height(), 3)});
    });
    // Both kinds asked for: the event is served; every picture, as the interval is past.
    Engine.SetPreviewFlags(3);
    Engine.Settings.PreviewInterval = -1;
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    ASSERT_EQ(shown.size(), 125u);
    for (size_t i = 0; i < shown.size(); ++i) {
        // For example, picture 10 is previewed as frame 11 at Pts 400,000 and reads 10.
        EXPECT_EQ(shown[i].FrameNumber, static_cast<int>(i + 1));
        EXPECT_EQ(shown[i].Pts, static_cast<int64_t>(i) * 40000);
        EXPECT_EQ(shown[i].Number, static_cast<int>(i));
    }
    // The flags set before the run still read 3 after it.
    EXPECT_EQ(Engine.PreviewFlagBits(), 3);
}

TEST_F(EngineEncode, RawPictureOutputsTakeThePicturesThemselves)
{
    // A YUV4MPEG stream takes the pictures as they are (wrapped, not coded).
    Open(Fixture(TFixtureId::NumberedClip));
    // No video codec is set here; the pictures go into the .y4m output as they are.
    Set("an");
    const std::string output = Create("raw.y4m");
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    const TPlayedMedia out = PlayMedia(output);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    // Raw video here means no codec touched the pictures, so every number must read exactly.
    EXPECT_EQ(video->CodecId, AV_CODEC_ID_RAWVIDEO);
    ASSERT_EQ(video->FrameNumbers.size(), 125u);
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i)
        ASSERT_EQ(video->FrameNumbers[i], static_cast<int>(i));
}

TEST_F(EngineEncode, DeinterlacingWorksOnACopyOfEachPicture)
{
    // The number bands are the same in both fields, so they read through the filter; the
    // decoder's own pictures (its references) must stay as they were for the ones after.
    Open(Fixture(TFixtureId::NumberedClip));
    Set("deinterlace");
    Set("vcodec", "mpeg4");
    Set("qscale", "2");
    Set("an");
    const std::string output = Create("deinterlaced.mp4");
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    const TPlayedMedia out = PlayMedia(output);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->FrameNumbers.size(), 125u);
    // Every one of the 125 pictures must read as its index; a damaged reference would garble the
    // pictures after it.
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i)
        ASSERT_EQ(video->FrameNumbers[i], static_cast<int>(i));
}

} // namespace

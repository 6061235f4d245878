// The engine's set-up and endings on today's libraries: encoder contexts with their
// encoder's defaults, the streams a sound container gets, text subtitle encoders, the
// disc presets as the disc formats want them, the end at the recording time, the drained
// resampler, a start past the end of the input and image sequences without a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

class EngineSetUp : public EngineTest {
protected:
    // A fresh job for the next case of a table.
    void Restart()
    {
        Engine.Reset();
        TerminateCount = 0;
        std::lock_guard<std::mutex> lock(Lock);
        Log.clear();
    }
};

std::vector<uint8_t> FileBytes(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The mux rate of the first pack header of an MPEG program stream, in units of 50 bytes
// a second; -1 without a pack header.
int64_t FirstMuxRate(const std::vector<uint8_t>& Bytes)
{
    static const uint8_t packStart[4] = {0x00, 0x00, 0x01, 0xBA};
    const auto at = std::search(Bytes.begin(), Bytes.end(), std::begin(packStart), std::end(packStart));
    const size_t p = static_cast<size_t>(at - Bytes.begin());
    if (at == Bytes.end() || p + 14 > Bytes.size())
        return -1;
    const uint8_t* h = Bytes.data() + p;
    if ((h[4] >> 6) == 1)   // MPEG-2: 6 bytes of clock, then 22 bits of rate and two markers
        return (int64_t(h[10]) << 14) | (int64_t(h[11]) << 6) | (h[12] >> 2);
    // MPEG-1: 5 bytes of clock, then a marker, 22 bits of rate and a marker
    return (int64_t(h[9] & 0x7F) << 15) | (int64_t(h[10]) << 7) | (h[11] >> 1);
}

// The bytes from the first pack header to the second: the disc's sector payload.
int64_t FirstPackLength(const std::vector<uint8_t>& Bytes)
{
    static const uint8_t packStart[4] = {0x00, 0x00, 0x01, 0xBA};
    const auto first = std::search(Bytes.begin(), Bytes.end(), std::begin(packStart), std::end(packStart));
    if (first == Bytes.end())
        return -1;
    const auto second = std::search(first + 4, Bytes.end(), std::begin(packStart), std::end(packStart));
    return second == Bytes.end() ? -1 : second - first;
}

// Whether the pictures carry the SVCD scan-offset user data the MPEG-2 encoder writes
// when asked to.
bool HasScanOffsets(const std::vector<uint8_t>& Bytes)
{
    static const uint8_t userData[6] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E};
    return std::search(Bytes.begin(), Bytes.end(), std::begin(userData), std::end(userData)) != Bytes.end();
}

const TMediaRecipe& LongClip()
{
    static const TMediaRecipe recipe = [] {
        TMediaRecipe s;
        s.Format = "avi";
        s.AudioCodecs = {"pcm_s16le"};
        s.Duration = 20.0;
        return s;
    }();
    return recipe;
}

// ---- Encoder contexts with their encoder ------------------------------------------------

TEST_F(EngineSetUp, EncodersStartFromTheirOwnDefaultsUnderTheJobsSettings)
{
    struct TCase {
        const char* Name;
        TOptions Options;
        const char* Output;
        AVCodecID Video;
        int64_t VideoRate;   // 0: the engine's default
        AVCodecID Audio;
    };
    const std::vector<TCase> cases = {
        // Today's MP4 muxer names H.264 (libx264), which refused a context without it.
        {"plain mp4", {}, "plain.mp4", AV_CODEC_ID_H264, 0, AV_CODEC_ID_AAC},
        {"libx264 named", {{"vcodec", "libx264"}, {"acodec", "mp2"}}, "x264.mkv", AV_CODEC_ID_H264, 0, AV_CODEC_ID_MP2},
        {"libx264 with a rate", {{"vcodec", "libx264"}, {"b", "500000"}}, "x264-rate.mkv", AV_CODEC_ID_H264, 500000,
         AV_CODEC_ID_NONE},
        // The window's pair codes at the rates it always had.
        {"window pair", {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}, "window.mp4", AV_CODEC_ID_MPEG4, 0,
         AV_CODEC_ID_MP3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        const int64_t videoDefault = Engine.CodecDefaults(AVMEDIA_TYPE_VIDEO)->bit_rate;
        const int64_t audioDefault = Engine.CodecDefaults(AVMEDIA_TYPE_AUDIO)->bit_rate;
        Open(Fixture(TFixtureId::VideoMp4));
        SetAll(c.Options);
        const std::string out = Create(c.Output);
        ASSERT_NE(Encoder(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(Encoder(AVMEDIA_TYPE_VIDEO)->bit_rate, c.VideoRate != 0 ? c.VideoRate : videoDefault);
        ASSERT_NE(Encoder(AVMEDIA_TYPE_AUDIO), nullptr);
        EXPECT_EQ(Encoder(AVMEDIA_TYPE_AUDIO)->bit_rate, audioDefault);
        ASSERT_TRUE(Run()) << Messages();
        const TDecodedMedia written = DecodeMedia(out);
        const TDecodedStream* video = written.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->CodecId, c.Video);
        EXPECT_NEAR(video->Frames, 75, 1);
        if (c.Audio != AV_CODEC_ID_NONE) {
            ASSERT_NE(written.Find(AVMEDIA_TYPE_AUDIO), nullptr);
            EXPECT_EQ(written.Find(AVMEDIA_TYPE_AUDIO)->CodecId, c.Audio);
        }
        EXPECT_EQ(written.Errors(), 0);
    }
}

// ---- Sound containers ---------------------------------------------------------------------

TEST_F(EngineSetUp, SoundContainersGetPicturesOnlyWhenAVideoCodecIsNamed)
{
    struct TCase {
        const char* Output;
        TOptions Options;
        bool Pictures;
    };
    const std::vector<TCase> cases = {
        {"sound.mp3", {}, false},
        {"sound.flac", {}, false},
        {"sound.m4a", {}, false},
        {"sound.oga", {}, false},
        {"sound.wav", {}, false},
        {"named.m4a", {{"vcodec", "mpeg4"}}, true},
        {"film.m4v", {{"vcodec", "mpeg4"}}, true},
        {"film.mp4", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Output);
        Restart();
        Open(Fixture(TFixtureId::VideoMp4));
        SetAll(c.Options);
        const std::string out = Create(c.Output);
        EXPECT_EQ(Encoder(AVMEDIA_TYPE_VIDEO) != nullptr, c.Pictures);
        EXPECT_NE(Encoder(AVMEDIA_TYPE_AUDIO), nullptr);
        if (c.Pictures)
            continue;
        ASSERT_TRUE(Run()) << Messages();
        const TDecodedMedia written = DecodeMedia(out);
        EXPECT_EQ(written.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        ASSERT_NE(written.Find(AVMEDIA_TYPE_AUDIO), nullptr);
        EXPECT_GT(written.Find(AVMEDIA_TYPE_AUDIO)->Frames, 0);
    }
}

// ---- Text subtitle encoders ----------------------------------------------------------------

TEST_F(EngineSetUp, TextSubtitleEncodersOpenWithTheirDecodersStyleHeader)
{
    struct TCase {
        const char* Codec;
        const char* Output;
        AVCodecID Id;
    };
    const std::vector<TCase> cases = {
        {"mov_text", "subs.mp4", AV_CODEC_ID_MOV_TEXT},
        {"subrip", "subs.mkv", AV_CODEC_ID_SUBRIP},
        {"webvtt", "subs-vtt.mkv", AV_CODEC_ID_WEBVTT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Codec);
        Restart();
        Open(Fixture(TFixtureId::SubtitleFirst));
        SetAll({{"vcodec", "copy"}, {"acodec", "copy"}, {"scodec", c.Codec}});
        const std::string out = Create(c.Output);
        ASSERT_TRUE(Run()) << Messages();
        const TDecodedMedia written = DecodeMedia(out);
        const TDecodedStream* subtitles = written.Find(AVMEDIA_TYPE_SUBTITLE);
        ASSERT_NE(subtitles, nullptr);
        EXPECT_EQ(subtitles->CodecId, c.Id);
        EXPECT_GE(subtitles->Packets, 2);
        EXPECT_NE(written.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    }
}

// ---- Disc presets with a recording time ----------------------------------------------------

TEST_F(EngineSetUp, DiscTargetsEndAtTheRecordingTimeAndMuxAsTheDiscWants)
{
    struct TCase {
        const char* Target;
        int64_t MuxRate;     // of the pack headers, in 50 bytes a second; -1: the muxer's own
        bool ScanOffsets;    // the pictures carry SVCD scan-offset user data
        int64_t PackLength;  // bytes of one pack
    };
    const std::vector<TCase> cases = {
        {"pal-vcd", 1411200 / 400, false, 2324},
        {"pal-svcd", -1, true, 2324},
        {"pal-dvd", 10080000 / 400, false, 2048},
    };
    const std::string input = MadeMedia("setup-long.avi", LongClip());
    for (const auto& c : cases) {
        const char* target = c.Target;
        SCOPED_TRACE(target);
        Restart();
        // Every decoded picture passes the hook: the last one seen is how far the run read.
        int64_t lastPicture = -1;
        Engine.SetOnCustomHook([&](TCustomFFmpeg*, TBitmap*, int, int64_t Pts, bool&, bool&) {
            lastPicture = std::max(lastPicture, Pts);
        });
        Open(input);
        SetAll({{"target", target}, {"t", "2"}});
        const std::string out = Create(std::string(target) + ".mpg");
        ASSERT_TRUE(Run()) << Messages();
        EXPECT_GE(lastPicture, 1000000);
        EXPECT_LT(lastPicture, 4000000);
        const TDecodedMedia written = DecodeMedia(out);
        ASSERT_NE(written.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_NEAR(written.Find(AVMEDIA_TYPE_VIDEO)->Frames, 50, 1);
        ASSERT_NE(written.Find(AVMEDIA_TYPE_AUDIO), nullptr);
        // DVD's navigation packets show as a data stream that has no decoder.
        EXPECT_EQ(written.Find(AVMEDIA_TYPE_VIDEO)->Errors + written.Find(AVMEDIA_TYPE_AUDIO)->Errors, 0);
        const std::vector<uint8_t> bytes = FileBytes(out);
        if (c.MuxRate >= 0) {
            EXPECT_EQ(FirstMuxRate(bytes), c.MuxRate);
        }
        EXPECT_EQ(HasScanOffsets(bytes), c.ScanOffsets);
        EXPECT_EQ(FirstPackLength(bytes), c.PackLength);
        EXPECT_EQ(Messages(0).find("Invalid value"), std::string::npos) << Messages(0);
    }
}

// ---- The resampler drained at the end ------------------------------------------------------

TEST_F(EngineSetUp, DvFromEitherSoundRateKeepsSoundWithEveryPicture)
{
    for (const int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        Restart();
        TMediaRecipe recipe;
        recipe.Format = "avi";
        recipe.AudioCodecs = {"pcm_s16le"};
        recipe.SampleRate = rate;
        recipe.Duration = 2.0;
        Open(MadeMedia("setup-dv-" + std::to_string(rate) + ".avi", recipe));
        Set("target", "pal-dv");
        const std::string out = Create("dv-" + std::to_string(rate) + ".dv");
        ASSERT_TRUE(Run()) << Messages();
        const TDecodedMedia written = DecodeMedia(out);
        ASSERT_NE(written.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(written.Find(AVMEDIA_TYPE_VIDEO)->Frames, 50);
        ASSERT_NE(written.Find(AVMEDIA_TYPE_AUDIO), nullptr);
        EXPECT_EQ(written.Find(AVMEDIA_TYPE_AUDIO)->SampleRate, 48000);
        EXPECT_EQ(written.Errors(), 0);
    }
}

// ---- A start past the end -------------------------------------------------------------------

TEST_F(EngineSetUp, StartPastTheEndOfTheInputIsRefusedWithoutOutput)
{
    struct TCase {
        const char* Name;
        bool SeekInput;   // "-ss" before the input (a seek) or before the output
    };
    for (const TCase& c : {TCase{"output start", false}, TCase{"input seek", true}}) {
        SCOPED_TRACE(c.Name);
        Restart();
        if (c.SeekInput)
            Set("ss", "10");
        Open(Fixture(TFixtureId::VideoMp4));
        if (!c.SeekInput)
            Set("ss", "10");
        Set("vcodec", "mpeg4");
        Set("acodec", "mp2");
        const std::string out = Create(std::string("late-") + (c.SeekInput ? "seek" : "start") + ".avi");
        EXPECT_FALSE(Run());
        EXPECT_TRUE(Engine.Failed());
        EXPECT_NE(Engine.FailMessage().find("starts after the end of the input"), std::string::npos)
            << Engine.FailMessage();
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// ---- Image sequences need a number -----------------------------------------------------------

TEST_F(EngineSetUp, ImageSequenceWithoutANumberIsRefusedAtSetUp)
{
    struct TCase {
        const char* Output;
        bool Forced;      // "-f image2" given
        bool Accepted;
    };
    const std::vector<TCase> cases = {
        {"picture.jpg", true, false},
        {"picture.jpg", false, false},
        {"picture%03d.jpg", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Output) + (c.Forced ? " forced" : ""));
        Restart();
        Open(Fixture(TFixtureId::VideoMp4));
        if (c.Forced)
            Set("f", "image2");
        const int made = Engine.OpenOutputFile(Utf8ToWide(Dir.Path() + "/" + c.Output), false);
        EXPECT_EQ(made >= 0, c.Accepted) << Engine.LastErrorText();
        if (!c.Accepted) {
            EXPECT_NE(Engine.LastErrorText().find("Incorrect image filename syntax"), std::string::npos)
                << Engine.LastErrorText();
        }
    }
}

} // namespace

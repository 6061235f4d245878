// Pictures and their times through the whole engine on real media: a picture size that
// changes inside an input, filter chains that change the time base or hold pictures back,
// a pixel aspect set by a filter, filters that keep earlier pictures behind a hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "media/convert/FFmpeg.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

class EnginePictures : public EngineTest {
protected:
    // The clip given, re-encoded into Name with Options on top of an MPEG-4 picture
    // stream of fine quality and no sound; the path of the output.
    std::string Convert(const std::string& Source, const TOptions& Options, const std::string& Name)
    {
        SetUp();
        Open(Source);
        Set("vcodec", "mpeg4");
        Set("qscale", "2");
        Set("an");
        for (const auto& [name, value] : Options)
            Set(name, value);
        const std::string output = Create(Name);
        EXPECT_TRUE(Run()) << Engine.FailMessage() << "\n" << Messages();
        TerminateCount = 0;
        return output;
    }
};

// ---- A picture size that changes inside an input ------------------------------------------

// Two MPEG-TS pieces of frame-numbered pictures, 640x480 then 160x120 (2 s each at 25
// fps), joined byte for byte as a recorder or `cat` would join them.
const std::string& SizeChangeInput()
{
    static const std::string joined = [] {
        std::string parts[2];
        const int sizes[2][2] = {{640, 480}, {160, 120}};
        for (int i = 0; i < 2; ++i) {
            TMediaRecipe piece;
            piece.Format = "mpegts";
            piece.VideoCodec = "mpeg2video";
            piece.AudioCodecs.clear();
            piece.Width = sizes[i][0];
            piece.Height = sizes[i][1];
            piece.FrameNumbered = true;
            piece.Duration = 2.0;
            parts[i] = MadeMedia("piece" + std::to_string(i) + ".ts", piece);
        }
        const std::string path = parts[0] + ".joined.ts";
        std::ofstream out(path, std::ios::binary);
        for (const std::string& part : parts) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
        return path;
    }();
    return joined;
}

TEST_F(EnginePictures, FollowsAPictureSizeThatChangesInsideTheInput)
{
    struct TCase {
        const char* Label;
        TOptions Options;
        int Width, Height;
    } cases[] = {
        {"own size", {}, 640, 480},
        {"scaled", {{"s", "320x240"}}, 320, 240},
        {"filtered", {{"vfilters", "hflip,hflip"}}, 640, 480},
        {"filtered and scaled", {{"s", "320x240"}, {"vfilters", "hflip,hflip"}}, 320, 240},
    };
    const TDecodedMedia input = DecodeMedia(SizeChangeInput());
    const TDecodedStream* source = input.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(source, nullptr);
    // Both pieces, whole but for what the decoder itself drops where the size changes.
    ASSERT_GE(source->FrameNumbers.size(), 98u);
    ASSERT_EQ(source->FrameNumbers.front(), 0);
    ASSERT_EQ(source->FrameNumbers.back(), 49);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        const std::string output = Convert(SizeChangeInput(), c.Options, "size-change.mp4");
        const TPlayedMedia out = PlayMedia(output);
        const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(out.Errors(), 0);
        EXPECT_EQ(video->Width, c.Width);
        EXPECT_EQ(video->Height, c.Height);
        // Each piece whole, the second one's pictures scaled up to the stream's size.
        // Every picture the decoder gives, the second piece's scaled to the stream's size.
        ASSERT_EQ(video->FrameNumbers, source->FrameNumbers);
    }
}

// ---- Filter chains that change the time base or hold pictures back -------------------------

struct TChainCase {
    const char* Chain;
    const char* Output;
    size_t Pictures;              // the output's picture count
    double LastTime;              // seconds: the last picture's time
    int (*Number)(size_t Index);  // the frame number picture Index carries; null: rising only
};

void PrintTo(const TChainCase& C, std::ostream* Out)
{
    *Out << C.Chain << " into " << C.Output;
}

class EnginePictureChains : public EnginePictures, public ::testing::WithParamInterface<TChainCase> {};

TEST_P(EnginePictureChains, GiveTheWholeClipOnItsOwnTimes)
{
    const TChainCase& c = GetParam();
    const std::string output = Convert(Fixture(TFixtureId::NumberedClip), {{"vfilters", c.Chain}}, c.Output);
    const TPlayedMedia out = PlayMedia(output);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(out.Errors(), 0);
    ASSERT_EQ(video->FrameNumbers.size(), c.Pictures);
    EXPECT_NEAR(video->PictureTimes.back(), c.LastTime, 0.021);
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i) {
        if (c.Number) {
            ASSERT_EQ(video->FrameNumbers[i], c.Number(i)) << "picture " << i;
        } else if (i > 0) {
            ASSERT_GE(video->FrameNumbers[i], video->FrameNumbers[i - 1]) << "picture " << i;
        }
    }
}

int Same(size_t I)
{
    return static_cast<int>(I);
}

// The 5 s clip of 125 pictures, at 25 fps wherever the output holds that rate.
const TChainCase TimeBaseChains[] = {
    {"yadif", "yadif.mp4", 125, 4.96, Same},
    // The last picture at 10 fps starts at 4.9 s, on the tick rounded from it.
    {"fps=10", "fps10.avi", 123, 4.88, nullptr},
    {"fps=50", "fps50.avi", 125, 4.96, nullptr},
    {"settb=1/25", "settb.avi", 125, 4.96, Same},
};
INSTANTIATE_TEST_SUITE_P(TimeBase, EnginePictureChains, ::testing::ValuesIn(TimeBaseChains));

// Filters that give pictures only once they know the input ended.
const TChainCase HoldingChains[] = {
    {"reverse", "reverse.mp4", 125, 4.96, [](size_t I) { return 124 - static_cast<int>(I); }},
    {"deflicker=size=5", "deflicker.mp4", 125, 4.96, Same},
    {"tpad=stop=10:stop_mode=clone", "tpad.mp4", 135, 5.36,
     [](size_t I) { return static_cast<int>(std::min<size_t>(I, 124)); }},
};
INSTANTIATE_TEST_SUITE_P(Holding, EnginePictureChains, ::testing::ValuesIn(HoldingChains));

// ---- Pixel aspect ----------------------------------------------------------------------------

TEST_F(EnginePictures, APixelAspectSetByAFilterReachesTheFile)
{
    struct TCase {
        const char* Chain;
        AVRational Aspect;
    } cases[] = {
        {"setsar=2/1", {2, 1}},
        // The picture stretched to twice its height keeps its shape by pixels twice as wide.
        {"scale=160:240", {2, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chain);
        const std::string output = Convert(Fixture(TFixtureId::NumberedClip), {{"vfilters", c.Chain}}, "aspect.mp4");
        TFileDecoder file;
        ASSERT_TRUE(file.Open(output, false));
        const AVStream* video = file.Context().streams[0];
        ASSERT_EQ(video->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(video->sample_aspect_ratio.num * c.Aspect.den, video->sample_aspect_ratio.den * c.Aspect.num)
            << video->sample_aspect_ratio.num << ":" << video->sample_aspect_ratio.den;
        EXPECT_EQ(video->codecpar->sample_aspect_ratio.num * c.Aspect.den,
                  video->codecpar->sample_aspect_ratio.den * c.Aspect.num);
    }
}

// ---- Filters that keep earlier pictures, behind a picture step of the engine ----------------

double MeanDifference(const std::vector<uint8_t>& A, const std::vector<uint8_t>& B, const std::vector<uint8_t>* C)
{
    double sum = 0;
    for (size_t i = 0; i < A.size(); ++i) {
        const double other = C ? (static_cast<double>(B[i]) + (*C)[i]) / 2 : B[i];
        sum += std::abs(static_cast<double>(A[i]) - other);
    }
    return A.empty() ? 0 : sum / static_cast<double>(A.size());
}

TEST_F(EnginePictures, FiltersThatKeepEarlierPicturesGetPicturesOfTheirOwn)
{
    const TOptions steps[] = {
        {{"deinterlace", ""}},
        {{"vhook", BinPath("testhooks/libTestHookInvert.so")}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step[0].first);
        const TPlayedMedia alone =
            PlayMedia(Convert(Fixture(TFixtureId::NumberedClip), step, "alone.mp4"), true);
        TOptions mixed = step;
        mixed.emplace_back("vfilters", "tmix=frames=2");
        const TPlayedMedia mix = PlayMedia(Convert(Fixture(TFixtureId::NumberedClip), mixed, "mixed.mp4"), true);
        const TPlayedStream* a = alone.Find(AVMEDIA_TYPE_VIDEO);
        const TPlayedStream* m = mix.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(a->Lumas.size(), 125u);
        ASSERT_EQ(m->Lumas.size(), 125u);
        // Each mixed picture is the mean of a picture and the one before it, not the
        // picture alone.
        int mixedPictures = 0;
        for (size_t i = 1; i < m->Lumas.size(); ++i)
            if (MeanDifference(m->Lumas[i], a->Lumas[i - 1], &a->Lumas[i]) + 0.5 <
                MeanDifference(m->Lumas[i], a->Lumas[i], nullptr))
                ++mixedPictures;
        EXPECT_GE(mixedPictures, 120);
    }
}

// ---- One start for every stream of an output -----------------------------------------------

TEST_F(EnginePictures, EveryStreamOfAnOutputStartsFromOneOffset)
{
    // MP3 sound starts with packets before zero (the encoder's delay, or the source's
    // edit list when copied); the pictures keep their ticks all the same.
    struct TCase {
        int Inputs;   // more than one: joined
        TOptions Options;
    } cases[] = {
        {1, {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}},
        {1, {{"vcodec", "copy"}, {"acodec", "copy"}}},
        {2, {{"vcodec", "mpeg4"}, {"acodec", "libmp3lame"}}},
    };
    for (const auto& [inputs, options] : cases) {
        SCOPED_TRACE(options[0].second + " from " + std::to_string(inputs));
        SetUp();
        for (int i = 0; i < inputs; ++i)
            Open(Fixture(TFixtureId::VideoMp4Mp3));
        for (const auto& [name, value] : options)
            Set(name, value);
        const std::string output = Create("mp3.avi", inputs > 1);
        ASSERT_TRUE(Run()) << Engine.FailMessage() << "\n" << Messages();
        TerminateCount = 0;
        const TDecodedMedia out = DecodeMedia(output);
        const TDecodedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
        const TDecodedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(video, nullptr);
        ASSERT_NE(audio, nullptr);
        ASSERT_EQ(video->PacketDts.size(), 75u * inputs);
        const double start = video->PacketDts[0];
        for (size_t i = 0; i < video->PacketDts.size(); ++i)
            ASSERT_NEAR(video->PacketDts[i] - start, static_cast<double>(i) / 25, 0.001) << "picture " << i;
        EXPECT_GE(audio->PacketDts.front(), 0.0);
    }
}

} // namespace

// The smart cut: exactly the span's pictures, in order and all decodable, the whole groups
// inside it copied byte for byte, only the pictures around them coded again, and the
// sound copied from the span's first picture on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/smartcut/SmartCut.h"
#include "platform/FileSystem.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int Fps = 25;

// H.264 with a key picture every 25 pictures and pictures out of order between them.
const std::string& H264Clip()
{
    static const std::string& path = [] () -> const std::string& {
        TMediaRecipe r = ClipRecipe(6, 160, 120, Fps, 25);
        r.VideoCodec = "libx264";
        r.BFrames = 2;
        return MadeMedia("h264-gop25.mp4", r);
    }();
    return path;
}

// MPEG-4 Part 2, a key picture every 12.
const std::string& Mpeg4Clip()
{
    return MadeMedia("mpeg4-gop12.mp4", ClipRecipe(6, 160, 120, Fps, 12));
}

struct TVideoPacket {
    std::string Data;
    bool Key = false;
};

std::vector<TVideoPacket> VideoPackets(const std::string& Path)
{
    std::vector<TVideoPacket> out;
    AVFormatContext* raw = nullptr;
    if (OpenMediaInput(&raw, MediaFileName(Utf8ToWide(Path)).c_str(), nullptr, nullptr) < 0)
        return out;
    TFormatInputPtr input(raw);
    if (av::avformat_find_stream_info(input.get(), nullptr) < 0)
        return out;
    int video = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && video < 0)
            video = static_cast<int>(i);
    TPacketPtr p = MakePacket();
    while (av::av_read_frame(input.get(), p.get()) >= 0) {
        if (p->stream_index == video)
            out.push_back({std::string(reinterpret_cast<const char*>(p->data), static_cast<size_t>(p->size)),
                           (p->flags & AV_PKT_FLAG_KEY) != 0});
        av::av_packet_unref(p.get());
    }
    return out;
}

struct TCase {
    const char* Name;
    bool H264;
    int64_t StartMs, EndMs;    // EndMs < 0: to the end
    int FirstFrame, EndFrame;  // the span's pictures: [FirstFrame, EndFrame)
    int Copied;                // pictures copied; the rest are coded again
    const char* Extension = ".mp4";
};

class SmartCut : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-smartcut"};
};

TEST_P(SmartCut, KeepsExactlyTheSpanAndCopiesTheWholeGroups)
{
    const TCase& c = GetParam();
    const std::string source = c.H264 ? H264Clip() : Mpeg4Clip();
    const std::string out = Dir.Path(std::string("cut") + c.Extension);
    TSmartCutRequest request;
    request.Source = Utf8ToWide(source);
    request.Output = Utf8ToWide(out);
    request.StartMs = c.StartMs;
    request.EndMs = c.EndMs;
    int64_t lastDone = -1, total = -1;
    TSmartCut cut;
    const TSmartCutResult r = cut.Run(request, [&](int64_t Done, int64_t Total) {
        EXPECT_GT(Done, lastDone);
        lastDone = Done;
        total = Total;
    });
    ASSERT_TRUE(r.Ok) << r.Error;
    const int span = c.EndFrame - c.FirstFrame;
    EXPECT_EQ(r.PicturesCopied, c.Copied);
    EXPECT_EQ(r.PicturesReencoded, span - c.Copied);
    EXPECT_EQ(total, span);
    EXPECT_EQ(lastDone, span);

    // Every picture decodes, and they are the span's, in order.
    const TPlayedMedia played = PlayMedia(out);
    ASSERT_TRUE(played.Opened);
    EXPECT_EQ(played.Errors(), 0);
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->CodecId, c.H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    std::vector<int> expected;
    for (int f = c.FirstFrame; f < c.EndFrame; ++f)
        expected.push_back(f);
    EXPECT_EQ(video->FrameNumbers, expected);
    for (size_t i = 1; i < video->PictureTimes.size(); ++i)
        EXPECT_NEAR(video->PictureTimes[i] - video->PictureTimes[i - 1], 1.0 / Fps, 1e-3) << "picture " << i;

    // The copied packets are the source's, bytes and order; the first may carry the
    // source's stream headers before it, when coded pictures came first.
    const std::vector<TVideoPacket> src = VideoPackets(source);
    const std::vector<TVideoPacket> got = VideoPackets(out);
    std::map<std::string, size_t> where;
    for (size_t i = 0; i < src.size(); ++i)
        where.emplace(src[i].Data, i);
    std::vector<size_t> matched;
    for (const TVideoPacket& p : got) {
        auto it = where.find(p.Data);
        if (it == where.end() && matched.empty())
            for (size_t i = 0; i < src.size(); ++i)
                if (src[i].Key && p.Data.size() > src[i].Data.size() &&
                    p.Data.compare(p.Data.size() - src[i].Data.size(), src[i].Data.size(), src[i].Data) == 0 &&
                    static_cast<int>(i) >= c.FirstFrame) {
                    it = where.find(src[i].Data);
                    break;
                }
        if (it != where.end())
            matched.push_back(it->second);
    }
    ASSERT_EQ(matched.size(), static_cast<size_t>(c.Copied));
    for (size_t k = 1; k < matched.size(); ++k)
        EXPECT_EQ(matched[k], matched[k - 1] + 1) << "copied packet " << k;
    if (!matched.empty()) {
        EXPECT_TRUE(src[matched.front()].Key);
    }

    // The sound is there, from the first picture on within one of its frames.
    const double oneAudioFrame = 1152.0 / audio->SampleRate;
    ASSERT_FALSE(video->PictureTimes.empty());
    EXPECT_GE(audio->FirstSampleTime, video->PictureTimes.front() - 1e-3);
    EXPECT_LE(audio->FirstSampleTime, video->PictureTimes.front() + oneAudioFrame);
    EXPECT_NEAR(audio->SoundSeconds(), span / static_cast<double>(Fps), 2 * oneAudioFrame);
}

// 25 pictures a second: picture n shows from 40 n ms; H.264 keys at 0, 25, 50 ...,
// MPEG-4 keys at 0, 12, 24 ...
INSTANTIATE_TEST_SUITE_P(Spans, SmartCut, ::testing::Values(
    TCase{"OnKeyPictures", true, 1000, 3000, 25, 75, 50},
    TCase{"StartAfterAKey", true, 1100, 3000, 27, 75, 25},
    TCase{"BothOffKeys", true, 1100, 4420, 27, 110, 50},
    TCase{"WithinOneGroup", true, 1100, 1500, 27, 37, 0},
    TCase{"MarksOneMillisecondEarly", true, 1079, 2999, 27, 75, 25},
    TCase{"ToTheEnd", true, 4970, -1, 124, 150, 25},
    TCase{"WholeFile", true, 0, -1, 0, 150, 150},
    TCase{"IntoMatroska", true, 1100, 4420, 27, 110, 50, ".mkv"},
    TCase{"Mpeg4BothOffKeys", false, 1100, 3000, 27, 75, 36}),
    [](const ::testing::TestParamInfo<TCase>& I) { return std::string(I.param.Name); });

TEST(SmartCutRefusals, BadInputFailsWithAMessageAndLeavesNothing)
{
    LoadTestLibraries();
    TScratchDir dir{"ondrix-smartcut"};
    struct TRefusal {
        std::string Source;
        int64_t StartMs, EndMs;
    };
    const std::vector<TRefusal> cases = {
        {Fixture(TFixtureId::TextAsMp4), 0, 1000},
        {Fixture(TFixtureId::AudioOnly), 0, 1000},
        {dir.Path("missing.mp4"), 0, 1000},
    };
    for (const TRefusal& c : cases) {
        TSmartCutRequest request;
        request.Source = Utf8ToWide(c.Source);
        request.Output = Utf8ToWide(dir.Path("out.mp4"));
        request.StartMs = c.StartMs;
        request.EndMs = c.EndMs;
        TSmartCut cut;
        const TSmartCutResult r = cut.Run(request);
        EXPECT_FALSE(r.Ok) << c.Source;
        EXPECT_FALSE(r.Error.empty()) << c.Source;
        EXPECT_FALSE(FileExists(request.Output)) << c.Source;
    }
}

TEST(SmartCutStop, AStoppedRunLeavesNoOutput)
{
    LoadTestLibraries();
    TScratchDir dir{"ondrix-smartcut"};
    TSmartCutRequest request;
    request.Source = Utf8ToWide(H264Clip());
    request.Output = Utf8ToWide(dir.Path("stopped.mp4"));
    request.StartMs = 1100;
    TSmartCut cut;
    const TSmartCutResult r = cut.Run(request, [&](int64_t Done, int64_t) {
        if (Done == 30)
            cut.Stop();
    });
    EXPECT_FALSE(r.Ok);
    EXPECT_TRUE(r.Stopped);
    EXPECT_FALSE(FileExists(request.Output));
}

} // namespace

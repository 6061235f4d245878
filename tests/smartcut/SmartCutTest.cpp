// The smart cut: exactly the span's pictures, in order and all decodable, the whole groups
// inside it copied byte for byte, only the pictures around them coded again, and the
// sound copied from the span's first picture on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLogger.h"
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

// The clips are made once each, by name.

// H.264 with a key picture every 25 pictures and pictures out of order between them.
TMediaRecipe H264Recipe(int BFrames = 2)
{
    TMediaRecipe r = ClipRecipe(6, 160, 120, Fps, 25);
    r.VideoCodec = "libx264";
    r.BFrames = BFrames;
    return r;
}

TMediaRecipe In(TMediaRecipe Recipe, const char* Format)
{
    Recipe.Format = Format;
    return Recipe;
}

const std::string& H264Clip()
{
    return MadeMedia("h264-gop25.mp4", H264Recipe());
}

// The same pictures in MPEG-TS: start codes instead of length fields, the stream headers
// in the packets, and a timeline that does not start at zero.
const std::string& H264TransportClip()
{
    return MadeMedia("h264-gop25.ts", In(H264Recipe(), "mpegts"));
}

// At NTSC's rate, where pictures start inside milliseconds.
const std::string& H264NtscClip()
{
    TMediaRecipe r = H264Recipe();
    r.Fps = 30000;
    r.FpsDenominator = 1001;
    return MadeMedia("h264-ntsc.mp4", r);
}

// The same pictures in Matroska: millisecond times, and no decoding times stored.
const std::string& H264MatroskaClip()
{
    return MadeMedia("h264-gop25.mkv", In(H264Recipe(), "matroska"));
}

// Open groups: pictures decoded after a key picture but shown before it lean on the group
// before, so no group can be copied without its neighbour.
const std::string& H264OpenGopClip()
{
    TMediaRecipe r = H264Recipe();
    r.VideoOptions = {{"x264-params", "open-gop=1"}};
    return MadeMedia("h264-open-gop.mp4", r);
}

// MPEG-4 Part 2, a key picture every 12.
const std::string& Mpeg4Clip()
{
    return MadeMedia("mpeg4-gop12.mp4", ClipRecipe(6, 160, 120, Fps, 12));
}

// H.264 with no pictures out of order: decoding and showing times are the same.
const std::string& H264NoBClip()
{
    return MadeMedia("h264-no-b.mp4", H264Recipe(0));
}

// HEVC, closed groups of 25 (x265 opens them by default: its key pictures are then clean
// random access pictures, which a copy cannot begin with), pictures out of order.
TMediaRecipe HevcRecipe()
{
    TMediaRecipe r = ClipRecipe(6, 160, 120, Fps, 25);
    r.VideoCodec = "libx265";
    r.BFrames = 2;
    r.VideoOptions = {{"x265-params", "open-gop=0:scenecut=0:log-level=error"}};
    return r;
}

const std::string& HevcClip()
{
    return MadeMedia("hevc-gop25.mp4", HevcRecipe());
}

const std::string& HevcTransportClip()
{
    return MadeMedia("hevc-gop25.ts", In(HevcRecipe(), "mpegts"));
}

// MPEG-2 as a TV recording stores it: MPEG-TS, a key picture every 12, two pictures out
// of order between references, closed groups.
const std::string& Mpeg2TransportClip()
{
    TMediaRecipe r = In(ClipRecipe(6, 160, 120, Fps, 12), "mpegts");
    r.VideoCodec = "mpeg2video";
    r.BFrames = 2;
    r.VideoOptions = {{"flags", "+cgop"}, {"sc_threshold", "1000000000"}};
    return MadeMedia("mpeg2-gop12.ts", r);
}

// VP9 in Matroska: key pictures every 25 and no stream headers; the coded parts' pictures
// come from libvpx with its hidden reference pictures packed in with the shown ones.
const std::string& Vp9MatroskaClip()
{
    TMediaRecipe r = In(ClipRecipe(6, 160, 120, Fps, 25), "matroska");
    r.VideoCodec = "libvpx-vp9";
    r.VideoOptions = {{"deadline", "realtime"}, {"cpu-used", "8"}};
    return MadeMedia("vp9-gop25.mkv", r);
}

struct TVideoPacket {
    std::string Data;
    bool Key = false;
};

// The coded slices of an H.264 or HEVC packet in start-code or 4-byte length form,
// joined: what stays the same when a container changes the form or adds delimiters and
// headers. Other codecs: the packet as it is.
std::string Slices(const std::string& Data, AVCodecID Codec)
{
    if (Codec != AV_CODEC_ID_H264 && Codec != AV_CODEC_ID_HEVC)
        return Data;
    std::string out;
    auto add = [&](size_t Begin, size_t End) {
        if (End > Begin) {
            const unsigned char header = static_cast<unsigned char>(Data[Begin]);
            const bool slice = Codec == AV_CODEC_ID_HEVC ? ((header >> 1) & 63) < 32
                                                         : ((header & 31) == 1 || (header & 31) == 5);
            if (slice)
                out += Data.substr(Begin, End - Begin);
        }
    };
    // A unit of 256 to 511 bytes behind a length field starts as a start code does: the
    // length form is the one whose fields lead exactly to the packet's end.
    auto lengthForm = [&] {
        size_t at = 0;
        while (at + 4 <= Data.size()) {
            const size_t len = (size_t{static_cast<unsigned char>(Data[at])} << 24) |
                               (size_t{static_cast<unsigned char>(Data[at + 1])} << 16) |
                               (size_t{static_cast<unsigned char>(Data[at + 2])} << 8) |
                               static_cast<unsigned char>(Data[at + 3]);
            if (len == 0 || len > Data.size() - at - 4)
                return false;
            at += 4 + len;
        }
        return at == Data.size();
    };
    const bool startCodes = !lengthForm();
    if (startCodes) {
        size_t begin = std::string::npos;
        for (size_t i = 0; i + 3 <= Data.size();) {
            if (Data[i] == 0 && Data[i + 1] == 0 && Data[i + 2] == 1) {
                if (begin != std::string::npos) {
                    size_t end = i;
                    while (end > begin && Data[end - 1] == 0)
                        --end;
                    add(begin, end);
                }
                i += 3;
                begin = i;
            } else {
                ++i;
            }
        }
        if (begin != std::string::npos)
            add(begin, Data.size());
        return out;
    }
    for (size_t at = 0; at + 4 <= Data.size();) {
        const size_t len = (size_t{static_cast<unsigned char>(Data[at])} << 24) |
                           (size_t{static_cast<unsigned char>(Data[at + 1])} << 16) |
                           (size_t{static_cast<unsigned char>(Data[at + 2])} << 8) | static_cast<unsigned char>(Data[at + 3]);
        at += 4;
        if (at + len > Data.size())
            break;
        add(at, at + len);
        at += len;
    }
    return out;
}

bool EndsWith(const std::string& Text, const std::string& Tail)
{
    return Text.size() >= Tail.size() && Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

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

enum class TSource { H264, H264NoB, H264Ntsc, H264Transport, H264Matroska, H264OpenGop, Mpeg4, Hevc, HevcTransport, Mpeg2Transport, Vp9Matroska };

struct TSourceClip {
    std::string Path;
    AVCodecID Codec;
    bool Transport;   // start codes and the stream headers in the packets
};

TSourceClip SourceClip(TSource Source)
{
    switch (Source) {
    case TSource::H264: return {H264Clip(), AV_CODEC_ID_H264, false};
    case TSource::H264NoB: return {H264NoBClip(), AV_CODEC_ID_H264, false};
    case TSource::H264Ntsc: return {H264NtscClip(), AV_CODEC_ID_H264, false};
    case TSource::H264Transport: return {H264TransportClip(), AV_CODEC_ID_H264, true};
    case TSource::H264Matroska: return {H264MatroskaClip(), AV_CODEC_ID_H264, false};
    case TSource::H264OpenGop: return {H264OpenGopClip(), AV_CODEC_ID_H264, false};
    case TSource::Mpeg4: return {Mpeg4Clip(), AV_CODEC_ID_MPEG4, false};
    case TSource::Hevc: return {HevcClip(), AV_CODEC_ID_HEVC, false};
    case TSource::HevcTransport: return {HevcTransportClip(), AV_CODEC_ID_HEVC, true};
    case TSource::Mpeg2Transport: return {Mpeg2TransportClip(), AV_CODEC_ID_MPEG2VIDEO, true};
    case TSource::Vp9Matroska: return {Vp9MatroskaClip(), AV_CODEC_ID_VP9, false};
    }
    return {};
}

// The library's lines at error level while it decodes: a reference a picture needs and
// cannot find, a damaged slice, a broken header all say so there.
class TErrorLines : public TLogReceiver {
public:
    TErrorLines() { LogReceivers().Add(this); }
    ~TErrorLines() override { LogReceivers().Remove(this); }
    TErrorLines(const TErrorLines&) = delete;
    TErrorLines& operator=(const TErrorLines&) = delete;
    void LibraryLog(unsigned, int ALevel, const std::string& AMsg) override
    {
        if (ALevel > LogLevelValue(llError))
            return;
        std::lock_guard<std::mutex> lock(FLock);
        FText += AMsg + "\n";
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(FLock);
        return FText;
    }

private:
    std::mutex FLock;
    std::string FText;
};

struct TCase {
    const char* Name;
    TSource Source;
    int64_t StartMs, EndMs;    // EndMs < 0: to the end
    int FirstFrame, EndFrame;  // the span's pictures: [FirstFrame, EndFrame)
    int Copied;                // pictures copied; the rest are coded again
    const char* Extension = ".mp4";
    bool Noted = false;        // the result says why nothing was copied
};

void PrintTo(const TCase& C, std::ostream* Out)
{
    *Out << C.Name;
}

class SmartCut : public ::testing::TestWithParam<TCase> {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-smartcut"};
};

TEST_P(SmartCut, KeepsExactlyTheSpanAndCopiesTheWholeGroups)
{
    const TCase& c = GetParam();
    const TSourceClip clip = SourceClip(c.Source);
    const std::string& source = clip.Path;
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
    const double frame = c.Source == TSource::H264Ntsc ? 1001.0 / 30000 : 1.0 / Fps;
    EXPECT_EQ(r.PicturesCopied, c.Copied);
    EXPECT_EQ(r.PicturesReencoded, span - c.Copied);
    EXPECT_EQ(!r.Note.empty(), c.Noted) << r.Note;
    EXPECT_EQ(total, span);
    EXPECT_EQ(lastDone, span);

    // Every picture decodes, and they are the span's, in order: from the source's picture on
    // show at the start (a mark reaches to just under its next millisecond) to the one
    // before the picture on show at the end.
    const TPlayedMedia srcPlayed = PlayMedia(source);
    const TPlayedStream* srcVideo = srcPlayed.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(srcVideo);
    auto onShow = [&](int64_t Ms) {
        int number = -1;
        for (size_t i = 0; i < srcVideo->PictureTimes.size(); ++i)
            if (srcVideo->PictureTimes[i] - srcPlayed.StartTime < (Ms + 1) / 1000.0 - 1e-9)
                number = srcVideo->FrameNumbers[i];
        return number;
    };
    EXPECT_EQ(onShow(c.StartMs), c.FirstFrame);
    if (c.EndMs >= 0) {
        EXPECT_EQ(onShow(c.EndMs), c.EndFrame);
    }
    TErrorLines errors;
    const TPlayedMedia played = PlayMedia(out);
    ASSERT_TRUE(played.Opened);
    EXPECT_EQ(played.Errors(), 0);
    EXPECT_EQ(errors.Text(), "");
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    const AVCodecID codec = clip.Codec;
    EXPECT_EQ(video->CodecId, codec);
    std::vector<int> expected;
    for (int f = c.FirstFrame; f < c.EndFrame; ++f)
        expected.push_back(f);
    EXPECT_EQ(video->FrameNumbers, expected);
    for (size_t i = 1; i < video->PictureTimes.size(); ++i)
        EXPECT_NEAR(video->PictureTimes[i] - video->PictureTimes[i - 1], frame, 1e-3) << "picture " << i;

    // The sound is there, from the first picture on within one of its frames, and as long
    // as the pictures within a millisecond and one of its frames.
    const double oneAudioFrame = (audio->CodecId == AV_CODEC_ID_AAC ? 1024.0 : 1152.0) / audio->SampleRate;
    ASSERT_FALSE(video->PictureTimes.empty());
    EXPECT_GE(audio->FirstSampleTime, video->PictureTimes.front() - 1e-3);
    EXPECT_LE(audio->FirstSampleTime, video->PictureTimes.front() + oneAudioFrame);
    EXPECT_NEAR(audio->SoundSeconds(), span * frame, 1e-3 + oneAudioFrame);

    // The copied packets are the source's coded pictures, all of them and in order. Where
    // source and output store them alike (H.264 in MP4 and Matroska, MPEG-4) they are the
    // same bytes, but for the source's stream headers before the first when coded
    // pictures came before it.
    const std::vector<TVideoPacket> src = VideoPackets(source);
    const std::vector<TVideoPacket> got = VideoPackets(out);
    // Key pictures carry their frame number, so their slices are unique: the copied run
    // is found by its first one and followed packet by packet.
    size_t k0 = got.size(), s0 = src.size();
    for (size_t k = 0; k < got.size() && k0 == got.size(); ++k)
        for (size_t i = 0; i < src.size(); ++i)
            if (src[i].Key && (Slices(got[k].Data, codec) == Slices(src[i].Data, codec) || EndsWith(got[k].Data, src[i].Data))) {
                k0 = k;
                s0 = i;
                break;
            }
    if (c.Copied == 0) {
        EXPECT_EQ(k0, got.size()) << "a source key picture was copied";
        return;
    }
    ASSERT_LT(k0, got.size()) << "no source key picture copied";
    ASSERT_LE(k0 + static_cast<size_t>(c.Copied), got.size());
    ASSERT_LE(s0 + static_cast<size_t>(c.Copied), src.size());
    for (size_t j = 0; j < static_cast<size_t>(c.Copied); ++j) {
        const std::string& copy = got[k0 + j].Data;
        const std::string& original = src[s0 + j].Data;
        // (Compared as truth values: a packet printed byte for byte is no help.)
        if (j == 0 && k0 > 0)
            ASSERT_TRUE(EndsWith(Slices(copy, codec), Slices(original, codec))) << "copied packet " << j;
        else if (clip.Transport)
            ASSERT_TRUE(Slices(copy, codec) == Slices(original, codec)) << "copied packet " << j;
        else
            ASSERT_TRUE(copy == original) << "copied packet " << j;
    }
    const size_t after = k0 + static_cast<size_t>(c.Copied);
    if (after < got.size() && s0 + static_cast<size_t>(c.Copied) < src.size()) {
        EXPECT_FALSE(Slices(got[after].Data, codec) == Slices(src[s0 + static_cast<size_t>(c.Copied)].Data, codec))
            << "more copied than reported";
    }

}

// 25 pictures a second: picture n shows from 40 n ms; H.264 keys at 0, 25, 50 ...,
// MPEG-4 keys at 0, 12, 24 ... The group the end falls in is copied too when its pictures
// before the end are the first it decodes (so in most rows below, where the end follows a
// picture that leans on no later one); else it is coded.
INSTANTIATE_TEST_SUITE_P(Spans, SmartCut, ::testing::Values(
    TCase{"OnKeyPictures", TSource::H264, 1000, 3000, 25, 75, 50},
    TCase{"StartAfterAKey", TSource::H264, 1100, 3000, 27, 75, 25},
    TCase{"BothOffKeys", TSource::H264, 1100, 4420, 27, 110, 60},
    TCase{"WithinOneGroup", TSource::H264, 1100, 1500, 27, 37, 0},
    TCase{"AMarkAWholeMillisecondEarlyIsBefore", TSource::H264, 1079, 3000, 26, 75, 25},
    // 30000 / 1001 pictures a second: picture 33 starts at 1101.1 ms, picture 90 at 3003.
    TCase{"AMarkReachesIntoItsMillisecond", TSource::H264Ntsc, 1101, 3003, 33, 90, 40},
    TCase{"ToTheEnd", TSource::H264, 4970, -1, 124, 150, 25},
    TCase{"WholeFile", TSource::H264, 0, -1, 0, 150, 150},
    TCase{"IntoMatroska", TSource::H264, 1100, 4420, 27, 110, 60, ".mkv"},
    // These timelines start a little before the first picture.
    TCase{"FromTransportStream", TSource::H264Transport, 1100, 4420, 26, 109, 59},
    TCase{"FromTransportStreamIntoMatroska", TSource::H264Transport, 1100, 4420, 26, 109, 59, ".mkv"},
    TCase{"FromMatroska", TSource::H264Matroska, 1100, 4420, 26, 109, 59},
    TCase{"OpenGroupsAreCodedAgain", TSource::H264OpenGop, 1100, 4420, 27, 110, 0, ".mp4", true},
    TCase{"Mpeg4BothOffKeys", TSource::Mpeg4, 1100, 3000, 27, 75, 39},
    TCase{"WithoutPicturesOutOfOrder", TSource::H264NoB, 1100, 4420, 27, 110, 60},
    // Each mark one picture before a key picture: one picture coded before the copy, and
    // the group the end falls in coded but for its last picture.
    TCase{"MarksOnePictureBeforeKeys", TSource::H264, 960, 2960, 24, 74, 25},
    // Shorter than a group and across a key picture, whose pictures before the end are
    // not the first it decodes: nothing to copy.
    TCase{"ShorterThanAGroupAcrossAKey", TSource::H264, 900, 1300, 22, 32, 0},
    TCase{"HevcBothOffKeys", TSource::Hevc, 1100, 4420, 27, 110, 60},
    TCase{"HevcIntoMatroska", TSource::Hevc, 1100, 4420, 27, 110, 60, ".mkv"},
    TCase{"HevcFromTransportStream", TSource::HevcTransport, 1100, 4420, 26, 109, 50},
    // Its groups as the encoder closed them, on a timeline that starts before the pictures.
    TCase{"Mpeg2FromTransportStream", TSource::Mpeg2Transport, 1100, 3000, 26, 74, 44, ".ts"},
    TCase{"Mpeg2FromTransportStreamIntoMp4", TSource::Mpeg2Transport, 1100, 3000, 26, 74, 44},
    TCase{"Vp9FromMatroska", TSource::Vp9Matroska, 1100, 4420, 26, 109, 59, ".mkv"},
    TCase{"Mpeg2FromTransportStreamIntoMatroska", TSource::Mpeg2Transport, 1100, 3000, 26, 74, 44, ".mkv"}),
    [](const ::testing::TestParamInfo<TCase>& I) { return std::string(I.param.Name); });

// Several spans joined into one output: each span's pictures exactly and in order, every
// picture decodable across the joins (the copied runs after coded ends bring their own
// parameter sets back), the times going on without a gap and the sound kept with them.
struct TJoinCase {
    const char* Name;
    std::vector<TSmartCutSpan> Spans;
    std::vector<std::pair<int, int>> Frames;   // each span's pictures: [first, end)
    const char* Extension = ".mp4";
    TSource Source = TSource::H264;
};

void PrintTo(const TJoinCase& C, std::ostream* Out)
{
    *Out << C.Name;
}

class SmartCutJoin : public ::testing::TestWithParam<TJoinCase> {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-smartcut"};
};

TEST_P(SmartCutJoin, KeepsEverySpansPicturesInOrderAcrossTheJoins)
{
    const TJoinCase& c = GetParam();
    const std::string out = Dir.Path(std::string("joined") + c.Extension);
    TSmartCutRequest request;
    const TSourceClip clip = SourceClip(c.Source);
    request.Source = Utf8ToWide(clip.Path);
    request.Output = Utf8ToWide(out);
    request.Spans = c.Spans;
    std::vector<int> expected;
    for (const auto& [first, end] : c.Frames)
        for (int f = first; f < end; ++f)
            expected.push_back(f);
    int64_t lastDone = -1, total = -1;
    TSmartCut cut;
    const TSmartCutResult r = cut.Run(request, [&](int64_t Done, int64_t Total) {
        EXPECT_GT(Done, lastDone);
        lastDone = Done;
        total = Total;
    });
    ASSERT_TRUE(r.Ok) << r.Error;
    const int64_t pictures = static_cast<int64_t>(expected.size());
    EXPECT_EQ(total, pictures);
    EXPECT_EQ(lastDone, pictures);
    EXPECT_EQ(r.PicturesCopied + r.PicturesReencoded, pictures);
    EXPECT_GT(r.PicturesCopied, 0);

    TErrorLines errors;
    const TPlayedMedia played = PlayMedia(out);
    ASSERT_TRUE(played.Opened);
    EXPECT_EQ(played.Errors(), 0);
    EXPECT_EQ(errors.Text(), "");
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->CodecId, clip.Codec);
    EXPECT_EQ(video->FrameNumbers, expected);
    const double frame = 1.0 / Fps;
    for (size_t i = 1; i < video->PictureTimes.size(); ++i)
        EXPECT_NEAR(video->PictureTimes[i] - video->PictureTimes[i - 1], frame, 1e-3) << "picture " << i;
    const double oneAudioFrame = (audio->CodecId == AV_CODEC_ID_AAC ? 1024.0 : 1152.0) / audio->SampleRate;
    ASSERT_FALSE(video->PictureTimes.empty());
    EXPECT_GE(audio->FirstSampleTime, video->PictureTimes.front() - 1e-3);
    EXPECT_LE(audio->FirstSampleTime, video->PictureTimes.front() + oneAudioFrame);
    EXPECT_NEAR(audio->SoundSeconds(), static_cast<double>(pictures) * frame,
                1e-3 + static_cast<double>(c.Spans.size()) * oneAudioFrame);

    // Each span's copied key picture is the source's, byte for byte (behind the source's
    // parameter sets where they were brought back).
    const std::vector<TVideoPacket> src = VideoPackets(clip.Path);
    const std::vector<TVideoPacket> got = VideoPackets(out);
    int keysCopied = 0;
    for (const TVideoPacket& g : got)
        for (const TVideoPacket& s : src)
            if (s.Key && EndsWith(g.Data, s.Data))
                ++keysCopied;
    EXPECT_GE(keysCopied, 1);
}

// 25 pictures a second, key pictures at 0, 25, 50 ...: picture n shows from 40 n ms.
INSTANTIATE_TEST_SUITE_P(Joins, SmartCutJoin, ::testing::Values(
    TJoinCase{"ThreeSpansOffKeys", {{300, 1100}, {1500, 3330}, {4420, 5500}}, {{7, 27}, {37, 83}, {110, 137}}},
    // The second span begins on a key picture right after coded pictures: the copy needs
    // the source's parameter sets again, not the coded part's.
    TJoinCase{"ACopyRightAfterCodedPictures", {{300, 900}, {1000, 2500}}, {{7, 22}, {25, 62}}},
    TJoinCase{"TwoSpansTheLastToTheEnd", {{1100, 2500}, {2700, -1}}, {{27, 62}, {67, 150}}},
    // What is left around a cut-out.
    TJoinCase{"CutOut", {{0, 2100}, {3300, -1}}, {{0, 52}, {82, 150}}},
    // A later part of the source before an earlier one.
    TJoinCase{"OutOfOrder", {{3300, 4420}, {500, 2500}}, {{82, 110}, {12, 62}}},
    // Many short spans: a sound packet more or less at each join would add up.
    TJoinCase{"SixShortSpans",
              {{100, 500}, {900, 1300}, {1700, 2100}, {2500, 2900}, {3300, 3700}, {4100, 4500}},
              {{2, 12}, {22, 32}, {42, 52}, {62, 72}, {82, 92}, {102, 112}}},
    TJoinCase{"IntoMatroska", {{1100, 2500}, {3300, 4420}}, {{27, 62}, {82, 110}}, ".mkv"},
    TJoinCase{"Hevc", {{300, 900}, {1000, 2500}, {3300, 4420}}, {{7, 22}, {25, 62}, {82, 110}}, ".mp4", TSource::Hevc},
    TJoinCase{"Mpeg4", {{300, 900}, {1100, 3000}}, {{7, 22}, {27, 75}}, ".mp4", TSource::Mpeg4}),
    [](const ::testing::TestParamInfo<TJoinCase>& I) { return std::string(I.param.Name); });

// Interlaced sources are coded again whole, in their own codec and with their fields
// kept, and the result says so in a line.
TEST(SmartCutInterlaced, TheWholeSpanIsCodedAgainInTheSourcesCodecAndSaysWhy)
{
    LoadTestLibraries();
    TScratchDir dir{"ondrix-smartcut"};
    struct TInterlacedCase {
        const char* Name;
        const char* Codec;
        const char* Format;
        const char* Extension;
        AVCodecID Id;
    };
    for (const TInterlacedCase& c : {TInterlacedCase{"mpeg2-interlaced.ts", "mpeg2video", "mpegts", ".ts", AV_CODEC_ID_MPEG2VIDEO},
                                     TInterlacedCase{"h264-interlaced.mp4", "libx264", "mp4", ".mp4", AV_CODEC_ID_H264}}) {
        SCOPED_TRACE(c.Name);
        TMediaRecipe recipe = BarClipRecipe(true, 3);
        recipe.VideoCodec = c.Codec;
        recipe.Format = c.Format;
        recipe.GopSize = 12;
        const std::string& source = MadeMedia(c.Name, recipe);
        const std::string out = dir.Path(std::string("cut") + c.Extension);
        TSmartCutRequest request;
        request.Source = Utf8ToWide(source);
        request.Output = Utf8ToWide(out);
        request.StartMs = 500;
        request.EndMs = 2500;
        TSmartCut cut;
        const TSmartCutResult r = cut.Run(request);
        ASSERT_TRUE(r.Ok) << r.Error;
        EXPECT_EQ(r.PicturesCopied, 0);
        EXPECT_EQ(r.PicturesReencoded, 50);
        EXPECT_NE(r.Note.find("interlaced"), std::string::npos) << r.Note;

        TErrorLines errors;
        const TPlayedMedia played = PlayMedia(out);
        EXPECT_EQ(played.Errors(), 0);
        EXPECT_EQ(errors.Text(), "");
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->CodecId, c.Id);
        EXPECT_EQ(video->PictureTimes.size(), 50u);
        AVFormatContext* raw = nullptr;
        ASSERT_EQ(OpenMediaInput(&raw, MediaFileName(Utf8ToWide(out)).c_str(), nullptr, nullptr), 0);
        TFormatInputPtr input(raw);
        ASSERT_GE(av::avformat_find_stream_info(input.get(), nullptr), 0);
        for (unsigned i = 0; i < input->nb_streams; ++i)
            if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                const AVFieldOrder order = input->streams[i]->codecpar->field_order;
                EXPECT_TRUE(order == AV_FIELD_TT || order == AV_FIELD_TB) << "field order " << order;
            }
    }
}

TEST(SmartCutCommandLine, TrimKeepCodecsCutsTheSpanAndRefusesMp3)
{
    LoadTestLibraries();
    TScratchDir dir{"ondrix-smartcut"};
    const std::string cli = ShellQuote(BinPath("ondrix-cli"));
    const std::string out = dir.Path("cut.mp4");
    const TCommandResult r = RunCommand(cli + " trim --keep-codecs --start 1.1 --end 4.42 -o " + ShellQuote(out) + " " +
                                        ShellQuote(H264Clip()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find("60 pictures copied, 23 coded again"), std::string::npos) << r.Err;
    const TPlayedMedia played = PlayMedia(out);
    EXPECT_EQ(played.Errors(), 0);
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->CodecId, AV_CODEC_ID_H264);
    ASSERT_EQ(video->FrameNumbers.size(), 83u);
    EXPECT_EQ(video->FrameNumbers.front(), 27);
    EXPECT_EQ(video->FrameNumbers.back(), 109);

    // A source it cannot copy from: coded again whole, and a line says why.
    const TCommandResult open = RunCommand(cli + " trim --keep-codecs --start 1.1 --end 4.42 -o " +
                                           ShellQuote(dir.Path("open.mp4")) + " " + ShellQuote(H264OpenGopClip()));
    ASSERT_EQ(open.Status, 0) << open.Err;
    EXPECT_NE(open.Err.find("groups of pictures are open"), std::string::npos) << open.Err;
    EXPECT_NE(open.Err.find("0 pictures copied, 83 coded again"), std::string::npos) << open.Err;

    const TCommandResult mp3 = RunCommand(cli + " trim --smart --mp3 --start 1 -o " + ShellQuote(dir.Path("a.mp3")) +
                                          " " + ShellQuote(H264Clip()));
    EXPECT_EQ(mp3.Status, 2);
    EXPECT_NE(mp3.Err.find("not with --mp3"), std::string::npos) << mp3.Err;
    EXPECT_FALSE(FileExists(Utf8ToWide(dir.Path("a.mp3"))));
}

TEST(SmartCutRefusals, BadInputFailsWithAMessageAndLeavesNothing)
{
    LoadTestLibraries();
    TScratchDir dir{"ondrix-smartcut"};
    struct TRefusal {
        std::string Source;
        int64_t StartMs, EndMs;
        std::string Output;   // empty: a new file
    };
    const std::string own = dir.Path("own.mp4");
    std::filesystem::copy_file(H264Clip(), own);
    const auto ownSize = std::filesystem::file_size(own);
    const std::vector<TRefusal> cases = {
        {Fixture(TFixtureId::TextAsMp4), 0, 1000, {}},
        {Fixture(TFixtureId::AudioOnly), 0, 1000, {}},
        {dir.Path("missing.mp4"), 0, 1000, {}},
        {H264Clip(), 7000, 8000, {}},    // after the last picture
        {own, 1000, 2000, own},
    };
    for (const TRefusal& c : cases) {
        TSmartCutRequest request;
        request.Source = Utf8ToWide(c.Source);
        request.Output = Utf8ToWide(c.Output.empty() ? dir.Path("out.mp4") : c.Output);
        request.StartMs = c.StartMs;
        request.EndMs = c.EndMs;
        TSmartCut cut;
        const TSmartCutResult r = cut.Run(request);
        EXPECT_FALSE(r.Ok) << c.Source;
        EXPECT_FALSE(r.Error.empty()) << c.Source;
        if (c.Output.empty()) {
            EXPECT_FALSE(FileExists(request.Output)) << c.Source;
        }
    }
    EXPECT_EQ(std::filesystem::file_size(own), ownSize);

    // Joined spans are all planned before anything is written: one span past the last
    // picture refuses the whole join, and nothing is left.
    TSmartCutRequest joined;
    joined.Source = Utf8ToWide(H264Clip());
    joined.Output = Utf8ToWide(dir.Path("joined.mp4"));
    joined.Spans = {{1000, 2000}, {7000, 8000}};
    TSmartCut cut;
    const TSmartCutResult r = cut.Run(joined);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find("after the last picture"), std::string::npos) << r.Error;
    EXPECT_FALSE(FileExists(joined.Output));
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename(), "own.mp4");
}

// A stop or a failure leaves what the output's name held before as it was, and no work
// file beside it.
TEST(SmartCutStop, AStoppedRunLeavesNoOutputAndKeepsAnEarlierFile)
{
    LoadTestLibraries();
    TScratchDir dir{"ondrix-smartcut"};
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "an earlier file" : "no earlier file");
        TSmartCutRequest request;
        request.Source = Utf8ToWide(H264Clip());
        request.Output = Utf8ToWide(dir.Path(earlier ? "earlier.mp4" : "stopped.mp4"));
        request.StartMs = 1100;
        if (earlier)
            std::ofstream(WideToUtf8(request.Output)) << "earlier";
        TSmartCut cut;
        const TSmartCutResult r = cut.Run(request, [&](int64_t Done, int64_t) {
            if (Done == 30)
                cut.Stop();
        });
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.Stopped);
        EXPECT_EQ(FileExists(request.Output), earlier);
        if (earlier) {
            EXPECT_EQ(std::filesystem::file_size(WideToUtf8(request.Output)), 7u);
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path("")))
            EXPECT_NE(entry.path().extension(), ".part") << entry.path();
    }
}

// The span keeps the source's tags and its streams' languages, as a save in any other
// format does.
TEST(SmartCutTags, TheSourcesTagsAndLanguagesGoWithTheSpan)
{
    LoadTestLibraries();
    TScratchDir dir{"ondrix-smartcut"};
    TMediaRecipe recipe = ClipRecipe(3, 160, 120, Fps, 25);
    recipe.VideoCodec = "libx264";
    recipe.Tags = {{"title", "The second take"}, {"artist", "Ondrix"}};
    recipe.AudioTags = {{{"language", "fra"}}};
    const std::string& source = MadeMedia("h264-tagged.mp4", recipe);
    TSmartCutRequest request;
    request.Source = Utf8ToWide(source);
    request.Output = Utf8ToWide(dir.Path("tagged.mp4"));
    request.StartMs = 500;
    request.EndMs = 2500;
    TSmartCut cut;
    const TSmartCutResult r = cut.Run(request);
    ASSERT_TRUE(r.Ok) << r.Error;
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(av::avformat_open_input(&raw, dir.Path("tagged.mp4").c_str(), nullptr, nullptr), 0);
    TFormatInputPtr out(raw);
    const auto tag = [](const AVDictionary* Dict, const char* Key) -> std::string {
        const AVDictionaryEntry* e = av::av_dict_get(Dict, Key, nullptr, AV_DICT_MATCH_CASE);
        return e ? e->value : "<none>";
    };
    EXPECT_EQ(tag(out->metadata, "title"), "The second take");
    EXPECT_EQ(tag(out->metadata, "artist"), "Ondrix");
    bool sound = false;
    for (unsigned i = 0; i < out->nb_streams; ++i)
        if (out->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            sound = true;
            EXPECT_EQ(tag(out->streams[i]->metadata, "language"), "fra");
        }
    EXPECT_TRUE(sound);
}

} // namespace

// The audio and video output paths of real jobs on inputs made for the case: sound
// packets and pictures at the times a test chooses (a NUT file on a microsecond clock),
// so that synchronisation can be seen step by step: silence put in front and its limit,
// cutting, compensation through the resampler, following the input clock, whole encoder
// frames, the output's start and end, and the frame-rate synchronisation of pictures
// with its drop and duplicate counts. What each step did shows in the written file, the
// job's log and its run summary.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/convert/FFmpeg.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr AVRational Microseconds{1, 1000000};
using TOptionsList = std::vector<std::pair<std::string, std::string>>;

// One packet of a made input: its time and duration in µs; for sound the sample count.
struct TTimedPacket {
    int64_t Time = 0;
    int64_t Duration = 0;
    int Samples = 0;
};

using TFormatPtr = std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)>;

TFormatPtr NewOutput(const std::string& Path)
{
    AVFormatContext* out = nullptr;
    av::avformat_alloc_output_context2(&out, nullptr, nullptr, Path.c_str());
    return TFormatPtr(out, [](AVFormatContext* C) {
        if (C)
            av::avio_closep(&C->pb);
        av::avformat_free_context(C);
    });
}

// Writes the packets made by Fill (index, packet) to a one-stream NUT file on a µs clock;
// false when a step fails.
bool WriteTimedFile(const std::string& Path, const AVCodecParameters& Parameters,
                    const std::vector<TTimedPacket>& Packets, const std::function<bool(size_t, AVPacket*)>& Fill)
{
    TFormatPtr out = NewOutput(Path);
    if (!out)
        return false;
    AVStream* stream = av::avformat_new_stream(out.get(), nullptr);
    if (!stream || av::avcodec_parameters_copy(stream->codecpar, &Parameters) < 0)
        return false;
    stream->time_base = Microseconds;
    if (av::avio_open(&out->pb, Path.c_str(), AVIO_FLAG_WRITE) < 0 || av::avformat_write_header(out.get(), nullptr) < 0)
        return false;
    for (size_t i = 0; i < Packets.size(); ++i) {
        TPacketPtr packet = MakePacket();
        if (!Fill(i, packet.get()))
            return false;
        packet->pts = packet->dts = Packets[i].Time;
        packet->duration = Packets[i].Duration;
        packet->flags = AV_PKT_FLAG_KEY;
        packet->stream_index = 0;
        av::av_packet_rescale_ts(packet.get(), Microseconds, stream->time_base);
        if (av::av_write_frame(out.get(), packet.get()) < 0)
            return false;
    }
    return av::av_write_trailer(out.get()) >= 0;
}

// 16-bit stereo sound at 44100 Hz: a tone that goes on from packet to packet.
bool WriteTimedSound(const std::string& Path, std::vector<TTimedPacket> Packets)
{
    AVCodecParameters* p = av::avcodec_parameters_alloc();
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> owner(
        p, [](AVCodecParameters* P) { av::avcodec_parameters_free(&P); });
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_PCM_S16LE;
    p->format = AV_SAMPLE_FMT_S16;
    p->sample_rate = 44100;
    av::av_channel_layout_default(&p->ch_layout, 2);
    p->block_align = 4;
    p->bits_per_coded_sample = 16;
    for (TTimedPacket& packet : Packets)
        packet.Duration = av::av_rescale(packet.Samples, 1000000, 44100);
    int64_t phase = 0;
    return WriteTimedFile(Path, *p, Packets, [&](size_t I, AVPacket* Packet) {
        const int samples = Packets[I].Samples;
        if (av::av_new_packet(Packet, samples * 4) < 0)
            return false;
        auto* data = reinterpret_cast<int16_t*>(Packet->data);
        for (int i = 0; i < samples; ++i)
            data[2 * i] = data[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(0.0627 * static_cast<double>(phase++)));
        return true;
    });
}

constexpr int PictureSize = 32;
constexpr int PictureBytes = PictureSize * PictureSize * 2;   // packed 4:2:2, U Y V Y

// Luma of the Index-th picture of a made input: each picture its own grey.
uint8_t PictureLuma(size_t Index)
{
    return static_cast<uint8_t>(20 + 20 * Index);
}

// Raw 32x32 packed YUV 4:2:2 pictures in a QuickTime file (which keeps each picture's
// time to the µs and its duration: until the next one; the last its own).
bool WriteTimedPictures(const std::string& Path, const std::vector<TTimedPacket>& Pictures)
{
    AVCodecParameters* p = av::avcodec_parameters_alloc();
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> owner(
        p, [](AVCodecParameters* P) { av::avcodec_parameters_free(&P); });
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = AV_CODEC_ID_RAWVIDEO;
    p->format = AV_PIX_FMT_UYVY422;
    p->width = PictureSize;
    p->height = PictureSize;
    return WriteTimedFile(Path, *p, Pictures, [&](size_t I, AVPacket* Packet) {
        if (av::av_new_packet(Packet, PictureBytes) < 0)
            return false;
        for (int i = 0; i < PictureBytes; ++i)
            Packet->data[i] = i % 2 ? PictureLuma(I) : 128;
        return true;
    });
}

// The presentation times of the packets of the first stream of a file, in ticks of Base.
std::vector<int64_t> PacketTimes(const std::string& Path, AVRational Base)
{
    std::vector<int64_t> times;
    AVFormatContext* in = nullptr;
    if (av::avformat_open_input(&in, Path.c_str(), nullptr, nullptr) < 0)
        return times;
    TPacketPtr packet = MakePacket();
    while (av::av_read_frame(in, packet.get()) >= 0) {
        if (packet->stream_index == 0)
            times.push_back(av::av_rescale_q(packet->pts, in->streams[0]->time_base, Base));
        av::av_packet_unref(packet.get());
    }
    av::avformat_close_input(&in);
    return times;
}

// The job tells every step it takes.
class OutputPath : public EngineTest {
protected:
    // Also between the cases of a table: a fresh job, log and count.
    void SetUp() override
    {
        EngineTest::SetUp();
        Engine.SetVerbose(3);
        std::lock_guard<std::mutex> lock(Lock);
        Log.clear();
        TerminateCount = 0;
    }
    // Lines of the log that start with Prefix.
    std::vector<std::string> LinesStartingWith(const std::string& Prefix) const
    {
        std::lock_guard<std::mutex> lock(Lock);
        std::vector<std::string> found;
        for (const auto& l : Log)
            if (l.Msg.rfind(Prefix, 0) == 0)
                found.push_back(l.Msg);
        return found;
    }
    // Errors the run survived, or ended with.
    std::string Errors() const { return Messages(0); }
};

// ---- Audio -------------------------------------------------------------------------------------

// Packets of Samples stereo samples, one after the other from Time (µs) on.
std::vector<TTimedPacket> Contiguous(int Count, int Samples = 1152, int64_t FirstSample = 0)
{
    std::vector<TTimedPacket> packets;
    for (int i = 0; i < Count; ++i)
        packets.push_back({av::av_rescale(FirstSample + static_cast<int64_t>(i) * Samples, 1000000, 44100), 0, Samples});
    return packets;
}

class AudioPath : public OutputPath {
protected:
    // The made input, with the options given before it (e.g. "itsoffset"), encoded with
    // Encoder into Output with the options given after it.
    void Make(const std::vector<TTimedPacket>& Packets, const TOptionsList& Before, const char* Encoder,
              const TOptionsList& After = {}, const std::string& Output = "out.wav")
    {
        const std::string input = Dir.Path("sound.nut");
        ASSERT_TRUE(WriteTimedSound(input, Packets));
        SetAll(Before);
        Open(input);
        Set("acodec", Encoder);
        SetAll(After);
        OutputName = Create(Output);
    }
    void MakeAndRun(const std::vector<TTimedPacket>& Packets, const TOptionsList& Before, const char* Encoder,
                    const TOptionsList& After = {}, const std::string& Output = "out.wav")
    {
        Make(Packets, Before, Encoder, After, Output);
        ASSERT_TRUE(Run()) << Engine.FailMessage();
        ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
        EXPECT_EQ(Errors(), "");
    }
    // Samples the encoder took (16-bit stereo PCM: 4 bytes each).
    int64_t Encoded() const { return Engine.LastRun().AudioSize / 4; }
    const TRunSummary::TStream& Stream() const { return Engine.LastRun().Streams[0]; }

    std::string OutputName;
};

TEST_F(AudioPath, NothingDiffersNothingConverts)
{
    for (const char* sync : {"0", "1"}) {
        SCOPED_TRACE(sync);
        SetUp();
        MakeAndRun(Contiguous(2), {{"async", sync}}, "pcm_s16le");
        EXPECT_FALSE(Stream().Resampled);
        EXPECT_FALSE(Stream().Reformatted);
        EXPECT_EQ(Encoded(), 2304);
        EXPECT_TRUE(LinesStartingWith("adding").empty());
        EXPECT_TRUE(LinesStartingWith("discarding").empty());
    }
}

TEST_F(AudioPath, SilenceGoesInFrontOfALateStart)
{
    // The first sound comes 0.5 s after the start: 22050 samples are missing. The second
    // packet is 100 samples late; the start has been dealt with, so that stays.
    std::vector<TTimedPacket> packets = Contiguous(2);
    packets[1].Time = av::av_rescale(1152 + 100, 1000000, 44100);
    MakeAndRun(packets, {{"itsoffset", "0.5"}}, "pcm_s16le", {{"async", "1"}});
    EXPECT_EQ(Encoded(), 22050 + 2 * 1152);
    EXPECT_EQ(LinesStartingWith("adding"), std::vector<std::string>{"adding 22050 audio samples of silence"});
    // The silence is in front of the sound.
    const TPlayedMedia out = PlayMedia(OutputName);
    const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    ASSERT_EQ(audio->Samples.size(), 22050u + 2 * 1152);
    for (size_t i = 0; i < 22050; ++i)
        ASSERT_EQ(audio->Samples[i], 0.0f) << i;
    EXPECT_NE(audio->Samples[22051], 0.0f);
}

TEST_F(AudioPath, SilenceStopsAtItsLimitAndTheNextCallGoesOn)
{
    // One second missing: 176400 bytes would be needed; with the first packet, 131072 in
    // all (32768 samples) go out. The rest of the gap goes in front of the next packet,
    // which comes 1151.98 samples after the first (26122 µs).
    MakeAndRun(Contiguous(2), {{"itsoffset", "1"}}, "pcm_s16le", {{"async", "1"}});
    EXPECT_EQ(LinesStartingWith("adding"),
              (std::vector<std::string>{"adding 44100 audio samples of silence", "adding 12483 audio samples of silence"}));
    EXPECT_NEAR(static_cast<double>(Encoded()), 44100 + 2 * 1152, 1);
}

TEST_F(AudioPath, SamplesAheadOfTheClockAreCut)
{
    // After the first packet (nothing to correct yet): a short one lying wholly inside
    // what went out would be cut entirely, so nothing changes and the start still is to
    // be dealt with; then one of which 270 samples are already out: those are cut. (441
    // samples are 10 ms.)
    const std::vector<TTimedPacket> packets = {{0, 0, 1152}, {10000, 0, 100}, {20000, 0, 1152}};
    MakeAndRun(packets, {}, "pcm_s16le", {{"async", "1"}});
    EXPECT_EQ(Encoded(), 1152 + 1152 - 270);
    EXPECT_EQ(LinesStartingWith("discarding"),
              (std::vector<std::string>{"discarding 711 audio samples", "discarding 270 audio samples"}));
    EXPECT_TRUE(LinesStartingWith("adding").empty());
}

TEST_F(AudioPath, SmallDifferencesChangeNothing)
{
    // 49.97 samples late: nothing happens, and the start is still to be dealt with, so
    // the next packet, 100 samples late, gets its silence.
    std::vector<TTimedPacket> packets = Contiguous(2);
    packets[1].Time = av::av_rescale(1152 + 100, 1000000, 44100);
    MakeAndRun(packets, {{"itsoffset", "0.001133"}}, "pcm_s16le", {{"async", "1"}});
    const auto added = LinesStartingWith("adding");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0], "adding 149 audio samples of silence");
    EXPECT_EQ(Encoded(), 2 * 1152 + 149);
}

TEST_F(AudioPath, DriftIsCompensatedOnlyAboveOne)
{
    // The first packet comes 10 ms (441 samples) late, which deals with the start; from the
    // second on the sound runs 10 ms (441 samples) ahead of the output, under the 0.1 s
    // threshold: with "async" 1 nothing happens, with 100 the resampler is asked to
    // stretch by 100 samples at a time.
    std::vector<TTimedPacket> packets = Contiguous(40);
    for (size_t i = 1; i < packets.size(); ++i)
        packets[i].Time = av::av_rescale(static_cast<int64_t>(i) * 1152, 1000000, 44100) + 10000;
    const int64_t in = 40 * 1152;
    for (const char* sync : {"1", "100"}) {
        SCOPED_TRACE(sync);
        SetUp();
        MakeAndRun(packets, {{"itsoffset", "0.01"}}, "pcm_s16le", {{"async", sync}});
        EXPECT_EQ(LinesStartingWith("adding"), std::vector<std::string>{"adding 441 audio samples of silence"});
        const auto compensating = LinesStartingWith("compensating audio timestamp drift:");
        if (std::string(sync) == "1") {
            EXPECT_TRUE(compensating.empty());
            EXPECT_EQ(Encoded(), 441 + in);
            EXPECT_FALSE(Stream().Resampled);
        } else {
            ASSERT_FALSE(compensating.empty());
            double drift = 0;
            int compensation = 0, rate = 0;
            ASSERT_EQ(std::sscanf(compensating[0].c_str(), "compensating audio timestamp drift:%lf compensation:%d in:%d",
                                  &drift, &compensation, &rate),
                      3)
                << compensating[0];
            // 441 samples, and what the resampler held back of the first packet.
            EXPECT_GE(drift, 440.9);
            EXPECT_LT(drift, 441 + 16);
            EXPECT_EQ(compensation, 100);
            EXPECT_EQ(rate, 44100);
            EXPECT_TRUE(Stream().Resampled);
            // Filter delay aside, the stretch shows in what came out.
            EXPECT_GT(Encoded(), 441 + in + 50);
        }
    }
}

TEST_F(AudioPath, WithoutSyncTheOutputFollowsTheInputClock)
{
    // A jump of the input's clock by 2 s: the output's position jumps with it, nothing
    // is padded.
    std::vector<TTimedPacket> packets = Contiguous(2);
    packets[1].Time = 2000000;
    MakeAndRun(packets, {}, "pcm_s16le", {}, "out.nut");
    EXPECT_EQ(Encoded(), 2304);
    EXPECT_TRUE(LinesStartingWith("adding").empty());
    const std::vector<int64_t> times = PacketTimes(OutputName, AVRational{1, 44100});
    ASSERT_GE(times.size(), 2u);
    EXPECT_EQ(times.front(), 0);
    EXPECT_EQ(times.back(), 88200);
}

TEST_F(AudioPath, FrameEncodersTakeWholeFramesFromTheFifo)
{
    // 1000 and 200 samples: the encoder takes 1152 at a time and the rest at the end
    // (planar 16-bit: packed while waiting, split when encoded, no converter).
    const std::vector<TTimedPacket> packets = {{0, 0, 1000}, {av::av_rescale(1000, 1000000, 44100), 0, 200}};
    MakeAndRun(packets, {}, "libmp3lame", {{"async", "1"}, {"sample_fmt", "s16p"}}, "out.mp3");
    EXPECT_FALSE(Stream().Resampled);
    EXPECT_FALSE(Stream().Reformatted);
    const TPlayedMedia out = PlayMedia(OutputName);
    const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Errors, 0);
    EXPECT_EQ(audio->Samples.size(), 1200u);
}

TEST_F(AudioPath, SoundBeforeTheStartIsCutToTheSample)
{
    // Moved 30 ms back: the first packet lies wholly before the start and is dropped; of
    // the second, starting 10 ms before it, 441 samples go and the rest starts the
    // output, which the ten after it follow.
    std::vector<TTimedPacket> packets = {{0, 0, 1152}};
    for (const TTimedPacket& packet : Contiguous(11, 1152, 882))
        packets.push_back(packet);
    MakeAndRun(packets, {{"itsoffset", "-0.03"}}, "pcm_s16le", {}, "out.nut");
    EXPECT_EQ(Encoded(), 1152 - 441 + 10 * 1152);
    // The output starts with the first sample kept.
    const std::vector<int64_t> times = PacketTimes(OutputName, AVRational{1, 44100});
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(times.front(), 0);
}

TEST_F(AudioPath, TheOutputEndsAtItsRecordingTime)
{
    for (const char* encoder : {"pcm_s16le", "libmp3lame"}) {
        SCOPED_TRACE(encoder);
        SetUp();
        const bool pcm = std::string(encoder) == "pcm_s16le";
        MakeAndRun(Contiguous(10), {}, encoder, {{"async", "1"}, {"t", "0.1"}}, pcm ? "out.wav" : "out.mp3");
        // 0.1 s: 4410 samples, the last of them in a short frame of the frame encoder.
        const TPlayedMedia out = PlayMedia(OutputName);
        const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->Samples.size(), 4410u);
        if (pcm) {
            EXPECT_EQ(Encoded(), 4410);
        }
    }
}

TEST_F(AudioPath, ResamplesAndConvertsToTheEncoder)
{
    MakeAndRun(Contiguous(10), {}, "pcm_f32le", {{"ar", "48000"}, {"ac", "1"}});
    EXPECT_TRUE(Stream().Resampled);
    EXPECT_FALSE(Stream().Reformatted);
    // 11520 samples at 44100 Hz are 12538 at 48000, less what the filter holds back.
    EXPECT_NEAR(static_cast<double>(Engine.LastRun().AudioSize) / 4, 12538, 40);
}

// ---- Video -------------------------------------------------------------------------------------

// Pictures shown from the given times (in 1/25 s) for 1/25 s each.
std::vector<TTimedPacket> PicturesAt(const std::vector<double>& Frames)
{
    std::vector<TTimedPacket> pictures;
    for (double f : Frames)
        pictures.push_back({std::llround(f * 40000), 40000, 0});
    return pictures;
}

class VideoPath : public OutputPath {
protected:
    // The made input encoded as raw pictures into Output at Rate; Muxer "rawvideo" takes
    // no variable frame rate, "nut" does and keeps each picture's time.
    void MakeAndRun(const std::vector<TTimedPacket>& Pictures, const TOptionsList& Before, const char* Muxer,
                    const TOptionsList& After = {}, const char* Rate = "25")
    {
        const std::string input = Dir.Path("pictures.mov");
        ASSERT_TRUE(WriteTimedPictures(input, Pictures));
        SetAll(Before);
        Open(input);
        Set("f", Muxer);
        Set("vcodec", "rawvideo");
        Set("r", Rate);
        SetAll(After);
        OutputName = Create(std::string("video.") + (std::string(Muxer) == "nut" ? "nut" : "raw"));
        ASSERT_TRUE(Run()) << Engine.FailMessage();
        ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
        EXPECT_EQ(Errors(), "");
    }
    int Written() const { return Engine.LastRun().Streams[0].Frames; }
    // Which made picture each written one is, in order.
    std::vector<int> WrittenPictures() const
    {
        std::ifstream in(OutputName, std::ios::binary);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int> pictures;
        for (size_t at = 0; at + PictureBytes <= data.size(); at += PictureBytes)
            pictures.push_back((static_cast<uint8_t>(data[at + 1]) - 20) / 20);
        return pictures;
    }

    std::string OutputName;
};

TEST_F(VideoPath, ConstantRateDuplicatesAndDrops)
{
    // The muxer takes no variable rate, so "vsync" -1 keeps the rate constant. Three
    // frames behind the input's time: the ticks until the second picture's own are filled
    // with the first, still on show, and the second follows. Pictures coming faster than
    // the rate fall behind until one is 1.5 frames ahead: dropped.
    MakeAndRun(PicturesAt({0, 4, 4.2, 4.4, 4.6}), {}, "rawvideo");
    EXPECT_EQ(WrittenPictures(), (std::vector<int>{0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(Written(), 6);
    EXPECT_EQ(Engine.LastRun().FramesDuplicated, 2);
    EXPECT_EQ(Engine.LastRun().FramesDropped, 1);
    EXPECT_EQ(LinesStartingWith("*** "), (std::vector<std::string>{"*** 2 dup!", "*** drop!"}));
}

TEST_F(VideoPath, VariableRateJumpsInsteadOfDuplicating)
{
    MakeAndRun(PicturesAt({0, 4, 4.3}), {}, "nut");
    // The second picture at its own time; the third, 0.7 of a frame ahead of the next
    // one, dropped.
    EXPECT_EQ(PacketTimes(OutputName, AVRational{1, 25}), (std::vector<int64_t>{0, 4}));
    EXPECT_EQ(Engine.LastRun().FramesDuplicated, 0);
    EXPECT_EQ(Engine.LastRun().FramesDropped, 1);
}

TEST_F(VideoPath, WithoutSyncPicturesKeepTheirOwnTimes)
{
    MakeAndRun(PicturesAt({0, 10}), {}, "nut", {{"vsync", "0"}});
    EXPECT_EQ(PacketTimes(OutputName, AVRational{1, 25}), (std::vector<int64_t>{0, 10}));
    EXPECT_EQ(Engine.LastRun().FramesDuplicated + Engine.LastRun().FramesDropped, 0);
}

TEST_F(VideoPath, PassingThroughKeepsEveryPictureAndLeftOutOnesAreCounted)
{
    // A picture whose time falls on a tick already written, shown only until before the
    // next one (0.1 ms): passed through (0), it takes the next tick; with automatic sync
    // on fine ticks it is left out, and counted.
    struct TCase {
        const char* Sync;
        const char* Rate;
        int Written;          // of the late picture
        int64_t NextTick;     // after it
        int Dropped;
    } cases[] = {
        {"0", "25", 1, 7, 0},
        {"-1", "1000", 0, 201, 1},
    };
    std::vector<TTimedPacket> pictures = PicturesAt({0, 5});
    pictures.push_back({200400, 100, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sync);
        SetUp();
        MakeAndRun(pictures, {}, "nut", {{"vsync", c.Sync}}, c.Rate);
        const std::vector<int64_t> times = PacketTimes(OutputName, AVRational{1, std::atoi(c.Rate)});
        ASSERT_EQ(times.size(), 2u + c.Written);
        EXPECT_EQ(times.back() + 1, c.NextTick);
        EXPECT_EQ(Engine.LastRun().FramesDropped, c.Dropped);
        EXPECT_EQ(Engine.LastRun().FramesDuplicated, 0);
    }
}

TEST_F(VideoPath, FineEncoderTicksTurnAutomaticSyncOff)
{
    MakeAndRun(PicturesAt({0, 4}), {}, "rawvideo", {}, "1000");
    EXPECT_EQ(Written(), 2);
    EXPECT_EQ(Engine.LastRun().FramesDuplicated, 0);
    // On a millisecond clock the second picture keeps its own time.
    SetUp();
    MakeAndRun(PicturesAt({0, 4}), {}, "nut", {}, "1000");
    EXPECT_EQ(PacketTimes(OutputName, AVRational{1, 1000}), (std::vector<int64_t>{0, 160}));
    EXPECT_EQ(Engine.LastRun().FramesDuplicated, 0);
}

TEST_F(VideoPath, FrameLimitsCapDuplicates)
{
    // Five frames wanted up to the second picture (four copies of the first, on show
    // until then), two left under the limit of three: the second picture's own tick is
    // never reached, so it is not written ahead of its time.
    MakeAndRun(PicturesAt({0, 6, 7}), {}, "rawvideo", {{"vframes", "3"}});
    EXPECT_EQ(WrittenPictures(), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(Logged("*** 4 dup!"));
}

TEST_F(VideoPath, PicturesBeforeTheStartAndAfterTheEndStayOut)
{
    // Moved a frame back: the first picture is gone before the start, the second still
    // on show at it and up to the end (5 frames), no further; the third's own tick lies
    // past the end, so neither it nor the fourth is written. (The input's rate is taken
    // from its closest pictures: 30 ms each.)
    MakeAndRun(PicturesAt({0, 0.75, 7, 8}), {{"itsoffset", "-0.04"}}, "rawvideo", {{"t", "0.2"}});
    EXPECT_EQ(WrittenPictures(), (std::vector<int>{1, 1, 1, 1, 1}));
}

TEST_F(VideoPath, AStopEndsARunOfDuplicates)
{
    // The stop is asked while the second picture is prepared, before its copies go out.
    Engine.SetOnCustomHook([](TCustomFFmpeg* Sender, TBitmap*, int FrameNumber, int64_t, bool& Update, bool&) {
        Update = false;
        if (FrameNumber == 2)
            Sender->Stop();   // from the job's own thread: the flag alone
    });
    const std::string input = Dir.Path("pictures.mov");
    ASSERT_TRUE(WriteTimedPictures(input, PicturesAt({0, 5})));
    Open(input);
    Set("f", "rawvideo");
    Set("vcodec", "rawvideo");
    Set("r", "25");
    OutputName = Create("video.raw");
    Engine.Start(false);
    EXPECT_FALSE(Engine.Failed()) << Engine.FailMessage();
    EXPECT_FALSE(Engine.Finished());
    EXPECT_EQ(WrittenPictures(), std::vector<int>{0});
}

} // namespace

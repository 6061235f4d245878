// The audio and video output paths on their own: one output stream built around a job
// by hand (real encoders and muxers), fed samples or pictures at the times a test
// chooses, so that synchronisation can be seen step by step: silence put in front and
// its limit, cutting, compensation through the resampler, following the input clock,
// whole encoder frames from the FIFO, the output's start and end, and the frame-rate
// synchronisation of pictures with its drop and duplicate counts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/FFmpeg.h"
#include "tests/convert/EngineTestAccess.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

struct TFormatDeleter {
    void operator()(AVFormatContext* P) const { av::avformat_free_context(P); }
};

// One output stream of a job with its encoder open and its file's header written, and
// the input stream that feeds it. The job owns the file and the encoder context.
class TOutputPath {
public:
    TOutputPath(TCustomFFmpeg& Engine, AVMediaType Type, const char* Muxer, const std::string& FileName)
        : FEngine(Engine)
    {
        AVFormatContext* out = nullptr;
        EXPECT_GE(av::avformat_alloc_output_context2(&out, nullptr, Muxer, FileName.c_str()), 0);
        // The output takes the timing given so far, as an opened one does.
        TOutputFile output;
        output.Context = OwnOutputFile(out);
        output.StartTime = FEngine.Settings.StartTime;
        output.RecordingTime = FEngine.Settings.RecordingTime;
        output.Encoders[0].reset(av::avcodec_alloc_context3(nullptr));
        Ost.Encoder = output.Encoders[0].get();
        Stages(FEngine).Outputs().push_back(std::move(output));
        Stages(FEngine).BeginRun();
        Ost.Stream = av::avformat_new_stream(out, nullptr);
        Ost.Encoder->codec_type = Type;
        Ost.SyncInput = &Ist;
        Ost.EncodingNeeded = 1;
        Ost.ReformatPair = -6;

        FInput.reset(av::avformat_alloc_context());
        Ist.Stream = av::avformat_new_stream(FInput.get(), nullptr);
        FDecoder.reset(av::avcodec_alloc_context3(nullptr));
        Ist.Decoder = FDecoder.get();
        Ist.Decoder->codec_type = Type;
        Ist.DecodingNeeded = 1;
        Ist.IsStart = 1;
    }

    // Opens the encoder and writes the header; false when either fails.
    bool Open(const char* EncoderName)
    {
        AVFormatContext* out = FEngine.OutputFiles()[0].Context.get();
        const AVCodec* codec = av::avcodec_find_encoder_by_name(EncoderName);
        if (!codec || av::avcodec_open2(Ost.Encoder, codec, nullptr) < 0)
            return false;
        av::avcodec_parameters_from_context(Ost.Stream->codecpar, Ost.Encoder);
        Ost.Stream->time_base = Ost.Encoder->time_base;
        if (!(out->oformat->flags & AVFMT_NOFILE) &&
            OpenMediaOutput(&out->pb, out->url, AVIO_FLAG_WRITE) < 0)
            return false;
        FOpened = av::avformat_write_header(out, nullptr) >= 0;
        return FOpened;
    }

    ~TOutputPath()
    {
        if (FOpened)
            av::av_write_trailer(FEngine.OutputFiles()[0].Context.get());
        av::avcodec_close(Ost.Encoder);
        FEngine.Cleanup();   // the file and the encoder context
    }

    TInputStream Ist;
    TOutputStream Ost;

private:
    TCustomFFmpeg& FEngine;
    std::unique_ptr<AVFormatContext, TFormatDeleter> FInput;
    TCodecContextPtr FDecoder;
    bool FOpened = false;
};

// The job talks about every step it takes.
class OutputPath : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        Engine.SetVerbose(3);
    }
};

// ---- Audio -------------------------------------------------------------------------------------

class AudioPath : public OutputPath {
protected:
    // 44100 Hz stereo in; the encoder's rate, channels and format as given.
    void Make(const char* Encoder, int OutRate = 44100, int OutChannels = 2,
              AVSampleFormat OutFormat = AV_SAMPLE_FMT_S16, int InRate = 44100)
    {
        Path = std::make_unique<TOutputPath>(Engine, AVMEDIA_TYPE_AUDIO, "null", "");
        AVCodecContext* enc = Path->Ost.Encoder;
        enc->sample_rate = OutRate;
        enc->time_base = AVRational{1, OutRate};
        enc->sample_fmt = OutFormat;
        av::av_channel_layout_default(&enc->ch_layout, OutChannels);
        enc->bit_rate = 128000;
        AVCodecContext* dec = Path->Ist.Decoder;
        dec->sample_rate = InRate;
        dec->sample_fmt = AV_SAMPLE_FMT_S16;
        av::av_channel_layout_default(&dec->ch_layout, 2);
        Path->Ist.Stream->time_base = AVRational{1, InRate};
        Path->Ost.Fifo.reset(av::av_fifo_alloc2(1024, 1, 0));
        Path->Ost.AudioResample = InRate != OutRate || Engine.Settings.AudioSync > 1;
        ASSERT_TRUE(Path->Open(Encoder));
    }
    // Hands the path Samples stereo samples of a tone whose first sample is at Pts (µs).
    void Feed(int64_t Pts, int Samples)
    {
        std::vector<int16_t> data(static_cast<size_t>(Samples) * 2);
        for (int i = 0; i < Samples; ++i)
            data[2 * i] = data[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(0.0627 * (FPhase++)));
        Path->Ist.Pts = Pts;
        Stages(Engine).AudioOut(Path->Ost, Path->Ist, reinterpret_cast<const uint8_t*>(data.data()),
                        Samples * 4);
    }
    // Samples the encoder took so far (16-bit stereo PCM: 4 bytes each).
    int64_t Encoded() { return Stages(Engine).CurrentRun()->AudioSize / 4; }
    size_t Waiting() const { return av::av_fifo_can_read(Path->Ost.Fifo.get()); }

    std::unique_ptr<TOutputPath> Path;

private:
    int64_t FPhase = 0;
};

TEST_F(AudioPath, NothingDiffersNothingConverts)
{
    for (int sync : {0, 1}) {
        SCOPED_TRACE(sync);
        SetUp();
        Engine.Settings.AudioSync = sync;
        Make("pcm_s16le");
        Feed(0, 1152);
        Feed(26122, 1152);
        EXPECT_FALSE(Path->Ost.Resampler);
        EXPECT_FALSE(Path->Ost.ReformatContext);
        EXPECT_EQ(Encoded(), 2304);
        Path.reset();
    }
}

TEST_F(AudioPath, SilenceGoesInFrontOfALateStart)
{
    Engine.Settings.AudioSync = 1;
    Make("pcm_s16le");
    // The first sound comes 0.5 s after the start: 22050 samples are missing.
    Feed(500000, 1152);
    EXPECT_EQ(Encoded(), 22050 + 1152);
    EXPECT_EQ(Path->Ost.SyncOpts, 22050 + 1152);
    EXPECT_EQ(Path->Ist.IsStart, 0);
    EXPECT_TRUE(Logged("adding 22050 audio samples of silence"));
}

TEST_F(AudioPath, SilenceStopsAtItsLimitAndTheNextCallGoesOn)
{
    Engine.Settings.AudioSync = 1;
    Make("pcm_s16le");
    // One second missing: 176400 bytes would be needed, 131072 in all go out.
    Feed(1000000, 1152);
    EXPECT_EQ(Encoded() * 4, 131072);
    EXPECT_EQ(Path->Ist.IsStart, 1);
    // The rest of the gap goes in front of the next call's samples.
    Feed(1026122, 1152);
    EXPECT_EQ(Path->Ist.IsStart, 0);
    EXPECT_NEAR(static_cast<double>(Encoded()), 44100 + 2 * 1152, 1);
}

TEST_F(AudioPath, SamplesAheadOfTheClockAreCut)
{
    Engine.Settings.AudioSync = 1;
    Make("pcm_s16le");
    Feed(0, 1152);
    EXPECT_EQ(Path->Ist.IsStart, 1);   // nothing was corrected yet
    // The same second half again: all of it would go, so nothing changes.
    Feed(0, 1152);
    EXPECT_EQ(Encoded(), 1152);
    EXPECT_EQ(Path->Ist.IsStart, 1);
    // Half of it is already out: that half is cut.
    Feed(13061, 1152);
    EXPECT_EQ(Encoded(), 1152 + 576);
    EXPECT_EQ(Path->Ist.IsStart, 0);
    EXPECT_TRUE(Logged("discarding 576 audio samples"));
}

TEST_F(AudioPath, SmallDifferencesChangeNothing)
{
    Engine.Settings.AudioSync = 1;
    Make("pcm_s16le");
    Feed(1133, 1152);   // 49.97 samples late
    EXPECT_EQ(Encoded(), 1152);
    EXPECT_EQ(Path->Ist.IsStart, 1);
}

TEST_F(AudioPath, DriftIsCompensatedOnlyAboveOne)
{
    // 10 ms of drift at 44100 Hz (441 samples) lie under the 0.1 s threshold: with
    // "async" 1 nothing happens, with 100 the resampler is asked to stretch by 100
    // samples at a time.
    for (int sync : {1, 100}) {
        SCOPED_TRACE(sync);
        SetUp();
        Engine.Settings.AudioSync = sync;
        Make("pcm_s16le");
        Path->Ist.IsStart = 0;
        int64_t in = 0;
        for (int i = 0; i < 40; ++i, in += 1152)
            Feed(av::av_rescale(in, 1000000, 44100) + 10000, 1152);
        if (sync == 1) {
            EXPECT_EQ(Encoded(), in);
            EXPECT_FALSE(Path->Ost.Resampler);
        } else {
            EXPECT_TRUE(Logged("compensating audio timestamp drift:441.00 compensation:100 in:44100"));
            // Filter delay aside, the stretch shows in what came out.
            EXPECT_GT(Encoded(), in + 50);
        }
        Path.reset();
    }
}

TEST_F(AudioPath, WithoutSyncTheOutputFollowsTheInputClock)
{
    Make("pcm_s16le");
    Feed(0, 1152);
    EXPECT_EQ(Path->Ost.SyncOpts, 1152);
    // A jump of the input's clock: the output's position jumps with it, nothing is padded.
    Feed(2000000, 1152);
    EXPECT_EQ(Path->Ost.SyncOpts, 88200 + 1152);
    EXPECT_EQ(Encoded(), 2304);
}

TEST_F(AudioPath, FrameEncodersTakeWholeFramesFromTheFifo)
{
    Engine.Settings.AudioSync = 1;
    Make("libmp3lame", 44100, 2, AV_SAMPLE_FMT_S16P);
    ASSERT_EQ(Path->Ost.Encoder->frame_size, 1152);
    Feed(0, 1000);
    EXPECT_EQ(Waiting(), 4000u);
    EXPECT_EQ(Path->Ost.SyncOpts, 0);
    Feed(av::av_rescale(1000, 1000000, 44100), 200);
    // 4800 bytes collected: one frame of 4608 went to the encoder.
    EXPECT_EQ(Waiting(), 192u);
    EXPECT_EQ(Path->Ost.SyncOpts, 1152);
    EXPECT_FALSE(Path->Ost.Resampler);
    EXPECT_FALSE(Path->Ost.ReformatContext);   // planar 16-bit: packed in the FIFO, split when encoded
}

TEST_F(AudioPath, SoundBeforeTheStartIsCutToTheSample)
{
    Make("pcm_s16le");
    // Wholly before the start: dropped.
    Feed(-30000, 1152);
    EXPECT_EQ(Encoded(), 0);
    // 10 ms before the start: 441 samples go, the rest starts the output at 0.
    Feed(-10000, 1152);
    EXPECT_EQ(Encoded(), 1152 - 441);
    EXPECT_EQ(Path->Ost.SyncOpts, 1152 - 441);
}

TEST_F(AudioPath, TheOutputEndsAtItsRecordingTime)
{
    for (const char* encoder : {"pcm_s16le", "libmp3lame"}) {
        SCOPED_TRACE(encoder);
        SetUp();
        Engine.Settings.RecordingTime = 100000;
        Make(encoder, 44100, 2, std::string(encoder) == "pcm_s16le" ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P);
        for (int i = 0; i < 10; ++i)
            Feed(av::av_rescale(i * 1152, 1000000, 44100), 1152);
        // 0.1 s: 4410 samples, the last of them in a short frame of the frame encoder.
        EXPECT_EQ(Path->Ost.SyncOpts, 4410);
        EXPECT_EQ(Path->Ost.AudioFinished, 1);
        EXPECT_EQ(Waiting(), 0u);
        Path.reset();
    }
}

TEST_F(AudioPath, ResamplesAndConvertsToTheEncoder)
{
    Make("pcm_f32le", 48000, 1, AV_SAMPLE_FMT_FLT);
    for (int i = 0; i < 10; ++i)
        Feed(av::av_rescale(i * 1152, 1000000, 44100), 1152);
    EXPECT_TRUE(Path->Ost.Resampler);
    EXPECT_FALSE(Path->Ost.ReformatContext);
    // 11520 samples at 44100 Hz are 12538 at 48000, less what the filter holds back.
    EXPECT_NEAR(static_cast<double>(Stages(Engine).CurrentRun()->AudioSize) / 4, 12538, 40);
}

// ---- Video -------------------------------------------------------------------------------------

class VideoPath : public OutputPath {
protected:
    // 25 fps pictures in; the muxer decides whether the frame rate may vary.
    void Make(const char* Muxer, AVRational TimeBase = {1, 25})
    {
        const std::string file = Dir.Path("video.raw");
        Path = std::make_unique<TOutputPath>(Engine, AVMEDIA_TYPE_VIDEO, Muxer, file);
        AVCodecContext* enc = Path->Ost.Encoder;
        enc->width = 32;
        enc->height = 32;
        enc->pix_fmt = AV_PIX_FMT_YUV420P;
        enc->time_base = TimeBase;
        AVCodecContext* dec = Path->Ist.Decoder;
        dec->width = 32;
        dec->height = 32;
        dec->pix_fmt = AV_PIX_FMT_YUV420P;
        dec->time_base = AVRational{1, 25};
        dec->ticks_per_frame = 1;
        Path->Ist.Stream->time_base = AVRational{1, 25};
        ASSERT_TRUE(Path->Open("rawvideo"));
        Picture = MakeFrame();
        Picture->width = 32;
        Picture->height = 32;
        Picture->format = AV_PIX_FMT_YUV420P;
        ASSERT_GE(av::av_frame_get_buffer(Picture.get(), 0), 0);
    }
    // Hands the path one picture shown from Frames (in 1/25 s) on; the frames written.
    int Feed(double Frames)
    {
        const int before = Path->Ost.FrameNumber;
        Path->Ist.Pts = std::llround(Frames * 40000);
        int encoded = 0;
        Stages(Engine).VideoOut(Path->Ost, Path->Ist, Picture.get(), encoded);
        return Path->Ost.FrameNumber - before;
    }

    std::unique_ptr<TOutputPath> Path;
    TFramePtr Picture;
};

TEST_F(VideoPath, ConstantRateDuplicatesAndDrops)
{
    // The muxer takes no variable rate, so "vsync" -1 keeps the rate constant.
    Make("rawvideo");
    EXPECT_EQ(Feed(0), 1);
    // Three frames behind the input's time: the picture goes out three times.
    EXPECT_EQ(Feed(4), 3);
    EXPECT_EQ(Stages(Engine).CurrentRun()->FramesDuplicated, 2);
    EXPECT_TRUE(Logged("*** 2 dup!"));
    // 1.5 frames ahead: dropped.
    EXPECT_EQ(Feed(2.5), 0);
    EXPECT_EQ(Stages(Engine).CurrentRun()->FramesDropped, 1);
    EXPECT_TRUE(Logged("*** drop!"));
    EXPECT_EQ(Path->Ost.SyncOpts, 4);
}

TEST_F(VideoPath, VariableRateJumpsInsteadOfDuplicating)
{
    Make("null");
    EXPECT_EQ(Feed(0), 1);
    EXPECT_EQ(Feed(4), 1);
    EXPECT_EQ(Path->Ost.SyncOpts, 5);
    EXPECT_EQ(Feed(4.3), 0);   // 0.7 ahead
    EXPECT_EQ(Stages(Engine).CurrentRun()->FramesDuplicated, 0);
    EXPECT_EQ(Stages(Engine).CurrentRun()->FramesDropped, 1);
}

TEST_F(VideoPath, WithoutSyncPicturesKeepTheirOwnTimes)
{
    Engine.Settings.VideoSync = 0;
    Make("rawvideo");
    EXPECT_EQ(Feed(0), 1);
    EXPECT_EQ(Feed(10), 1);
    EXPECT_EQ(Path->Ost.SyncOpts, 11);
    EXPECT_EQ(Stages(Engine).CurrentRun()->FramesDuplicated + Stages(Engine).CurrentRun()->FramesDropped, 0);
}

TEST_F(VideoPath, PassingThroughKeepsEveryPictureAndLeftOutOnesAreCounted)
{
    // A picture whose time goes back behind ticks already written (a picture no longer
    // on show by then): passed through (0), it takes the next tick; with automatic sync
    // on fine ticks it is left out, and counted.
    struct TCase {
        int Sync;
        AVRational Tick;
        int Written;          // of the late picture
        int64_t NextTick;     // after it
        int Dropped;
    } cases[] = {
        {0, {1, 25}, 1, 7, 0},
        {-1, {1, 1000}, 0, 201, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sync);
        SetUp();
        Engine.Settings.VideoSync = c.Sync;
        Make("rawvideo", c.Tick);
        EXPECT_EQ(Feed(0), 1);
        EXPECT_EQ(Feed(5), 1);
        EXPECT_EQ(Feed(3), c.Written);
        EXPECT_EQ(Path->Ost.SyncOpts, c.NextTick);
        EXPECT_EQ(Stages(Engine).CurrentRun()->FramesDropped, c.Dropped);
        EXPECT_EQ(Stages(Engine).CurrentRun()->FramesDuplicated, 0);
        Path.reset();
    }
}

TEST_F(VideoPath, FineEncoderTicksTurnAutomaticSyncOff)
{
    Make("rawvideo", AVRational{1, 1000});
    EXPECT_EQ(Feed(0), 1);
    EXPECT_EQ(Feed(4), 1);
    EXPECT_EQ(Path->Ost.SyncOpts, 161);
    EXPECT_EQ(Stages(Engine).CurrentRun()->FramesDuplicated, 0);
}

TEST_F(VideoPath, FrameLimitsCapDuplicates)
{
    Engine.Settings.MaxFrames[0] = 3;
    Make("rawvideo");
    EXPECT_EQ(Feed(0), 1);
    EXPECT_EQ(Feed(6), 2);   // 5 wanted, 2 left
    EXPECT_EQ(Feed(7), 0);
}

TEST_F(VideoPath, PicturesBeforeTheStartAndAfterTheEndStayOut)
{
    Engine.Settings.RecordingTime = 200000;   // 5 frames
    Make("rawvideo");
    EXPECT_EQ(Feed(-1), 0);      // gone before the start
    EXPECT_EQ(Feed(-0.5), 1);    // still on show at the start
    EXPECT_EQ(Path->Ost.SyncOpts, 1);
    EXPECT_EQ(Feed(6), 4);       // duplicates up to the end, no further
    EXPECT_EQ(Feed(7), 0);
    EXPECT_EQ(Path->Ost.SyncOpts, 5);
}

TEST_F(VideoPath, AStopEndsARunOfDuplicates)
{
    Make("rawvideo");
    EXPECT_EQ(Feed(0), 1);
    Engine.Stop();   // no worker: the flag alone
    EXPECT_EQ(Feed(5), 0);
}

} // namespace

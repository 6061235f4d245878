// The run of a job around the stream copy: the checks of the set-up and their messages,
// default mapping, packets the run must drop, stopping, the engine's lifecycle with real
// runs, and the decoding step on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/convert/FFmpeg.h"
#include "platform/Thread.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string& Clip30()
{
    return MadeMedia("clip30.mp4", ClipRecipe(30, 160, 120));
}

class EngineRun : public EngineTest {};

// ---- Set-up checks ---------------------------------------------------------------------------

struct TSetupCase {
    const char* Label;
    std::function<void(EngineRun&)> Configure;   // inputs, options and the output "out.*"
    std::string Message;
};

void PrintTo(const TSetupCase& C, std::ostream* Out)
{
    *Out << C.Label;
}

class EngineRunSetup : public EngineRun, public ::testing::WithParamInterface<TSetupCase> {};

TEST_P(EngineRunSetup, FailsWithItsMessageAndLeavesNoFile)
{
    const TSetupCase& c = GetParam();
    c.Configure(*this);
    ASSERT_GE(Engine.OutputCount(), 1);
    const std::string output = Engine.OutputFiles()[0].Context->url;
    Engine.Start(false);
    EXPECT_TRUE(Engine.Failed());
    EXPECT_FALSE(Engine.Finished());
    EXPECT_EQ(Engine.FailMessage(), c.Message);
    EXPECT_EQ(TerminateCount, 1);
    ASSERT_FALSE(Log.empty());
    EXPECT_EQ(Log.back().Level, -1);
    EXPECT_EQ(Log.back().Msg, c.Message);
    // Nothing reached the file before the failure, so no empty file is left behind.
    EXPECT_FALSE(fs::exists(output));
    // The run is over, and its files went with it (the codecs it opened before them).
    EXPECT_FALSE(Engine.Running());
    EXPECT_EQ(Engine.InputCount(), 0);
    EXPECT_EQ(Engine.OutputCount(), 0);
}

const TSetupCase SetupCases[] = {
    {"OutputWithoutStreams",
     [](EngineRun& T) {
         T.Open(Fixture(TFixtureId::VideoMp4));
         T.Set("vn");
         T.Set("an");
         T.Create("out.mkv");
     },
     "Output file #0 does not contain any stream"},
    {"MoreMapsThanStreams",
     [](EngineRun& T) {
         T.Open(Fixture(TFixtureId::VideoMp4));
         for (const char* m : {"0:0", "0:1", "0:1"})
             T.Set("map", m);
         T.Set("vcodec", "copy");
         T.Set("acodec", "copy");
         T.Create("out.mkv");
     },
     "Number of stream maps must match number of output streams"},
    {"MapToAMissingStream",
     [](EngineRun& T) {
         T.Open(Fixture(TFixtureId::VideoMp4));
         T.Set("map", "0:5");
         T.Set("map", "0:1");
         T.Set("vcodec", "copy");
         T.Set("acodec", "copy");
         T.Create("out.mkv");
     },
     "Could not find input stream #0.5"},
    {"MapToAMissingSyncStream",
     [](EngineRun& T) {
         T.Open(Fixture(TFixtureId::VideoMp4));
         T.Set("map", "0:0:1:0");
         T.Set("map", "0:1");
         T.Set("vcodec", "copy");
         T.Set("acodec", "copy");
         T.Create("out.mkv");
     },
     "Could not find sync stream #1.0"},
    {"MapOfTheWrongType",
     [](EngineRun& T) {
         T.Open(Fixture(TFixtureId::VideoMp4));
         T.Set("map", "0:1");
         T.Set("map", "0:0");
         T.Set("vcodec", "copy");
         T.Set("acodec", "copy");
         T.Create("out.mkv");
     },
     "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)"},
    {"CopyWithVolume",
     [](EngineRun& T) {
         T.Open(Fixture(TFixtureId::Mp3Tagged));
         T.Set("acodec", "copy");
         T.Set("vol", "128");
         T.Create("out.mp3");
     },
     "-acodec copy and -vol are incompatible (frames are not decoded)"},
    {"CopyWithPreview",
     [](EngineRun& T) {
         T.Open(Fixture(TFixtureId::VideoMp4));
         T.Set("vcodec", "copy");
         T.Set("acodec", "copy");
         T.Create("out.mkv");
         T.Engine.SetPreviewFlags(2);
     },
     "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
    {"MetadataMapToAMissingOutput",
     [](EngineRun& T) {
         T.Open(Fixture(TFixtureId::VideoMp4));
         T.Set("map_meta_data", "3:0");
         T.Set("vcodec", "copy");
         T.Set("acodec", "copy");
         T.Create("out.mkv");
     },
     "Invalid output file index 3 map_meta_data(3,0)"},
};

INSTANTIATE_TEST_SUITE_P(Checks, EngineRunSetup, ::testing::ValuesIn(SetupCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// ---- Default mapping -------------------------------------------------------------------------

TEST_F(EngineRun, DefaultMappingGivesEachOutputItsOwnInputInOrder)
{
    Open(Fixture(TFixtureId::TwoAudioStreams));   // mpeg4, aac 440 Hz, mp3 660 Hz
    Set("vcodec", "copy");
    Set("acodec", "copy");
    const std::string output = Create("two.mkv");
    Set("acodec", "copy");
    Set("newaudio");
    Engine.Start(false);
    ASSERT_TRUE(Engine.Finished() && !Engine.Failed()) << Engine.FailMessage();
    EXPECT_TRUE(Logged("  Stream #0.1 -> #0.1 (Audio)"));
    EXPECT_TRUE(Logged("  Stream #0.2 -> #0.2 (Audio)"));

    const TDecodedMedia out = DecodeMedia(output);
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Errors(), 0);
    ASSERT_EQ(out.Streams.size(), 3u);
    EXPECT_EQ(out.Streams[1].CodecId, AV_CODEC_ID_AAC);
    EXPECT_EQ(out.Streams[2].CodecId, AV_CODEC_ID_MP3);
    EXPECT_NEAR(PitchAt(out.Streams[1], 1.0, 1.5), 440, 10);
    EXPECT_NEAR(PitchAt(out.Streams[2], 1.0, 1.5), 660, 10);
}

TEST_F(EngineRun, DefaultMappingSharesTheOnlyInputOfAType)
{
    Open(Fixture(TFixtureId::VideoMp4));
    Set("vcodec", "copy");
    Set("acodec", "copy");
    const std::string first = Create("first.mkv");
    Set("vcodec", "copy");
    Set("acodec", "copy");
    const std::string second = Create("second.mkv");
    Engine.Start(false);
    ASSERT_TRUE(Engine.Finished() && !Engine.Failed()) << Engine.FailMessage();
    EXPECT_TRUE(Logged("  Stream #0.1 -> #0.1 (Audio)"));
    EXPECT_TRUE(Logged("  Stream #0.1 -> #1.1 (Audio)"));
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        const TDecodedMedia out = DecodeMedia(path);
        ASSERT_TRUE(out.Opened);
        EXPECT_EQ(out.Errors(), 0);
        ASSERT_NE(out.Find(AVMEDIA_TYPE_AUDIO), nullptr);
        EXPECT_NEAR(PitchAt(*out.Find(AVMEDIA_TYPE_AUDIO), 1.0, 1.5), 440, 10);
        EXPECT_EQ(out.Find(AVMEDIA_TYPE_VIDEO)->Frames, 75);
    }
}

// ---- Packets the run drops ---------------------------------------------------------------------

// A copy of an MPEG program stream whose audio starts Delay seconds after its video, so
// the first part of the file holds video only.
std::string WithLateAudio(const std::string& Input, const std::string& Output, double Delay)
{
    AVFormatContext* raw = nullptr;
    EXPECT_GE(av::avformat_open_input(&raw, Input.c_str(), nullptr, nullptr), 0);
    TFormatInputPtr in(raw);
    EXPECT_GE(av::avformat_find_stream_info(in.get(), nullptr), 0);
    AVFormatContext* outRaw = nullptr;
    EXPECT_GE(av::avformat_alloc_output_context2(&outRaw, nullptr, "mpeg", Output.c_str()), 0);
    TFormatOutputPtr out(outRaw);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* st = av::avformat_new_stream(out.get(), nullptr);
        av::avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar);
        st->time_base = in->streams[i]->time_base;
    }
    EXPECT_GE(av::avio_open(&out->pb, Output.c_str(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(av::avformat_write_header(out.get(), nullptr), 0);
    TPacketPtr pkt = MakePacket();
    while (av::av_read_frame(in.get(), pkt.get()) >= 0) {
        const AVStream* st = in->streams[pkt->stream_index];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            const int64_t shift = av::av_rescale_q(static_cast<int64_t>(Delay * AV_TIME_BASE), AV_TIME_BASE_Q, st->time_base);
            pkt->pts += shift;
            pkt->dts += shift;
        }
        av::av_packet_rescale_ts(pkt.get(), st->time_base, out->streams[pkt->stream_index]->time_base);
        pkt->pos = -1;
        EXPECT_GE(av::av_interleaved_write_frame(out.get(), pkt.get()), 0);
    }
    av::av_write_trailer(out.get());
    return Output;
}

TEST_F(EngineRun, PacketsOfAStreamThatAppearedAfterSetupAreDropped)
{
    // A program stream announces its streams only as their packets come; with the
    // shortest probe (and no look at the file's end for its duration) the set-up sees the
    // video only, and the audio turns up during the run.
    TMediaRecipe media;
    media.Format = "mpeg";
    media.VideoCodec = "mpeg2video";
    media.AudioCodecs = {"mp2"};
    media.Duration = 4;
    const std::string input = WithLateAudio(MadeMedia("late.mpg", media), Dir.Path("late-audio.mpg"), 2.0);
    Set("probesize", "32");
    Set("skip_estimate_duration_from_pts", "1");
    // The parser's frames between two time stamps of the stream carry none of their own.
    Set("fflags", "+genpts");
    Open(input);
    ASSERT_EQ(Engine.InputFiles()[0].Context->nb_streams, 1u) << "the demuxer found every stream at once";
    const AVMediaType seen = Engine.InputFiles()[0].Context->streams[0]->codecpar->codec_type;
    Set("vcodec", "copy");
    Set("acodec", "copy");
    const std::string output = Create("late.mkv");
    Engine.Start(false);
    ASSERT_TRUE(Engine.Finished() && !Engine.Failed()) << Engine.FailMessage();

    const TDecodedMedia source = DecodeMedia(input);
    ASSERT_EQ(source.Streams.size(), 2u);
    const TDecodedMedia out = DecodeMedia(output);
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Errors(), 0);
    ASSERT_EQ(out.Streams.size(), 1u);
    EXPECT_EQ(seen, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(out.Streams[0].Type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(out.Streams[0].Frames, source.Find(AVMEDIA_TYPE_VIDEO)->Frames);
}

// ---- Stopping and the lifecycle ------------------------------------------------------------------

TEST_F(EngineRun, ThreadedRunFinishesOnItsWorker)
{
    Open(Fixture(TFixtureId::VideoMp4));
    Set("vcodec", "copy");
    Set("acodec", "copy");
    const std::string output = Create("threaded.mp4");
    TConvertThread* worker = Engine.Start(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    ASSERT_TRUE(WaitForTerminate());
    while (Engine.Worker() != nullptr)
        SleepMs(1);
    EXPECT_TRUE(Engine.Finished());
    EXPECT_FALSE(Engine.Failed());
    EXPECT_NE(TerminateThread, CurrentThreadId());
    EXPECT_EQ(DecodeMedia(output).Errors(), 0);

    // A terminated job does not start again.
    EXPECT_EQ(Engine.Start(true), nullptr);
    EXPECT_EQ(Engine.Start(false), nullptr);
    EXPECT_TRUE(Engine.Terminated());
    EXPECT_EQ(TerminateCount, 1);
}

TEST_F(EngineRun, StartDuringARunChangesNothing)
{
    Open(Fixture(TFixtureId::VideoMp4));
    Set("vcodec", "copy");
    Set("acodec", "copy");
    Create("running.mp4");
    Engine.Settings.ProgressInterval = 0;
    int checks = 0;
    Engine.SetOnProgress([&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int) {
        if (checks++ > 0)
            return;
        EXPECT_EQ(Engine.Start(false), nullptr);
        EXPECT_EQ(Engine.Start(true), nullptr);
        EXPECT_TRUE(Engine.Running());
        EXPECT_FALSE(Engine.Terminated());
        EXPECT_EQ(Engine.Worker(), nullptr);
    });
    Engine.Start(false);
    EXPECT_GT(checks, 0);
    EXPECT_TRUE(Engine.Finished());
    EXPECT_FALSE(Engine.Failed());
    EXPECT_EQ(TerminateCount, 1);
}

// Terminate from the owner while the worker is in the middle of the file: it returns
// once the run's own terminate notification was delivered, and the run wrote its
// trailer, so what was copied so far plays.
TEST_F(EngineRun, TerminateStopsARunningJobAndKeepsAPlayableFile)
{
    Open(Clip30());
    Set("vcodec", "copy");
    Set("acodec", "copy");
    const std::string output = Create("stopped.mp4");
    Engine.Settings.ProgressInterval = 0;
    std::atomic<bool> midway{false};
    Engine.SetOnProgress([&](TCustomFFmpeg*, int FrameNumber, int, int, float, float, int64_t, int) {
        if (FrameNumber < 50 || midway)
            return;
        midway = true;
        // Hold the run here until the owner has asked it to stop.
        for (int i = 0; i < 10000 && !Engine.StopRequested(); ++i)
            SleepMs(1);
    });
    TConvertThread* worker = Engine.Start(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    while (!midway)
        SleepMs(1);
    Engine.Terminate();
    EXPECT_EQ(TerminateCount, 1);
    EXPECT_EQ(Engine.Worker(), nullptr);
    EXPECT_FALSE(Engine.Finished());
    EXPECT_FALSE(Engine.Failed());
    EXPECT_TRUE(Engine.Terminated());

    const TDecodedMedia out = DecodeMedia(output);
    ASSERT_TRUE(out.Opened) << "the trailer was not written";
    EXPECT_EQ(out.Errors(), 0);
    const TDecodedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_GE(video->Frames, 50);
    EXPECT_LT(video->Frames, 30 * 25);
}

// A stop that comes before any packet reached the file leaves no file, even for an owner
// that keeps what a stop leaves: a header and a trailer would pass for a saved file, and
// would take the place of what the name held before.
TEST_F(EngineRun, AStopBeforeAnyPacketLeavesTheNameAsItWas)
{
    Open(Clip30());
    Set("vcodec", "copy");
    Set("acodec", "copy");
    const std::string output = Create("early.mp4");
    std::ofstream(output) << "earlier";
    TConvertThread* worker = Engine.Start(true);
    ASSERT_NE(worker, nullptr);
    // The worker has not begun: it sees the stop before its first packet.
    Engine.Stop();
    EXPECT_FALSE(Engine.Failed()) << Engine.FailMessage();
    EXPECT_FALSE(Engine.Finished());
    EXPECT_TRUE(Engine.KeepStoppedOutput());
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(fs::file_size(output), 7u);
    for (const auto& entry : fs::directory_iterator(fs::path(output).parent_path()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

// ---- Preparing encoders -------------------------------------------------------------------------

// What a video encoder is prepared with, seen in what the run made and wrote.
class EngineEncodingSetup : public EngineRun {
protected:
    // Options before the output file, and After it (extra streams); runs the job and
    // returns the output's path.
    std::string Encode(const std::function<void()>& Options, const std::function<void()>& After = {})
    {
        TMediaRecipe media;
        media.Width = 320;
        media.Height = 240;
        media.Duration = 1;
        Open(MadeMedia("320x240-1s.mp4", media));
        Set("vcodec", "mpeg4");
        Set("an");
        Options();
        const std::string output = Create("encoded.mp4");
        if (After)
            After();
        EXPECT_TRUE(Run()) << Engine.FailMessage();
        return output;
    }
};

TEST_F(EngineEncodingSetup, CroppingToTheEncodedSizeNeedsNoScaler)
{
    // The finest quantiser gives the largest pictures the encoder makes: they must fit.
    const std::string output = Encode([this] {
        Set("croptop", "8");
        Set("qscale", "1");
    });
    ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
    const TRunSummary::TStream& stream = Engine.LastRun().Streams[0];
    EXPECT_EQ(stream.Type, AVMEDIA_TYPE_VIDEO);
    EXPECT_FALSE(stream.Copied);
    EXPECT_FALSE(stream.Scaled);
    EXPECT_EQ(stream.Frames, 25);
    const TPlayedMedia out = PlayMedia(output);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Width, 320);
    EXPECT_EQ(video->Height, 232);
    EXPECT_EQ(video->PictureTimes.size(), 25u);
    EXPECT_EQ(out.Errors(), 0);
}

TEST_F(EngineEncodingSetup, CroppingAndKeepingTheSizeScales)
{
    const std::string output = Encode([this] {
        Set("croptop", "8");
        Set("s", "320x240");
    });
    ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
    EXPECT_TRUE(Engine.LastRun().Streams[0].Scaled);
    const TPlayedMedia out = PlayMedia(output);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Width, 320);
    EXPECT_EQ(video->Height, 240);
    EXPECT_EQ(out.Errors(), 0);
}

// The scaler takes the flags of the scaler options; the job's settings stay as given.
TEST_F(EngineRun, TheRunLeavesTheScalerSettingAsGiven)
{
    Open(Fixture(TFixtureId::VideoMp4));
    Set("sws_flags", "neighbor");
    Set("vcodec", "mpeg4");
    Set("s", "80x60");
    Set("an");
    const std::string output = Create("scaled.mp4");
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
    EXPECT_TRUE(Engine.LastRun().Streams[0].Scaled);
    EXPECT_EQ(Engine.Settings.SwsFlags, SWS_BICUBIC);
    const TPlayedMedia out = PlayMedia(output);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Width, 80);
    EXPECT_EQ(video->Height, 60);
}

TEST_F(EngineEncodingSetup, FirstPassWritesOneLogPerStream)
{
    const std::string base = Dir.Path("passlog");
    Encode(
        [&] {
            Set("pass", "1");
            Set("passlogfile", base);
        },
        [&] {
            Set("vcodec", "mpeg4");
            Set("pass", "1");
            Set("newvideo");
        });
    ASSERT_EQ(Engine.LastRun().Streams.size(), 2u);
    for (const char* log : {"-0.log", "-1.log"}) {
        SCOPED_TRACE(log);
        ASSERT_TRUE(fs::exists(base + log));
        EXPECT_GT(fs::file_size(base + log), 0u);   // the encoder's statistics, written and closed
    }
}

// ---- Decoding on its own -------------------------------------------------------------------------

// The MP3 fixture written again with two frames in each packet, as some demuxers deliver
// them (a NUT file: its reader hands packets on as they were written). Returns the
// packets written.
int WriteTwoFramesPerPacket(const std::string& Path)
{
    AVFormatContext* in = nullptr;
    if (av::avformat_open_input(&in, Fixture(TFixtureId::Mp3Tagged).c_str(), nullptr, nullptr) < 0)
        return -1;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(in, [](AVFormatContext* C) {
        av::avformat_close_input(&C);
    });
    AVFormatContext* out = nullptr;
    if (av::avformat_find_stream_info(in, nullptr) < 0 ||
        av::avformat_alloc_output_context2(&out, nullptr, "nut", Path.c_str()) < 0)
        return -1;
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> output(out, [](AVFormatContext* C) {
        av::avio_closep(&C->pb);
        av::avformat_free_context(C);
    });
    const AVStream* source = in->streams[0];
    AVStream* stream = av::avformat_new_stream(out, nullptr);
    if (!stream || av::avcodec_parameters_copy(stream->codecpar, source->codecpar) < 0)
        return -1;
    stream->codecpar->codec_tag = 0;
    stream->time_base = source->time_base;
    if (av::avio_open(&out->pb, Path.c_str(), AVIO_FLAG_WRITE) < 0 || av::avformat_write_header(out, nullptr) < 0)
        return -1;
    int written = 0;
    TPacketPtr first = MakePacket(), second = MakePacket();
    for (;;) {
        if (av::av_read_frame(in, first.get()) < 0)
            break;
        if (av::av_read_frame(in, second.get()) < 0) {
            av::av_packet_unref(first.get());
            break;   // an odd last frame is left out
        }
        TPacketPtr both = MakePacket();
        if (av::av_new_packet(both.get(), first->size + second->size) < 0)
            return -1;
        std::memcpy(both->data, first->data, first->size);
        std::memcpy(both->data + first->size, second->data, second->size);
        both->pts = both->dts = first->dts;
        both->duration = first->duration + second->duration;
        both->flags = AV_PKT_FLAG_KEY;
        both->stream_index = 0;
        av::av_packet_rescale_ts(both.get(), source->time_base, stream->time_base);
        av::av_packet_unref(first.get());
        av::av_packet_unref(second.get());
        if (av::av_write_frame(out, both.get()) < 0)
            return -1;
        ++written;
    }
    return av::av_write_trailer(out) < 0 ? -1 : written;
}

// Each frame of a packet moves the stream's clock by its own length: with "async" 1 a
// clock that stood still for the second frame would see it ahead of the output and cut
// it, and the end of the input would be followed by nothing more.
TEST_F(EngineRun, TwoFramesInOnePacketAdvanceTheClockTwice)
{
    const std::string source = Dir.Path("doubled.nut");
    const int packets = WriteTwoFramesPerPacket(source);
    ASSERT_GT(packets, 50);
    {
        // The file holds the packets as written: two frames (2 x 1152 samples) each.
        const TDecodedMedia decoded = DecodeMedia(source);
        ASSERT_NE(decoded.Find(AVMEDIA_TYPE_AUDIO), nullptr);
        EXPECT_EQ(decoded.Find(AVMEDIA_TYPE_AUDIO)->Packets, packets);
    }
    Open(source);
    Set("acodec", "pcm_s16le");
    Set("async", "1");
    Engine.SetVerbose(3);   // every correction of the sound is told
    const std::string output = Create("doubled.wav");
    ASSERT_TRUE(Run()) << Engine.FailMessage();

    int lines = 0;
    for (const auto& l : Log) {
        EXPECT_EQ(l.Msg.find("audio samples"), std::string::npos) << l.Msg;   // nothing added or cut
        if (l.Msg == "Multiple frames in a packet from stream 0") {
            EXPECT_EQ(l.Level, 0);
            ++lines;
        }
    }
    // The second frame of each packet, and of the drain nothing.
    EXPECT_EQ(lines, packets);
    const TPlayedMedia out = PlayMedia(output);
    const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    // Every sample of every frame; the decoder's start-up delay aside.
    EXPECT_NEAR(static_cast<double>(audio->Samples.size()), packets * 2.0 * 1152, 1152);
    // Past the decoder's delay the tone goes on without a frame of silence in it.
    size_t run = 0, longest = 0;
    for (size_t i = 4 * 1152; i < audio->Samples.size(); ++i) {
        run = audio->Samples[i] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 100u);
    ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
    EXPECT_FALSE(Engine.LastRun().Streams[0].Resampled);
}

TEST_F(EngineRun, VolumeScalesTheDecodedSamplesAndClamps)
{
    // The same sound written plainly and three times as loud, sample for sample.
    std::vector<float> plain, loud;
    for (int volume : {256, 768}) {
        SCOPED_TRACE(volume);
        SetUp();
        Open(Fixture(TFixtureId::Mp3Tagged));
        Set("acodec", "pcm_s16le");
        Engine.Settings.AudioVolume = volume;
        const std::string output = Create(volume == 256 ? "plain.wav" : "loud.wav");
        ASSERT_TRUE(Run()) << Engine.FailMessage();
        TerminateCount = 0;
        ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
        EXPECT_FALSE(Engine.LastRun().Streams[0].Resampled);
        const TPlayedMedia out = PlayMedia(output);
        const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        (volume == 256 ? plain : loud) = audio->Samples;
    }
    ASSERT_EQ(plain.size(), loud.size());
    ASSERT_GT(plain.size(), 44100u);
    bool clamped = false;
    for (size_t i = 0; i < plain.size(); ++i) {
        const int a = static_cast<int>(std::lround(plain[i] * 32768));
        const int b = static_cast<int>(std::lround(loud[i] * 32768));
        const int louder = std::clamp(3 * a, -32768, 32767);
        ASSERT_EQ(b, louder) << "sample " << i;
        clamped = clamped || louder != 3 * a;
    }
    EXPECT_TRUE(clamped) << "the tone never reached the limits; the case proves nothing about clamping";
}

} // namespace

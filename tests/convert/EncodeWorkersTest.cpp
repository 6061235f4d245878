// The encoder workers on their own, with real encoders: the packets come back in the order
// of the frames that made them, exactly as coding each frame in turn gives them; a stop
// while the line is full ends everything at once; an encoder that fails ends the line with
// its message, and what it logged on its worker reaches the receivers as the job's line.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLogger.h"
#include "media/binding/LibAVPtr.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/run/EncodeWorkers.h"
#include "media/convert/run/RunRecords.h"
#include "platform/Thread.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int AudioRate = 48000;

TCodecContextPtr OpenVideoEncoder(int Width, int Height, int Threads)
{
    const AVCodec* codec = av::avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    TCodecContextPtr enc(codec ? av::avcodec_alloc_context3(codec) : nullptr);
    if (!enc)
        return nullptr;
    enc->width = Width;
    enc->height = Height;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = AVRational{1, 25};
    enc->bit_rate = 800000;
    enc->gop_size = 12;
    enc->thread_count = Threads;
    enc->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (av::avcodec_open2(enc.get(), codec, nullptr) < 0)
        return nullptr;
    return enc;
}

TCodecContextPtr OpenAudioEncoder()
{
    const AVCodec* codec = av::avcodec_find_encoder_by_name("libmp3lame");
    TCodecContextPtr enc(codec ? av::avcodec_alloc_context3(codec) : nullptr);
    if (!enc)
        return nullptr;
    enc->sample_fmt = AV_SAMPLE_FMT_S16P;
    enc->sample_rate = AudioRate;
    av::av_channel_layout_default(&enc->ch_layout, 2);
    enc->bit_rate = 192000;
    enc->time_base = AVRational{1, AudioRate};
    if (av::avcodec_open2(enc.get(), codec, nullptr) < 0)
        return nullptr;
    return enc;
}

// A picture that moves from one number to the next, so that every one codes differently.
TFramePtr Picture(int Width, int Height, int Number)
{
    TFramePtr frame = MakeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = Width;
    frame->height = Height;
    if (av::av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    for (int p = 0; p < 3; ++p) {
        const int w = p ? Width / 2 : Width, h = p ? Height / 2 : Height;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * (p + 1) + y * 2 + Number * 7);
    }
    frame->pts = Number;
    return frame;
}

// Samples of a tone, Number frames of Samples in.
TFramePtr Sound(int Samples, int Number)
{
    TFramePtr frame = MakeFrame();
    frame->format = AV_SAMPLE_FMT_S16P;
    frame->nb_samples = Samples;
    frame->sample_rate = AudioRate;
    av::av_channel_layout_default(&frame->ch_layout, 2);
    if (av::av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    for (int c = 0; c < 2; ++c) {
        auto* out = reinterpret_cast<int16_t*>(frame->extended_data[c]);
        for (int i = 0; i < Samples; ++i) {
            const double t = static_cast<double>(Number * Samples + i) / AudioRate;
            out[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * (440 + 220 * c) * t));
        }
    }
    frame->pts = static_cast<int64_t>(Number) * Samples;
    return frame;
}

struct TGot {
    int Stream;
    int64_t Pts;
    std::vector<uint8_t> Bytes;
    bool operator==(const TGot& O) const { return Stream == O.Stream && Pts == O.Pts && Bytes == O.Bytes; }
};

TGot Got(int Stream, const AVPacket* Packet)
{
    return TGot{Stream, Packet->pts, std::vector<uint8_t>(Packet->data, Packet->data + Packet->size)};
}

class EncodeWorkers : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
};

// Frames of two encoders handed over in turn come back as coding each in turn gives them,
// however long each worker takes; a second run gives the same again.
TEST_F(EncodeWorkers, PacketsComeBackInTheOrderOfTheirFrames)
{
    constexpr int Width = 320, Height = 240, Pictures = 60;
    const auto script = [&](const std::function<void(int Stream, const AVFrame* Frame)>& Send) {
        int sound = 0;
        for (int i = 0; i < Pictures; ++i) {
            TFramePtr picture = Picture(Width, Height, i);
            Send(0, picture.get());
            // Two sound frames to a picture and a bit: MP3 frames hold 24 ms.
            for (; sound * 1152 < (i + 1) * AudioRate / 25; ++sound) {
                TFramePtr samples = Sound(1152, sound);
                Send(1, samples.get());
            }
        }
        Send(0, nullptr);
        Send(1, nullptr);
    };

    // Coded in turn.
    std::vector<TGot> inTurn;
    {
        TCodecContextPtr encoders[2] = {OpenVideoEncoder(Width, Height, 2), OpenAudioEncoder()};
        ASSERT_TRUE(encoders[0] && encoders[1]);
        TPacketPtr packet = MakePacket();
        script([&](int Stream, const AVFrame* Frame) {
            ASSERT_GE(av::avcodec_send_frame(encoders[Stream].get(), Frame), 0);
            while (av::avcodec_receive_packet(encoders[Stream].get(), packet.get()) >= 0) {
                inTurn.push_back(Got(Stream, packet.get()));
                av::av_packet_unref(packet.get());
            }
        });
    }
    ASSERT_GT(inTurn.size(), static_cast<size_t>(Pictures));

    // On workers, with lines short enough to be full most of the time.
    for (const TEncodeWorkers::TLimits limits : {TEncodeWorkers::TLimits{2, 3}, TEncodeWorkers::TLimits{8, 64}}) {
        SCOPED_TRACE("frames " + std::to_string(limits.Frames) + ", line " + std::to_string(limits.Line));
        TCodecContextPtr video = OpenVideoEncoder(Width, Height, 2), audio = OpenAudioEncoder();
        ASSERT_TRUE(video && audio);
        TOutputStream streams[2];
        streams[0].Encoder = video.get();
        streams[1].Encoder = audio.get();
        std::vector<TGot> got;
        const std::thread::id jobThread = std::this_thread::get_id();
        bool elsewhere = false;
        TEncodeWorkers workers;
        workers.Start({&streams[0], &streams[1]},
                      [&](TOutputStream& Stream, AVPacket* Packet) {
                          elsewhere = elsewhere || std::this_thread::get_id() != jobThread;
                          got.push_back(Got(&Stream == &streams[0] ? 0 : 1, Packet));
                      },
                      CurrentThreadId(), limits);
        ASSERT_TRUE(workers.Takes(streams[0]) && workers.Takes(streams[1]));
        script([&](int Stream, const AVFrame* Frame) { workers.Submit(streams[Stream], Frame); });
        workers.Drain();
        EXPECT_EQ(workers.Waiting(), 0u);
        EXPECT_TRUE(workers.Delivered(streams[0]) && workers.Delivered(streams[1]));
        workers.Stop();
        EXPECT_FALSE(elsewhere) << "packets were handed on outside the job's thread";
        ASSERT_EQ(got.size(), inTurn.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(got[i] == inTurn[i]) << "packet " << i << " of stream " << got[i].Stream;
    }
}

// A stop while the job's thread waits for room in a full line ends the wait and the
// workers once the frame being coded is done; nothing is handed on after it, and what
// waited is freed (the sanitizer run checks that).
TEST_F(EncodeWorkers, StopWhileTheLineIsFullEndsEverything)
{
    constexpr int Width = 1280, Height = 720, Pictures = 400;
    TCodecContextPtr video = OpenVideoEncoder(Width, Height, 1);
    ASSERT_TRUE(video);
    TOutputStream stream;
    stream.Encoder = video.get();
    std::atomic<int> handedOn{0};
    std::atomic<int> submitted{0};
    TEncodeWorkers workers;
    workers.Start({&stream}, [&](TOutputStream&, AVPacket*) { ++handedOn; }, CurrentThreadId(),
                  TEncodeWorkers::TLimits{2, 3});
    std::vector<TFramePtr> pictures;
    for (int i = 0; i < 8; ++i)
        pictures.push_back(Picture(Width, Height, i));
    std::thread job([&] {
        for (int i = 0; i < Pictures; ++i) {
            TFramePtr picture = MakeFrame();
            av::av_frame_ref(picture.get(), pictures[static_cast<size_t>(i) % pictures.size()].get());
            picture->pts = i;
            workers.Submit(stream, picture.get());
            ++submitted;
        }
    });
    // The worker codes far slower than frames are handed over: the line fills (one
    // frame being coded, two waiting).
    while (workers.Waiting() < 3 && submitted < Pictures)
        std::this_thread::yield();
    ASSERT_LT(submitted, Pictures);
    workers.Stop();
    job.join();
    const int afterStop = handedOn;
    EXPECT_LT(afterStop, Pictures);
    EXPECT_EQ(workers.Waiting(), 0u);
    // Frames handed over after the stop are dropped.
    pictures[0]->pts = Pictures;
    workers.Submit(stream, pictures[0].get());
    workers.Drain();
    workers.Collect();
    EXPECT_EQ(handedOn, afterStop);
    EXPECT_EQ(submitted, Pictures);
}

// Frames from memory the caller reuses at once (not counted) are copied when handed over.
TEST_F(EncodeWorkers, FramesOfUncountedMemoryAreCopied)
{
    constexpr int Width = 160, Height = 120, Pictures = 20;
    std::vector<std::vector<uint8_t>> packets[2];
    for (int pass = 0; pass < 2; ++pass) {
        TCodecContextPtr video = OpenVideoEncoder(Width, Height, 2);
        ASSERT_TRUE(video);
        TOutputStream stream;
        stream.Encoder = video.get();
        TEncodeWorkers workers;
        workers.Start({&stream}, [&](TOutputStream&, AVPacket* Packet) {
            packets[pass].emplace_back(Packet->data, Packet->data + Packet->size);
        }, CurrentThreadId());
        std::vector<uint8_t> memory(static_cast<size_t>(Width * Height * 3 / 2));
        for (int i = 0; i < Pictures; ++i) {
            TFramePtr counted = Picture(Width, Height, i);
            TFramePtr view = MakeFrame();
            view->format = counted->format;
            view->width = Width;
            view->height = Height;
            view->pts = i;
            if (pass == 0) {
                ASSERT_EQ(av::av_frame_ref(view.get(), counted.get()), 0);
            } else {
                // The same picture in memory of the caller's, spoilt right after.
                av::av_image_fill_arrays(view->data, view->linesize, memory.data(), AV_PIX_FMT_YUV420P, Width,
                                         Height, 1);
                av::av_image_copy(view->data, view->linesize, const_cast<const uint8_t**>(counted->data),
                                  counted->linesize, AV_PIX_FMT_YUV420P, Width, Height);
            }
            workers.Submit(stream, view.get());
            std::memset(memory.data(), 0, memory.size());
        }
        workers.Submit(stream, nullptr);
        workers.Drain();
    }
    ASSERT_FALSE(packets[0].empty());
    EXPECT_TRUE(packets[0] == packets[1]);
}

struct TCapture : TLogReceiver {
    std::mutex Lock;
    std::vector<std::pair<unsigned, std::string>> Lines;
    void LibraryLog(unsigned AThreadId, int, const std::string& AMsg) override
    {
        std::lock_guard<std::mutex> lock(Lock);
        Lines.emplace_back(AThreadId, AMsg);
    }
};

// An encoder that refuses a frame ends the line with its message once the line reaches
// that frame: what came before it, of every encoder, is handed on, nothing after it.
// What the encoder logged on its worker is the job's line.
TEST_F(EncodeWorkers, AnEncoderThatFailsEndsTheLineWithItsMessage)
{
    TCodecContextPtr video = OpenVideoEncoder(160, 120, 1), audio = OpenAudioEncoder();
    ASSERT_TRUE(video && audio);
    TOutputStream streams[2];
    streams[0].Encoder = video.get();
    streams[1].Encoder = audio.get();
    TCapture capture;
    LogReceivers().Add(&capture);
    SetLibraryLogLevel(LogLevelValue(llInfo));
    std::vector<int64_t> pictures;
    TEncodeWorkers workers;
    workers.Start({&streams[0], &streams[1]},
                  [&](TOutputStream& Stream, AVPacket* Packet) {
                      if (&Stream == &streams[0])
                          pictures.push_back(Packet->pts);
                  },
                  CurrentThreadId(), TEncodeWorkers::TLimits{8, 64});
    std::string message;
    try {
        for (int i = 0; i < 10; ++i) {
            TFramePtr picture = Picture(160, 120, i);
            workers.Submit(streams[0], picture.get());
        }
        // More samples than an MP3 frame holds: refused.
        TFramePtr tooLong = Sound(5000, 0);
        workers.Submit(streams[1], tooLong.get());
        for (int i = 10; i < 30; ++i) {
            TFramePtr picture = Picture(160, 120, i);
            workers.Submit(streams[0], picture.get());
        }
        workers.Drain();
    } catch (const FFmpegException& e) {
        message = e.what();
    }
    workers.Stop();
    LogReceivers().Remove(&capture);
    EXPECT_EQ(message, "Audio encoding failed");
    // One thread and no B-pictures: a packet for each picture as it goes in.
    EXPECT_EQ(pictures.size(), 10u);
    bool attributed = false, elsewhere = false;
    for (const auto& [thread, line] : capture.Lines)
        if (line.find("frame size") != std::string::npos) {
            attributed = attributed || thread == CurrentThreadId();
            elsewhere = elsewhere || thread != CurrentThreadId();
        }
    EXPECT_TRUE(attributed) << "the encoder's line did not reach the receivers as the job's";
    EXPECT_FALSE(elsewhere);
}

} // namespace

// Times re-encoding through the engine with the window's settings (MPEG-4 at 1.3 Mbit/s
// and MP3 at 192 kbit/s, 48000 Hz stereo) against the floor of a plain decode, encode
// and write loop over the same libraries with the same encoder settings and one thread
// each: a span of the clip, the whole clip, and the sound alone. The engine runs three
// times: with its codecs on every core and its encoders on threads of their own; the same
// with the encoders coding on the job's thread; and held to one thread for the
// comparison with the floor.
// When the ffmpeg command line is installed it does the same work as a reference row.
//
// The clip's tone carries 16-bit dither, as sound mastered to 16 bits does. The engine
// hands decoded sound on as 16-bit samples, which adds a noise floor of that size; on a
// tone without any noise, LAME then spends about a tenth more work coding that noise in
// bands that were empty, while the floor loop hands it the untouched tone. One reference
// row shows that case; it is not a target, no recorded sound is that clean.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/SwResampleStubs.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/FFmpeg.h"
#include "tests/support/TestSupport.h"
#include "media/startup/MediaStartup.h"

namespace {

constexpr int64_t VideoBitRate = 1300000;
constexpr int64_t AudioBitRate = 192000;
constexpr int OutputRate = 48000;

void Check(int Result, const char* What)
{
    if (Result < 0)
        throw std::runtime_error(What);
}

// One encoder of the floor with its muxer stream.
struct TFloorOutput {
    TCodecContextPtr Encoder;
    AVStream* Stream = nullptr;
    int64_t NextPts = 0;
};

void WriteEncoded(AVFormatContext* Out, TFloorOutput& O, const AVFrame* Frame, AVPacket* Packet)
{
    Check(av::avcodec_send_frame(O.Encoder.get(), Frame), "encode");
    while (av::avcodec_receive_packet(O.Encoder.get(), Packet) >= 0) {
        if (O.Encoder->codec_type == AVMEDIA_TYPE_VIDEO && Packet->duration == 0)
            Packet->duration = 1;
        av::av_packet_rescale_ts(Packet, O.Encoder->time_base, O.Stream->time_base);
        Packet->stream_index = O.Stream->index;
        Check(av::av_interleaved_write_frame(Out, Packet), "write");
    }
}

// Decode, resample, encode and write the span [StartSec, StartSec + DurationSec) (the
// whole file when DurationSec is negative) with the window's encoder settings.
void EncodeFloor(const std::string& Input, const std::string& Output, double StartSec, double DurationSec, bool Video)
{
    AVFormatContext* raw = nullptr;
    Check(OpenMediaInput(&raw, Input.c_str(), nullptr, nullptr), "open input");
    TFormatInputPtr in(raw);
    Check(av::avformat_find_stream_info(in.get(), nullptr), "stream info");

    int videoIndex = -1, audioIndex = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const int type = in->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && videoIndex < 0 && Video)
            videoIndex = static_cast<int>(i);
        if (type == AVMEDIA_TYPE_AUDIO && audioIndex < 0)
            audioIndex = static_cast<int>(i);
    }
    std::vector<TCodecContextPtr> decoders(in->nb_streams);
    for (int index : {videoIndex, audioIndex}) {
        if (index < 0)
            continue;
        const AVCodecParameters* par = in->streams[index]->codecpar;
        const AVCodec* codec = av::avcodec_find_decoder(par->codec_id);
        decoders[index].reset(av::avcodec_alloc_context3(codec));
        av::avcodec_parameters_to_context(decoders[index].get(), par);
        decoders[index]->pkt_timebase = in->streams[index]->time_base;
        decoders[index]->thread_count = 1;
        Check(av::avcodec_open2(decoders[index].get(), codec, nullptr), "open decoder");
    }

    AVFormatContext* outRaw = nullptr;
    Check(av::avformat_alloc_output_context2(&outRaw, nullptr, nullptr, Output.c_str()), "output");
    TFormatOutputPtr out(outRaw);
    const bool globalHeader = out->oformat->flags & AVFMT_GLOBALHEADER;
    TFloorOutput video, audio;
    if (videoIndex >= 0) {
        const AVCodec* codec = av::avcodec_find_encoder_by_name("mpeg4");
        video.Encoder.reset(av::avcodec_alloc_context3(codec));
        AVCodecContext* c = video.Encoder.get();
        c->width = decoders[videoIndex]->width;
        c->height = decoders[videoIndex]->height;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, 25};
        c->framerate = AVRational{25, 1};
        c->bit_rate = VideoBitRate;
        c->thread_count = 1;
        if (globalHeader)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(av::avcodec_open2(c, codec, nullptr), "open mpeg4");
        video.Stream = av::avformat_new_stream(out.get(), nullptr);
        av::avcodec_parameters_from_context(video.Stream->codecpar, c);
        video.Stream->time_base = c->time_base;
    }
    TSwrPtr resampler;
    {
        const AVCodec* codec = av::avcodec_find_encoder_by_name("libmp3lame");
        audio.Encoder.reset(av::avcodec_alloc_context3(codec));
        AVCodecContext* c = audio.Encoder.get();
        c->sample_rate = OutputRate;
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        av::av_channel_layout_default(&c->ch_layout, 2);
        c->time_base = AVRational{1, OutputRate};
        c->bit_rate = AudioBitRate;
        c->thread_count = 1;
        if (globalHeader)
            c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(av::avcodec_open2(c, codec, nullptr), "open libmp3lame");
        audio.Stream = av::avformat_new_stream(out.get(), nullptr);
        av::avcodec_parameters_from_context(audio.Stream->codecpar, c);
        audio.Stream->time_base = c->time_base;
        AVCodecContext* dec = decoders[audioIndex].get();
        SwrContext* swr = nullptr;
        Check(av::swr_alloc_set_opts2(&swr, &c->ch_layout, c->sample_fmt, c->sample_rate, &dec->ch_layout,
                                      dec->sample_fmt, dec->sample_rate, 0, nullptr),
              "resampler");
        resampler.reset(swr);
        Check(av::swr_init(swr), "resampler");
    }
    Check(OpenMediaOutput(&out->pb, Output.c_str(), AVIO_FLAG_WRITE), "open output");
    Check(av::avformat_write_header(out.get(), nullptr), "header");

    const int64_t start = static_cast<int64_t>(StartSec * AV_TIME_BASE);
    const int64_t end = DurationSec < 0 ? INT64_MAX : start + static_cast<int64_t>(DurationSec * AV_TIME_BASE);
    if (start > 0)
        av::av_seek_frame(in.get(), -1, start, AVSEEK_FLAG_BACKWARD);
    const int64_t videoFrames = DurationSec < 0 ? INT64_MAX : static_cast<int64_t>(DurationSec * 25 + 0.5);
    const int64_t audioSamples = DurationSec < 0 ? INT64_MAX : static_cast<int64_t>(DurationSec * OutputRate);

    TPacketPtr packet = MakePacket();
    TPacketPtr encoded = MakePacket();
    TFramePtr frame = MakeFrame();
    TFramePtr audioFrame = MakeFrame();
    std::vector<float> left, right;   // the audio FIFO
    int64_t audioTaken = 0;
    bool videoDone = videoIndex < 0, audioDone = false;
    const auto sendAudio = [&](bool Last) {
        AVCodecContext* c = audio.Encoder.get();
        while (left.size() >= static_cast<size_t>(c->frame_size) || (Last && !left.empty())) {
            const int n = static_cast<int>(std::min<size_t>(left.size(), c->frame_size));
            av::av_frame_unref(audioFrame.get());
            audioFrame->nb_samples = n;
            audioFrame->format = c->sample_fmt;
            audioFrame->sample_rate = c->sample_rate;
            av::av_channel_layout_copy(&audioFrame->ch_layout, &c->ch_layout);
            Check(av::av_frame_get_buffer(audioFrame.get(), 0), "audio frame");
            std::copy_n(left.begin(), n, reinterpret_cast<float*>(audioFrame->data[0]));
            std::copy_n(right.begin(), n, reinterpret_cast<float*>(audioFrame->data[1]));
            left.erase(left.begin(), left.begin() + n);
            right.erase(right.begin(), right.begin() + n);
            audioFrame->pts = audio.NextPts;
            audio.NextPts += n;
            WriteEncoded(out.get(), audio, audioFrame.get(), encoded.get());
        }
    };
    const auto takeFrame = [&](int Index) {
        const AVRational tb = in->streams[Index]->time_base;
        const int64_t t = av::av_rescale_q(frame->best_effort_timestamp, tb, AV_TIME_BASE_Q) - start;
        if (Index == videoIndex) {
            if (videoDone || t + 40000 <= 0)
                return;
            frame->pts = video.NextPts++;
            frame->pict_type = AV_PICTURE_TYPE_NONE;
            WriteEncoded(out.get(), video, frame.get(), encoded.get());
            videoDone = video.NextPts >= videoFrames || t >= end - start;
            return;
        }
        if (audioDone)
            return;
        // Samples before the start are cut; the rest resampled into the FIFO.
        const int rate = frame->sample_rate;
        const int64_t cut = t < 0 ? av::av_rescale(-t, rate, AV_TIME_BASE) : 0;
        if (cut >= frame->nb_samples)
            return;
        const int bytes = av::av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
        const bool planar = av::av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
        const int channels = frame->ch_layout.nb_channels;
        const uint8_t* inData[8] = {};
        for (int c = 0; c < (planar ? channels : 1) && c < 8; ++c)
            inData[c] = frame->extended_data[c] + (planar ? cut * bytes : cut * bytes * channels);
        const int inCount = frame->nb_samples - static_cast<int>(cut);
        const int room = static_cast<int>(av::av_rescale_rnd(inCount + 64, OutputRate, rate, AV_ROUND_UP));
        const size_t at = left.size();
        left.resize(at + room);
        right.resize(at + room);
        uint8_t* outData[2] = {reinterpret_cast<uint8_t*>(left.data() + at), reinterpret_cast<uint8_t*>(right.data() + at)};
        const int made = av::swr_convert(resampler.get(), outData, room, inData, inCount);
        int64_t keep = std::max(made, 0);
        keep = std::min<int64_t>(keep, audioSamples - audioTaken);
        audioTaken += keep;
        left.resize(at + keep);
        right.resize(at + keep);
        sendAudio(false);
        audioDone = audioTaken >= audioSamples;
    };
    while (!(videoDone && audioDone) && av::av_read_frame(in.get(), packet.get()) >= 0) {
        const int index = packet->stream_index;
        if ((index == videoIndex && !videoDone) || (index == audioIndex && !audioDone)) {
            Check(av::avcodec_send_packet(decoders[index].get(), packet.get()), "decode");
            while (av::avcodec_receive_frame(decoders[index].get(), frame.get()) >= 0) {
                takeFrame(index);
                av::av_frame_unref(frame.get());
            }
        }
        av::av_packet_unref(packet.get());
    }
    sendAudio(true);
    WriteEncoded(out.get(), audio, nullptr, encoded.get());
    if (videoIndex >= 0)
        WriteEncoded(out.get(), video, nullptr, encoded.get());
    Check(av::av_write_trailer(out.get()), "trailer");
}

// The same job through the engine, set up as the window sets it up.
void EncodeEngine(const std::string& Input, const std::string& Output, double StartSec, double DurationSec, bool Video,
                  int Threads, bool Workers = true)
{
    TCustomFFmpeg engine;
    OpenBenchInput(engine, Input, StartSec);
    engine.Settings.ThreadCount = Threads;
    engine.Settings.EncodeWorkers = Workers;
    if (DurationSec > 0)
        engine.SetOption("t", std::to_string(DurationSec));
    if (Video) {
        engine.SetOption("vcodec", "mpeg4");
        engine.SetOption("b", std::to_string(VideoBitRate));
    } else {
        engine.SetOption("vn", "");
    }
    engine.SetOption("acodec", "libmp3lame");
    engine.SetOption("ab", std::to_string(AudioBitRate));
    engine.SetOption("ar", std::to_string(OutputRate));
    engine.SetOption("ac", "2");
    if (engine.OpenOutputFile(Utf8ToWide(Output), false) < 0)
        throw std::runtime_error(engine.LastErrorText());
    engine.Start(false);
    if (engine.Failed() || !engine.Finished())
        throw std::runtime_error(engine.FailMessage());
}

} // namespace

int main(int argc, char** argv)
{
    TMediaStartup startup;
    const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
    if (!LoadBenchLibraries())
        return 1;
    av::av_log_set_level(AV_LOG_ERROR);
    TScratchDir dir("ondrix-bench-encode");
    struct TCase {
        const char* Name;
        double Start, Duration;
        bool Video;
        const char* Output;
        bool PureTone = false;
    };
    const TCase cases[] = {
        {"encode span 10 s + 15 s", 10, 15, true, "span.mp4"},
        {"encode whole file", 0, -1, true, "whole.mp4"},
        {"mp3 only span 10 s + 15 s", 10, 15, false, "span.mp3"},
        {"mp3 only whole file", 0, -1, false, "whole.mp3"},
        {"mp3 only whole, pure tone", 0, -1, false, "pure.mp3", true},
    };
    // Optional: only the cases whose name holds a text; only the sides whose name holds
    // another ("engine", "floor", "command"), for profiling.
    const std::string only = argc > 2 ? argv[2] : "";
    const std::string side = argc > 3 ? argv[3] : "";
    std::vector<const TCase*> chosen;
    for (const TCase& c : cases)
        if (std::string(c.Name).find(only) != std::string::npos)
            chosen.push_back(&c);
    const std::string cli = FindProgram("ffmpeg");
    // The same job on the ffmpeg command line, with its own choice of threads.
    const auto runCli = [&](const TCase& C, const std::string& Output) {
        std::vector<std::string> args = {cli, "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
        if (C.Start > 0)
            args.insert(args.end(), {"-ss", std::to_string(C.Start)});
        args.insert(args.end(), {"-i", BenchClip(C.PureTone)});
        if (C.Duration > 0)
            args.insert(args.end(), {"-t", std::to_string(C.Duration)});
        if (C.Video)
            args.insert(args.end(), {"-c:v", "mpeg4", "-b:v", std::to_string(VideoBitRate)});
        else
            args.push_back("-vn");
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", std::to_string(AudioBitRate), "-ar",
                                 std::to_string(OutputRate), "-ac", "2", Output});
        RunProgram(args);
    };
    struct TSide {
        const char* Name;
        std::function<void(const TCase&)> Run;
    };
    std::vector<TSide> sides = {
        {"engine", [&](const TCase& C) {
             EncodeEngine(BenchClip(C.PureTone), dir.Path(std::string("engine-") + C.Output), C.Start, C.Duration,
                          C.Video, 0);
         }},
        {"engine, coded inline", [&](const TCase& C) {
             EncodeEngine(BenchClip(C.PureTone), dir.Path(std::string("engine-inline-") + C.Output), C.Start,
                          C.Duration, C.Video, 0, false);
         }},
        {"engine, 1 thread", [&](const TCase& C) {
             EncodeEngine(BenchClip(C.PureTone), dir.Path(std::string("engine1-") + C.Output), C.Start, C.Duration,
                          C.Video, 1);
         }},
        {"floor, 1 thread", [&](const TCase& C) {
             EncodeFloor(BenchClip(C.PureTone), dir.Path(std::string("floor-") + C.Output), C.Start, C.Duration,
                         C.Video);
         }},
    };
    if (!cli.empty())
        sides.push_back({"ffmpeg command line", [&](const TCase& C) { runCli(C, dir.Path(std::string("cli-") + C.Output)); }});
    std::vector<const TSide*> running;
    for (const TSide& s : sides)
        if (side.empty() || std::string(s.Name).find(side) != std::string::npos)
            running.push_back(&s);
    // One untimed pass of each first: it warms the file cache and the libraries' lazy
    // bindings, and the peak memory after the engine's is the engine's own.
    for (const TCase* c : chosen)
        for (const TSide* s : running)
            if (std::string(s->Name).rfind("engine", 0) == 0)
                s->Run(*c);
    const double engineMemory = PeakMemoryMiB();
    for (const TCase* c : chosen)
        for (const TSide* s : running)
            if (std::string(s->Name).rfind("engine", 0) != 0)
                s->Run(*c);
    // The sides take turns run by run, so that a change of load on a shared machine
    // falls on all of them.
    std::printf("%d runs of each; wall and CPU time in seconds (CPU: every thread, and the command line's)\n", runs);
    std::printf("%-28s %-20s %10s %10s %10s\n", "case", "side", "wall", "best", "cpu");
    bool referenceShown = false;
    for (const TCase* c : chosen) {
        std::vector<std::vector<TSample>> samples(running.size());
        for (int r = 0; r < runs; ++r)
            for (size_t k = 0; k < running.size(); ++k)
                samples[k].push_back(Measure([&] { running[k]->Run(*c); }));
        if (c->PureTone && !referenceShown) {
            std::printf("reference, not a target (a tone with no noise floor at all):\n");
            referenceShown = true;
        }
        std::vector<TSummary> rows;
        for (size_t k = 0; k < running.size(); ++k) {
            rows.push_back(Summarise(samples[k]));
            std::printf("%-28s %-20s %10.3f %10.3f %10.3f\n", k == 0 ? c->Name : "", running[k]->Name, rows[k].Wall,
                        rows[k].Best, rows[k].Cpu);
        }
        const auto row = [&](const char* Name) -> const TSummary* {
            for (size_t k = 0; k < running.size(); ++k)
                if (std::string(running[k]->Name) == Name)
                    return &rows[k];
            return nullptr;
        };
        const auto ratio = [&](const char* A, const char* B, const char* Label) {
            const TSummary* a = row(A);
            const TSummary* b = row(B);
            if (a && b && b->Wall > 0)
                std::printf("%-28s %-20s %10.3f %10.3f\n", "", Label, a->Wall / b->Wall, a->Best / b->Best);
        };
        ratio("engine", "ffmpeg command line", "engine / command line");
        ratio("engine, 1 thread", "floor, 1 thread", "1 thread / floor");
    }
    std::printf("peak memory: engine %.1f MiB, with the other rows %.1f MiB\n", engineMemory, PeakMemoryMiB());
    return 0;
}

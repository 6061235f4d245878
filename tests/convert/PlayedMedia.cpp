#include "tests/convert/PlayedMedia.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/UnicodeProtocol.h"
#include "tests/media/TestMedia.h"

const TPlayedStream* TPlayedMedia::Find(AVMediaType Type) const
{
    for (const auto& s : Streams)
        if (s.Type == Type)
            return &s;
    return nullptr;
}

int TPlayedMedia::Errors() const
{
    int n = 0;
    for (const auto& s : Streams)
        n += s.Errors;
    return n;
}

TPlayedMedia PlayMedia(const std::string& Path, bool KeepPictures)
{
    TPlayedMedia media;
    AVFormatContext* raw = nullptr;
    if (OpenMediaInput(&raw, Path.c_str(), nullptr, nullptr) < 0)
        return media;
    TFormatInputPtr ic(raw);
    if (av::avformat_find_stream_info(ic.get(), nullptr) < 0)
        return media;
    media.Opened = true;
    media.FormatName = ic->iformat->name;
    media.Duration = ic->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(ic->duration) / AV_TIME_BASE;
    media.StartTime = ic->start_time == AV_NOPTS_VALUE ? 0 : static_cast<double>(ic->start_time) / AV_TIME_BASE;

    std::vector<TCodecContextPtr> decoders;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        TPlayedStream s;
        s.Type = par->codec_type;
        s.CodecId = par->codec_id;
        s.Width = par->width;
        s.Height = par->height;
        media.Streams.push_back(s);
        const AVCodec* codec = av::avcodec_find_decoder(par->codec_id);
        TCodecContextPtr dec(codec ? av::avcodec_alloc_context3(codec) : nullptr);
        if (dec) {
            av::avcodec_parameters_to_context(dec.get(), par);
            dec->pkt_timebase = ic->streams[i]->time_base;
            std::lock_guard<std::recursive_mutex> lock(LibraryLock());
            if (av::avcodec_open2(dec.get(), codec, nullptr) < 0)
                dec.reset();
        }
        if (!dec && s.Type != AVMEDIA_TYPE_SUBTITLE)
            ++media.Streams.back().Errors;
        decoders.push_back(std::move(dec));
    }

    TPacketPtr pkt = MakePacket();
    TFramePtr frame = MakeFrame();
    const auto drain = [&](unsigned Index) {
        TPlayedStream& s = media.Streams[Index];
        const double tb = av_q2d(ic->streams[Index]->time_base);
        for (;;) {
            const int r = av::avcodec_receive_frame(decoders[Index].get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                break;
            if (r < 0) {
                ++s.Errors;
                break;
            }
            const double t = frame->best_effort_timestamp == AV_NOPTS_VALUE
                                 ? 0.0
                                 : static_cast<double>(frame->best_effort_timestamp) * tb;
            if (s.Type == AVMEDIA_TYPE_VIDEO) {
                s.PictureTimes.push_back(t);
                s.FrameNumbers.push_back(ReadFrameNumber(frame.get()));
                if (KeepPictures) {
                    std::vector<uint8_t> luma(static_cast<size_t>(frame->width) * frame->height);
                    for (int y = 0; y < frame->height; ++y)
                        std::memcpy(luma.data() + static_cast<size_t>(y) * frame->width,
                                    frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0], frame->width);
                    s.Lumas.push_back(std::move(luma));
                }
            } else if (s.Type == AVMEDIA_TYPE_AUDIO) {
                if (s.Samples.empty())
                    s.FirstSampleTime = t;
                s.SampleRate = frame->sample_rate;
                s.Channels = frame->ch_layout.nb_channels;
                AppendSamples(frame.get(), 0, s.Samples);
                AppendSamples(frame.get(), s.Channels - 1, s.LastChannel);
            }
            av::av_frame_unref(frame.get());
        }
    };
    while (av::av_read_frame(ic.get(), pkt.get()) >= 0) {
        const auto index = static_cast<unsigned>(pkt->stream_index);
        if (index < media.Streams.size() && decoders[index] && media.Streams[index].Type != AVMEDIA_TYPE_SUBTITLE) {
            if (av::avcodec_send_packet(decoders[index].get(), pkt.get()) < 0)
                ++media.Streams[index].Errors;
            drain(index);
        }
        av::av_packet_unref(pkt.get());
    }
    for (unsigned i = 0; i < decoders.size(); ++i)
        if (decoders[i] && media.Streams[i].Type != AVMEDIA_TYPE_SUBTITLE) {
            av::avcodec_send_packet(decoders[i].get(), nullptr);
            drain(i);
        }
    return media;
}

double PitchBetween(const std::vector<float>& Samples, int SampleRate, double From, double To)
{
    const auto first = static_cast<size_t>(std::max(0.0, From * SampleRate));
    const auto last = static_cast<size_t>(std::max(0.0, To * SampleRate));
    if (SampleRate <= 0 || last <= first || last > Samples.size())
        return 0;
    return EstimatePitch(Samples.data() + first, last - first, SampleRate);
}

double ToneStepTime(const std::vector<float>& Samples, int SampleRate, int From, int To, double Around, double Window)
{
    if (SampleRate <= 0)
        return -1;
    const auto first = static_cast<size_t>(std::max(0.0, (Around - Window) * SampleRate));
    const auto last = std::min(Samples.size(), static_cast<size_t>((Around + Window) * SampleRate));
    // Upward zero crossings, each placed between its two samples.
    std::vector<double> crossings;
    for (size_t i = first + 1; i < last; ++i)
        if (Samples[i - 1] < 0 && Samples[i] >= 0)
            crossings.push_back((static_cast<double>(i - 1) + Samples[i - 1] / (Samples[i - 1] - Samples[i])) /
                                SampleRate);
    const auto matches = [&](size_t I, int Hz) {
        const double period = crossings[I + 1] - crossings[I];
        return std::fabs(1.0 / period - Hz) < 0.05 * Hz;
    };
    // The first run of three periods of the new pitch that follows the old one; the step
    // lies in the period before it. In a tone whose phase runs on, that period holds
    // (T - start) * From + (end - T) * To = 1 cycle, which places T.
    for (size_t k = 2; k + 3 < crossings.size(); ++k) {
        if (matches(k - 1, To) || !(matches(k, To) && matches(k + 1, To) && matches(k + 2, To)))
            continue;
        if (!matches(k - 1, From) && !matches(k - 2, From))
            continue;
        const double start = crossings[k - 1];
        const double end = crossings[k];
        const double t = start + (1.0 - To * (end - start)) / (From - To);
        return std::clamp(t, start, end);
    }
    return -1;
}

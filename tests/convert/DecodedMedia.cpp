#include "tests/convert/DecodedMedia.h"

#include <mutex>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/probe/AVProbe.h"
#include "tests/media/TestMedia.h"

const TDecodedStream* TDecodedMedia::Find(AVMediaType Type) const
{
    for (const auto& s : Streams)
        if (s.Type == Type)
            return &s;
    return nullptr;
}

int TDecodedMedia::Errors() const
{
    int n = 0;
    for (const auto& s : Streams)
        n += s.Errors;
    return n;
}

TDecodedMedia DecodeMedia(const std::string& Path)
{
    TDecodedMedia media;
    {
        TAVProbe probe;
        if (!probe.LoadFile(Utf8ToWide(Path)))
            return media;
    }
    // What the file holds: an edit list would hide the pictures a copy starts with
    // before the span's start.
    AVDictionary* rawOptions = nullptr;
    av::av_dict_set(&rawOptions, "ignore_editlist", "1", 0);
    TDictionaryPtr options(rawOptions);
    AVFormatContext* raw = nullptr;
    rawOptions = options.release();
    const int opened = OpenMediaInput(&raw, Path.c_str(), nullptr, &rawOptions);
    options.reset(rawOptions);
    if (opened < 0)
        return media;
    TFormatInputPtr ic(raw);
    if (av::avformat_find_stream_info(ic.get(), nullptr) < 0)
        return media;
    media.Opened = true;
    media.Duration = ic->duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(ic->duration) / AV_TIME_BASE;

    std::vector<TCodecContextPtr> decoders;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        TDecodedStream s;
        s.Type = par->codec_type;
        s.CodecId = par->codec_id;
        s.BlockAlign = par->block_align;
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
        if (!dec)
            ++media.Streams.back().Errors;
        decoders.push_back(std::move(dec));
    }

    TPacketPtr pkt = MakePacket();
    TFramePtr frame = MakeFrame();
    const auto drain = [&](unsigned Index) {
        TDecodedStream& s = media.Streams[Index];
        const AVRational tb = ic->streams[Index]->time_base;
        for (;;) {
            const int r = av::avcodec_receive_frame(decoders[Index].get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                break;
            if (r < 0) {
                ++s.Errors;
                break;
            }
            ++s.Frames;
            if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
                s.FrameTimes.push_back(static_cast<double>(frame->best_effort_timestamp) * av_q2d(tb));
            if (s.Type == AVMEDIA_TYPE_VIDEO)
                s.FrameNumbers.push_back(ReadFrameNumber(frame.get()));
            if (s.Type == AVMEDIA_TYPE_AUDIO) {
                s.SampleRate = frame->sample_rate;
                AppendSamples(frame.get(), 0, s.Samples);
            }
            av::av_frame_unref(frame.get());
        }
    };
    while (av::av_read_frame(ic.get(), pkt.get()) >= 0) {
        const unsigned index = static_cast<unsigned>(pkt->stream_index);
        if (index < media.Streams.size()) {
            TDecodedStream& s = media.Streams[index];
            ++s.Packets;
            if (pkt->dts != AV_NOPTS_VALUE)
                s.PacketDts.push_back(static_cast<double>(pkt->dts) * av_q2d(ic->streams[index]->time_base));
            if ((pkt->flags & AV_PKT_FLAG_KEY) && pkt->pts != AV_NOPTS_VALUE)
                s.KeyTimes.push_back(static_cast<double>(pkt->pts) * av_q2d(ic->streams[index]->time_base));
            if (AVCodecContext* dec = decoders[index].get(); dec && s.Type != AVMEDIA_TYPE_SUBTITLE) {
                if (av::avcodec_send_packet(dec, pkt.get()) < 0)
                    ++s.Errors;
                drain(index);
            }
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

double PitchAt(const TDecodedStream& Stream, double From, double To)
{
    const auto first = static_cast<size_t>(From * Stream.SampleRate);
    const auto last = static_cast<size_t>(To * Stream.SampleRate);
    if (Stream.SampleRate <= 0 || last <= first || last > Stream.Samples.size())
        return 0;
    return EstimatePitch(Stream.Samples.data() + first, last - first, Stream.SampleRate);
}

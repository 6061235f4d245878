/*
 * Opens a media file with the libraries and turns every packet and decoded frame into per-stream
 * records that a test compares. DecodeMedia first requires the program's own probe to load the
 * file. It then opens the file through TFileDecoder with edit lists ignored and records each
 * stream's type, codec and block alignment. TFileDecoder::Run drives three callbacks in file order
 * (packets, frames and decoder refusals), and DecodeMedia folds them into times in seconds,
 * picture numbers and first-channel samples. Open must succeed before Context, StreamCount,
 * HasDecoder or Run are used, since they read FInput and FDecoders unchecked.
 */
#include "tests/convert/DecodedMedia.h"

#include <mutex>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/probe/AVProbe.h"
#include "tests/media/TestMedia.h"

bool TFileDecoder::Open(const std::string& Path, bool IgnoreEditList)
{
    AVDictionary* rawOptions = nullptr;
    if (IgnoreEditList)
        av::av_dict_set(&rawOptions, "ignore_editlist", "1", 0);
    // The dictionary is owned by the smart pointer except while the open call holds it raw.
    // Whatever the call leaves in rawOptions is owned again afterwards, so it is freed whether
    // opening succeeds or fails.
    TDictionaryPtr options(rawOptions);
    AVFormatContext* raw = nullptr;
    rawOptions = options.release();
    const int opened = OpenMediaInput(&raw, Path.c_str(), nullptr, &rawOptions);
    options.reset(rawOptions);
    if (opened < 0)
        return false;
    FInput.reset(raw);
    if (av::avformat_find_stream_info(FInput.get(), nullptr) < 0)
        return false;
    // Every stream gets exactly one FDecoders entry, null when no decoder exists or opening it
    // fails. This keeps FDecoders indexed like the streams, which StreamCount and HasDecoder rely
    // on.
    for (unsigned i = 0; i < FInput->nb_streams; ++i) {
        const AVCodecParameters* par = FInput->streams[i]->codecpar;
        const AVCodec* codec = av::avcodec_find_decoder(par->codec_id);
        TCodecContextPtr dec(codec ? av::avcodec_alloc_context3(codec) : nullptr);
        if (dec) {
            av::avcodec_parameters_to_context(dec.get(), par);
            dec->pkt_timebase = FInput->streams[i]->time_base;
            // Opening a codec is serialised under the shared library lock.
            std::lock_guard<std::recursive_mutex> lock(LibraryLock());
            if (av::avcodec_open2(dec.get(), codec, nullptr) < 0)
                dec.reset();
        }
        FDecoders.push_back(std::move(dec));
    }
    return true;
}

void TFileDecoder::Run(const TPacketHandler& OnPacket, const TFrameHandler& OnFrame,
                       const std::function<void(unsigned Index)>& OnError)
{
    // Subtitle decoders are opened but never fed, because the send/receive calls used here do not
    // take subtitles.
    const auto decodes = [&](unsigned Index) {
        return FDecoders[Index] && FInput->streams[Index]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE;
    };
    TPacketPtr pkt = MakePacket();
    TFramePtr frame = MakeFrame();
    // Pulls frames until the decoder wants more input or has ended. Any other result is reported
    // once and stops this drain. Each frame is unreferenced after OnFrame, so a handler must copy
    // anything it keeps.
    const auto drain = [&](unsigned Index) {
        for (;;) {
            const int r = av::avcodec_receive_frame(FDecoders[Index].get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                break;
            if (r < 0) {
                OnError(Index);
                break;
            }
            OnFrame(Index, *frame);
            av::av_frame_unref(frame.get());
        }
    };
    while (av::av_read_frame(FInput.get(), pkt.get()) >= 0) {
        const auto index = static_cast<unsigned>(pkt->stream_index);
        // Packets of streams that were not known when the decoders were built are skipped but
        // still unreferenced below.
        if (index < FDecoders.size()) {
            if (OnPacket)
                OnPacket(index, *pkt);
            if (decodes(index)) {
                // A refused packet is reported, but the decoder is still drained of frames it
                // already holds.
                if (av::avcodec_send_packet(FDecoders[index].get(), pkt.get()) < 0)
                    OnError(index);
                drain(index);
            }
        }
        av::av_packet_unref(pkt.get());
    }
    for (unsigned i = 0; i < FDecoders.size(); ++i)
        if (decodes(i)) {
            // A null packet puts the decoder into draining mode, so frames it held back come out
            // until drain sees AVERROR_EOF.
            av::avcodec_send_packet(FDecoders[i].get(), nullptr);
            drain(i);
        }
}

TDecodedMedia DecodeMedia(const std::string& Path)
{
    TDecodedMedia media;
    {
        // The probe lives in its own scope and is destroyed before the libraries open the file. If
        // the probe fails, Opened stays false.
        TAVProbe probe;
        if (!probe.LoadFile(Utf8ToWide(Path)))
            return media;
    }
    // What the file holds: an edit list would hide the pictures a copy starts with
    // before the span's start.
    TFileDecoder file;
    if (!file.Open(Path, true))
        return media;
    const AVFormatContext& ic = file.Context();
    media.Opened = true;
    // Duration is in AV_TIME_BASE units, for example 30040000 gives 30.04 s. An unknown duration
    // becomes 0.
    media.Duration = ic.duration == AV_NOPTS_VALUE ? 0 : static_cast<double>(ic.duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < file.StreamCount(); ++i) {
        const AVCodecParameters* par = ic.streams[i]->codecpar;
        TDecodedStream s;
        s.Type = par->codec_type;
        s.CodecId = par->codec_id;
        s.BlockAlign = par->block_align;
        // A stream without a usable decoder counts as one error up front, so Errors() reports it
        // even though Run never decodes it.
        if (!file.HasDecoder(i))
            ++s.Errors;
        media.Streams.push_back(s);
    }

    // Converts a timestamp in the stream's own time base to seconds, for example 128000 at 1/12800
    // gives 10 s.
    const auto seconds = [&](unsigned Index, int64_t Ts) {
        return static_cast<double>(Ts) * av_q2d(ic.streams[Index]->time_base);
    };
    file.Run(
        [&](unsigned Index, const AVPacket& Pkt) {
            TDecodedStream& s = media.Streams[Index];
            ++s.Packets;
            if (Pkt.dts != AV_NOPTS_VALUE)
                s.PacketDts.push_back(seconds(Index, Pkt.dts));
            // Key times use the presentation time, not the decode time kept in PacketDts.
            if ((Pkt.flags & AV_PKT_FLAG_KEY) && Pkt.pts != AV_NOPTS_VALUE)
                s.KeyTimes.push_back(seconds(Index, Pkt.pts));
        },
        [&](unsigned Index, const AVFrame& Frame) {
            TDecodedStream& s = media.Streams[Index];
            ++s.Frames;
            if (Frame.best_effort_timestamp != AV_NOPTS_VALUE)
                s.FrameTimes.push_back(seconds(Index, Frame.best_effort_timestamp));
            if (s.Type == AVMEDIA_TYPE_VIDEO)
                s.FrameNumbers.push_back(ReadFrameNumber(&Frame));
            if (s.Type == AVMEDIA_TYPE_AUDIO) {
                // The rate is overwritten by each audio frame, so the last decoded frame's rate is
                // the one kept.
                s.SampleRate = Frame.sample_rate;
                AppendSamples(&Frame, 0, s.Samples);
            }
        },
        [&](unsigned Index) { ++media.Streams[Index].Errors; });
    return media;
}

double PitchAt(const TDecodedStream& Stream, double From, double To)
{
    // Times become sample indices by truncation, for example 0.5 s and 0.8 s at 48000 Hz give
    // 24000 and 38400, so 14400 samples are analysed.
    const auto first = static_cast<size_t>(From * Stream.SampleRate);
    const auto last = static_cast<size_t>(To * Stream.SampleRate);
    // A zero rate, an empty or reversed range, or a range beyond the decoded samples returns 0.
    if (Stream.SampleRate <= 0 || last <= first || last > Stream.Samples.size())
        return 0;
    return EstimatePitch(Stream.Samples.data() + first, last - first, Stream.SampleRate);
}

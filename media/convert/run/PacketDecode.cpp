// Decoding of each accepted packet and its dispatch to the output streams it feeds: the
// input stream's clock, decoded audio as interleaved signed 16-bit samples, volume, rate
// emulation, the start-time gate, stream copy, subtitles, draining the encoders, and the
// single way in which packets reach a muxer.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLogger.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/binding/SwResampleStubs.h"
#include "media/convert/run/Run.h"
#include "media/picture/PictureWork.h"
#include "media/probe/AVProbe.h"
#include "platform/Thread.h"

namespace {

constexpr int SubtitleBufferSize = 65536;

bool IsTryAgain(int Result)
{
    return Result == AVERROR(EAGAIN) || Result == AVERROR_EOF;
}

// Makes Ist's converter fit the frame's format, rate and layout; false when it cannot.
bool PrepareSampleConverter(TInputStream& Ist, const AVFrame* Frame, AVChannelLayout& Layout)
{
    if (Ist.SampleConverter && Ist.ConverterFormat == Frame->format && Ist.ConverterRate == Frame->sample_rate &&
        av::av_channel_layout_compare(&Ist.ConverterLayout, &Layout) == 0)
        return true;
    Ist.SampleConverter.reset();
    av::av_channel_layout_uninit(&Ist.ConverterLayout);
    SwrContext* swr = nullptr;
    if (av::swr_alloc_set_opts2(&swr, &Layout, AV_SAMPLE_FMT_S16, Frame->sample_rate, &Layout,
                                static_cast<AVSampleFormat>(Frame->format), Frame->sample_rate, 0, nullptr) < 0)
        return false;
    TSwrPtr owned(swr);
    if (av::swr_init(swr) < 0 || av::av_channel_layout_copy(&Ist.ConverterLayout, &Layout) < 0)
        return false;
    Ist.SampleConverter = std::move(owned);
    Ist.ConverterFormat = Frame->format;
    Ist.ConverterRate = Frame->sample_rate;
    return true;
}

// Puts the decoded picture upright in place of the decoder's, as the stream's display
// matrix says.
bool TurnUpright(TInputStream& Ist, AVFrame* Frame)
{
    const TFramePtr turned = TurnedPicture(Frame, Ist.Turn.Rotation, Ist.Turn.Mirrored, Ist.TurnScaler, Ist.TurnSource);
    if (!turned)
        return false;
    av::av_frame_unref(Frame);
    return av::av_frame_ref(Frame, turned.get()) >= 0;
}

} // namespace

// ---- DecodePacket --------------------------------------------------------------------

bool TRun::DeinterlaceWanted(int InputIndex) const
{
    // The explicit option deinterlaces on its own; an output coded interlaced keeps the fields.
    if (Settings.Deinterlace)
        return false;
    const AVCodecContext* defaults = CodecDefaults(AVMEDIA_TYPE_VIDEO);
    constexpr int fields = AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (defaults && (defaults->flags & fields))
        return false;
    bool wanted = false;
    for (const auto& ost : OutputStreams)
        if (ost->SourceIndex == InputIndex && ost->EncodingNeeded && ost->Encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (ost->Encoder->flags & fields)
                return false;
            wanted = true;
        }
    return wanted;
}

bool TRun::StartReached(const TOutputStream& OutStream, int64_t Pts) const
{
    const int64_t start = OutputOf(OutStream).StartTime;
    return start == 0 || Pts >= start;
}

bool TRun::OutputAllowed(const TInputStream& InStream, int InputIndex) const
{
    for (const auto& ost : OutputStreams)
        if (ost->SourceIndex == InputIndex && StartReached(*ost, InStream.Pts))
            return true;
    return false;
}

void TRun::CopyToOutputs(TInputStream& InStream, int InputIndex, const AVPacket* Packet)
{
    if (!Packet)
        return;
    const int64_t pts = InStream.Pts;
    for (const auto& ost : OutputStreams)
        if (ost->SourceIndex == InputIndex && !ost->EncodingNeeded && StartReached(*ost, pts))
            CopyPacket(*ost, InStream, Packet);
}

void TRun::AdvanceVideoClock(TInputStream& InStream)
{
    const AVCodecContext* dec = InStream.Decoder;
    if (dec->time_base.num != 0 && dec->time_base.den != 0)
        InStream.NextPts +=
            static_cast<int64_t>(1000000) * dec->time_base.num * dec->ticks_per_frame / dec->time_base.den;
}

void TRun::EmulateRate(const TInputStream& InStream) const
{
    if (!Settings.RateEmulation)
        return;
    const int64_t wanted = av::av_rescale(InStream.Pts, 1000000, 1000000);
    const int64_t elapsed = av::av_gettime() - InStream.WallStart;
    if (wanted - elapsed > 1000)
        SleepMs(static_cast<unsigned>((wanted - elapsed) / 1000));
}

void TRun::EncodeDecoded(TInputStream& InStream, int InputIndex, AVFrame* Picture, const uint8_t* Data,
                                  int Size, const AVSubtitle* Subtitle, const AVPacket* Packet)
{
    // Each output from its own start point, judged by the time the data arrived with.
    if (!OutputAllowed(InStream, InputIndex))
        return;
    const int64_t arrival = InStream.Pts;
    const bool filtered =
        InStream.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && Settings.UseFilters && InStream.OutputFilter;
    for (bool more = true; more;) {
        AVFrame* picture = Picture;
        if (filtered) {
            TPicture planes;
            int64_t pts = 0;
            if (GetFilteredPicture(InStream.OutputFilter, InStream.PicRef, planes, pts) != 1)
                break;
            // Filters may give their pictures another time base (yadif, fps, settb).
            if (pts != AV_NOPTS_VALUE)
                InStream.Pts = av::av_rescale_q(pts, InStream.OutputFilter->inputs[0]->time_base, AV_TIME_BASE_Q);
            picture = InStream.PicRef.get();
        }
        for (const auto& ostPtr : OutputStreams) {
            TOutputStream& ost = *ostPtr;
            if (ost.SourceIndex != InputIndex || !ost.EncodingNeeded || !StartReached(ost, arrival))
                continue;
            AVFormatContext* file = Outputs[ost.FileIndex].Context.get();
            switch (ost.Encoder->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                AudioOut(file, ost, InStream, Data, Size);
                break;
            case AVMEDIA_TYPE_VIDEO: {
                if (filtered && picture->sample_aspect_ratio.num != 0) {
                    // An encoder on a worker takes it with the next picture handed over.
                    if (EncodeWorkers.Takes(ost))
                        EncodeWorkers.SetAspect(ost, picture->sample_aspect_ratio);
                    else
                        ost.Encoder->sample_aspect_ratio = picture->sample_aspect_ratio;
                }
                int encodedSize = 0;
                VideoOut(file, ost, InStream, picture, encodedSize);
                if (Settings.VstatsFileName && encodedSize != 0)
                    VideoStats(file, ost, encodedSize);
                break;
            }
            case AVMEDIA_TYPE_SUBTITLE:
                if (Subtitle)
                    SubtitleOut(file, ost, InStream, Subtitle, Packet ? Packet->pts : AV_NOPTS_VALUE);
                break;
            default:
                throw FFmpegException("invalid codec_type");
            }
        }
        // A filter graph may give several pictures for one.
        more = filtered;
    }
    if (filtered)
        InStream.PicRef.reset();
}

int TRun::PassPacketOn(TInputStream& InStream, int InputIndex, const AVPacket* Packet, bool DrainEncoders)
{
    if (!Packet) {
        if (DrainEncoders)
            FlushEncoders(InputIndex);
        return 0;
    }
    const AVCodecContext* dec = InStream.Decoder;
    const int type = InStream.Stream->codecpar->codec_type;
    InStream.Pts = InStream.NextPts;
    if (type == AVMEDIA_TYPE_AUDIO) {
        // Decoders that do not know their frame size leave the clock to the packets.
        if (dec->frame_size > 0 && dec->sample_rate > 0)
            InStream.NextPts += static_cast<int64_t>(dec->frame_size) * 1000000 / dec->sample_rate;
        else if (Packet->duration > 0)
            InStream.NextPts += av::av_rescale_q(Packet->duration, InStream.Stream->time_base, AV_TIME_BASE_Q);
    } else if (type == AVMEDIA_TYPE_VIDEO) {
        AdvanceVideoClock(InStream);
    }
    EmulateRate(InStream);
    CopyToOutputs(InStream, InputIndex, Packet);
    return 0;
}

int TRun::DecodeSubtitle(TInputStream& InStream, int InputIndex, const AVPacket* Packet, bool DrainEncoders)
{
    if (!Packet) {
        if (DrainEncoders)
            FlushEncoders(InputIndex);
        return 0;
    }
    InStream.Pts = InStream.NextPts;
    EmulateRate(InStream);
    CopyToOutputs(InStream, InputIndex, Packet);
    AVSubtitle subtitle{};
    int got = 0;
    if (av::avcodec_decode_subtitle2(InStream.Decoder, &subtitle, &got, const_cast<AVPacket*>(Packet)) < 0)
        return -1;
    // Released however the output ends.
    const TSubtitleGuard owned(got ? &subtitle : nullptr);
    if (got)
        EncodeDecoded(InStream, InputIndex, nullptr, nullptr, 0, &subtitle, Packet);
    return 0;
}

void TRun::GrowSampleBuffer(int64_t Bytes)
{
    if (Bytes <= SampleBufferSize)
        return;
    SampleBuffer.reset();
    SampleBufferSize = 0;
    SampleBuffer.reset(static_cast<uint8_t*>(av::av_malloc(static_cast<size_t>(Bytes))));
    if (!SampleBuffer)
        throw FFmpegException("av_malloc fail");
    SampleBufferSize = static_cast<int>(Bytes);
}

int TRun::DecodedSamples(TInputStream& InStream, AVFrame* Frame)
{
    const AVCodecContext* dec = InStream.Decoder;
    // The audio path works on interleaved signed 16-bit samples at the decoder's rate and
    // channel count, whatever the decoder gives.
    AVChannelLayout layout{};
    if (Frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || Frame->ch_layout.nb_channels == 0)
        av::av_channel_layout_default(&layout, Frame->ch_layout.nb_channels > 0 ? Frame->ch_layout.nb_channels
                                                                                : dec->ch_layout.nb_channels);
    else
        av::av_channel_layout_copy(&layout, &Frame->ch_layout);
    struct TLayoutGuard {
        AVChannelLayout& Layout;
        ~TLayoutGuard() { av::av_channel_layout_uninit(&Layout); }
    } guard{layout};
    const int channels = layout.nb_channels;
    const int64_t needed = static_cast<int64_t>(Frame->nb_samples) * channels * 2;
    // Longer frames than the packet rule foresees (e.g. 8-bit PCM) still fit.
    GrowSampleBuffer(needed);
    int samples = Frame->nb_samples;
    if (Frame->format == AV_SAMPLE_FMT_S16) {
        std::memcpy(SampleBuffer.get(), Frame->data[0], static_cast<size_t>(needed));
    } else {
        if (!PrepareSampleConverter(InStream, Frame, layout))
            return -1;
        uint8_t* out[1] = {SampleBuffer.get()};
        samples = av::swr_convert(InStream.SampleConverter.get(), out, Frame->nb_samples,
                                  const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
    }
    if (samples <= 0)
        return 0;
    const int dataSize = samples * channels * 2;
    const int64_t bytesPerSecond = static_cast<int64_t>(dec->sample_rate) * channels;
    if (bytesPerSecond > 0)
        InStream.NextPts += static_cast<int64_t>(dataSize) * 500000 / bytesPerSecond;
    if (Settings.AudioVolume != 256) {
        auto* s = reinterpret_cast<int16_t*>(SampleBuffer.get());
        for (int i = 0; i < dataSize / 2; ++i)
            s[i] = static_cast<int16_t>(
                std::clamp<int64_t>((static_cast<int64_t>(s[i]) * Settings.AudioVolume + 128) >> 8, -32768, 32767));
    }
    return dataSize;
}

bool TRun::TakeDecodedPicture(TInputStream& InStream, AVFrame* Frame)
{
    InStream.Quality = Frame->quality;
    AdvanceVideoClock(InStream);
    PreProcessPicture(InStream, Frame);
    if (Settings.UseFilters && InStream.InputFilter) {
        Frame->pts = InStream.Pts;
        Frame->sample_aspect_ratio = InStream.Decoder->sample_aspect_ratio;
        if (InStream.Turn.SwapsSides() && Frame->sample_aspect_ratio.num > 0 && Frame->sample_aspect_ratio.den > 0)
            Frame->sample_aspect_ratio = av_inv_q(Frame->sample_aspect_ratio);
        // Filters may keep pictures for later ones (tmix, reverse): a picture made in the
        // reused work buffer of the hooks and the deinterlacer goes in as a copy of its own.
        if (!PlanesOwned(Frame)) {
            TFramePtr copy = MakeFrame();
            if (!copy)
                return false;
            copy->format = Frame->format;
            copy->width = Frame->width;
            copy->height = Frame->height;
            if (av::av_frame_get_buffer(copy.get(), 0) < 0 || av::av_frame_copy_props(copy.get(), Frame) < 0)
                return false;
            av::av_image_copy(copy->data, copy->linesize, const_cast<const uint8_t**>(Frame->data), Frame->linesize,
                              static_cast<AVPixelFormat>(Frame->format), Frame->width, Frame->height);
            return av::av_buffersrc_add_frame_flags(InStream.InputFilter, copy.get(), 0) >= 0;
        }
        // A picture the graph refuses counts as one that did not decode.
        if (av::av_buffersrc_add_frame_flags(InStream.InputFilter, Frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            return false;
    }
    return true;
}

void TRun::DrainFilters(TInputStream& InStream, int InputIndex)
{
    if (!Settings.UseFilters || !InStream.InputFilter)
        return;
    // A graph told the end before gives nothing more.
    if (av::av_buffersrc_add_frame_flags(InStream.InputFilter, nullptr, 0) < 0)
        return;
    EncodeDecoded(InStream, InputIndex, nullptr, nullptr, 0, nullptr, nullptr);
}

bool TRun::FollowFilterSource(TInputStream& InStream, int InputIndex, const AVFrame* Frame)
{
    if (Frame->width == InStream.FilterWidth && Frame->height == InStream.FilterHeight &&
        Frame->format == InStream.FilterFormat)
        return true;
    DrainFilters(InStream, InputIndex);
    for (const auto& ost : OutputStreams)
        if (ost->SourceIndex == InputIndex && ost->EncodingNeeded && ost->Encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (ConfigureFilters(InStream, *ost, Frame) == 0)
                return true;
            Log(0, Format("Cannot fit a picture of %dx%d to the output", {Frame->width, Frame->height}));
            return false;
        }
    return false;
}

int TRun::DecodePacket(TInputStream& InStream, int InputIndex, const AVPacket* Packet, bool DrainEncoders)
{
    AVCodecContext* dec = InStream.Decoder;
    const int type = InStream.Stream->codecpar->codec_type;

    if (InStream.NextPts == AV_NOPTS_VALUE)
        InStream.NextPts = InStream.Pts;
    if (Packet && Packet->dts != AV_NOPTS_VALUE)
        InStream.Pts = InStream.NextPts =
            av::av_rescale_q(Packet->dts, InStream.Stream->time_base, AV_TIME_BASE_Q) + InStream.OffsetRemainder;

    if (!InStream.DecodingNeeded)
        return PassPacketOn(InStream, InputIndex, Packet, DrainEncoders);
    if (type == AVMEDIA_TYPE_SUBTITLE)
        return DecodeSubtitle(InStream, InputIndex, Packet, DrainEncoders);
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO)
        return -1;

    if (Packet && type == AVMEDIA_TYPE_AUDIO)
        GrowSampleBuffer(std::max(192000, Packet->size > INT_MAX / 2 ? INT_MAX : 2 * Packet->size));

    // Copies do not depend on what the decoder makes of the packet.
    CopyToOutputs(InStream, InputIndex, Packet);
    int sent = av::avcodec_send_packet(dec, Packet);
    if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN))
        return -1;
    if (!InStream.Frame && !(InStream.Frame = MakeFrame()))
        throw FFmpegException("av_mallocz fail");
    AVFrame* frame = InStream.Frame.get();

    // A decoded picture on its way to the outputs: stood upright, then to the filters,
    // the hooks and the encoders.
    const auto usePicture = [&](AVFrame* Picture) {
        if (InStream.Turn.Turns() && !TurnUpright(InStream, Picture))
            return false;
        // Pictures of another size than the graph was built for get a graph of their own.
        if (Settings.UseFilters && InStream.InputFilter && !FollowFilterSource(InStream, InputIndex, Picture))
            return false;
        if (!TakeDecodedPicture(InStream, Picture))
            return false;
        EmulateRate(InStream);
        EncodeDecoded(InStream, InputIndex, Picture, nullptr, 0, nullptr, Packet);
        return true;
    };
    // What the deinterlacer gives, each picture at its own time. The clock goes on by the
    // pictures decoded, not by those that came out.
    const auto useDeinterlaced = [&](bool Decoded) {
        bool any = false;
        while (InStream.Deinterlacer.Receive(frame)) {
            any = true;
            InStream.Pts = frame->pts;
            const int64_t next = InStream.NextPts;
            const bool used = usePicture(frame);
            if (!Decoded)
                InStream.NextPts = next;
            av::av_frame_unref(frame);
            if (!used)
                return false;
        }
        if (Decoded && !any)
            AdvanceVideoClock(InStream);
        return true;
    };
    const auto drainDeinterlacer = [&] {
        const bool drained = !InStream.Deinterlacer.Active() ||
                             (InStream.Deinterlacer.Finish() && useDeinterlaced(false));
        InStream.Deinterlacer.Reset();
        return drained;
    };

    // One packet may give several frames (or none); draining gives whatever the decoder
    // still holds.
    for (int frames = 0;; ++frames) {
        const int received = av::avcodec_receive_frame(dec, frame);
        if (received == AVERROR(EAGAIN) && sent == AVERROR(EAGAIN)) {
            // The decoder was full; now that it gave everything, it takes the packet.
            sent = av::avcodec_send_packet(dec, Packet);
            if (sent < 0 && sent != AVERROR_EOF)
                return -1;
            continue;
        }
        if (IsTryAgain(received))
            break;
        if (received < 0)
            return -1;
        InStream.Pts = InStream.NextPts;
        if (Packet && frames > 0 && Settings.Verbose > 0 && OnLog)
            Log(0, Format("Multiple frames in a packet from stream %d", {Packet->stream_index}));

        int dataSize = 0;
        if (type == AVMEDIA_TYPE_AUDIO) {
            dataSize = DecodedSamples(InStream, frame);
            if (dataSize < 0) {
                av::av_frame_unref(frame);
                return -1;
            }
            if (dataSize == 0) {
                av::av_frame_unref(frame);
                continue;
            }
        } else {
            const int fieldOrder = InStream.Stream->codecpar->field_order;
            if (InStream.Deinterlacer.Active() || (DeinterlaceWanted(InputIndex) && PictureInterlaced(frame, fieldOrder))) {
                // A picture of another size or format ends what the filter was made for.
                if (InStream.Deinterlacer.Active() && !InStream.Deinterlacer.Fits(frame)) {
                    TFramePtr held = MakeFrame();
                    if (!held || av::av_frame_ref(held.get(), frame) < 0) {
                        av::av_frame_unref(frame);
                        return -1;
                    }
                    av::av_frame_unref(frame);
                    if (!drainDeinterlacer() || av::av_frame_ref(frame, held.get()) < 0)
                        return -1;
                    InStream.Pts = InStream.NextPts;
                }
                frame->pts = InStream.Pts;
                const bool sent = InStream.Deinterlacer.Send(frame, fieldOrder);
                av::av_frame_unref(frame);
                if (!sent) {
                    Log(0, "Deinterlacing failed.");
                    return -1;
                }
                if (!useDeinterlaced(true))
                    return -1;
                continue;
            }
            const bool used = usePicture(frame);
            av::av_frame_unref(frame);
            if (!used)
                return -1;
            continue;
        }
        EmulateRate(InStream);
        EncodeDecoded(InStream, InputIndex, nullptr, dataSize > 0 ? SampleBuffer.get() : nullptr, dataSize,
                      nullptr, Packet);
        av::av_frame_unref(frame);
    }
    // The end of the input: the deinterlacer and filters that hold pictures (reverse,
    // tpad, deflicker) give them now.
    if (!Packet && type == AVMEDIA_TYPE_VIDEO) {
        if (!drainDeinterlacer())
            return -1;
        DrainFilters(InStream, InputIndex);
    }
    if (!Packet && DrainEncoders)
        FlushEncoders(InputIndex);
    return 0;
}

// ---- Stream copy -----------------------------------------------------------------------

void TRun::CopyPacket(TOutputStream& OutStream, TInputStream& InStream, const AVPacket* Packet)
{
    if (OutStream.FrameNumber == 0 && !(Packet->flags & AV_PKT_FLAG_KEY) && Settings.CopyInitialNonKeyframes == 0)
        return;
    if (!OutPacket && !(OutPacket = MakePacket()))
        throw FFmpegException("av_mallocz fail");
    AVPacket* out = OutPacket.get();
    // The output shares the input's buffer; nothing is copied.
    if (const int r = av::av_packet_ref(out, Packet); r < 0)
        throw FFmpegException(FileOpenErrorText("av_packet_ref()", r));

    switch (OutStream.Encoder->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        AudioSize += Packet->size;
        break;
    case AVMEDIA_TYPE_VIDEO:
        VideoSize += Packet->size;
        ++OutStream.SyncOpts;
        break;
    default:
        break;
    }

    const AVRational inBase = InStream.Stream->time_base;
    const AVRational outBase = OutStream.Stream->time_base;
    out->stream_index = OutStream.StreamIndex;
    out->pts = Packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av::av_rescale_q(Packet->pts, inBase, outBase);
    out->dts = Packet->dts == AV_NOPTS_VALUE ? av::av_rescale_q(InStream.Pts, AV_TIME_BASE_Q, outBase)
                                             : av::av_rescale_q(Packet->dts, inBase, outBase);
    out->duration = av::av_rescale_q(Packet->duration, inBase, outBase);
    out->flags = Packet->flags;
    out->pos = -1;
    WritePacket(OutStream, out);
    ++OutStream.Encoder->frame_number;
    ++OutStream.FrameNumber;
}

// ---- Encoders ----------------------------------------------------------------------------

int TRun::ReceiveEncodedPackets(TOutputStream& OutStream)
{
    AVCodecContext* enc = OutStream.Encoder;
    const bool audio = enc->codec_type == AVMEDIA_TYPE_AUDIO;
    int written = 0;
    TPacketPtr packet = MakePacket();
    if (!packet)
        throw FFmpegException("av_mallocz fail");
    for (;;) {
        const int r = av::avcodec_receive_packet(enc, packet.get());
        if (IsTryAgain(r))
            break;
        if (r < 0)
            throw FFmpegException(audio ? "Audio encoding failed" : "Video encoding failed");
        if (OutStream.LogFile && enc->stats_out)
            mu::my_fprintf(OutStream.LogFile.get(), "%s", enc->stats_out);
        WriteEncodedPacket(OutStream, packet.get());
        ++written;
    }
    return written;
}

void TRun::WriteEncodedPacket(TOutputStream& OutStream, AVPacket* Packet)
{
    const AVCodecContext* enc = OutStream.Encoder;
    const bool audio = enc->codec_type == AVMEDIA_TYPE_AUDIO;
    if (audio)
        AudioSize += Packet->size;
    else
        VideoSize += Packet->size;
    NoteCodedPicture(OutStream, Packet);
    // A picture lasts one picture of the encoder's rate (a tick, unless it ticks finer to
    // keep the pictures' own times); the muxers end a stream with its last packet's
    // duration, and would otherwise cut the last picture off.
    if (!audio && Packet->duration == 0) {
        const double ticks = enc->framerate.num > 0 && enc->framerate.den > 0 && enc->time_base.num > 0
                                 ? 1.0 / (av_q2d(enc->framerate) * av_q2d(enc->time_base))
                                 : 1.0;
        Packet->duration = std::max<int64_t>(1, std::llround(ticks));
    }
    Packet->stream_index = OutStream.StreamIndex;
    av::av_packet_rescale_ts(Packet, enc->time_base, OutStream.Stream->time_base);
    WritePacket(OutStream, Packet);
}

int TRun::SendToEncoder(TOutputStream& OutStream, const AVFrame* Frame)
{
    if (EncodeWorkers.Takes(OutStream)) {
        EncodeWorkers.Submit(OutStream, Frame);
        return -1;
    }
    AVCodecContext* enc = OutStream.Encoder;
    const int r = av::avcodec_send_frame(enc, Frame);
    // A second drain request (an encoder drained before) is refused harmlessly.
    if (r < 0 && !(r == AVERROR_EOF && !Frame))
        throw FFmpegException(enc->codec_type == AVMEDIA_TYPE_AUDIO ? "Audio encoding failed" : "Video encoding failed");
    return ReceiveEncodedPackets(OutStream);
}

bool TRun::EncodeWorkersAllowed() const
{
    if (!Settings.EncodeWorkers || Settings.CodecThreads() <= 1 || Settings.VstatsFileName || Settings.Psnr || Settings.Pass != 0 || Settings.QpHistogram ||
        Settings.LimitFileSize != 0)
        return false;
    // With several inputs read side by side, the next one is chosen by what each output
    // wrote, which the workers would leave behind.
    if (InputCount() != 1 && !Settings.Join)
        return false;
    for (const auto& ost : OutputStreams) {
        const AVCodecContext* enc = ost->Encoder;
        if (!ost->EncodingNeeded || !enc ||
            (enc->codec_type != AVMEDIA_TYPE_AUDIO && enc->codec_type != AVMEDIA_TYPE_VIDEO) ||
            (enc->flags & AV_CODEC_FLAG_PSNR) || ost->LogFile)
            return false;
    }
    return !OutputStreams.empty();
}

void TRun::StartEncodeWorkers()
{
    if (!EncodeWorkersAllowed())
        return;
    std::vector<TOutputStream*> streams;
    for (const auto& ost : OutputStreams)
        streams.push_back(ost.get());
    EncodeWorkers.Start(
        streams, [this](TOutputStream& Ost, AVPacket* Packet) { WriteEncodedPacket(Ost, Packet); }, LogSenderId());
}

void TRun::FlushEncoders(int InputIndex)
{
    for (const auto& ostPtr : OutputStreams) {
        TOutputStream& ost = *ostPtr;
        if (ost.SourceIndex != InputIndex || !ost.EncodingNeeded)
            continue;
        AVCodecContext* enc = ost.Encoder;
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
            DrainResampler(ost);
            // Sample-based encoders hold nothing back.
            if (enc->frame_size <= 1)
                continue;
            const size_t bytes = ost.Fifo ? av::av_fifo_can_read(ost.Fifo.get()) : 0;
            const AVSampleFormat packed = av::av_get_packed_sample_fmt(enc->sample_fmt);
            const int sampleBytes = av::av_get_bytes_per_sample(packed);
            const int channels = enc->ch_layout.nb_channels;
            if (bytes > 0 && sampleBytes > 0 && channels > 0 && enc->codec &&
                (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
                // The rest of the FIFO goes out as one short last frame.
                const int samples = static_cast<int>(bytes / (static_cast<size_t>(sampleBytes) * channels));
                TFramePtr frame = MakeFrame();
                if (!frame)
                    throw FFmpegException("av_mallocz fail");
                frame->nb_samples = samples;
                frame->format = enc->sample_fmt;
                frame->sample_rate = enc->sample_rate;
                if (av::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
                    (samples > 0 && av::av_frame_get_buffer(frame.get(), 0) < 0))
                    throw FFmpegException("Audio encoding failed");
                if (samples > 0) {
                    std::vector<uint8_t> packedData(bytes);
                    if (av::av_fifo_read(ost.Fifo.get(), packedData.data(), bytes) < 0)
                        throw FFmpegException("Audio encoding failed");
                    if (av::av_sample_fmt_is_planar(enc->sample_fmt)) {
                        for (int s = 0; s < samples; ++s)
                            for (int c = 0; c < channels; ++c)
                                std::memcpy(frame->extended_data[c] + s * sampleBytes,
                                            packedData.data() + (static_cast<size_t>(s) * channels + c) * sampleBytes,
                                            sampleBytes);
                    } else {
                        std::memcpy(frame->data[0], packedData.data(), static_cast<size_t>(samples) * channels * sampleBytes);
                    }
                    frame->pts = ost.SyncOpts;
                    ost.SyncOpts += samples;
                    SendToEncoder(ost, frame.get());
                }
            }
        } else if (enc->codec_type != AVMEDIA_TYPE_VIDEO) {
            continue;
        }
        // The drain request; a second one (an encoder drained before) is refused harmlessly.
        SendToEncoder(ost, nullptr);
    }
}

// ---- To the muxer ------------------------------------------------------------------------

std::string TRun::WriteErrorText(const char* What, int Code)
{
    std::string text = FileOpenErrorText(What, Code);
    if (text != FileOpenErrorText(What, AVERROR_UNKNOWN))
        return text;
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av::av_strerror(Code, reason, sizeof reason) < 0 || reason[0] == 0)
        return text;
    return Format("%s: %s", {What, reason});
}

namespace {

// Outputs whose muxers take times below zero as they are need no common start.
bool NeedsCommonStart(const AVFormatContext* File)
{
    return !(File->oformat->flags & (AVFMT_NOTIMESTAMPS | AVFMT_TS_NEGATIVE)) &&
           File->avoid_negative_ts != AVFMT_AVOID_NEG_TS_DISABLED;
}

// Waiting packets beyond which an output starts without the streams that gave none yet.
constexpr size_t MaxStartWaiting = 256;

void WriteToMuxer(AVFormatContext* File, TOutputStream& Ost, AVPacket* Packet, int64_t Offset)
{
    if (Offset != 0) {
        if (Ost.MuxShift == AV_NOPTS_VALUE) {
            // The common offset on the stream's own ticks: rounded down where that keeps
            // the stream's first time at zero or above, so pictures keep their ticks.
            const int64_t first = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
            const AVRational base = Ost.Stream->time_base;
            Ost.MuxShift = av::av_rescale_q_rnd(Offset, AV_TIME_BASE_Q, base, AV_ROUND_DOWN);
            if (first != AV_NOPTS_VALUE && first + Ost.MuxShift < 0)
                Ost.MuxShift = std::max(av::av_rescale_q_rnd(Offset, AV_TIME_BASE_Q, base, AV_ROUND_UP), -first);
        }
        if (Packet->dts != AV_NOPTS_VALUE)
            Packet->dts += Ost.MuxShift;
        if (Packet->pts != AV_NOPTS_VALUE)
            Packet->pts += Ost.MuxShift;
    }
    // A packet shown before it is decoded cannot be muxed; said for what it is rather
    // than in the muxer's general "invalid argument".
    const int64_t pts = Packet->pts, dts = Packet->dts;
    if (pts != AV_NOPTS_VALUE && dts != AV_NOPTS_VALUE && pts < dts)
        throw FFmpegException(Format("Invalid timestamps in output stream %d:%d: presentation time %d before decoding time %d",
                                     {Ost.FileIndex, Ost.StreamIndex, pts, dts}));
    if (const int r = av::av_interleaved_write_frame(File, Packet); r < 0) {
        if (r == AVERROR(EINVAL))
            throw FFmpegException(Format("Invalid packet in output stream %d:%d (presentation time %s, decoding time %s): "
                                         "the muxer refused its timestamps",
                                         {Ost.FileIndex, Ost.StreamIndex,
                                          pts == AV_NOPTS_VALUE ? std::string("none") : std::to_string(pts),
                                          dts == AV_NOPTS_VALUE ? std::string("none") : std::to_string(dts)}));
        throw FFmpegException(TRun::WriteErrorText("av_interleaved_write_frame()", r));
    }
    // Most muxers write through a buffer and do not look at how its writes went: a full
    // disk shows only in the I/O context, and would otherwise pass for a finished run.
    if (File->pb && File->pb->error < 0)
        throw FFmpegException(TRun::WriteErrorText("av_interleaved_write_frame()", File->pb->error));
}

// Finds the output's common start from the packets waiting and sends them on.
void StartOutput(AVFormatContext* File, TMuxStart& Start)
{
    int64_t earliest = 0;
    for (const auto& [ost, packet] : Start.Waiting) {
        const int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (t != AV_NOPTS_VALUE)
            earliest = std::min(earliest, av::av_rescale_q(t, ost->Stream->time_base, AV_TIME_BASE_Q));
    }
    Start.Known = true;
    Start.Offset = -earliest;
    std::vector<std::pair<TOutputStream*, TPacketPtr>> waiting;
    waiting.swap(Start.Waiting);
    for (auto& [ost, packet] : waiting)
        WriteToMuxer(File, *ost, packet.get(), Start.Offset);
}

TMuxStart& MuxStartOf(TRun& Run, const AVFormatContext* File)
{
    for (auto& [file, start] : Run.MuxStarts)
        if (file == File)
            return start;
    Run.MuxStarts.emplace_back(File, TMuxStart{});
    return Run.MuxStarts.back().second;
}

void ToMuxer(TRun& Run, TOutputStream& Ost, AVPacket* Packet)
{
    AVFormatContext* file = Run.Outputs[Ost.FileIndex].Context.get();
    TRun* run = &Run;
    if (!run || !NeedsCommonStart(file)) {
        WriteToMuxer(file, Ost, Packet, 0);
        return;
    }
    TMuxStart& start = MuxStartOf(*run, file);
    if (start.Known) {
        WriteToMuxer(file, Ost, Packet, start.Offset);
        return;
    }
    TPacketPtr held = MakePacket();
    if (!held || av::av_packet_ref(held.get(), Packet) < 0)
        throw FFmpegException("av_mallocz fail");
    av::av_packet_unref(Packet);
    start.Waiting.emplace_back(&Ost, std::move(held));
    std::vector<bool> seen(file->nb_streams, false);
    size_t streams = 0;
    for (const auto& [ost, packet] : start.Waiting)
        if (ost->StreamIndex >= 0 && static_cast<unsigned>(ost->StreamIndex) < file->nb_streams && !seen[ost->StreamIndex]) {
            seen[ost->StreamIndex] = true;
            ++streams;
        }
    if (streams >= file->nb_streams || start.Waiting.size() >= MaxStartWaiting)
        StartOutput(file, start);
}

void MuxPacket(TRun& Run, TOutputStream& Ost, AVPacket* Packet)
{
    AVFormatContext* file = Run.Outputs[Ost.FileIndex].Context.get();
    // Muxers refuse a decoding time that goes back. Joined inputs whose first packets lie
    // before their own start (encoder priming of MP3 or AAC in MP4) overlap the end of the
    // input before them by those packets; they are moved just past it.
    if (Packet->dts != AV_NOPTS_VALUE && Ost.LastDts != AV_NOPTS_VALUE && !(file->oformat->flags & AVFMT_NOTIMESTAMPS)) {
        const int64_t least = (file->oformat->flags & AVFMT_TS_NONSTRICT) ? Ost.LastDts : Ost.LastDts + 1;
        if (Packet->dts < least) {
            if (Run.Settings.Verbose > 1 && Run.OnLog)
                Run.OnLog(1,
                             Format("Non-monotonous DTS in output stream %d:%d; previous: %d, current: %d; changing to %d",
                                    {Ost.FileIndex, Ost.StreamIndex, Ost.LastDts, Packet->dts, least}));
            Packet->dts = least;
            if (Packet->pts != AV_NOPTS_VALUE && Packet->pts < least)
                Packet->pts = least;
        }
    }
    if (Packet->dts != AV_NOPTS_VALUE)
        Ost.LastDts = Packet->dts;
    const int64_t t = Packet->pts != AV_NOPTS_VALUE ? Packet->pts : Packet->dts;
    if (t != AV_NOPTS_VALUE) {
        const int64_t end = t + std::max<int64_t>(Packet->duration, 0);
        if (Ost.MuxTime == AV_NOPTS_VALUE || end > Ost.MuxTime)
            Ost.MuxTime = end;
    }
    ++Ost.MuxedPackets;
    ToMuxer(Run, Ost, Packet);
}

// Filter Level and the ones after it; what comes out of the last goes to the muxer. A
// null Packet drains them.
void FilterPacket(TRun& Run, TOutputStream& Ost, size_t Level, AVPacket* Packet)
{
    const TBsfChain& chain = *Ost.Filters;
    if (Level >= chain.size()) {
        if (Packet)
            MuxPacket(Run, Ost, Packet);
        return;
    }
    AVBSFContext* filter = chain[Level].get();
    const auto report = [&](int Result) {
        if (!Run.OnLog && !Run.Settings.ExitOnError)
            return;
        const AVCodec* codec = Ost.Encoder->codec;
        const std::string text =
            FileOpenErrorText(Format("%s failed for stream %d, codec %s",
                                     {filter->filter->name, Ost.StreamIndex, codec ? codec->name : "copy"}),
                              Result);
        if (Run.Settings.ExitOnError)
            throw FFmpegException(text);
        Run.OnLog(0, text);
    };
    const int sent = av::av_bsf_send_packet(filter, Packet);
    if (sent < 0 && sent != AVERROR_EOF) {
        report(sent);
        // What the filter refused goes on as it is.
        FilterPacket(Run, Ost, Level + 1, Packet);
        return;
    }
    TPacketPtr out = MakePacket();
    if (!out)
        throw FFmpegException("av_mallocz fail");
    for (;;) {
        const int r = av::av_bsf_receive_packet(filter, out.get());
        if (IsTryAgain(r))
            break;
        if (r < 0) {
            report(r);
            break;
        }
        FilterPacket(Run, Ost, Level + 1, out.get());
        av::av_packet_unref(out.get());
    }
    if (!Packet)
        FilterPacket(Run, Ost, Level + 1, nullptr);
}

} // namespace

void TRun::StartOutputs()
{
    for (auto& [file, start] : MuxStarts)
        if (!start.Known)
            StartOutput(const_cast<AVFormatContext*>(file), start);
}

void TRun::WritePacket(TOutputStream& OutStream, AVPacket* Packet)
{
    if (!OutStream.Filters || OutStream.Filters->empty()) {
        if (Packet)
            MuxPacket(*this, OutStream, Packet);
        return;
    }
    FilterPacket(*this, OutStream, 0, Packet);
}

// ---- Subtitles -------------------------------------------------------------------------

void TRun::SubtitleOut(AVFormatContext* OutputFile, TOutputStream& OutStream, TInputStream& InStream,
                                const AVSubtitle* Subtitle, int64_t Pts)
{
    (void)OutputFile;   // the stream's file; WritePacket finds it through the stream
    if (Pts == AV_NOPTS_VALUE) {
        if (Settings.ExitOnError)
            throw FFmpegException("Subtitle packets must have a pts");
        Log(0, "Subtitle packets must have a pts");
        return;
    }
    if (!SubtitleBuffer) {
        SubtitleBuffer.reset(static_cast<uint8_t*>(av::av_malloc(SubtitleBufferSize)));
        if (!SubtitleBuffer)
            throw FFmpegException("av_malloc fail");
    }
    AVCodecContext* enc = OutStream.Encoder;
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    // A DVB subtitle is shown by one packet and cleared by a second.
    const int count = dvb ? 2 : 1;
    TPacketPtr packet = MakePacket();
    if (!packet)
        throw FFmpegException("av_mallocz fail");
    for (int i = 0; i < count; ++i) {
        const int size = av::avcodec_encode_subtitle(enc, SubtitleBuffer.get(), SubtitleBufferSize, Subtitle);
        if (size < 0)
            throw FFmpegException("Subtitle encoding failed");
        if (av::av_new_packet(packet.get(), size) < 0)
            throw FFmpegException("av_mallocz fail");
        std::memcpy(packet->data, SubtitleBuffer.get(), static_cast<size_t>(size));
        packet->stream_index = OutStream.StreamIndex;
        packet->pts = av::av_rescale_q(Pts, InStream.Stream->time_base, OutStream.Stream->time_base);
        if (dvb) {
            packet->pts += 90 * static_cast<int64_t>(i == 0 ? static_cast<uint32_t>(Subtitle->start_display_time)
                                                            : static_cast<uint32_t>(Subtitle->end_display_time));
        } else if (Subtitle->end_display_time > Subtitle->start_display_time) {
            // Muxers of text subtitles keep a line on screen for the packet's duration.
            packet->duration = av::av_rescale_q(Subtitle->end_display_time - Subtitle->start_display_time,
                                                AVRational{1, 1000}, OutStream.Stream->time_base);
        }
        packet->dts = packet->pts;
        WritePacket(OutStream, packet.get());
        av::av_packet_unref(packet.get());
    }
}

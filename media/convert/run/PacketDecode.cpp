// Decoding of each accepted packet and its dispatch to the output streams it feeds: the
// input stream's clock, decoded audio as interleaved signed 16-bit samples, volume, rate
// emulation, the start-time gate, stream copy, subtitles and draining the encoders. What
// the encoders give goes on to the muxers through EncodeAndMux.cpp.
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

// Fixed capacity handed to avcodec_encode_subtitle; SubtitleOut allocates the buffer once on first
// use and reuses it for every subtitle packet after that.
constexpr int SubtitleBufferSize = 65536;

// Makes Ist's converter fit the frame's format, rate and layout; false when it cannot.
bool PrepareSampleConverter(TInputStream& Ist, const AVFrame* Frame, AVChannelLayout& Layout)
{
    // The cached converter is kept only while sample format, rate and layout all match the frame.
    // Any change, such as a decoder switching from float planar to s32 mid-stream, rebuilds it.
    if (Ist.SampleConverter && Ist.ConverterFormat == Frame->format && Ist.ConverterRate == Frame->sample_rate &&
        av::av_channel_layout_compare(&Ist.ConverterLayout, &Layout) == 0)
        return true;
    // The old converter and its layout are released before the new one is built. If building
    // fails, Ist is left with no converter, and the next frame tries again from scratch.
    Ist.SampleConverter.reset();
    av::av_channel_layout_uninit(&Ist.ConverterLayout);
    SwrContext* swr = nullptr;
    // Only the sample format changes: the layout and rate are the same on both sides and the
    // target is interleaved S16. Because of this, swr_convert gives as many samples as it takes.
    if (av::swr_alloc_set_opts2(&swr, &Layout, AV_SAMPLE_FMT_S16, Frame->sample_rate, &Layout,
                                static_cast<AVSampleFormat>(Frame->format), Frame->sample_rate, 0, nullptr) < 0)
        return false;
    // owned frees the context on the early return below, if swr_init or the layout copy fails.
    TSwrPtr owned(swr);
    if (av::swr_init(swr) < 0 || av::av_channel_layout_copy(&Ist.ConverterLayout, &Layout) < 0)
        return false;
    // The converter state is recorded only after init and the layout copy both succeeded, so a
    // later match test never sees a half-built converter.
    Ist.SampleConverter = std::move(owned);
    Ist.ConverterFormat = Frame->format;
    Ist.ConverterRate = Frame->sample_rate;
    return true;
}

// Puts the decoded picture upright in place of the decoder's, as the stream's display
// matrix says.
bool TurnUpright(TInputStream& Ist, AVFrame* Frame)
{
    // TurnedPicture builds a new frame from the rotation and mirror flags, working through the
    // stream's reusable TurnScaler and TurnSource.
    const TFramePtr turned = TurnedPicture(Frame, Ist.Turn.Rotation, Ist.Turn.Mirrored, Ist.TurnScaler, Ist.TurnSource);
    if (!turned)
        return false;
    // The caller's AVFrame pointer stays the same but now references the turned picture. If
    // av_frame_ref fails, Frame is left empty and false is returned.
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
    // Interlaced flags set in the video option defaults turn the automatic deinterlacer off for
    // every input.
    const AVCodecContext* defaults = OptionDefaults(AVMEDIA_TYPE_VIDEO);
    constexpr int fields = AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (defaults && (defaults->flags & fields))
        return false;
    bool wanted = false;
    // A single encoding video output coded interlaced vetoes deinterlacing for the whole input.
    // The result is true only when at least one encoding video output reads this input.
    for (const auto& ost : OutputStreams)
        if (ost->SourceIndex == InputIndex && ost->EncodingNeeded && ost->Encoder->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (ost->Encoder->flags & fields)
                return false;
            wanted = true;
        }
    return wanted;
}

// A StartTime of zero means no gate. With StartTime 2000000, a Pts of 1999999 is held back and a
// Pts of 2000000 passes.
bool TRun::StartReached(const TOutputStream& OutStream, int64_t Pts) const
{
    const int64_t start = OutputOf(OutStream).StartTime;
    return start == 0 || Pts >= start;
}

// True as soon as any output fed by this input has reached its start. EncodeDecoded still checks
// each output on its own afterwards.
bool TRun::OutputAllowed(const TInputStream& InStream, int InputIndex) const
{
    for (const auto& ost : OutputStreams)
        if (ost->SourceIndex == InputIndex && StartReached(*ost, InStream.Pts))
            return true;
    return false;
}

// A null packet (drain) copies nothing. Only outputs that do not encode take the packet, and a
// packet before an output's start is dropped, not delayed.
void TRun::CopyToOutputs(TInputStream& InStream, int InputIndex, const AVPacket* Packet)
{
    if (!Packet)
        return;
    const int64_t pts = InStream.Pts;
    for (const auto& ost : OutputStreams)
        if (ost->SourceIndex == InputIndex && !ost->EncodingNeeded && StartReached(*ost, pts))
            CopyPacket(*ost, InStream, Packet);
}

// Adds one frame's duration in microseconds. Time base 1/25 with ticks 1 gives 40000; 1001/60000
// with ticks 2 gives 2002000000/60000 = 33366 after integer division. A zero time base leaves the
// clock as it is.
void TRun::AdvanceVideoClock(TInputStream& InStream)
{
    const AVCodecContext* dec = InStream.Decoder;
    if (dec->time_base.num != 0 && dec->time_base.den != 0)
        InStream.NextPts +=
            static_cast<int64_t>(1000000) * dec->time_base.num * dec->ticks_per_frame / dec->time_base.den;
}

// Sleeps until the wall time since WallStart catches up with the stream's Pts. A lead of 1 ms or
// less causes no sleep; Pts 500000 with 300000 µs elapsed sleeps 200 ms.
void TRun::EmulateRate(const TInputStream& InStream) const
{
    if (!Settings.RateEmulation)
        return;
    const int64_t wanted = av::av_rescale(InStream.Pts, 1000000, 1000000);
    const int64_t elapsed = av::av_gettime() - InStream.WallStart;
    if (wanted - elapsed > 1000)
        SleepMs(static_cast<unsigned>((wanted - elapsed) / 1000));
}

// Picture carries video, Data and Size carry S16 audio, and Subtitle carries a decoded subtitle;
// callers pass null for what does not apply. DrainFilters calls it with nothing, only to pull what
// a filter graph still holds.
void TRun::EncodeDecoded(TInputStream& InStream, int InputIndex, AVFrame* Picture, const uint8_t* Data,
                                  int Size, const AVSubtitle* Subtitle, const AVPacket* Packet)
{
    // Each output from its own start point, judged by the time the data arrived with.
    if (!OutputAllowed(InStream, InputIndex))
        return;
    // Captured before the filter loop rewrites InStream.Pts. The start gate below therefore uses
    // the arrival time, not the time a filter gives its picture.
    const int64_t arrival = InStream.Pts;
    const bool filtered =
        InStream.Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && Settings.UseFilters && InStream.OutputFilter;
    // Without filters the body runs once on the given Picture. With filters it pulls until
    // PullFilteredPicture stops returning 1, so one call may encode no pictures or many.
    for (bool more = true; more;) {
        AVFrame* picture = Picture;
        if (filtered) {
            TPicture planes;
            int64_t pts = 0;
            if (PullFilteredPicture(InStream.OutputFilter, InStream.PicRef, planes, pts) != 1)
                break;
            // Filters may give their pictures another time base (yadif, fps, settb).
            if (pts != AV_NOPTS_VALUE)
                InStream.Pts = av::av_rescale_q(pts, InStream.OutputFilter->inputs[0]->time_base, AV_TIME_BASE_Q);
            // The filtered picture lives in InStream.PicRef until that is reset after the loop.
            picture = InStream.PicRef.get();
        }
        for (const auto& ostPtr : OutputStreams) {
            TOutputStream& ost = *ostPtr;
            // Skips outputs of other inputs, copied outputs (CopyToOutputs handles those) and
            // outputs whose start has not come yet.
            if (ost.SourceIndex != InputIndex || !ost.EncodingNeeded || !StartReached(ost, arrival))
                continue;
            AVFormatContext* file = Outputs[ost.FileIndex].Context.get();
            switch (ost.Encoder->codec_type) {
            case AVMEDIA_TYPE_AUDIO:
                AudioOut(file, ost, InStream, Data, Size);
                break;
            case AVMEDIA_TYPE_VIDEO: {
                // Only a filtered picture with a known aspect ratio updates the encoder's ratio;
                // an unknown (zero) ratio leaves the one already set.
                if (filtered && picture->sample_aspect_ratio.num != 0) {
                    // An encoder on a worker takes it with the next picture handed over.
                    if (EncodeWorkers.Takes(ost))
                        EncodeWorkers.SetAspect(ost, picture->sample_aspect_ratio);
                    else
                        ost.Encoder->sample_aspect_ratio = picture->sample_aspect_ratio;
                }
                // VideoOut reports the bytes it encoded. Stats are written only when a vstats file
                // is set and something was actually encoded.
                int encodedSize = 0;
                VideoOut(file, ost, InStream, picture, encodedSize);
                if (Settings.VstatsFileName && encodedSize != 0)
                    VideoStats(file, ost, encodedSize);
                break;
            }
            case AVMEDIA_TYPE_SUBTITLE:
                // The pts comes from the original packet in the input stream's time base;
                // SubtitleOut rescales it to the output stream.
                if (Subtitle)
                    SubtitleOut(file, ost, InStream, Subtitle, Packet ? Packet->pts : AV_NOPTS_VALUE);
                break;
            default:
                // An output of any other type ends the run with an exception.
                throw FFmpegException("invalid codec_type");
            }
        }
        // A filter graph may give several pictures for one.
        more = filtered;
    }
    // Drops the last filtered picture's reference so its buffer is not held until the next call.
    if (filtered)
        InStream.PicRef.reset();
}

// Handles streams that are only copied: the clock moves by an estimate instead of by decoded
// frames. A null packet only flushes encoders, and only when asked.
int TRun::PassPacketOn(TInputStream& InStream, int InputIndex, const AVPacket* Packet, bool DrainEncoders)
{
    if (!Packet) {
        if (DrainEncoders)
            FlushEncoders(InputIndex);
        return 0;
    }
    const AVCodecContext* dec = InStream.Decoder;
    const int type = InStream.Stream->codecpar->codec_type;
    // The packet is stamped with the predicted time first; NextPts is advanced afterwards for the
    // packet that follows.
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
    // The rate sleep happens before the copy, so copied packets leave at stream pace.
    EmulateRate(InStream);
    CopyToOutputs(InStream, InputIndex, Packet);
    return 0;
}

// The packet is copied before it is decoded, so a decode failure (-1) still leaves it in the
// copied outputs. The subtitle clock is not advanced here; Pts is the packet's dts or the last
// prediction.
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
    // const_cast only because the decode call takes a non-const packet.
    if (av::avcodec_decode_subtitle2(InStream.Decoder, &subtitle, &got, const_cast<AVPacket*>(Packet)) < 0)
        return -1;
    // Released however the output ends.
    const TSubtitleGuard owned(got ? &subtitle : nullptr);
    if (got)
        EncodeDecoded(InStream, InputIndex, nullptr, nullptr, 0, &subtitle, Packet);
    return 0;
}

// The buffer only grows, and its contents are discarded, not kept. Size is reset to zero before
// the allocation, so a failed malloc leaves a null buffer of size zero.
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

// Returns the byte count written to SampleBuffer, 0 when the frame gives no samples, or -1 when no
// converter can be made.
int TRun::DecodedSamples(TInputStream& InStream, AVFrame* Frame)
{
    const AVCodecContext* dec = InStream.Decoder;
    // The audio path works on interleaved signed 16-bit samples at the decoder's rate and
    // channel count, whatever the decoder gives.
    AVChannelLayout layout{};
    // A layout with unspecified order or no channels is replaced by the default layout for the
    // frame's channel count, or the decoder's count when the frame has none.
    if (Frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || Frame->ch_layout.nb_channels == 0)
        av::av_channel_layout_default(&layout, Frame->ch_layout.nb_channels > 0 ? Frame->ch_layout.nb_channels
                                                                                : dec->ch_layout.nb_channels);
    else
        av::av_channel_layout_copy(&layout, &Frame->ch_layout);
    // Uninitialises the working layout on every return path.
    struct TLayoutGuard {
        AVChannelLayout& Layout;
        ~TLayoutGuard() { av::av_channel_layout_uninit(&Layout); }
    } guard{layout};
    const int channels = layout.nb_channels;
    // For example, 1024 samples × 2 channels × 2 bytes gives 4096.
    const int64_t needed = static_cast<int64_t>(Frame->nb_samples) * channels * 2;
    // Longer frames than the packet rule foresees (e.g. 8-bit PCM) still fit.
    GrowSampleBuffer(needed);
    int samples = Frame->nb_samples;
    // S16 is already interleaved, so a single copy of data[0] is enough.
    if (Frame->format == AV_SAMPLE_FMT_S16) {
        std::memcpy(SampleBuffer.get(), Frame->data[0], static_cast<size_t>(needed));
    } else {
        if (!PrepareSampleConverter(InStream, Frame, layout))
            return -1;
        uint8_t* out[1] = {SampleBuffer.get()};
        // Output room is nb_samples; because the rate is unchanged, no more samples can come out.
        samples = av::swr_convert(InStream.SampleConverter.get(), out, Frame->nb_samples,
                                  const_cast<const uint8_t**>(Frame->extended_data), Frame->nb_samples);
    }
    // A negative result from the converter is also treated as no data, so the caller skips the
    // frame instead of failing.
    if (samples <= 0)
        return 0;
    const int dataSize = samples * channels * 2;
    // bytesPerSecond counts samples over all channels; 500000 is 1000000 divided by 2 bytes per
    // sample. 4096 bytes at 48000 Hz stereo adds 4096*500000/96000 = 21333 µs.
    const int64_t bytesPerSecond = static_cast<int64_t>(dec->sample_rate) * channels;
    if (bytesPerSecond > 0)
        InStream.NextPts += static_cast<int64_t>(dataSize) * 500000 / bytesPerSecond;
    // 256 is unity gain; samples are scaled by volume/256 with rounding, then clamped. Volume 512
    // turns 20000 into (10240000+128)>>8 = 40000, clamped to 32767.
    if (Settings.AudioVolume != 256) {
        auto* s = reinterpret_cast<int16_t*>(SampleBuffer.get());
        for (int i = 0; i < dataSize / 2; ++i)
            s[i] = static_cast<int16_t>(
                std::clamp<int64_t>((static_cast<int64_t>(s[i]) * Settings.AudioVolume + 128) >> 8, -32768, 32767));
    }
    return dataSize;
}

// The caller has already set Pts, so advancing here leaves NextPts pointing at the next picture.
// PreProcessPicture runs before the picture reaches the filter graph.
bool TRun::TakeDecodedPicture(TInputStream& InStream, AVFrame* Frame)
{
    InStream.Quality = Frame->quality;
    AdvanceVideoClock(InStream);
    PreProcessPicture(InStream, Frame);
    if (Settings.UseFilters && InStream.InputFilter) {
        // The picture enters the graph stamped with the stream clock, not the decoder's own pts.
        Frame->pts = InStream.Pts;
        Frame->sample_aspect_ratio = InStream.Decoder->sample_aspect_ratio;
        // A turn that swaps width and height inverts the pixel aspect, so 4:3 becomes 3:4. Zero or
        // negative ratios are left untouched.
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
            // copy_props carries over the pts and aspect set just above.
            if (av::av_frame_get_buffer(copy.get(), 0) < 0 || av::av_frame_copy_props(copy.get(), Frame) < 0)
                return false;
            av::av_image_copy(copy->data, copy->linesize, const_cast<const uint8_t**>(Frame->data), Frame->linesize,
                              static_cast<AVPixelFormat>(Frame->format), Frame->width, Frame->height);
            // Without KEEP_REF the source takes over the copy's buffer references; the TFramePtr
            // then frees only the emptied frame.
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
    // The null frame above marks the end of input; this call then pulls every picture the graph
    // still holds.
    EncodeDecoded(InStream, InputIndex, nullptr, nullptr, 0, nullptr, nullptr);
}

// When size or format differ from what the graph was built for, the old graph is drained first so
// its held pictures leave at the old shape. It is then rebuilt through the first encoding video
// output of this input; false when there is none or the rebuild fails.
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
            LogLine(0, Format("Cannot fit a picture of %dx%d to the output", {Frame->width, Frame->height}));
            return false;
        }
    return false;
}

// Entry point for every packet of one input stream, and for a null packet that drains the stream.
// Returns 0 on success and -1 on failure.
int TRun::DecodePacket(TInputStream& InStream, int InputIndex, const AVPacket* Packet, bool DrainEncoders)
{
    AVCodecContext* dec = InStream.Decoder;
    const int type = InStream.Stream->codecpar->codec_type;

    // On the first call NextPts is unset and takes the current Pts as the start of the prediction.
    if (InStream.NextPts == AV_NOPTS_VALUE)
        InStream.NextPts = InStream.Pts;
    // A dts resets both clocks to the packet's time in microseconds plus OffsetRemainder. Without
    // a dts, the prediction from earlier packets stands.
    if (Packet && Packet->dts != AV_NOPTS_VALUE)
        InStream.Pts = InStream.NextPts =
            av::av_rescale_q(Packet->dts, InStream.Stream->time_base, AV_TIME_BASE_Q) + InStream.OffsetRemainder;

    if (!InStream.DecodingNeeded)
        return PassPacketOn(InStream, InputIndex, Packet, DrainEncoders);
    if (type == AVMEDIA_TYPE_SUBTITLE)
        return DecodeSubtitle(InStream, InputIndex, Packet, DrainEncoders);
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO)
        return -1;

    // At least 192000 bytes, or twice the packet size, with the doubling capped at INT_MAX so it
    // cannot overflow int. A 150000-byte packet grows the buffer to 300000.
    if (Packet && type == AVMEDIA_TYPE_AUDIO)
        GrowSampleBuffer(std::max(192000, Packet->size > INT_MAX / 2 ? INT_MAX : 2 * Packet->size));

    // Copies do not depend on what the decoder makes of the packet.
    CopyToOutputs(InStream, InputIndex, Packet);
    // A null packet asks the decoder to drain. EAGAIN means the decoder is full and the packet is
    // sent again inside the loop; EOF is tolerated when the decoder was already drained.
    int sent = av::avcodec_send_packet(dec, Packet);
    if (sent < 0 && sent != AVERROR_EOF && sent != AVERROR(EAGAIN))
        return -1;
    // The working frame is allocated lazily and reused for every frame of every packet.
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
            // While draining, NextPts is restored after each picture, so flushed pictures do not
            // move the clock.
            if (!Decoded)
                InStream.NextPts = next;
            av::av_frame_unref(frame);
            if (!used)
                return false;
        }
        // A decoded picture the deinterlacer keeps for now still moves the clock one frame.
        if (Decoded && !any)
            AdvanceVideoClock(InStream);
        return true;
    };
    // Returns true at once when no deinterlacer is active. Otherwise it finishes the deinterlacer
    // and passes on what that gives, and the deinterlacer is reset whether or not this succeeded.
    const auto drainDeinterlacer = [&] {
        const bool drained = !InStream.Deinterlacer.Active() ||
                             (InStream.Deinterlacer.Finish() && useDeinterlaced(false));
        InStream.Deinterlacer.Reset();
        return drained;
    };

    // One packet may give several frames (or none); draining gives whatever the decoder
    // still holds.
    for (int frames = 0;; ++frames) {
        // frames counts the frames taken from this packet so far, used only for the log line
        // below.
        const int received = av::avcodec_receive_frame(dec, frame);
        // Both sides report EAGAIN: the decoder wanted its output emptied, which has now happened,
        // so the held packet is sent again.
        if (received == AVERROR(EAGAIN) && sent == AVERROR(EAGAIN)) {
            // The decoder was full; now that it gave everything, it takes the packet.
            sent = av::avcodec_send_packet(dec, Packet);
            if (sent < 0 && sent != AVERROR_EOF)
                return -1;
            continue;
        }
        if (IsTryAgain(received))
            break;
        // Any other negative result is a decode error and ends the packet with -1.
        if (received < 0)
            return -1;
        // Each frame is stamped with the predicted clock. DecodedSamples advances it for audio;
        // TakeDecodedPicture or useDeinterlaced advance it for video.
        InStream.Pts = InStream.NextPts;
        if (Packet && frames > 0 && Settings.Verbose > 0 && OnLog)
            LogLine(0, Format("Multiple frames in a packet from stream %d", {Packet->stream_index}));

        int dataSize = 0;
        if (type == AVMEDIA_TYPE_AUDIO) {
            // -1 aborts the packet; 0 skips only this frame.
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
            // Once active, the deinterlacer takes every picture until it is drained. Otherwise it
            // starts only when wanted and the picture is interlaced.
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
                // The deinterlacer receives the clock's time, not the decoder's pts.
                frame->pts = InStream.Pts;
                const bool sent = InStream.Deinterlacer.Send(frame, fieldOrder);
                av::av_frame_unref(frame);
                if (!sent) {
                    LogLine(0, "Deinterlacing failed.");
                    return -1;
                }
                if (!useDeinterlaced(true))
                    return -1;
                continue;
            }
            // Progressive path: the picture goes straight to the outputs.
            const bool used = usePicture(frame);
            av::av_frame_unref(frame);
            if (!used)
                return -1;
            continue;
        }
        // Audio path: sleep for rate emulation, then encode the S16 bytes held in SampleBuffer.
        EmulateRate(InStream);
        EncodeDecoded(InStream, InputIndex, nullptr, dataSize > 0 ? SampleBuffer.get() : nullptr, dataSize,
                      nullptr, Packet);
        av::av_frame_unref(frame);
    }
    // The end of the input: the deinterlacer and filters that hold pictures (reverse,
    // tpad, deflicker) give them now.
    if (!Packet && type == AVMEDIA_TYPE_VIDEO) {
        // The deinterlacer is drained before the filters, so its last pictures pass through the
        // graph before the graph is told the input has ended.
        if (!drainDeinterlacer())
            return -1;
        DrainFilters(InStream, InputIndex);
    }
    // Encoders are flushed only at the end of input and only when the caller asks.
    if (!Packet && DrainEncoders)
        FlushEncoders(InputIndex);
    return 0;
}

// ---- Stream copy -----------------------------------------------------------------------

void TRun::CopyPacket(TOutputStream& OutStream, TInputStream& InStream, const AVPacket* Packet)
{
    // Until the first packet is written, packets that are not key frames are dropped unless
    // CopyInitialNonKeyframes is set. FrameNumber counts packets written to this output.
    if (OutStream.FrameNumber == 0 && !(Packet->flags & AV_PKT_FLAG_KEY) && Settings.CopyInitialNonKeyframes == 0)
        return;
    // A single packet object is allocated lazily and reused for every copy.
    if (!OutPacket && !(OutPacket = MakePacket()))
        throw FFmpegException("av_mallocz fail");
    AVPacket* out = OutPacket.get();
    // The output shares the input's buffer; nothing is copied.
    if (const int r = av::av_packet_ref(out, Packet); r < 0)
        throw FFmpegException(FileOpenErrorText("av_packet_ref()", r));

    switch (OutStream.Encoder->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
        // Running byte totals per media type; copied video also counts up SyncOpts.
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
    // A missing dts is replaced by the stream clock; Pts 2000000 µs into 1/90000 gives 180000. A
    // missing pts stays missing.
    out->dts = Packet->dts == AV_NOPTS_VALUE ? av::av_rescale_q(InStream.Pts, AV_TIME_BASE_Q, outBase)
                                             : av::av_rescale_q(Packet->dts, inBase, outBase);
    out->duration = av::av_rescale_q(Packet->duration, inBase, outBase);
    out->flags = Packet->flags;
    // -1 marks the byte position as unknown, since the input offset means nothing in the output
    // file.
    out->pos = -1;
    WritePacket(OutStream, out);
    ++OutStream.Encoder->frame_number;
    ++OutStream.FrameNumber;
}

// ---- Encoders ----------------------------------------------------------------------------

void TRun::FlushEncoders(int InputIndex)
{
    // Only outputs fed by this input that actually encode are flushed.
    for (const auto& ostPtr : OutputStreams) {
        TOutputStream& ost = *ostPtr;
        if (ost.SourceIndex != InputIndex || !ost.EncodingNeeded)
            continue;
        AVCodecContext* enc = ost.Encoder;
        if (enc->codec_type == AVMEDIA_TYPE_AUDIO) {
            // The resampler is drained first so its held samples reach the FIFO before the last
            // frame is built.
            DrainResampler(ost);
            // Sample-based encoders hold nothing back.
            if (enc->frame_size <= 1)
                continue;
            // The FIFO holds interleaved samples in the packed form of the encoder's sample
            // format.
            const size_t bytes = ost.Fifo ? av::av_fifo_can_read(ost.Fifo.get()) : 0;
            const AVSampleFormat packed = av::av_get_packed_sample_fmt(enc->sample_fmt);
            const int sampleBytes = av::av_get_bytes_per_sample(packed);
            const int channels = enc->ch_layout.nb_channels;
            // Only encoders that accept a short last frame get the leftover samples; any other
            // encoder only gets the drain request.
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
                    // For planar formats, the sample for channel c at time s, found at offset
                    // (s*channels+c)*sampleBytes, goes to plane c at offset s*sampleBytes.
                    if (av::av_sample_fmt_is_planar(enc->sample_fmt)) {
                        for (int s = 0; s < samples; ++s)
                            for (int c = 0; c < channels; ++c)
                                std::memcpy(frame->extended_data[c] + s * sampleBytes,
                                            packedData.data() + (static_cast<size_t>(s) * channels + c) * sampleBytes,
                                            sampleBytes);
                    } else {
                        std::memcpy(frame->data[0], packedData.data(), static_cast<size_t>(samples) * channels * sampleBytes);
                    }
                    // SyncOpts counts samples sent, so it serves as the pts in sample units and
                    // moves on by this frame's length.
                    frame->pts = ost.SyncOpts;
                    ost.SyncOpts += samples;
                    SendToEncoder(ost, frame.get());
                }
            }
        } else if (enc->codec_type != AVMEDIA_TYPE_VIDEO) {
            // Subtitle and other outputs get no drain request.
            continue;
        }
        // The drain request; a second one (an encoder drained before) is refused harmlessly.
        SendToEncoder(ost, nullptr);
    }
}

// ---- Subtitles -------------------------------------------------------------------------

void TRun::SubtitleOut(AVFormatContext* OutputFile, TOutputStream& OutStream, TInputStream& InStream,
                                const AVSubtitle* Subtitle, int64_t Pts)
{
    (void)OutputFile;   // the stream's file; WritePacket finds it through the stream
    // A subtitle without a pts ends the run when ExitOnError is set; otherwise it is logged and
    // dropped.
    if (Pts == AV_NOPTS_VALUE) {
        if (Settings.ExitOnError)
            throw FFmpegException("Subtitle packets must have a pts");
        LogLine(0, "Subtitle packets must have a pts");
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
        // The same subtitle is encoded on each pass into the shared buffer.
        const int size = av::avcodec_encode_subtitle(enc, SubtitleBuffer.get(), SubtitleBufferSize, Subtitle);
        if (size < 0)
            throw FFmpegException("Subtitle encoding failed");
        if (av::av_new_packet(packet.get(), size) < 0)
            throw FFmpegException("av_mallocz fail");
        std::memcpy(packet->data, SubtitleBuffer.get(), static_cast<size_t>(size));
        packet->stream_index = OutStream.StreamIndex;
        // The pts comes from the input stream's time base and is rescaled to the output's.
        packet->pts = av::av_rescale_q(Pts, InStream.Stream->time_base, OutStream.Stream->time_base);
        if (dvb) {
            // Adds 90 times the start display time to the first packet and 90 times the end
            // display time to the second; an end of 2000 adds 180000.
            packet->pts += 90 * static_cast<int64_t>(i == 0 ? static_cast<uint32_t>(Subtitle->start_display_time)
                                                            : static_cast<uint32_t>(Subtitle->end_display_time));
        } else if (Subtitle->end_display_time > Subtitle->start_display_time) {
            // Muxers of text subtitles keep a line on screen for the packet's duration.
            packet->duration = av::av_rescale_q(Subtitle->end_display_time - Subtitle->start_display_time,
                                                AVRational{1, 1000}, OutStream.Stream->time_base);
        }
        packet->dts = packet->pts;
        WritePacket(OutStream, packet.get());
        // Unref frees the buffer so the next av_new_packet starts from an empty packet.
        av::av_packet_unref(packet.get());
    }
}

// The audio output path: decoded sound (interleaved signed 16-bit at the decoder's rate
// and channel count) is trimmed to the output's start, kept in step with the input's
// clock (cut, padded with silence, or nudged through the resampler), resampled or
// converted to the encoder's sample format, collected in the stream's FIFO until whole
// encoder frames are there, encoded and written.
//
// The FIFO holds interleaved samples in the packed form of the encoder's sample format;
// a planar encoder gets each frame split into planes when it is encoded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/SwResampleStubs.h"
#include "media/convert/run/Run.h"

namespace {

constexpr int AudioBufferBytes = 262144;
constexpr int AudioConvertBufferBytes = 524288;
// Silence put in front of one call's samples goes no further than this; what is still
// missing is put in by the next call.
constexpr int MaxPadBytes = 131072;

// Makes Buffer hold at least Need bytes (never less than Minimum); Capacity is what it
// holds, none once the job's cleanup released it. False when memory runs out, the
// buffer then being left as it was.
bool GrowBuffer(TLibAVMemPtr<uint8_t>& Buffer, int& Capacity, int64_t Need, int Minimum)
{
    if (!Buffer)
        Capacity = 0;
    if (Buffer && Capacity >= Need)
        return true;
    const int64_t size = std::max<int64_t>(Need, Minimum);
    if (size > INT32_MAX)
        return false;
    auto* fresh = static_cast<uint8_t*>(av::av_malloc(static_cast<size_t>(size)));
    if (!fresh)
        return false;
    Buffer.reset(fresh);
    Capacity = static_cast<int>(size);
    return true;
}

// The layout the decoded samples are in: the decoder's, or the usual one for its count.
void InputLayout(const AVCodecContext* Dec, AVChannelLayout& Layout)
{
    if (Dec->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && Dec->ch_layout.nb_channels > 0)
        av::av_channel_layout_copy(&Layout, &Dec->ch_layout);
    else
        av::av_channel_layout_default(&Layout, Dec->ch_layout.nb_channels);
}

// Splits interleaved samples into the planes of a planar frame.
void Deinterleave(const uint8_t* In, uint8_t* const* Planes, int Channels, int Samples, int SampleBytes)
{
    const auto split = [&](auto Tag) {
        using T = decltype(Tag);
        const T* in = reinterpret_cast<const T*>(In);
        for (int c = 0; c < Channels; ++c) {
            T* out = reinterpret_cast<T*>(Planes[c]);
            for (int s = 0; s < Samples; ++s)
                out[s] = in[static_cast<size_t>(s) * Channels + c];
        }
    };
    switch (SampleBytes) {
    case 1: split(uint8_t{}); break;
    case 2: split(uint16_t{}); break;
    case 4: split(uint32_t{}); break;
    case 8: split(uint64_t{}); break;
    default:
        for (int c = 0; c < Channels; ++c)
            for (int s = 0; s < Samples; ++s)
                std::memcpy(Planes[c] + static_cast<size_t>(s) * SampleBytes,
                            In + (static_cast<size_t>(s) * Channels + c) * SampleBytes, SampleBytes);
        break;
    }
}

} // namespace

double TRun::SyncTime(const TOutputStream& OutStream) const
{
    return static_cast<double>(OutStream.SyncInput->Pts - OutputOf(OutStream).StartTime) / 1000000.0;
}

namespace {

// Encodes Samples interleaved samples (the packed form of the encoder's format) at
// SyncOpts and writes what the encoder gives back.
void EncodeAudioFrame(TRun& Run, TOutputStream& Ost, const uint8_t* Data, int Samples)
{
    AVCodecContext* enc = Ost.Encoder;
    const AVSampleFormat packed = av::av_get_packed_sample_fmt(enc->sample_fmt);
    const int sampleBytes = av::av_get_bytes_per_sample(packed);
    const int channels = enc->ch_layout.nb_channels;
    if (!Ost.EncodeFrame && !(Ost.EncodeFrame = MakeFrame()))
        throw FFmpegException("Audio encoding failed");
    AVFrame* frame = Ost.EncodeFrame.get();
    // Frames of one size reuse their buffer: the encoder lets go of it once it has coded it.
    if (!frame->buf[0] || frame->nb_samples != Samples || frame->format != enc->sample_fmt) {
        av::av_frame_unref(frame);
        frame->nb_samples = Samples;
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        if (av::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
            av::av_frame_get_buffer(frame, 0) < 0)
            throw FFmpegException("Audio encoding failed");
    } else if (av::av_frame_make_writable(frame) < 0) {
        throw FFmpegException("Audio encoding failed");
    }
    if (av::av_sample_fmt_is_planar(enc->sample_fmt))
        Deinterleave(Data, frame->extended_data, channels, Samples, sampleBytes);
    else
        std::memcpy(frame->data[0], Data, static_cast<size_t>(Samples) * channels * sampleBytes);
    frame->pts = Ost.SyncOpts;
    Run.SendToEncoder(Ost, frame);
}

// The stream has all the sound it may take: what waits in the FIFO goes out as a short
// last frame (when the encoder takes one), and the encoder gives up what it holds back.
void FinishAudio(TRun& Run, TOutputStream& Ost, TLibAVMemPtr<uint8_t>& Buffer, int& Capacity)
{
    AVCodecContext* enc = Ost.Encoder;
    Ost.AudioFinished = 1;
    const int frameBytes = av::av_get_bytes_per_sample(av::av_get_packed_sample_fmt(enc->sample_fmt)) *
                           enc->ch_layout.nb_channels;
    const size_t bytes = Ost.Fifo ? av::av_fifo_can_read(Ost.Fifo.get()) : 0;
    const int samples = frameBytes > 0 ? static_cast<int>(bytes / static_cast<size_t>(frameBytes)) : 0;
    if (samples > 0 && enc->codec && (enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME)) {
        if (!GrowBuffer(Buffer, Capacity, static_cast<int64_t>(samples) * frameBytes, AudioBufferBytes))
            throw FFmpegException("Audio encoding failed");
        av::av_fifo_read(Ost.Fifo.get(), Buffer.get(), static_cast<size_t>(samples) * frameBytes);
        EncodeAudioFrame(Run, Ost, Buffer.get(), samples);
        Ost.SyncOpts += samples;
    }
    Run.SendToEncoder(Ost, nullptr);
}

} // namespace

void TRun::PrepareResampler(TOutputStream& OutStream, const TInputStream& InStream,
                                     const TAudioShape& Shape)
{
    AVCodecContext* enc = OutStream.Encoder;
    const AVCodecContext* dec = InStream.Decoder;
    if (dec->sample_fmt != AV_SAMPLE_FMT_S16 && Settings.Verbose > 0 && OnLog)
        LogLine(1, "Warning, using s16 intermediate sample format for resampling");
    AVChannelLayout inLayout{};
    InputLayout(dec, inLayout);
    const bool mono = inLayout.nb_channels == 1;
    SwrContext* swr = nullptr;
    const int made = av::swr_alloc_set_opts2(&swr, &enc->ch_layout, Shape.OutFormat, enc->sample_rate, &inLayout,
                                             AV_SAMPLE_FMT_S16, dec->sample_rate, 0, nullptr);
    av::av_channel_layout_uninit(&inLayout);
    TSwrPtr resampler(swr);
    if (made >= 0 && swr) {
        // The resampler spreads a lone channel over left and right at -3 dB each; the
        // sound has always kept its level, the same channel on both sides.
        if (mono && enc->ch_layout.nb_channels == 2) {
            static const double bothSides[2] = {1.0, 1.0};
            av::swr_set_matrix(swr, bothSides, 1);
        }
        av::av_opt_set_int(swr, "filter_size", 16, 0);
        av::av_opt_set_int(swr, "phase_shift", 10, 0);
        av::av_opt_set_int(swr, "linear_interp", 0, 0);
        av::av_opt_set(swr, "cutoff", "0.8", 0);
        // Compensation needs the resampling filter even where the rates agree; set up
        // now, the resampler does not have to start over at the first nudge.
        if (Settings.AudioSync > 1)
            av::av_opt_set_int(swr, "flags", SWR_FLAG_RESAMPLE, 0);
    }
    if (made < 0 || !swr || av::swr_init(swr) < 0)
        throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                     {Shape.InChannels, dec->sample_rate, Shape.OutChannels, enc->sample_rate}));
    OutStream.Resampler = std::move(resampler);
}

void TRun::PrepareReformat(TOutputStream& OutStream, AVSampleFormat OutFormat)
{
    AVCodecContext* enc = OutStream.Encoder;
    const int key = static_cast<int8_t>(OutFormat) + 5 * static_cast<int8_t>(AV_SAMPLE_FMT_S16);
    if (key == OutStream.ReformatPair)
        return;
    if (!GrowBuffer(AudioConvertBuffer, AudioConvertBufferSize, AudioConvertBufferBytes, AudioConvertBufferBytes))
        throw FFmpegException("av_malloc failed");
    OutStream.ReformatContext.reset();
    SwrContext* swr = nullptr;
    // One layout on both sides: a pure change of format, no remixing.
    if (av::swr_alloc_set_opts2(&swr, &enc->ch_layout, OutFormat, enc->sample_rate, &enc->ch_layout,
                                AV_SAMPLE_FMT_S16, enc->sample_rate, 0, nullptr) >= 0)
        OutStream.ReformatContext.reset(swr);
    if (!OutStream.ReformatContext || av::swr_init(OutStream.ReformatContext.get()) < 0) {
        OutStream.ReformatContext.reset();
        const char* from = av::av_get_sample_fmt_name(AV_SAMPLE_FMT_S16);
        const char* to = av::av_get_sample_fmt_name(OutFormat);
        throw FFmpegException(Format("Cannot convert %s sample format to %s sample format",
                                     {from ? from : "none", to ? to : "none"}));
    }
    OutStream.ReformatPair = key;
}

bool TRun::SyncAudio(TOutputStream& OutStream, TInputStream& InStream, const TAudioShape& Shape,
                              double SyncTime, const uint8_t*& Buf, int& Size)
{
    AVCodecContext* enc = OutStream.Encoder;
    const AVCodecContext* dec = InStream.Decoder;
    const int inFrameBytes = Shape.InFrameBytes;
    const int outFrameBytes = Shape.OutFrameBytes;
    const double syncTime = SyncTime;
    // Synchronisation with the input's clock: Delta, in output samples, is how far the
    // input is ahead of what went out (samples missing) or behind it (too many).
    const double fifoSamples =
        OutStream.Fifo ? static_cast<double>(av::av_fifo_can_read(OutStream.Fifo.get())) / outFrameBytes : 0.0;
    if (Settings.AudioSync != 0) {
        const double delta = syncTime * enc->sample_rate - static_cast<double>(OutStream.SyncOpts) - fifoSamples;
        const double inputDelta = delta * dec->sample_rate / enc->sample_rate;
        int byteDelta = static_cast<int>(inputDelta) * inFrameBytes;
        if (std::fabs(delta) > 50) {
            if (InStream.IsStart || std::fabs(delta) > enc->sample_rate * static_cast<double>(Settings.AudioDriftThreshold)) {
                if (byteDelta < 0) {
                    byteDelta = std::max(byteDelta, -Size);
                    Buf -= byteDelta;
                    Size += byteDelta;
                    if (Settings.Verbose > 2 && OnLog)
                        LogLine(1, Format("discarding %d audio samples", {static_cast<int64_t>(-delta)}));
                    if (Size == 0)
                        return false;
                    InStream.IsStart = 0;
                } else {
                    if (Size + byteDelta > MaxPadBytes) {
                        // Whole samples only: the limit is not a multiple of every frame size.
                        byteDelta = std::max(0, MaxPadBytes - Size);
                        byteDelta -= byteDelta % inFrameBytes;
                    } else {
                        InStream.IsStart = 0;
                    }
                    auto* padded = static_cast<uint8_t*>(
                        av::av_realloc(AudioPadBuffer.get(), static_cast<size_t>(Size) + byteDelta));
                    if (!padded)
                        throw FFmpegException("av_malloc failed");
                    AudioPadBuffer.release();
                    AudioPadBuffer.reset(padded);
                    std::memset(padded, 0, static_cast<size_t>(byteDelta));
                    std::memcpy(padded + byteDelta, Buf, static_cast<size_t>(Size));
                    Buf = padded;
                    Size += byteDelta;
                    if (Settings.Verbose > 2 && OnLog)
                        LogLine(1, Format("adding %d audio samples of silence", {static_cast<int64_t>(delta)}));
                }
            } else if (Settings.AudioSync > 1) {
                const int comp = static_cast<int>(std::clamp<double>(delta, -Settings.AudioSync, Settings.AudioSync));
                if (Settings.Verbose > 2 && OnLog)
                    LogLine(1, Format("compensating audio timestamp drift:%f compensation:%d in:%d",
                                  {delta, comp, enc->sample_rate}));
                if (OutStream.Resampler)
                    av::swr_set_compensation(OutStream.Resampler.get(), comp, enc->sample_rate);
            }
        }
    } else {
        // The output follows the input's clock. A difference within one tick of the
        // clock's time base (milliseconds in some containers) is the rounding of its
        // timestamps, not a jump: following it would jolt the encoder's timestamps.
        const int64_t clock = std::llround(syncTime * enc->sample_rate) -
                              static_cast<int64_t>(OutStream.Fifo ? av::av_fifo_can_read(OutStream.Fifo.get()) : 0) /
                                  outFrameBytes;
        const AVRational clockBase = OutStream.SyncInput->Stream->time_base;
        const int64_t slack =
            clockBase.num > 0 && clockBase.den > 0
                ? static_cast<int64_t>(std::ceil(av_q2d(clockBase) * enc->sample_rate)) + 2
                : 0;
        if (std::llabs(clock - OutStream.SyncOpts) > slack)
            OutStream.SyncOpts = clock;
    }

    return true;
}

bool TRun::ConvertAudio(TOutputStream& OutStream, const TInputStream& InStream, const TAudioShape& Shape,
                                 bool Reformat, const uint8_t*& Data, int& Bytes)
{
    AVCodecContext* enc = OutStream.Encoder;
    const AVCodecContext* dec = InStream.Decoder;
    const auto failConversion = [this](const char* Text) {
        if (Settings.ExitOnError)
            throw FFmpegException(Text);
        LogLine(0, Text);
    };
    if (OutStream.AudioResample) {
        SwrContext* swr = OutStream.Resampler.get();
        const int inSamples = Bytes / Shape.InFrameBytes;
        // Room for what the filter still holds and a nudge of compensation.
        const int64_t bound = av::av_rescale_rnd(av::swr_get_delay(swr, dec->sample_rate) + inSamples,
                                                 enc->sample_rate, dec->sample_rate, AV_ROUND_UP) +
                              std::max(Settings.AudioSync, 0) + 256;
        if (!GrowBuffer(AudioBuffer, AudioBufferSize, bound * Shape.OutFrameBytes, AudioBufferBytes))
            throw FFmpegException("av_malloc failed");
        uint8_t* out[1] = {AudioBuffer.get()};
        const uint8_t* in[1] = {Data};
        const int made = av::swr_convert(swr, out, static_cast<int>(bound), in, inSamples);
        if (made < 0) {
            failConversion("Audio resampling failed");
            return false;
        }
        Data = AudioBuffer.get();
        Bytes = made * Shape.OutFrameBytes;
    } else if (Reformat) {
        const int sampleCount = Bytes / Shape.InSampleBytes;
        if (!GrowBuffer(AudioConvertBuffer, AudioConvertBufferSize,
                        static_cast<int64_t>(sampleCount) * Shape.OutSampleBytes, AudioConvertBufferBytes))
            throw FFmpegException("av_malloc failed");
        uint8_t* out[1] = {AudioConvertBuffer.get()};
        const uint8_t* in[1] = {Data};
        const int frames = Bytes / Shape.InFrameBytes;
        if (av::swr_convert(OutStream.ReformatContext.get(), out, frames, in, frames) < 0) {
            failConversion("av_audio_convert() failed");
            return false;
        }
        Data = AudioConvertBuffer.get();
        Bytes = sampleCount * Shape.OutSampleBytes;
    }
    return true;
}

void TRun::EncodeAudio(TOutputStream& OutStream, const TAudioShape& Shape, const uint8_t* data,
                                int outBytes)
{
    AVCodecContext* enc = OutStream.Encoder;
    const int outFrameBytes = Shape.OutFrameBytes;
    // The output ends at its recording time: what would go beyond it is left out, and
    // the stream is closed once it is full.
    const bool frameBased = enc->frame_size > 1;
    bool full = false;
    if (const int64_t recordingTime = OutputOf(OutStream).RecordingTime; recordingTime != NoRecordingLimit) {
        const int64_t limit = av::av_rescale(recordingTime, enc->sample_rate, 1000000);
        const int64_t taken =
            OutStream.SyncOpts +
            (frameBased && OutStream.Fifo ? static_cast<int64_t>(av::av_fifo_can_read(OutStream.Fifo.get())) / outFrameBytes
                                          : 0);
        const int64_t room = std::max<int64_t>(limit - taken, 0);
        if (outBytes / outFrameBytes >= room) {
            outBytes = static_cast<int>(room) * outFrameBytes;
            full = true;
        }
    }

    if (frameBased) {
        // Frame-based encoders: whole frames out of the FIFO.
        AVFifo* fifo = OutStream.Fifo.get();
        if (outBytes > 0) {
            const size_t free = av::av_fifo_can_write(fifo);
            if (free < static_cast<size_t>(outBytes) && av::av_fifo_grow2(fifo, outBytes - free) < 0)
                throw FFmpegException("av_fifo_realloc2() failed");
            av::av_fifo_write(fifo, data, static_cast<size_t>(outBytes));
        }
        const int frameBytes = enc->frame_size * outFrameBytes;
        while (av::av_fifo_can_read(fifo) >= static_cast<size_t>(frameBytes)) {
            if (!GrowBuffer(AudioBuffer, AudioBufferSize, frameBytes, AudioBufferBytes))
                throw FFmpegException("av_malloc failed");
            av::av_fifo_read(fifo, AudioBuffer.get(), static_cast<size_t>(frameBytes));
            EncodeAudioFrame(*this, OutStream, AudioBuffer.get(), enc->frame_size);
            OutStream.SyncOpts += enc->frame_size;
        }
    } else if (outBytes > 0) {
        // Sample-based encoders take whatever there is.
        const int samples = outBytes / outFrameBytes;
        EncodeAudioFrame(*this, OutStream, data, samples);
        OutStream.SyncOpts += samples;
    }

    if (full)
        FinishAudio(*this, OutStream, AudioBuffer, AudioBufferSize);
}

void TRun::AudioOut(AVFormatContext* OutputFile, TOutputStream& OutStream, TInputStream& InStream,
                             const uint8_t* Buf, int Size)
{
    (void)OutputFile;   // WritePacket finds the file through the stream
    AVCodecContext* enc = OutStream.Encoder;
    const AVCodecContext* dec = InStream.Decoder;
    if (OutStream.AudioFinished || Size <= 0 || !Buf)
        return;

    // Without its work buffer the path cannot run; it then lets the sound go.
    if (!GrowBuffer(AudioBuffer, AudioBufferSize, AudioBufferBytes, AudioBufferBytes))
        return;

    TAudioShape shape;
    shape.InChannels = dec->ch_layout.nb_channels;
    shape.OutChannels = enc->ch_layout.nb_channels;
    shape.OutFormat = av::av_get_packed_sample_fmt(enc->sample_fmt);
    shape.OutSampleBytes = av::av_get_bytes_per_sample(shape.OutFormat);
    if (shape.InChannels <= 0 || shape.OutChannels <= 0 || shape.OutSampleBytes <= 0 || dec->sample_rate <= 0 ||
        enc->sample_rate <= 0)
        throw FFmpegException(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                                     {shape.InChannels, dec->sample_rate, shape.OutChannels, enc->sample_rate}));
    shape.InFrameBytes = shape.InChannels * shape.InSampleBytes;
    shape.OutFrameBytes = shape.OutChannels * shape.OutSampleBytes;
    const int inFrameBytes = shape.InFrameBytes;
    Size -= Size % inFrameBytes;

    // The output starts at the start point: samples the decoder gives from before it (the
    // input was sought to a point ahead of the start) are cut, to the sample.
    double syncTime = SyncTime(OutStream);
    if (const int64_t early = OutputOf(OutStream).StartTime - InStream.Pts; early > 0) {
        const int64_t cut = av::av_rescale(early, dec->sample_rate, 1000000);
        if (cut * inFrameBytes >= Size)
            return;
        Buf += cut * inFrameBytes;
        Size -= static_cast<int>(cut * inFrameBytes);
        if (OutStream.SyncInput == &InStream)
            syncTime += static_cast<double>(cut) / dec->sample_rate;
    }

    // A change of channel count needs the resampler, which also changes rate and sample
    // format in one context; else a converter of the sample format alone.
    if (shape.InChannels != shape.OutChannels)
        OutStream.AudioResample = 1;
    if (OutStream.AudioResample && !OutStream.Resampler)
        PrepareResampler(OutStream, InStream, shape);
    const bool reformat = !OutStream.AudioResample && shape.OutFormat != AV_SAMPLE_FMT_S16;
    if (reformat)
        PrepareReformat(OutStream, shape.OutFormat);

    if (!SyncAudio(OutStream, InStream, shape, syncTime, Buf, Size))
        return;
    const uint8_t* data = Buf;
    int outBytes = Size;
    if (!ConvertAudio(OutStream, InStream, shape, reformat, data, outBytes))
        return;
    EncodeAudio(OutStream, shape, data, outBytes);
}

void TRun::DrainResampler(TOutputStream& OutStream)
{
    // The resampling filter holds back the last few samples of the input until it is told
    // that nothing follows; without them the sound ends short of the pictures, which a
    // muxer that pairs every picture with its sound (DV) cannot write.
    SwrContext* swr = OutStream.Resampler.get();
    AVCodecContext* enc = OutStream.Encoder;
    if (!swr || OutStream.AudioFinished || !OutStream.EncodingNeeded)
        return;
    TAudioShape shape;
    shape.OutChannels = enc->ch_layout.nb_channels;
    shape.OutFormat = av::av_get_packed_sample_fmt(enc->sample_fmt);
    shape.OutSampleBytes = av::av_get_bytes_per_sample(shape.OutFormat);
    shape.OutFrameBytes = shape.OutChannels * shape.OutSampleBytes;
    if (shape.OutFrameBytes <= 0)
        return;
    const int64_t bound = av::swr_get_delay(swr, enc->sample_rate) + 256;
    if (!GrowBuffer(AudioBuffer, AudioBufferSize, bound * shape.OutFrameBytes, AudioBufferBytes))
        throw FFmpegException("av_malloc failed");
    uint8_t* out[1] = {AudioBuffer.get()};
    const int made = av::swr_convert(swr, out, static_cast<int>(bound), nullptr, 0);
    if (made > 0)
        EncodeAudio(OutStream, shape, AudioBuffer.get(), made * shape.OutFrameBytes);
}

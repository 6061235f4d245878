#include "media/convert/job/OutputStreamMaker.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"

namespace {

// Containers that keep each picture's own time: those that say so, and the MP4 family,
// whose sample tables give every picture a duration of its own.
bool TakesPictureTimes(const AVOutputFormat* Format)
{
    if (!Format)
        return false;
    if (Format->flags & AVFMT_VARIABLE_FPS)
        return true;
    for (const char* name : {"mp4", "mov", "ipod"})
        if (std::strcmp(Format->name, name) == 0)
            return true;
    return false;
}

// The sample aspect that shows a Width x Height picture at the display aspect Aspect.
AVRational SampleAspectFor(float Aspect, int Width, int Height)
{
    const double a = Width != 0 && Height != 0 ? static_cast<double>(Aspect) * Height / Width : static_cast<double>(Aspect) * 3 / 4;
    return DoubleToRational(a, 255);
}

// Reads one number of an override group at P; false unless a number was there and
// another character follows it.
bool ReadOverrideNumber(const char*& P, long& Value, bool NeedFollower)
{
    char* end = nullptr;
    Value = mu::my_strtol(P, &end, 10);
    if (end == P)
        return !NeedFollower;
    if (NeedFollower && *end == '\0')
        return false;
    P = NeedFollower ? end + 1 : end;
    return true;
}

// "start,end,q/start,end,q...": a positive q is a fixed quantiser for the frames, a
// negative one a quality factor of -q percent.
bool ParseRcOverride(const char* Text, AVCodecContext* Codec)
{
    const char* p = Text;
    int count = 0;
    for (;;) {
        long start = 0, end = 0, q = 0;
        if (!ReadOverrideNumber(p, start, true) || !ReadOverrideNumber(p, end, true))
            return false;
        const char* qText = p;
        ReadOverrideNumber(p, q, false);
        auto* grown = static_cast<RcOverride*>(av::av_realloc(Codec->rc_override, sizeof(RcOverride) * (count + 1)));
        if (!grown)
            return false;
        Codec->rc_override = grown;
        RcOverride& entry = grown[count];
        entry.start_frame = static_cast<int>(start);
        entry.end_frame = static_cast<int>(end);
        if (q > 0) {
            entry.qscale = static_cast<int>(q);
            entry.quality_factor = 1.0f;
        } else {
            entry.qscale = 0;
            entry.quality_factor = static_cast<float>(-q) / 100.0f;
        }
        Codec->rc_override_count = ++count;
        const char* slash = std::strchr(qText, '/');
        if (!slash)
            return true;
        p = slash + 1;
    }
}

// The bit rate is the engine's (the user's, or the engine's default when none was given)
// even where the encoder's own default differs: an encoder that would pick a quality mode
// without a rate (libx264, libmp3lame) codes at the rate the job has always had.
void KeepEngineBitRate(AVCodecContext* Codec, const AVCodecContext* Defaults)
{
    if (Defaults)
        Codec->bit_rate = Defaults->bit_rate;
}

// The encoder's own options that were given (libx264's "crf", "preset"), where it has
// them; a value it refuses fails the stream rather than being lost. A quality asked for
// ("crf", "qp") without any bit rate given codes at that quality, not at the engine's rate.
void ApplyEncoderOptions(AVCodecContext* Codec, const std::vector<std::pair<std::string, std::string>>& Options,
                         bool BitRateGiven)
{
    if (!Codec->codec || !Codec->codec->priv_class || !Codec->priv_data)
        return;
    for (const auto& [name, value] : Options) {
        if (!av::av_opt_find(Codec->priv_data, name.c_str(), nullptr, 0, 0))
            continue;
        if (av::av_opt_set(Codec->priv_data, name.c_str(), value.c_str(), 0) < 0)
            throw FFmpegException(Format("Invalid value \"%s\" for option \"%s\"", {value, name}));
        if (!BitRateGiven && (name == "crf" || name == "qp"))
            Codec->bit_rate = 0;
    }
}

uint16_t* CopyMatrix(const uint16_t* Matrix)
{
    auto* copy = static_cast<uint16_t*>(av::av_malloc(64 * sizeof(uint16_t)));
    if (copy)
        std::memcpy(copy, Matrix, 64 * sizeof(uint16_t));
    return copy;
}

// The output whose file is Context: the first one showing it, or the output being opened
// (the last record) when none does yet.
int OutputFileIndexOf(const std::vector<TOutputFile>& Outputs, const AVFormatContext* Context)
{
    const int count = static_cast<int>(Outputs.size());
    for (int i = 0; i < count; ++i)
        if (Outputs[i].Context.get() == Context)
            return i;
    return count - 1;
}

// The encoder a new stream of the type will use: the one named, else the format's own for
// the kind; null for a copied stream and for a name that is no encoder of the kind (the
// set-up of the stream then says why).
const AVCodec* ChosenEncoder(const AVFormatContext* Context, AVMediaType Type, const char* Name, bool Copy)
{
    if (Copy)
        return nullptr;
    if (Name) {
        const AVCodec* named = av::avcodec_find_encoder_by_name(Name);
        return named && named->type == Type ? named : nullptr;
    }
    if (Type == AVMEDIA_TYPE_SUBTITLE)
        return nullptr;
    return av::avcodec_find_encoder(av::av_guess_codec(Context->oformat, nullptr, Context->url, nullptr, Type));
}

// Adds a stream with a fresh encoder context of the given type to Context; false when
// the library or the job's tables have no room for it. The context is made for its
// encoder, so that the encoder's own defaults are there before the job's settings.
bool AddOutputStream(std::vector<TOutputFile>& Outputs, int OutputCodecCount, AVFormatContext* Context, int File,
                     AVMediaType Type, const AVCodec* Encoder, AVStream*& Stream, AVCodecContext*& Codec)
{
    if (!Context || File < 0 || File >= static_cast<int>(Outputs.size()) ||
        Context->nb_streams >= static_cast<unsigned>(MaxStreams) || OutputCodecCount >= MaxCodecs)
        return false;
    TCodecContextPtr codec(av::avcodec_alloc_context3(Encoder));
    if (!codec)
        return false;
    Stream = av::avformat_new_stream(Context, nullptr);
    if (!Stream)
        return false;
    codec->codec_type = Type;
    Codec = codec.get();
    TOutputFile& output = Outputs[File];
    output.Encoders[Stream->index] = std::move(codec);
    output.StreamCopy[Stream->index] = false;
    return true;
}

// The channel layout of an encoder: the input's channel mask when it holds that many
// channels, else the usual layout for the count.
void SetEncoderChannels(AVCodecContext* Codec, int Channels, int64_t Mask)
{
    av::av_channel_layout_uninit(&Codec->ch_layout);
    const auto mask = static_cast<uint64_t>(Mask);
    if (mask != 0 && __builtin_popcountll(mask) == Channels) {
        Codec->ch_layout.order = AV_CHANNEL_ORDER_NATIVE;
        Codec->ch_layout.nb_channels = Channels;
        Codec->ch_layout.u.mask = mask;
    } else {
        av::av_channel_layout_default(&Codec->ch_layout, Channels);
    }
}

} // namespace

TOutputStreamMaker::TOutputStreamMaker(TJobTables AJob) : Job(std::move(AJob)), Settings(Job.Settings) {}

void TOutputStreamMaker::NewOutputStream(AVFormatContext* Context, AVMediaType Type)
{
    const TStreamKindSettings kind = Settings.KindSettings(Type);
    // A stream that fails takes its codec name and language with it.
    const auto dropNamed = [&kind] {
        kind.CodecName.reset();
        if (kind.Language)
            kind.Language->clear();
    };
    const int file = OutputFileIndexOf(Job.Outputs, Context);
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    const AVCodec* encoder = ChosenEncoder(Context, Type, kind.CodecName.get(), kind.StreamCopy != 0);
    if (!AddOutputStream(Job.Outputs, Job.OutputCodecCount, Context, file, Type, encoder, stream, codec)) {
        dropNamed();
        throw FFmpegException("Could not alloc stream");
    }
    Job.Outputs[file].Filters[stream->index] = std::move(kind.Filters);
    kind.Filters.clear();
    try {
        if (kind.StreamCopy)
            Job.Outputs[file].StreamCopy[stream->index] = true;
        switch (Type) {
        case AVMEDIA_TYPE_VIDEO:
            SetUpVideoStream(Context, stream, codec);
            break;
        case AVMEDIA_TYPE_AUDIO:
            SetUpAudioStream(Context, stream, codec);
            break;
        default:
            SetUpSubtitleStream(codec);
            break;
        }
    } catch (const FFmpegException&) {
        dropNamed();
        throw;
    }
    ++Job.OutputCodecCount;
    if (kind.Language && !kind.Language->empty()) {
        av::av_dict_set(&stream->metadata, "language", kind.Language->c_str(), 0);
        kind.Language->clear();
    }
    av::avcodec_parameters_from_context(stream->codecpar, codec);
    kind.Disable = false;
    kind.CodecName.reset();
    kind.StreamCopy = 0;
}

void TOutputStreamMaker::SetUpVideoStream(AVFormatContext* Context, AVStream* stream, AVCodecContext* codec)
{
    if (Settings.ThreadCount > 1)
        codec->thread_count = Settings.ThreadCount;
    if (Settings.VideoCodecTag != 0)
        codec->codec_tag = Settings.VideoCodecTag;
    AVCodecContext* defaults = Job.CodecDefaults(AVMEDIA_TYPE_VIDEO);
    if ((Settings.VideoGlobalHeader & 1) || (Settings.VideoGlobalHeader == 0 && (Context->oformat->flags & AVFMT_GLOBALHEADER))) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (defaults)
            defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (Settings.VideoGlobalHeader & 2) {
        codec->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        if (defaults)
            defaults->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }

    if (Settings.VideoStreamCopy) {
        codec->sample_aspect_ratio = stream->sample_aspect_ratio = SampleAspectFor(Settings.FrameAspectRatio, Settings.FrameWidth, Settings.FrameHeight);
    } else {
        AVRational rate = Settings.FrameRate.num != 0 ? Settings.FrameRate : AVRational{25, 1};
        AVCodecID id = AV_CODEC_ID_NONE;
        const AVCodec* encoder = CodedStreamEncoder(Context, AVMEDIA_TYPE_VIDEO, id);
        codec->codec_id = id;
        KeepEngineBitRate(codec, defaults);
        Job.ApplyOptions(codec, defaults, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
        // The encoder's own options, where it has them (SVCD's scan offsets).
        if (codec->codec && codec->codec->priv_class && codec->priv_data)
            for (const auto& [name, value] : Settings.VideoEncoderOptions)
                if (av::av_opt_find(codec->priv_data, name.c_str(), nullptr, 0, 0))
                    av::av_opt_set(codec->priv_data, name.c_str(), value.c_str(), 0);
        ApplyEncoderOptions(codec, Settings.EncoderOptions, Job.OptionStore && Job.OptionStore->BitRateGiven);
        if (encoder && encoder->supported_framerates && !Settings.ForceFps)
            rate = encoder->supported_framerates[av::av_find_nearest_q_idx(rate, encoder->supported_framerates)];
        codec->time_base = AVRational{rate.den, rate.num};
        // Unless a rate is asked for, a container that takes pictures of uneven duration
        // gets the source's pictures each at its own time (to the millisecond), none
        // repeated or left out: the encoder ticks in milliseconds and the run passes the
        // pictures' times through on such fine ticks. The rate stays the encoder's
        // estimate of how many pictures come each second. A filter chain times its
        // pictures itself (fps, settb, tpad's clones) and keeps the rate's ticks.
        if (Settings.VideoSync < 0 && !Settings.FrameRateGiven && !Settings.UseFilters &&
            !(encoder && encoder->supported_framerates) && TakesPictureTimes(Context->oformat))
            codec->time_base = AVRational{1, 1000};
        // Today's encoders read the rate itself as well as its tick.
        codec->framerate = rate;
        codec->width = Settings.FrameWidth + Settings.PadRight + Settings.PadLeft;
        codec->height = Settings.FrameHeight + Settings.PadTop + Settings.PadBottom;
        codec->sample_aspect_ratio = stream->sample_aspect_ratio =
            SampleAspectFor(Settings.FrameAspectRatio, codec->width, codec->height);
        codec->pix_fmt = static_cast<AVPixelFormat>(Settings.FramePixFmt);
        if (encoder && encoder->pix_fmts) {
            const AVPixelFormat* f = encoder->pix_fmts;
            while (*f != AV_PIX_FMT_NONE && *f != codec->pix_fmt)
                ++f;
            if (*f == AV_PIX_FMT_NONE)
                codec->pix_fmt = encoder->pix_fmts[0];
        }
        if (Settings.IntraOnly)
            codec->gop_size = 0;
        if (Settings.VideoQScale != 0 || Settings.SameQuality) {
            // The stream kept a copy of this quality once; the encoder's global quality
            // is the one that is still read.
            codec->flags |= AV_CODEC_FLAG_QSCALE;
            codec->global_quality = static_cast<int>(FF_QP2LAMBDA * Settings.VideoQScale);
        }
        // The codec frees its matrices itself, so it gets copies of the job's.
        if (Settings.IntraMatrix)
            codec->intra_matrix = CopyMatrix(Settings.IntraMatrix.get());
        if (Settings.InterMatrix)
            codec->inter_matrix = CopyMatrix(Settings.InterMatrix.get());
        codec->thread_count = Settings.ThreadCount;
        if (Settings.RcOverrideText && !ParseRcOverride(Settings.RcOverrideText.get(), codec)) {
            throw FFmpegException("error parsing rc_override");
        }
        if (codec->rc_initial_buffer_occupancy == 0)
            codec->rc_initial_buffer_occupancy = codec->rc_buffer_size * 3 / 4;
        // The motion-estimation threshold has no setting in today's encoders.
        codec->intra_dc_precision = Settings.IntraDcPrecision - 8;
        if (Settings.Psnr)
            codec->flags |= AV_CODEC_FLAG_PSNR;
        if (Settings.Pass == 1)
            codec->flags |= AV_CODEC_FLAG_PASS1;
        else if (Settings.Pass == 2)
            codec->flags |= AV_CODEC_FLAG_PASS2;
        stream->time_base = codec->time_base;
    }
}

void TOutputStreamMaker::SetUpAudioStream(AVFormatContext* Context, AVStream* stream, AVCodecContext* codec)
{
    if (Settings.ThreadCount > 1)
        codec->thread_count = Settings.ThreadCount;
    if (Settings.AudioCodecTag != 0)
        codec->codec_tag = Settings.AudioCodecTag;
    AVCodecContext* defaults = Job.CodecDefaults(AVMEDIA_TYPE_AUDIO);
    if (Context->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (defaults)
            defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    if (Settings.AudioStreamCopy) {
        SetEncoderChannels(codec, Settings.AudioChannels, 0);
    } else {
        KeepEngineBitRate(codec, defaults);
        Job.ApplyOptions(codec, defaults, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
        ApplyEncoderOptions(codec, Settings.EncoderOptions, Job.OptionStore && Job.OptionStore->BitRateGiven);
        AVCodecID id = AV_CODEC_ID_NONE;
        const AVCodec* encoder = CodedStreamEncoder(Context, AVMEDIA_TYPE_AUDIO, id);
        codec->codec_id = id;
        if (Settings.AudioQScale > AudioQScaleUnset) {
            codec->flags |= AV_CODEC_FLAG_QSCALE;
            codec->global_quality = static_cast<int>(FF_QP2LAMBDA * Settings.AudioQScale);
        }
        codec->thread_count = Settings.ThreadCount;
        SetEncoderChannels(codec, Settings.AudioChannels, Settings.AudioChannelLayout);
        codec->sample_fmt = static_cast<AVSampleFormat>(Settings.AudioSampleFmt);
        if (encoder && encoder->sample_fmts) {
            const AVSampleFormat* f = encoder->sample_fmts;
            while (*f != AV_SAMPLE_FMT_NONE && *f != codec->sample_fmt)
                ++f;
            if (*f == AV_SAMPLE_FMT_NONE)
                codec->sample_fmt = encoder->sample_fmts[0];
        }
    }
    codec->sample_rate = Settings.AudioSampleRate;
    codec->time_base = AVRational{1, Settings.AudioSampleRate};
    if (!Settings.AudioStreamCopy)
        stream->time_base = codec->time_base;
}

const AVCodec* TOutputStreamMaker::CodedStreamEncoder(const AVFormatContext* Context, AVMediaType Type, AVCodecID& Id)
{
    const TLibText& name = Settings.KindSettings(Type).CodecName;
    if (!name) {
        Id = av::av_guess_codec(Context->oformat, nullptr, Context->url, nullptr, Type);
        return av::avcodec_find_encoder(Id);
    }
    if (!Job.FindCodec(name.get(), Type, true, Id))
        throw FFmpegException(Job.LastErrorText);
    const AVCodec* encoder = av::avcodec_find_encoder_by_name(name.get());
    Job.OutputCodecs[Job.OutputCodecCount] = encoder;
    return encoder;
}

void TOutputStreamMaker::SetUpSubtitleStream(AVCodecContext* codec)
{
    if (!Settings.SubtitleStreamCopy) {
        Job.ApplyOptions(codec, Job.CodecDefaults(AVMEDIA_TYPE_SUBTITLE),
                         AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM);
        AVCodecID id = AV_CODEC_ID_NONE;
        if (!Job.FindCodec(Settings.SubtitleCodecName.get(), AVMEDIA_TYPE_SUBTITLE, true, id))
            throw FFmpegException(Job.LastErrorText);
        codec->codec_id = id;
        Job.OutputCodecs[Job.OutputCodecCount] =
            Settings.SubtitleCodecName ? av::avcodec_find_encoder_by_name(Settings.SubtitleCodecName.get()) : nullptr;
    }
}

// Creating the output files of a job and their streams: the output format, the kinds of
// stream the file gets, each stream's encoder context built from the job's settings, the
// tags, the opened file and the muxing parameters, and the set-up of a joined output.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/TextHelpers.h"
#include "media/probe/AVProbe.h"
#include "platform/FileSystem.h"
#include "platform/WorkFile.h"

namespace {

// Whether a filter chain changes the frame size, which pads computed for the unfiltered
// size would contradict.
bool FiltersResizeFrames(const std::string& Chain)
{
    static const std::string resizing = ",crop,rotate,scale,transpose,";
    for (const std::string& part : SplitText(LowerCase(Chain), ',')) {
        std::string name(1, ',');
        name += part.substr(0, part.find('='));
        name += ',';
        if (resizing.find(name) != std::string::npos)
            return true;
    }
    return false;
}

// The tag names of today's libraries: every muxer maps "artist" and "date" onto its own
// author and year tags, so the old names are written under the new ones.
const char* WrittenTagName(const char* Key)
{
    const std::string key = LowerCase(Key);
    if (key == "author")
        return "artist";
    if (key == "year")
        return "date";
    return Key;
}

// Seconds since 1970 as the ISO 8601 UTC text of the "creation_time" tag.
std::string CreationTimeText(int64_t Seconds)
{
    int64_t days = Seconds / 86400;
    int64_t rest = Seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from a day count (proleptic Gregorian calendar, eras of 400 years).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.000000Z",
                  {year, month, day, rest / 3600, rest / 60 % 60, rest % 60});
}

// An option of the muxer itself (its private options), when it has one of that name.
void SetMuxerNumber(AVFormatContext* Context, const char* Name, int64_t Value)
{
    // Private data starts with its class only when the muxer declares one.
    if (Context->oformat && Context->oformat->priv_class && Context->priv_data &&
        av::av_opt_find(Context->priv_data, Name, nullptr, 0, 0))
        av::av_opt_set_int(Context->priv_data, Name, Value, 0);
}

// Whether the output writes one file per picture, whose name needs a number pattern.
// Today's image muxer no longer says so with a flag; it writes one file over and over
// only when told to ("update").
bool NeedsNumber(AVFormatContext* Context)
{
    const AVOutputFormat* format = Context->oformat;
    if (format->flags & AVFMT_NEEDNUMBER)
        return true;
    if (std::strcmp(format->name, "image2") != 0)
        return false;
    int64_t update = 0;
    if (Context->priv_data && av::av_opt_find(Context->priv_data, "update", nullptr, 0, 0))
        av::av_opt_get_int(Context->priv_data, "update", 0, &update);
    return update == 0;
}

// The sample aspect that shows a Width x Height picture at the display aspect Aspect.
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

// Outputs that are not plain files of this system are written where they go: another
// protocol's URL, or an existing device, pipe or socket.
bool WrittenInPlace(const TPathFileName& FileName, const std::string& LibraryName)
{
    if (!IsUnicodeUrl(LibraryName.c_str())) {
        const size_t colon = LibraryName.find(':');
        // One letter before the colon is a drive, not a protocol.
        if (colon != std::string::npos && colon >= 2 &&
            std::all_of(LibraryName.begin(), LibraryName.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
            }))
            return true;
    }
    return FileExists(FileName) && !IsRegularFile(FileName);
}

// The libraries' words for an error code.
std::string LibraryErrorText(int Code)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av::av_strerror(Code, reason, sizeof reason) < 0 || reason[0] == 0)
        return Format("error %d", {Code});
    return reason;
}

} // namespace

// ---- Streams -----------------------------------------------------------------------------

namespace {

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

} // namespace

// The channel layout of an encoder: the input's channel mask when it holds that many
// channels, else the usual layout for the count.
namespace {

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


TCustomFFmpeg::TStreamKind TCustomFFmpeg::StreamKind(AVMediaType Type)
{
    switch (Type) {
    case AVMEDIA_TYPE_VIDEO:
        return {Settings.VideoCodecName, nullptr, Settings.VideoBitstreamFilters, Settings.VideoStreamCopy,
                Settings.VideoDisable};
    case AVMEDIA_TYPE_AUDIO:
        return {Settings.AudioCodecName, &Settings.AudioLanguage, Settings.AudioBitstreamFilters,
                Settings.AudioStreamCopy, Settings.AudioDisable};
    default:
        return {Settings.SubtitleCodecName, &Settings.SubtitleLanguage, Settings.SubtitleBitstreamFilters,
                Settings.SubtitleStreamCopy, Settings.SubtitleDisable};
    }
}

void TCustomFFmpeg::NewOutputStream(AVFormatContext* Context, AVMediaType Type)
{
    const TStreamKind kind = StreamKind(Type);
    // A stream that fails takes its codec name and language with it.
    const auto dropNamed = [&kind] {
        kind.CodecName.reset();
        if (kind.Language)
            kind.Language->clear();
    };
    const int file = OutputFileIndexOf(Outputs, Context);
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    const AVCodec* encoder = ChosenEncoder(Context, Type, kind.CodecName.get(), kind.StreamCopy != 0);
    if (!AddOutputStream(Outputs, OutputCodecCount, Context, file, Type, encoder, stream, codec)) {
        dropNamed();
        throw FFmpegException("Could not alloc stream");
    }
    Outputs[file].Filters[stream->index] = std::move(kind.Filters);
    kind.Filters.clear();
    try {
        if (kind.StreamCopy)
            Outputs[file].StreamCopy[stream->index] = true;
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
    ++OutputCodecCount;
    if (kind.Language && !kind.Language->empty()) {
        av::av_dict_set(&stream->metadata, "language", kind.Language->c_str(), 0);
        kind.Language->clear();
    }
    av::avcodec_parameters_from_context(stream->codecpar, codec);
    kind.Disable = false;
    kind.CodecName.reset();
    kind.StreamCopy = 0;
}

void TCustomFFmpeg::SetUpVideoStream(AVFormatContext* Context, AVStream* stream, AVCodecContext* codec)
{
    if (Settings.ThreadCount > 1)
        codec->thread_count = Settings.ThreadCount;
    if (Settings.VideoCodecTag != 0)
        codec->codec_tag = Settings.VideoCodecTag;
    AVCodecContext* defaults = CodecDefaults(AVMEDIA_TYPE_VIDEO);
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
        const AVCodec* encoder = nullptr;
        AVCodecID id = AV_CODEC_ID_NONE;
        if (Settings.VideoCodecName) {
            if (!FindCodec(Settings.VideoCodecName.get(), AVMEDIA_TYPE_VIDEO, true, id)) {
                throw FFmpegException(FLastErrorText);
            }
            encoder = av::avcodec_find_encoder_by_name(Settings.VideoCodecName.get());
            OutputCodecs[OutputCodecCount] = encoder;
        } else {
            id = av::av_guess_codec(Context->oformat, nullptr, Context->url, nullptr, AVMEDIA_TYPE_VIDEO);
            encoder = av::avcodec_find_encoder(id);
        }
        codec->codec_id = id;
        KeepEngineBitRate(codec, defaults);
        ApplyOptions(codec, defaults, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
        // The encoder's own options, where it has them (SVCD's scan offsets).
        if (codec->codec && codec->codec->priv_class && codec->priv_data)
            for (const auto& [name, value] : Settings.VideoEncoderOptions)
                if (av::av_opt_find(codec->priv_data, name.c_str(), nullptr, 0, 0))
                    av::av_opt_set(codec->priv_data, name.c_str(), value.c_str(), 0);
        ApplyEncoderOptions(codec, Settings.EncoderOptions, OptionStore && OptionStore->BitRateGiven);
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

void TCustomFFmpeg::SetUpAudioStream(AVFormatContext* Context, AVStream* stream, AVCodecContext* codec)
{
    if (Settings.ThreadCount > 1)
        codec->thread_count = Settings.ThreadCount;
    if (Settings.AudioCodecTag != 0)
        codec->codec_tag = Settings.AudioCodecTag;
    AVCodecContext* defaults = CodecDefaults(AVMEDIA_TYPE_AUDIO);
    if (Context->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (defaults)
            defaults->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    if (Settings.AudioStreamCopy) {
        SetEncoderChannels(codec, Settings.AudioChannels, 0);
    } else {
        KeepEngineBitRate(codec, defaults);
        ApplyOptions(codec, defaults, AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
        ApplyEncoderOptions(codec, Settings.EncoderOptions, OptionStore && OptionStore->BitRateGiven);
        const AVCodec* encoder = nullptr;
        AVCodecID id = AV_CODEC_ID_NONE;
        if (Settings.AudioCodecName) {
            if (!FindCodec(Settings.AudioCodecName.get(), AVMEDIA_TYPE_AUDIO, true, id)) {
                throw FFmpegException(FLastErrorText);
            }
            encoder = av::avcodec_find_encoder_by_name(Settings.AudioCodecName.get());
            OutputCodecs[OutputCodecCount] = encoder;
        } else {
            id = av::av_guess_codec(Context->oformat, nullptr, Context->url, nullptr, AVMEDIA_TYPE_AUDIO);
            encoder = av::avcodec_find_encoder(id);
        }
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

void TCustomFFmpeg::SetUpSubtitleStream(AVCodecContext* codec)
{
    if (!Settings.SubtitleStreamCopy) {
        ApplyOptions(codec, CodecDefaults(AVMEDIA_TYPE_SUBTITLE),
                     AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM);
        AVCodecID id = AV_CODEC_ID_NONE;
        if (!FindCodec(Settings.SubtitleCodecName.get(), AVMEDIA_TYPE_SUBTITLE, true, id)) {
            throw FFmpegException(FLastErrorText);
        }
        codec->codec_id = id;
        OutputCodecs[OutputCodecCount] =
            Settings.SubtitleCodecName ? av::avcodec_find_encoder_by_name(Settings.SubtitleCodecName.get()) : nullptr;
    }
}

void TCustomFFmpeg::NewVideoStream(AVFormatContext* Context)
{
    NewOutputStream(Context, AVMEDIA_TYPE_VIDEO);
}

void TCustomFFmpeg::NewAudioStream(AVFormatContext* Context)
{
    NewOutputStream(Context, AVMEDIA_TYPE_AUDIO);
}

void TCustomFFmpeg::NewSubtitleStream(AVFormatContext* Context)
{
    NewOutputStream(Context, AVMEDIA_TYPE_SUBTITLE);
}

void TCustomFFmpeg::CheckInputStreams(bool& HasVideo, bool& HasAudio, bool AJoin, bool& HasSubtitle)
{
    HasVideo = HasAudio = HasSubtitle = false;
    // A joined output takes its layout from the first input; the others must match it.
    const int files = AJoin ? std::min(InputCount(), 1) : InputCount();
    for (int f = 0; f < files; ++f) {
        const AVFormatContext* input = Inputs[f].Context.get();
        for (unsigned s = 0; input && s < input->nb_streams; ++s) {
            switch (const int type = input->streams[s]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO: HasVideo = true; break;
            case AVMEDIA_TYPE_AUDIO: HasAudio = true; break;
            case AVMEDIA_TYPE_SUBTITLE: HasSubtitle = true; break;
            default:
                if (type < AVMEDIA_TYPE_UNKNOWN || type > AVMEDIA_TYPE_ATTACHMENT)
                    throw FFmpegException("invalid codec_type of input file");
                break;
            }
        }
    }
}

// ---- Output files ------------------------------------------------------------------------

namespace {

// A container made for sound. Today's sound muxers name a picture codec for cover art
// (PNG for MP3 and FLAC) and the iPod muxer writes .m4a as well as .m4v; a picture stream
// made from a video input would be every picture of it coded into the sound file.
bool HoldsSoundOnly(const AVOutputFormat* Format, const std::string& FileName)
{
    if (Format->video_codec == AV_CODEC_ID_PNG)
        return true;
    const size_t dot = FileName.find_last_of('.');
    const size_t slash = FileName.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string extension = LowerCase(FileName.substr(dot + 1));
    for (const char* sound : {"m4a", "m4b", "oga", "mka", "wav", "mp3", "flac", "opus", "spx"})
        if (extension == sound)
            return true;
    return false;
}

} // namespace

std::string TCustomFFmpeg::OutputRefusal(const TPathFileName& FileName, bool AJoin) const
{
    if (Settings.Join)
        return "Cannot join more than one output file.";
    // Opening the output empties it: were it one of the inputs, that input would be lost.
    for (int i = 0; i < InputCount(); ++i)
        if (Inputs[i].Context && Inputs[i].Context->url && SameFile(FileName, ContextFileName(Inputs[i].Context.get())))
            return Format("%s: the output file is input file #%d", {WideToUtf8(FileName), i});
    // Two outputs of one name would write one file over the other.
    if (!WrittenInPlace(FileName, MediaFileName(FileName)))
        for (const TOutputFile& output : Outputs)
            if (output.Context && output.Context->url && *output.Context->url) {
                const TPathFileName other = ContextFileName(output.Context.get());
                if (ExpandFileName(other) == ExpandFileName(FileName) || SameFile(other, FileName))
                    return Format("Output file '%s' is named twice in one job", {WideToUtf8(FileName)});
            }
    if (AJoin && InputCount() > 1)
        if (std::string mismatch = JoinMismatch(); !mismatch.empty())
            return mismatch;
    const int slotsNeeded = AJoin && InputCount() > 1 ? InputCount() : 1;
    if (OutputCount() + slotsNeeded > MaxFiles)
        return Format("No more than %d output files fit a job", {MaxFiles});
    const TJobSettings& s = Settings;
    if (!s.VideoFilters.empty() && (s.CropTop != 0 || s.CropBottom != 0 || s.CropLeft != 0 || s.CropRight != 0))
        return "Cannot enable crop options and filters at the same time.";
    if (s.PadTop + s.PadBottom + s.PadLeft + s.PadRight != 0 && FiltersResizeFrames(s.VideoFilters))
        return "Cannot enable pad options and the filters which resize frame at the same time. "
               "(crop, rotate, scale, transpose, etc.)";
    return {};
}

std::string TCustomFFmpeg::JoinMismatch() const
{
    // Encoded streams are made alike by their encoder; copied ones must be alike already,
    // or the joined file holds packets its header does not describe.
    const bool copyVideo = Settings.VideoStreamCopy != 0, copyAudio = Settings.AudioStreamCopy != 0;
    if (!copyVideo && !copyAudio)
        return {};
    const AVFormatContext* first = Inputs[0].Context.get();
    for (int f = 1; f < InputCount(); ++f) {
        const AVFormatContext* input = Inputs[f].Context.get();
        if (!first || !input)
            continue;
        const std::string name = WideToUtf8(ContextFileName(input));
        const auto differs = [&](int Stream, const char* What, const std::string& Theirs, const std::string& Ours) {
            return Format("Cannot join '%s' by stream copy: its stream #%d differs from the first input's in %s (%s, not %s)",
                          {name, Stream, What, Theirs, Ours});
        };
        if (input->nb_streams != first->nb_streams)
            return differs(0, "the number of streams", std::to_string(input->nb_streams), std::to_string(first->nb_streams));
        for (unsigned s = 0; s < first->nb_streams; ++s) {
            const AVCodecParameters* a = first->streams[s]->codecpar;
            const AVCodecParameters* b = input->streams[s]->codecpar;
            const int i = static_cast<int>(s);
            if (a->codec_type != b->codec_type)
                return differs(i, "media type", MediaTypeName(b->codec_type), MediaTypeName(a->codec_type));
            const bool copied = (a->codec_type == AVMEDIA_TYPE_VIDEO && copyVideo) ||
                                (a->codec_type == AVMEDIA_TYPE_AUDIO && copyAudio);
            if (!copied)
                continue;
            if (a->codec_id != b->codec_id)
                return differs(i, "codec", av::avcodec_get_name(b->codec_id), av::avcodec_get_name(a->codec_id));
            if (a->codec_type == AVMEDIA_TYPE_VIDEO && (a->width != b->width || a->height != b->height))
                return differs(i, "picture size", Format("%dx%d", {b->width, b->height}),
                               Format("%dx%d", {a->width, a->height}));
            if (a->codec_type == AVMEDIA_TYPE_AUDIO && a->sample_rate != b->sample_rate)
                return differs(i, "sample rate", std::to_string(b->sample_rate), std::to_string(a->sample_rate));
            if (a->codec_type == AVMEDIA_TYPE_AUDIO && a->ch_layout.nb_channels != b->ch_layout.nb_channels)
                return differs(i, "channel count", std::to_string(b->ch_layout.nb_channels),
                               std::to_string(a->ch_layout.nb_channels));
            if (a->extradata_size != b->extradata_size ||
                (a->extradata_size > 0 && std::memcmp(a->extradata, b->extradata, static_cast<size_t>(a->extradata_size)) != 0))
                return differs(i, "codec set-up data (extra data)", Format("%d bytes", {b->extradata_size}),
                               a->extradata_size == b->extradata_size ? "the same bytes" : Format("%d bytes", {a->extradata_size}));
        }
    }
    return {};
}

void TCustomFFmpeg::WantedStreams(const AVOutputFormat* OutFormat, bool AJoin, bool& Video, bool& Audio,
                                  bool& Subtitle)
{
    Video = Settings.VideoStreamCopy || OutFormat->video_codec != AV_CODEC_ID_NONE || Settings.VideoCodecName;
    Audio = Settings.AudioStreamCopy || OutFormat->audio_codec != AV_CODEC_ID_NONE || Settings.AudioCodecName;
    Subtitle = Settings.SubtitleStreamCopy || OutFormat->subtitle_codec != AV_CODEC_ID_NONE || Settings.SubtitleCodecName;
    if (InputCount() > 0) {
        bool hasVideo = false, hasAudio = false, hasSubtitle = false;
        CheckInputStreams(hasVideo, hasAudio, AJoin, hasSubtitle);
        Video = Video && hasVideo;
        Audio = Audio && hasAudio;
        Subtitle = Subtitle && hasSubtitle;
    }
    if (Settings.AudioDisable)
        Audio = false;
    if (Settings.VideoDisable)
        Video = false;
    if (Settings.SubtitleDisable)
        Subtitle = false;
}

void TCustomFFmpeg::TagOutputFile(AVFormatContext* Context)
{
    // The recording timestamp is the file's creation time; muxers without such a field
    // ignore the tag. Given tags come after it, so an explicit one wins.
    if (Settings.RecordingTimestamp != 0)
        av::av_dict_set(&Context->metadata, "creation_time", CreationTimeText(Settings.RecordingTimestamp).c_str(), 0);
    // Last to first: of two entries for one tag, the first given stays.
    for (auto it = Settings.Metadata.rbegin(); it != Settings.Metadata.rend(); ++it)
        if (it->Key && it->Value)
            av::av_dict_set(&Context->metadata, WrittenTagName(it->Key.get()), it->Value.get(), 0);
    Settings.Metadata.clear();
}

void TCustomFFmpeg::JoinInputsInto(int Slot)
{
    Settings.Join = true;
    int64_t total = 0;
    for (const TInputFile& input : Inputs)
        if (input.Context && input.Context->duration != AV_NOPTS_VALUE)
            total += input.Context->duration / 1000;
    Settings.TotalDurationMs = total == 0 ? -1 : static_cast<int>(std::min<int64_t>(total, INT_MAX));
    // One output per input, all holding the file and what applied to it.
    for (int f = 1; f < InputCount(); ++f) {
        TOutputFile joined;
        joined.Context = Outputs[Slot].Context;
        joined.Owner = Slot;
        joined.StartTime = Outputs[Slot].StartTime;
        joined.RecordingTime = Outputs[Slot].RecordingTime;
        Outputs.push_back(std::move(joined));
    }
}

int TCustomFFmpeg::OpenOutputFile(const TPathFileName& FileName, bool AJoin)
{
    const int fileIndex = OutputCount();
    const int codecCountBefore = OutputCodecCount;
    bool recordTaken = false;
    TFormatOutputPtr context;
    const auto fail = [&](const std::string& Message) {
        FLastErrorText = Message;
        // The streams made for this file go with its record: their entries would otherwise
        // describe a file that the job does not have.
        if (recordTaken)
            Outputs.pop_back();
        OutputCodecCount = codecCountBefore;
        context.reset();
        Settings.ForcedOutputFormat = nullptr;
        Settings.ForcedInputFormat = nullptr;
        return -1;
    };

    if (const std::string refusal = OutputRefusal(FileName, AJoin); !refusal.empty())
        return fail(refusal);
    Settings.UseFilters = !Settings.VideoFilters.empty();
    {
        // The record takes the streams as they are made, and keeps the timing that
        // applies to this output whatever is given after it.
        TOutputFile output;
        output.Owner = fileIndex;
        output.StartTime = Settings.StartTime;
        output.RecordingTime = Settings.RecordingTime;
        Outputs.push_back(std::move(output));
        recordTaken = true;
    }

    const std::string textName = WideToUtf8(FileName);
    if (MediaNameTooLong(FileName))
        return fail(MediaNameTooLongText(FileName));
    const std::string libraryName = MediaFileName(FileName);
    if (!Settings.ForcedOutputFormat)
        Settings.ForcedOutputFormat = av::av_guess_format(nullptr, libraryName.c_str(), nullptr);
    if (!Settings.ForcedOutputFormat)
        return fail(Format("Unable to find a suitable output format for '%s'", {textName}));
    // A muxer that opens its files itself (an image sequence writes one per picture) does
    // so by name, past the unicode protocol and the locale's character set: it gets the
    // bytes on disk.
    const bool opensOwnFiles = (Settings.ForcedOutputFormat->flags & AVFMT_NOFILE) != 0;
    const std::string contextName = opensOwnFiles ? SystemFileName(FileName) : libraryName;
    if (contextName.size() >= MediaNameLimit)
        return fail(MediaNameTooLongText(FileName));
    {
        // Made with its muxer, so that the muxer's own options exist from the start.
        AVFormatContext* raw = nullptr;
        const int r = av::avformat_alloc_output_context2(&raw, Settings.ForcedOutputFormat, nullptr, contextName.c_str());
        if (r < 0 || !raw)
            return fail(FileOpenErrorText(textName, r < 0 ? r : AVERROR(ENOMEM)));
        context.reset(raw);
    }
    const AVOutputFormat* format = context->oformat;

    // Feed outputs of a streaming server took their streams from the feed; that format
    // no longer exists, so such an output can only be refused.
    if (std::strcmp(format->name, "ffm") == 0 && av::av_strstart(libraryName.c_str(), "http:", nullptr))
        return fail(FileOpenErrorText(textName, AVERROR_PROTOCOL_NOT_FOUND));

    bool wantVideo = false, wantAudio = false, wantSubtitle = false;
    try {
        WantedStreams(format, AJoin, wantVideo, wantAudio, wantSubtitle);
    } catch (const FFmpegException& e) {
        return fail(Format("check_audio_video_sub_inputs fail: %s", {e.what()}));
    }
    // A sound container gets pictures only when a video codec is named for it.
    if (!Settings.VideoStreamCopy && !Settings.VideoCodecName && HoldsSoundOnly(format, libraryName))
        wantVideo = false;

    const struct {
        bool Wanted;
        void (TCustomFFmpeg::*Create)(AVFormatContext*);
        const char* FailText;
    } kinds[] = {
        {wantVideo, &TCustomFFmpeg::NewVideoStream, "new_video_stream fail: %s"},
        {wantAudio, &TCustomFFmpeg::NewAudioStream, "new_audio_stream fail: %s"},
        {wantSubtitle, &TCustomFFmpeg::NewSubtitleStream, "new_subtitle_stream fail: %s"},
    };
    for (const auto& kind : kinds) {
        if (!kind.Wanted)
            continue;
        try {
            (this->*kind.Create)(context.get());
        } catch (const FFmpegException& e) {
            return fail(Format(kind.FailText, {e.what()}));
        }
    }

    TagOutputFile(context.get());

    // The muxer's own options, where it has them (the disc presets' mux rate).
    if (format->priv_class && context->priv_data)
        for (const auto& [name, value] : Settings.MuxerOptions)
            if (av::av_opt_find(context->priv_data, name.c_str(), nullptr, 0, 0) &&
                av::av_opt_set(context->priv_data, name.c_str(), value.c_str(), 0) < 0)
                return fail(Format("Invalid value \"%s\" for option \"%s\"", {value, name}));

    if (NeedsNumber(context.get()) && av::av_filename_number_test(context->url) == 0)
        return fail(FileOpenErrorText(WideToUtf8(ContextFileName(context.get())), AVERROR(EDOM)));
    TPathFileName workName;
    std::shared_ptr<TWorkFolder> workFolder;
    if (!(format->flags & AVFMT_NOFILE)) {
        // A folder cannot take a file's place, and would only say so at the very end.
        if (DirectoryExists(FileName))
            return fail(Format("Could not open '%s': %s", {textName, SystemErrorText(EISDIR)}));
        if (!WrittenInPlace(FileName, libraryName)) {
            workName = FreeWorkName(FileName);
            workFolder = std::make_shared<TWorkFolder>(ExtractFilePath(workName));
        }
        const std::string openedName = workName.empty() ? libraryName : MediaFileName(workName);
        if (openedName.empty())
            return fail(MediaNameTooLongText(FileName));
        if (const int r = OpenMediaOutput(&context->pb, openedName.c_str(), AVIO_FLAG_WRITE); r < 0)
            return fail(Format("Could not open '%s': %s", {textName, LibraryErrorText(r)}));
    }
    // The muxer parameters of old are all muxer options today; nothing is left to reject.

    SetMuxerNumber(context.get(), "preload", static_cast<int64_t>(Settings.MuxPreload * 1000000));
    context->max_delay = static_cast<int>(Settings.MuxMaxDelay * 1000000);
    SetMuxerNumber(context.get(), "loop", Settings.LoopOutput);
    ApplyOptions(context.get(), FormatDefaults(), AV_OPT_FLAG_ENCODING_PARAM);

    Outputs[fileIndex].Context = OwnOutputFile(context.release(), workName, std::move(workFolder));
    if (AJoin && InputCount() > 1)
        JoinInputsInto(fileIndex);
    Settings.ForcedOutputFormat = nullptr;
    Settings.ForcedInputFormat = nullptr;
    return OutputCount();
}

#include "media/convert/job/InputOpener.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <utility>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/probe/AVProbe.h"
#include "media/span/Span.h"
#include "platform/FileSystem.h"

namespace {

// A context between avformat_alloc_context and a successful open: nothing is open yet,
// so freeing it is all there is to do.
using TFreshContextPtr = TFormatContextPtr;

void SetDictValue(AVDictionary*& Dict, const char* Key, const std::string& Value)
{
    av::av_dict_set(&Dict, Key, Value.c_str(), 0);
}

// A 0/0 ratio reads as 0 rather than as "not a number".
double RatioOrZero(AVRational R)
{
    return R.den == 0 ? 0.0 : RationalAsDouble(R);
}

// Seeks so that what follows decodes the start point: the picture on show then, and the
// sound a little ahead of it.
//
// Sound decoders need a few frames ahead of the start to be in step again (the bit
// reservoir of MP3, the overlap of transform codecs): the seek goes back a margin, and the
// pipeline cuts what lies before the start. The key frame the seek goes back to gives
// no such margin when it is the picture at the start itself (its sound would begin
// with a decoder's silence), so a file with sound keeps the margin also with pictures.
// The key frame must also be one shown by the start. Two cases are not: pictures coded out of order (the seek goes by decoding time,
// and a key frame decoded before the start may show after it, the pictures on show at the
// start needing pictures before it), and demuxers that seek by time alone (MPEG-TS),
// which land anywhere. So the seek goes back past the reordering depth, and then looks at
// the first key picture after it: while that shows after the start, it goes further back.
void SeekToStart(AVFormatContext* Context, int64_t Target)
{
    int video = -1;
    bool sound = false;
    int64_t margin = 0;
    for (unsigned i = 0; i < Context->nb_streams; ++i) {
        const AVStream* stream = Context->streams[i];
        sound = sound || stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        // A cover picture is no video: the sound still wants its margin.
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (video < 0)
            video = static_cast<int>(i);
        if (stream->codecpar->video_delay > 0) {
            AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
            if (rate.num <= 0 || rate.den <= 0)
                rate = AVRational{25, 1};
            const int64_t frame = av::av_rescale(AV_TIME_BASE, rate.den, rate.num);
            margin = std::max<int64_t>(margin, (stream->codecpar->video_delay + 3) * frame);
        }
    }
    if (sound || video < 0)
        margin = std::max<int64_t>(margin, 100000);
    const int64_t first = Context->start_time != AV_NOPTS_VALUE ? Context->start_time : INT64_MIN;
    const auto seekTo = [Context](int64_t To) { return av::av_seek_frame(Context, -1, To, AVSEEK_FLAG_BACKWARD) >= 0; };
    int64_t at = std::max(Target - margin, first);
    if (!seekTo(at) || video < 0)
        return;
    constexpr int Attempts = 5;
    constexpr int LookAhead = 4096;   // packets; a file without key flags is left as sought
    const AVStream* stream = Context->streams[video];
    TPacketPtr packet = MakePacket();
    for (int attempt = 0; attempt < Attempts && packet; ++attempt) {
        int64_t key = INT64_MAX;
        for (int n = 0; n < LookAhead && av::av_read_frame(Context, packet.get()) >= 0; ++n) {
            const bool found = packet->stream_index == video && (packet->flags & AV_PKT_FLAG_KEY);
            const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            av::av_packet_unref(packet.get());
            if (found) {
                key = t == AV_NOPTS_VALUE ? INT64_MIN : av::av_rescale_q(t, stream->time_base, AV_TIME_BASE_Q);
                break;
            }
        }
        // Read from here when the key picture shows by the start (within the start mark's
        // reach), when its time is unknown or no key picture came, or when
        // there is nowhere further back to go.
        if (key <= Target + MarkReachUs || key == INT64_MAX || at <= first)
            break;
        margin += std::max<int64_t>(margin, AV_TIME_BASE);
        at = std::max(Target - margin, first);
    }
    seekTo(at);
}

// The job's stop reaches a demuxer waiting for its input.
int InputInterrupted(void* StopRequested)
{
    return static_cast<const std::atomic<bool>*>(StopRequested)->load() ? 1 : 0;
}

bool StopAsked(void* StopRequested)
{
    return static_cast<const std::atomic<bool>*>(StopRequested)->load();
}

// The job's stop flag as the libraries' callbacks take it.
void* StopFlag(const std::atomic<bool>& StopRequested)
{
    return const_cast<std::atomic<bool>*>(&StopRequested);
}

// The open failure's text, with the system's reason where the text alone gives none.
std::string InputOpenErrorText(const std::string& Name, int Code)
{
    std::string text = FileOpenErrorText(Name, Code);
    if (text != FileOpenErrorText(Name, AVERROR_UNKNOWN))
        return text;
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av::av_strerror(Code, reason, sizeof reason) >= 0 && reason[0] != 0)
        text += Format(" (%s)", {std::string(reason)});
    return text;
}

} // namespace

namespace {

// The format parameters of the job reach the demuxers as their private options; a
// demuxer that has no such option leaves the entry unused. A frame rate, size, pixel
// format, channel or standard that is not set is not offered at all, as the demuxers'
// own defaults stand for "not given".
TDictionaryPtr DemuxerOptions(const TJobSettings& Settings)
{
    AVDictionary* raw = nullptr;
    SetDictValue(raw, "sample_rate", std::to_string(Settings.AudioSampleRate));
    SetDictValue(raw, "channels", std::to_string(Settings.AudioChannels));
    if (Settings.FrameRate.num > 0 && Settings.FrameRate.den > 0)
        SetDictValue(raw, "framerate", Format("%d/%d", {Settings.FrameRate.num, Settings.FrameRate.den}));
    const int paddedWidth = Settings.FrameWidth + Settings.PadLeft + Settings.PadRight;
    const int paddedHeight = Settings.FrameHeight + Settings.PadTop + Settings.PadBottom;
    if (paddedWidth > 0 && paddedHeight > 0)
        SetDictValue(raw, "video_size", Format("%dx%d", {paddedWidth, paddedHeight}));
    if (Settings.FramePixFmt != AV_PIX_FMT_NONE)
        if (const char* pixFmtName = av::av_get_pix_fmt_name(static_cast<AVPixelFormat>(Settings.FramePixFmt)))
            SetDictValue(raw, "pixel_format", pixFmtName);
    if (Settings.VideoChannel != 0)
        SetDictValue(raw, "channel", std::to_string(Settings.VideoChannel));
    if (Settings.VideoStandard)
        SetDictValue(raw, "standard", Settings.VideoStandard.get());
    // Looping an input is an option of the image-sequence demuxers now.
    if (Settings.LoopInput)
        SetDictValue(raw, "loop", "1");
    return TDictionaryPtr(raw);
}

// Every stream of a file the job reads must be of a type the job knows.
void CheckStreamTypes(const AVFormatContext* Context)
{
    for (unsigned i = 0; i < Context->nb_streams; ++i) {
        const int type = Context->streams[i]->codecpar->codec_type;
        if (type < AVMEDIA_TYPE_UNKNOWN || type > AVMEDIA_TYPE_ATTACHMENT)
            throw FFmpegException("invalid codec_type");
    }
}

} // namespace

TInputOpener::TInputOpener(TJobTables AJob) : Job(std::move(AJob)), Settings(Job.Settings) {}

void TInputOpener::NameDecoder(const TLibText& Name)
{
    if (Job.InputCodecCount < MaxCodecs)
        Job.InputCodecs[Job.InputCodecCount++] = Name ? av::avcodec_find_decoder_by_name(Name.get()) : nullptr;
}

bool TInputOpener::ChooseInputDecoders(AVFormatContext* Context)
{
    AVCodecID videoId = AV_CODEC_ID_NONE, audioId = AV_CODEC_ID_NONE, subtitleId = AV_CODEC_ID_NONE;
    if (!Job.FindCodec(Settings.VideoCodecName.get(), AVMEDIA_TYPE_VIDEO, false, videoId) ||
        !Job.FindCodec(Settings.AudioCodecName.get(), AVMEDIA_TYPE_AUDIO, false, audioId))
        return false;
    Job.ApplyOptions(Context, Job.FormatDefaults(), AV_OPT_FLAG_DECODING_PARAM);
    if (!Job.FindCodec(Settings.SubtitleCodecName.get(), AVMEDIA_TYPE_SUBTITLE, false, subtitleId))
        return false;
    // A "pgmyuv" sequence is an image sequence read with the pgmyuv decoder, unless a
    // decoder was named.
    if (Settings.PgmyuvCompatibility && videoId == AV_CODEC_ID_NONE)
        videoId = AV_CODEC_ID_PGMYUV;
    Context->video_codec_id = videoId;
    Context->audio_codec_id = audioId;
    Context->subtitle_codec_id = subtitleId;
    return true;
}

void TInputOpener::TakeInputVideoStream(AVStream* Stream, AVCodecContext* Codec, int Index)
{
    Job.ApplyOptions(Codec, Job.CodecDefaults(AVMEDIA_TYPE_VIDEO),
                     AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
    Settings.FrameHeight = Codec->height;
    Settings.FrameWidth = Codec->width;
    const double sampleAspect = Stream->sample_aspect_ratio.num != 0 ? RatioOrZero(Stream->sample_aspect_ratio)
                                                                    : RatioOrZero(Codec->sample_aspect_ratio);
    // Each side on its own: a damaged header's sizes overflow when multiplied.
    if (Codec->width != 0 && Codec->height != 0) {
        if (sampleAspect != 0)
            Settings.FrameAspectRatio = static_cast<float>(sampleAspect * Codec->width / Codec->height);
        else
            Settings.FrameAspectRatio = static_cast<float>(Codec->width) / static_cast<float>(Codec->height);
    } else {
        Settings.FrameAspectRatio = static_cast<float>(sampleAspect);
        if (Settings.FrameAspectRatio == 0)
            Settings.FrameAspectRatio = 4.0f / 3.0f;
    }
    // Pictures stored on their side are turned upright as they are decoded: what follows
    // (the output size, its aspect) starts from the upright size.
    if (StreamPictureTurn(Stream).SwapsSides()) {
        std::swap(Settings.FrameWidth, Settings.FrameHeight);
        if (Settings.FrameAspectRatio > 0)
            Settings.FrameAspectRatio = 1.0f / Settings.FrameAspectRatio;
    }
    if (Codec->pix_fmt == AV_PIX_FMT_NONE)
        Codec->pix_fmt = static_cast<AVPixelFormat>(0);
    Settings.FramePixFmt = Codec->pix_fmt;
    // Edge emulation for low resolutions and the motion-vector debug view of the
    // motion-estimation threshold have no counterpart any more: the decoders pad their
    // pictures themselves.
    const AVRational rate = Stream->r_frame_rate;
    const AVRational tick = Codec->time_base;
    if ((tick.den != rate.num || tick.num != rate.den) && Settings.Verbose > 0 && Job.OnLog)
        Job.Log(1, Format("Seems stream %d codec frame rate differs from container frame rate: "
                      "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                      {Index, static_cast<double>(tick.den) / tick.num, tick.den, tick.num,
                       static_cast<double>(rate.num) / rate.den, rate.num, rate.den}));
    Settings.FrameRate = rate;
    Settings.FrameRateGiven = false;
    NameDecoder(Settings.VideoCodecName);
    if (Settings.VideoDisable)
        Stream->discard = AVDISCARD_ALL;
    else if (Settings.VideoDiscard != 0)
        Stream->discard = static_cast<AVDiscard>(Settings.VideoDiscard);
}

void TInputOpener::TakeInputAudioStream(AVStream* Stream, AVCodecContext* Codec)
{
    Job.ApplyOptions(Codec, Job.CodecDefaults(AVMEDIA_TYPE_AUDIO),
                     AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
    // A layout without a channel mask was "no layout" before masks became one kind of
    // layout among several.
    Settings.AudioChannelLayout =
        Codec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(Codec->ch_layout.u.mask) : 0;
    Settings.AudioChannels = Codec->ch_layout.nb_channels;
    Settings.AudioSampleRate = Codec->sample_rate;
    Settings.AudioSampleFmt = Codec->sample_fmt;
    NameDecoder(Settings.AudioCodecName);
    if (Settings.AudioDisable)
        Stream->discard = AVDISCARD_ALL;
}

void TInputOpener::TakeInputStream(AVStream* Stream, AVCodecContext* Codec, int Index)
{
    switch (Codec->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        TakeInputVideoStream(Stream, Codec, Index);
        break;
    case AVMEDIA_TYPE_AUDIO:
        TakeInputAudioStream(Stream, Codec);
        break;
    case AVMEDIA_TYPE_DATA:
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        NameDecoder(Settings.SubtitleCodecName);
        if (Settings.SubtitleDisable)
            Stream->discard = AVDISCARD_ALL;
        break;
    default:
        // Attachments and untyped streams take a place without a decoder name.
        if (Job.InputCodecCount < MaxCodecs)
            ++Job.InputCodecCount;
        break;
    }
}

bool TInputOpener::Open(const TPathFileName& FileName)
{
    // The per-input options belong to this call whatever its outcome; StartTime does not
    // (a failed open leaves it for the next attempt).
    const auto consumeOptions = [this] {
        Settings.ForcedInputFormat = nullptr;
        Settings.ForcedOutputFormat = nullptr;
        Settings.VideoChannel = 0;
        Settings.VideoCodecName.reset();
        Settings.AudioCodecName.reset();
        Settings.SubtitleCodecName.reset();
    };
    const auto fail = [&](const std::string& Message) {
        Job.LastErrorText = Message;
        consumeOptions();
        return false;
    };

    const std::string textName = WideToUtf8(FileName);
    if (Job.InputCount() >= MaxFiles)
        return fail(Format("%s: no more than %d input files fit a job", {textName, MaxFiles}));
    if (MediaNameTooLong(FileName))
        return fail(MediaNameTooLongText(FileName));
    const std::string libraryName = MediaFileName(FileName);

    TFreshContextPtr fresh(av::avformat_alloc_context());
    if (!fresh)
        return fail(FileOpenErrorText(textName, AVERROR(ENOMEM)));
    // Set before the open, which may wait for its source (a network, a pipe).
    fresh->interrupt_callback.callback = InputInterrupted;
    fresh->interrupt_callback.opaque = StopFlag(Job.StopRequested);
    // A named pipe is opened here, where a stop can end the wait for its writer, and read
    // by the library through its descriptor.
    TOwnedDescriptor pipe;
    std::string openName = libraryName;
    if (IsFifo(FileName)) {
        int error = 0;
        pipe = TOwnedDescriptor(OpenFifoForReading(FileName, StopAsked, StopFlag(Job.StopRequested), error));
        if (pipe.Get() < 0)
            return fail(error == ECANCELED ? Format("%s: opening stopped", {textName})
                                           : Format("%s: Error while opening file (%s)", {textName, SystemErrorText(error)}));
        openName = Format("pipe:%d", {pipe.Get()});
    } else if (const std::string systemName = SystemFileName(FileName);
               InputOpensItsOwnFiles(systemName, Settings.ForcedInputFormat)) {
        // Such a demuxer (an image sequence) opens its files by name itself, past the
        // unicode protocol and the locale's character set: it gets the bytes on disk.
        if (systemName.size() >= MediaNameLimit)
            return fail(MediaNameTooLongText(FileName));
        openName = systemName;
    }
    TDictionaryPtr demuxerOptions = DemuxerOptions(Settings);
    if (!ChooseInputDecoders(fresh.get()))
        return fail(Job.LastErrorText);

    AVFormatContext* opened = fresh.release();
    AVDictionary* leftOptions = demuxerOptions.release();
    const int openResult = OpenMediaInput(&opened, openName.c_str(), Settings.ForcedInputFormat, &leftOptions);
    demuxerOptions.reset(leftOptions);
    if (openResult < 0)
        return fail(InputOpenErrorText(textName, openResult));   // the context is freed already
    TFormatInputPtr context(opened);

    if (Settings.ProgramId != 0)
        for (unsigned p = 0; p < context->nb_programs; ++p)
            if (context->programs[p]->id != Settings.ProgramId)
                context->programs[p]->discard = AVDISCARD_ALL;

    int infoResult;
    {
        // The probe and the player may be opening codecs on other threads meanwhile.
        std::lock_guard<std::recursive_mutex> lock(LibraryLock());
        infoResult = av::avformat_find_stream_info(context.get(), nullptr);
    }
    if (infoResult < 0 && Settings.Verbose >= 0)
        return fail(Format("%s: could not find codec parameters", {textName}));

    // The table of a job holds MaxStreams streams per file; a file with more is refused
    // rather than read in part.
    if (context->nb_streams > static_cast<unsigned>(MaxStreams))
        return fail(Format("%s: more than %d streams in one file", {textName, MaxStreams}));
    CheckStreamTypes(context.get());

    TInputFile input;
    input.Pipe = std::move(pipe);
    input.StartTime = Settings.StartTime;
    int64_t seekTarget = input.StartTime;
    if (context->start_time != AV_NOPTS_VALUE)
        seekTarget += context->start_time;
    if (input.StartTime != 0) {
        // A failed seek leaves reading wherever the demuxer stands; the pipeline still
        // drops what comes before the start.
        SeekToStart(context.get(), seekTarget);
        // What is given from here on is the start of the output.
        Settings.StartTime = 0;
    }

    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        TCodecContextPtr decoder(av::avcodec_alloc_context3(nullptr));
        if (!decoder || av::avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
            return fail(FileOpenErrorText(textName, AVERROR(ENOMEM)));
        decoder->pkt_timebase = stream->time_base;
        // What the old stream codec carried as its time base: one tick of the codec.
        decoder->time_base = av::av_stream_get_codec_timebase(stream);
        decoder->thread_count = Settings.ThreadCount;
        TakeInputStream(stream, decoder.get(), static_cast<int>(i));
        input.Decoders[i] = std::move(decoder);
    }

    if (context->duration != AV_NOPTS_VALUE) {
        const int64_t ms = context->duration / 1000;
        if (static_cast<int64_t>(Settings.TotalDurationMs) < ms)
            Settings.TotalDurationMs = static_cast<int>(std::min<int64_t>(ms, INT_MAX));
    }

    input.TsOffset = Settings.CopyTs ? Settings.InputTsOffset : Settings.InputTsOffset - seekTarget;
    input.TsScales = Settings.InputTsScales;
    Settings.InputTsScales = {};
    if (Settings.Verbose >= 0)
        av::av_dump_format(context.get(), Job.InputCount(), libraryName.c_str(), 0);
    input.Context = std::move(context);
    Job.Inputs.push_back(std::move(input));
    consumeOptions();
    return true;
}

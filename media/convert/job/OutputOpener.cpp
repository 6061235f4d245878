#include "media/convert/job/OutputOpener.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/TextHelpers.h"
#include "media/convert/job/OutputStreamMaker.h"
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

TOutputOpener::TOutputOpener(TJobTables AJob) : Job(std::move(AJob)), Settings(Job.Settings) {}

std::string TOutputOpener::OutputRefusal(const TPathFileName& FileName, bool AJoin) const
{
    if (Settings.Join)
        return "Cannot join more than one output file.";
    // Opening the output empties it: were it one of the inputs, that input would be lost.
    for (int i = 0; i < Job.InputCount(); ++i)
        if (const AVFormatContext* input = Job.Inputs[i].Context.get();
            input && input->url && SameFile(FileName, ContextFileName(input)))
            return Format("%s: the output file is input file #%d", {WideToUtf8(FileName), i});
    // Two outputs of one name would write one file over the other.
    if (!WrittenInPlace(FileName, MediaFileName(FileName)))
        for (const TOutputFile& output : Job.Outputs)
            if (output.Context && output.Context->url && *output.Context->url) {
                const TPathFileName other = ContextFileName(output.Context.get());
                if (ExpandFileName(other) == ExpandFileName(FileName) || SameFile(other, FileName))
                    return Format("Output file '%s' is named twice in one job", {WideToUtf8(FileName)});
            }
    if (AJoin && Job.InputCount() > 1)
        if (std::string mismatch = JoinMismatch(); !mismatch.empty())
            return mismatch;
    const int slotsNeeded = AJoin && Job.InputCount() > 1 ? Job.InputCount() : 1;
    if (Job.OutputCount() + slotsNeeded > MaxFiles)
        return Format("No more than %d output files fit a job", {MaxFiles});
    const TJobSettings& s = Settings;
    if (!s.VideoFilters.empty() && (s.CropTop != 0 || s.CropBottom != 0 || s.CropLeft != 0 || s.CropRight != 0))
        return "Cannot enable crop options and filters at the same time.";
    if (s.PadTop + s.PadBottom + s.PadLeft + s.PadRight != 0 && FiltersResizeFrames(s.VideoFilters))
        return "Cannot enable pad options and the filters which resize frame at the same time. "
               "(crop, rotate, scale, transpose, etc.)";
    return {};
}

std::string TOutputOpener::JoinMismatch() const
{
    // Encoded streams are made alike by their encoder; copied ones must be alike already,
    // or the joined file holds packets its header does not describe.
    const bool copyVideo = Settings.VideoStreamCopy != 0, copyAudio = Settings.AudioStreamCopy != 0;
    if (!copyVideo && !copyAudio)
        return {};
    const AVFormatContext* first = Job.Inputs[0].Context.get();
    for (int f = 1; f < Job.InputCount(); ++f) {
        const AVFormatContext* input = Job.Inputs[f].Context.get();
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
                return differs(i, "media type", MediaTypeText(b->codec_type), MediaTypeText(a->codec_type));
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

void TOutputOpener::WantedStreams(const AVOutputFormat* OutFormat, bool AJoin, bool& Video, bool& Audio,
                                  bool& Subtitle)
{
    Video = Settings.VideoStreamCopy || OutFormat->video_codec != AV_CODEC_ID_NONE || Settings.VideoCodecName;
    Audio = Settings.AudioStreamCopy || OutFormat->audio_codec != AV_CODEC_ID_NONE || Settings.AudioCodecName;
    Subtitle = Settings.SubtitleStreamCopy || OutFormat->subtitle_codec != AV_CODEC_ID_NONE || Settings.SubtitleCodecName;
    if (Job.InputCount() > 0) {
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

void TOutputOpener::CheckInputStreams(bool& HasVideo, bool& HasAudio, bool AJoin, bool& HasSubtitle)
{
    HasVideo = HasAudio = HasSubtitle = false;
    // A joined output takes its layout from the first input; the others must match it.
    const int files = AJoin ? std::min(Job.InputCount(), 1) : Job.InputCount();
    for (int f = 0; f < files; ++f) {
        const AVFormatContext* input = Job.Inputs[f].Context.get();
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

void TOutputOpener::TagOutputFile(AVFormatContext* Context)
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

void TOutputOpener::JoinInputsInto(int Slot)
{
    Settings.Join = true;
    int64_t total = 0;
    for (const TInputFile& input : Job.Inputs)
        if (input.Context && input.Context->duration != AV_NOPTS_VALUE)
            total += input.Context->duration / 1000;
    Settings.TotalDurationMs = total == 0 ? -1 : static_cast<int>(std::min<int64_t>(total, INT_MAX));
    // One output per input, all holding the file and what applied to it.
    for (int f = 1; f < Job.InputCount(); ++f) {
        TOutputFile joined;
        joined.Context = Job.Outputs[Slot].Context;
        joined.Owner = Slot;
        joined.StartTime = Job.Outputs[Slot].StartTime;
        joined.RecordingTime = Job.Outputs[Slot].RecordingTime;
        Job.Outputs.push_back(std::move(joined));
    }
}

int TOutputOpener::Open(const TPathFileName& FileName, bool AJoin)
{
    const int fileIndex = Job.OutputCount();
    const int codecCountBefore = Job.OutputCodecCount;
    bool recordTaken = false;
    TFormatOutputPtr context;
    const auto fail = [&](const std::string& Message) {
        Job.LastErrorText = Message;
        // The streams made for this file go with its record: their entries would otherwise
        // describe a file that the job does not have.
        if (recordTaken)
            Job.Outputs.pop_back();
        Job.OutputCodecCount = codecCountBefore;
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
        Job.Outputs.push_back(std::move(output));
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
        AVMediaType Type;
        const char* FailText;
    } kinds[] = {
        {wantVideo, AVMEDIA_TYPE_VIDEO, "new_video_stream fail: %s"},
        {wantAudio, AVMEDIA_TYPE_AUDIO, "new_audio_stream fail: %s"},
        {wantSubtitle, AVMEDIA_TYPE_SUBTITLE, "new_subtitle_stream fail: %s"},
    };
    TOutputStreamMaker streams(Job);
    for (const auto& kind : kinds) {
        if (!kind.Wanted)
            continue;
        try {
            streams.NewOutputStream(context.get(), kind.Type);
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
    Job.ApplyOptions(context.get(), Job.FormatDefaults(), AV_OPT_FLAG_ENCODING_PARAM);

    Job.Outputs[fileIndex].Context = OwnOutputFile(context.release(), workName, std::move(workFolder));
    if (AJoin && Job.InputCount() > 1)
        JoinInputsInto(fileIndex);
    Settings.ForcedOutputFormat = nullptr;
    Settings.ForcedInputFormat = nullptr;
    return Job.OutputCount();
}

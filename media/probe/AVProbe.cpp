/*
 * Opens a media input from a file name or from a caller's byte stream, reads its stream
 * information, then counts the streams of each type and notes the first of each. TCustomAVProbe
 * holds one format context at a time: every load or attach first closes the one before, and only a
 * context it allocated is closed through CloseMediaInput. GetFileStreamInfo reads the start,
 * duration, bit rate and tags from that context, and the first video stream's display matrix gives
 * the picture turn. TAVProbe adds picture extraction objects, and its Close frees them before the
 * context.
 */
#include "media/probe/AVProbe.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"

namespace {

// OtherKey is tried only when Key is absent; an entry with a null value gives the same empty
// string as a missing tag.
std::string Tag(AVDictionary* Metadata, const char* Key, const char* OtherKey = nullptr)
{
    const AVDictionaryEntry* e = av::av_dict_get(Metadata, Key, nullptr, 0);
    if (!e && OtherKey)
        e = av::av_dict_get(Metadata, OtherKey, nullptr, 0);
    return e && e->value ? e->value : "";
}

// The leading number of a tag ("2009-05-01" -> 2009, "3/12" -> 3); -1 when it has none.
int32_t TagNumber(const std::string& Text)
{
    size_t i = 0;
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t'))
        ++i;
    size_t digits = i;
    // At most nine digits are read, so strtol's result always fits an int32. For "  2009-05-01", i
    // skips to 2 and digits stops at 6 on the '-', giving 2009. A leading sign counts as no
    // number.
    while (digits < Text.size() && Text[digits] >= '0' && Text[digits] <= '9' && digits - i < 9)
        ++digits;
    if (digits == i)
        return -1;
    return static_cast<int32_t>(std::strtol(Text.substr(i, digits - i).c_str(), nullptr, 10));
}

} // namespace

TPictureTurn StreamPictureTurn(const AVStream* Stream)
{
    TPictureTurn turn;
    size_t size = 0;
    const uint8_t* data = Stream ? av::av_stream_get_side_data(Stream, AV_PKT_DATA_DISPLAYMATRIX, &size) : nullptr;
    int32_t matrix[9];
    // Fewer than nine 32-bit entries of side data are treated like no matrix: the picture is not
    // turned.
    if (!data || size < sizeof matrix)
        return turn;
    std::memcpy(matrix, data, sizeof matrix);
    // A matrix that mirrors turns the sides' order round (a negative determinant);
    // mirrored back, what is left is the turn.
    const double determinant =
        static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
    // The determinant of the upper-left 2x2 part; zero means the matrix flattens the picture, so
    // no turn can be read from it.
    if (determinant == 0)
        return turn;
    const bool mirrored = determinant < 0;
    // Flipped horizontally only, so that the rotation read next is that of an unmirrored matrix.
    if (mirrored)
        av::av_display_matrix_flip(matrix, 1, 0);
    // The library counts the other way round.
    const double clockwise = -av::av_display_rotation_get(matrix);
    if (!std::isfinite(clockwise))
        return turn;
    const double quarters = clockwise / 90.0;
    const long whole = std::lround(quarters);
    // Angles more than a hundredth of a quarter (0.9 degrees) away from a quarter turn are not
    // turned. Example: the library reports -90, so clockwise is 90, whole is 1 and Rotation 90; a
    // clockwise of -270 gives whole -3, then ((-3 % 4) + 4) % 4 = 1, also 90.
    if (std::fabs(quarters - static_cast<double>(whole)) > 0.01)
        return turn;
    turn.Rotation = static_cast<int>(((whole % 4) + 4) % 4) * 90;
    turn.Mirrored = mirrored;
    return turn;
}

std::string FileOpenErrorText(const std::string& FileName, int Code)
{
    const char* fmt;
    if (Code == AVERROR_INVALIDDATA || Code == AVERROR(EILSEQ))
        fmt = "%s: Unknown format";
    else if (Code == AVERROR(EDOM))
        fmt = "%s: Incorrect image filename syntax.\r\nUse '%%d' to specify the image number:\r\n"
              "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.";
    else if (Code == AVERROR(EINVAL))
        fmt = "%s: Error while parsing header";
    else if (Code == AVERROR(ENOMEM))
        fmt = "%s: memory allocation error occurred";
    else if (Code == AVERROR(EIO))
        fmt = "%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
    else if (Code == AVERROR(ENOENT))
        fmt = "%s: no such file or directory";
    else
        fmt = "%s: Error while opening file";
    // Codes not listed, EBADF among them, get the general "Error while opening file" text.
    return Format(fmt, {FileName});
}

TCustomAVProbe::TCustomAVProbe() = default;

TCustomAVProbe::~TCustomAVProbe()
{
    // Only the base context is closed here.
    CloseContext();
}

bool TCustomAVProbe::CheckLibraries() const
{
    const TFFmpegLoader& loader = FFmpegLoader();
    // Each missing library raises EAVProbeError, so the result is never false: a caller either
    // gets true or the exception.
    if (!loader.IsLoaded(libAVCodec))
        throw EAVProbeError("LibAVCodec not loaded.");
    if (!loader.IsLoaded(libAVFormat))
        throw EAVProbeError("LibAVFormat not loaded.");
    if (!loader.IsLoaded(libAVUtil))
        throw EAVProbeError("LibAVUtil not loaded.");
    if (!loader.IsLoaded(libSwScale))
        throw EAVProbeError("LibSwScale not loaded.");
    return true;
}

void TCustomAVProbe::RecountStreams()
{
    // Without a context every count and first index is -1, which tells "nothing loaded" apart from
    // a loaded file with no streams of a kind (count 0).
    if (!FFormatContext) {
        FStreamCount = FProgramCount = -1;
        FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
        FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
        return;
    }
    FStreamCount = static_cast<int>(FFormatContext->nb_streams);
    FProgramCount = static_cast<int>(FFormatContext->nb_programs);
    FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
    FFirstAudioStream = FFirstVideoStream = FFirstSubtitleStream = -1;
    for (unsigned i = 0; i < FFormatContext->nb_streams; ++i) {
        const AVStream* st = FFormatContext->streams[i];
        // The stream's own index is stored, not the loop position.
        const int index = st->index;
        switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++FVideoStreamCount;
            if (FFirstVideoStream < 0)
                FFirstVideoStream = index;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++FAudioStreamCount;
            if (FFirstAudioStream < 0)
                FFirstAudioStream = index;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++FSubtitleStreamCount;
            if (FFirstSubtitleStream < 0)
                FFirstSubtitleStream = index;
            break;
        default:
            break;
        }
    }
}

void TCustomAVProbe::CloseContext()
{
    FFormatName.clear();
    if (FFormatContext) {
        // An attached context is only forgotten, never closed, as it stays the caller's.
        if (FOwnsContext)
            CloseMediaInput(&FFormatContext);
        FFormatContext = nullptr;
    }
    FOwnsContext = false;
    // With the pointer now null this resets all counts to -1.
    RecountStreams();
}

void TCustomAVProbe::Close()
{
    CloseContext();
}

void TCustomAVProbe::AttachContext(AVFormatContext* Context)
{
    // The library check throws before anything is closed; Close is virtual, so a TAVProbe also
    // frees its picture objects here.
    CheckLibraries();
    Close();
    FOwnsContext = false;
    FFormatContext = Context;
    RecountStreams();
}

bool TCustomAVProbe::FindInputFormat(const std::string& FormatName, const AVInputFormat*& Found)
{
    Found = nullptr;
    // An empty name means no forced format: the library guesses it.
    if (FormatName.empty())
        return true;
    Found = av::av_find_input_format(FormatName.c_str());
    if (!Found)
        FLastError = Format("Unknown input format: %s", {FormatName});
    return Found != nullptr;
}

bool TCustomAVProbe::FinishLoad(const std::string& Name, int OpenResult, const std::string& FormatName)
{
    // Close runs so that a failed open leaves the probe in its "nothing loaded" state with
    // LastError set.
    if (OpenResult < 0) {
        FLastError = FileOpenErrorText(Name, OpenResult);
        Close();
        return false;
    }
    if (av::avformat_find_stream_info(FFormatContext, nullptr) < 0) {
        FLastError = Format("%s: could not find codec parameters", {Name});
        Close();
        return false;
    }
    RecountStreams();
    // Set only after a full success; it holds the requested name, empty when the format was
    // guessed.
    FFormatName = FormatName;
    return true;
}

bool TCustomAVProbe::LoadFile(const TPathFileName& FileName, const std::string& FormatName)
{
    CheckLibraries();
    // Close runs before the format and name checks, so on those failures the old context is
    // already gone and no new one exists.
    Close();
    const AVInputFormat* format = nullptr;
    if (!FindInputFormat(FormatName, format))
        return false;
    if (MediaNameTooLong(FileName)) {
        FLastError = MediaNameTooLongText(FileName);
        return false;
    }
    FFormatContext = av::avformat_alloc_context();
    FOwnsContext = true;
    if (!FFormatContext) {
        FLastError = FileOpenErrorText(WideToUtf8(FileName), AVERROR(ENOMEM));
        Close();
        return false;
    }
    // The open gets MediaFileName's form of the path, while messages use the UTF-8 of the original
    // name.
    const std::string name = MediaFileName(FileName);
    const int r = OpenMediaInput(&FFormatContext, name.c_str(), format, nullptr);
    return FinishLoad(WideToUtf8(FileName), r, FormatName);
}

bool TCustomAVProbe::LoadStream(AVIOContext* IO, const std::string& Name, const std::string& FormatName)
{
    CheckLibraries();
    Close();
    const AVInputFormat* format = nullptr;
    if (!FindInputFormat(FormatName, format))
        return false;
    // A null stream is reported with EBADF, which gives the general opening error text.
    if (!IO) {
        FLastError = FileOpenErrorText(Name, AVERROR(EBADF));
        return false;
    }
    FFormatContext = av::avformat_alloc_context();
    FOwnsContext = true;
    if (!FFormatContext) {
        FLastError = FileOpenErrorText(Name, AVERROR(ENOMEM));
        Close();
        return false;
    }
    // The library leaves a custom byte stream open when it closes the input, so the
    // stream stays the caller's.
    FFormatContext->pb = IO;
    FFormatContext->flags |= AVFMT_FLAG_CUSTOM_IO;
    const int r = av::avformat_open_input(&FFormatContext, Name.c_str(), format, nullptr);
    return FinishLoad(Name, r, FormatName);
}

void TCustomAVProbe::GetFileStreamInfo(TFileStreamInfo& Info)
{
    // Values the file lacks keep the defaults: -1 for numbers, empty for texts.
    Info = TFileStreamInfo();
    if (!FFormatContext) {
        if (FFmpegLoader().IsLoaded(libAVUtil))
            av::av_log(nullptr, AV_LOG_INFO, "file not loaded.\n");
        FLastError = "file not loaded.";
        return;
    }
    const AVFormatContext* ic = FFormatContext;
    // AV_NOPTS_VALUE becomes -1, matching the defaults.
    Info.StartTime = ic->start_time == AV_NOPTS_VALUE ? -1 : ic->start_time;
    Info.Duration = ic->duration == AV_NOPTS_VALUE ? -1 : ic->duration;
    Info.BitRate = static_cast<int32_t>(ic->bit_rate);
    Info.Title = Tag(ic->metadata, "title");
    Info.Author = Tag(ic->metadata, "author", "artist");
    Info.Copyright = Tag(ic->metadata, "copyright");
    Info.Comment = Tag(ic->metadata, "comment");
    Info.Album = Tag(ic->metadata, "album");
    Info.Genre = Tag(ic->metadata, "genre");
    // "year" is read first, then "date"; either way only its leading number counts, so
    // "2009-05-01" gives 2009.
    Info.Year = TagNumber(Tag(ic->metadata, "year", "date"));
    Info.Track = TagNumber(Tag(ic->metadata, "track"));
    const std::string created = Tag(ic->metadata, "creation_time");
    int64_t when = 0;
    // Timestamp is set only when the tag parses as a date (duration flag 0), in microseconds since
    // the epoch.
    if (!created.empty() && av::av_parse_time(&when, created.c_str(), 0) == 0)
        Info.Timestamp = when;
    // The range check keeps a stale first-stream index from reading past the stream array.
    if (FFirstVideoStream >= 0 && FFirstVideoStream < static_cast<int>(ic->nb_streams)) {
        const TPictureTurn turn = StreamPictureTurn(ic->streams[FFirstVideoStream]);
        Info.Rotation = turn.Rotation;
        Info.Mirrored = turn.Mirrored;
    }
}

TAVProbe::~TAVProbe()
{
    // Frees the picture objects and the context here; the base destructor's CloseContext then
    // finds nothing left to close.
    TAVProbe::Close();
}

void TAVProbe::Close()
{
    FDecoder.reset();   // the deleter holds LibraryLock around the close
    FScaler.reset();
    FFrame.reset();
    // The base part runs last, after the decoder and scaler tied to the context are gone.
    TCustomAVProbe::Close();
}

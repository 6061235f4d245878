// The handlers of a job's options that do more than store a value: each reads its value
// and sets what it names on the job (settings, maps, the video hook plug-ins, streams of
// the last output); and the disc and camcorder targets, which set several at once
// through the handlers.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/convert/TextHelpers.h"
#include "media/convert/job/OptionSetters.h"
#include "media/convert/job/OptionTable.h"
#include "media/convert/job/OptionValues.h"
#include "media/convert/job/OutputStreamMaker.h"
#include "media/convert/job/TargetPresets.h"
#include "platform/FileSystem.h"

namespace {

using S = TJobSettings;

// Hook command lines stay alive until the program ends: a plug-in may keep pointers
// into its arguments.
char* KeepHookCommand(const std::string& Value)
{
    // Each command is copied into its own vector inside a std::list, which never moves its nodes.
    // No vector is touched after its terminator is pushed, so the returned pointer stays valid
    // while later commands are added. The mutex guards the shared list across concurrent calls.
    static std::mutex lock;
    static std::list<std::vector<char>> commands;
    std::lock_guard<std::mutex> guard(lock);
    commands.emplace_back(Value.begin(), Value.end());
    // Terminated so the buffer can be handed on as a C string to the word splitter.
    commands.back().push_back('\0');
    return commands.back().data();
}

// Offers a name to the codec, format and scaler option tables; true when one took it.
bool SetGenericOption(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    // Any result other than Set, such as a name no table knows or a value a table refused, comes
    // back as false; each caller decides whether that fails the option.
    return SetLibraryOption(Job.OptionStore, Job.Settings, Name, Value) == TLibraryOptionResult::Set;
}

} // namespace

void TOptionTable::OptFormat(const TJobTables& Job, const std::string&, const std::string& Value)
{
    SetFormat(Job, Value);
}

void TOptionTable::OptStreamMap(const TJobTables& Job, const std::string&, const std::string& Value)
{
    // The count is checked before it is used as an index, so at most MaxStreamMaps rows are
    // filled; the code relies on FailOption not returning, as EdgeOf below does too.
    if (Job.Settings.StreamMapCount >= MaxStreamMaps)
        FailOption(Format("Too many stream maps (at most %d)", {MaxStreamMaps}));
    TStreamMap& map = Job.Settings.StreamMaps[Job.Settings.StreamMapCount++];
    char* p = const_cast<char*>(Value.c_str());
    // Any one character separates two numbers ("0:1", "0.1", "0:1:2:3").
    map.FileIndex = static_cast<int>(mu::my_strtol(p, &p, 0));
    // After a number p points at the separator, which is skipped by one step; at the end of the
    // text p stays on the terminator.
    if (*p)
        ++p;
    map.StreamIndex = static_cast<int>(mu::my_strtol(p, &p, 0));
    // Text left after the second number means a sync pair follows: "0:1:2:3" gives file 0, stream
    // 1, synced to file 2, stream 3.
    if (*p) {
        ++p;
        map.SyncFileIndex = static_cast<int>(mu::my_strtol(p, &p, 0));
        if (*p)
            ++p;
        map.SyncStreamIndex = static_cast<int>(mu::my_strtol(p, &p, 0));
    } else {
        // With only two numbers, as in "0:1", the stream is its own sync reference: file 0, stream
        // 1, synced to file 0, stream 1.
        map.SyncFileIndex = map.FileIndex;
        map.SyncStreamIndex = map.StreamIndex;
    }
}

void TOptionTable::OptMetaDataMap(const TJobTables& Job, const std::string&, const std::string& Value)
{
    if (Job.Settings.MetaDataMapCount >= MaxMetaDataMaps)
        FailOption(Format("Too many metadata maps (at most %d)", {MaxMetaDataMaps}));
    // Same bound-then-fill order as the stream maps; "1:0" gives output file 1 and input file 0.
    TMetaDataMap& map = Job.Settings.MetaDataMaps[Job.Settings.MetaDataMapCount++];
    char* p = const_cast<char*>(Value.c_str());
    map.OutFile = static_cast<int>(mu::my_strtol(p, &p, 0));
    if (*p)
        ++p;
    map.InFile = static_cast<int>(mu::my_strtol(p, &p, 0));
}

void TOptionTable::OptRecordingTime(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    const int64_t us = ParseTime(Name, Value, true);
    // An empty output is no result.
    if (us <= 0)
        FailOption(Format("Invalid duration for -%s: %s (it must be above 0)", {Name, Value}));
    SetRecordingTime(Job.Settings, us);
}

void TOptionTable::OptStartTime(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    const int64_t us = ParseTime(Name, Value, true);
    // Nothing lies before the start of a file, and an output begins at its start.
    if (us < 0)
        FailOption(Format("Invalid start time for -%s: %s (it must not be negative)", {Name, Value}));
    // Zero passes the check and is stored as a start at the very beginning.
    Job.Settings.StartTime = us;
}

void TOptionTable::OptInputTsOffset(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    // Unlike the start time, the offset gets no sign check, so a negative offset is stored as
    // parsed.
    Job.Settings.InputTsOffset = ParseTime(Name, Value, true);
}

void TOptionTable::OptInputTsScale(const TJobTables& Job, const std::string&, const std::string& Value)
{
    char* p = const_cast<char*>(Value.c_str());
    // The text is an index and a scale split by any one character: "1:0.5" stores 0.5 for index 1.
    const long index = mu::my_strtol(p, &p, 0);
    if (*p)
        ++p;
    const double scale = mu::my_strtod(p, nullptr);
    // Casting to unsigned turns a negative index into a huge one, so this single comparison
    // refuses both negative and too-large indices.
    if (static_cast<unsigned long>(index) >= static_cast<unsigned long>(MaxStreams))
        FailOption(Format("stream index over MAX_STREAMS(%d)", {MaxStreams}));
    // The scale belongs to the input opened next; there is no row after the last one.
    if (Job.InputCount() >= MaxFiles)
        FailOption(Format("Too many input files (at most %d)", {MaxFiles}));
    Job.Settings.InputTsScales[index] = scale;
}

void TOptionTable::OptRecordingTimestamp(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    const int64_t us = ParseTime(Name, Value, false);
    // The parsed microseconds become whole seconds, rounded to nearest in the default rounding
    // mode: 1,500,000 gives 1.5 and then 2, and 2,500,000 gives 2 since ties go to even.
    Job.Settings.RecordingTimestamp = static_cast<int64_t>(std::nearbyint(static_cast<double>(us) / 1000000.0));
}

void TOptionTable::OptMetadata(const TJobTables& Job, const std::string&, const std::string& Value)
{
    // Only the first = splits, so "title=a=b" stores key "title" with value "a=b".
    const size_t pos = Value.find('=');
    if (pos == std::string::npos)
        FailOption("Missing =");
    AddMetadata(Job.Settings, Value.substr(0, pos), Value.substr(pos + 1));
}

void TOptionTable::OptMaxFrames(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    const int n = StrToInt(Value);
    // No frame at all makes a file without its stream.
    if (n <= 0)
        FailOption(Format("Invalid frame count for -%s: %s (it must be above 0)", {Name, Value}));
    // The first letter picks the slot: a name starting with v writes slot 0, one starting with a
    // writes slot 1, and any other letter writes slot 2.
    Job.Settings.MaxFrames[Name[0] == 'v' ? 0 : Name[0] == 'a' ? 1 : 2] = n;
}

void TOptionTable::OptVerbose(const TJobTables& Job, const std::string&, const std::string& Value)
{
    SetVerbose(Job.Settings, StrToInt(Value));
}

void TOptionTable::OptTarget(const TJobTables& Job, const std::string&, const std::string& Value)
{
    // A prefix sets the norm and is cut off with its hyphen: "pal-dvd" gives norm "pal" and type
    // "dvd". Without a prefix the norm stays "auto", which SetTarget detects like any unknown
    // norm, falling back to "ntsc".
    const std::string value = Trim(Value);
    std::string norm = "auto";
    std::string type = value;
    for (const char* prefix : {"pal-", "ntsc-", "film-"})
        if (StartsWith(value, prefix)) {
            const size_t len = std::strlen(prefix);
            norm = value.substr(0, len - 1);
            type = value.substr(len);
            break;
        }
    SetTarget(Job, type, norm, "ntsc");
}

void TOptionTable::OptBitRate(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    // An empty name or value leaves the settings as they are, without an error.
    if (Name.empty() || Value.empty())
        return;
    // Today's libraries have one "b" for pictures and sound alike; a plain "-b" has always
    // meant the video rate, and must not overwrite an "-ab" given before it.
    if (!SetGenericOption(Job, Name == "b" ? "vb" : Name, Value))
        FailOption(Format("Invalid bit rate for -%s: %s", {Name, Value}));
    if (!Job.OnLog)
        return;
    // The defaults' "b" is read back after the set, so a value such as "64" falls under 1000 and
    // warns. The check runs only when a log sink exists.
    AVCodecContext* defaults = Job.CodecDefaults(Name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO);
    int64_t bitRate = 0;
    if (defaults && av::av_opt_get_int(defaults, "b", 0, &bitRate) >= 0 && bitRate < 1000)
        Job.Log(1, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void TOptionTable::OptFrameRate(const TJobTables& Job, const std::string&, const std::string& Value)
{
    if (Value.empty())
        return;
    // Parsed aside: the library may write a rejected rate before refusing it.
    AVRational rate{0, 0};
    if (av::av_parse_video_rate(&rate, Value.c_str()) < 0)
        FailOption("Incorrect frame rate");
    Job.Settings.FrameRate = rate;
    // FrameRateGiven records that a rate was given, apart from the rate value itself.
    Job.Settings.FrameRateGiven = true;
}

void TOptionTable::OptFrameSize(const TJobTables& Job, const std::string&, const std::string& Value)
{
    if (Value.empty())
        return;
    int width = 0, height = 0;
    if (av::av_parse_video_size(&width, &height, Value.c_str()) < 0)
        FailOption("Incorrect frame size");
    // Refused before any arithmetic on it, by the libraries' own limit on a picture: its
    // bytes with a margin on each side must count in an int.
    if (width <= 0 || height <= 0 ||
        (static_cast<int64_t>(width) + 128) * (static_cast<int64_t>(height) + 128) >= INT_MAX / 8)
        FailOption(Format("Frame size %s is too large", {Value}));
    Job.Settings.FrameWidth = width;
    Job.Settings.FrameHeight = height;
    // The parity test comes after the store: 720x480 passes, and 721x480 fails with the width
    // already written.
    if ((Job.Settings.FrameWidth % 2) != 0 || (Job.Settings.FrameHeight % 2) != 0)
        FailOption("Frame size must be a multiple of 2");
}

void TOptionTable::OptAspect(const TJobTables& Job, const std::string&, const std::string& Value)
{
    if (Value.empty())
        return;
    double ratio = 0;
    const size_t colon = Value.find(':');
    if (colon == std::string::npos) {
        // Without a colon the text is a decimal ratio such as "1.7778"; text that does not parse
        // gives the default 0 and fails below.
        ratio = StrToFloatDef(Value, 0);
    } else {
        const int x = StrToIntDef(Value.substr(0, colon), 0);
        const int y = StrToIntDef(Value.substr(colon + 1), 0);
        // A zero or negative denominator leaves the ratio at 0, so "4:0" is refused rather than
        // divided; "16:9" gives about 1.778.
        if (y > 0)
            ratio = static_cast<double>(x) / static_cast<double>(y);
    }
    if (ratio == 0)
        FailOption("Incorrect aspect ratio specification.");
    Job.Settings.FrameAspectRatio = static_cast<float>(ratio);
}

void TOptionTable::OptPixelFormat(const TJobTables& Job, const std::string&, const std::string& Value)
{
    if (Value == "list") {
        if (!Job.OnLog)
            return;
        // Each index is formatted into a fresh zeroed buffer and logged trimmed; listing stores
        // nothing in the settings.
        for (int i = -1; i <= 49; ++i) {
            char text[128] = {};
            av::av_get_pix_fmt_string(text, sizeof text, static_cast<AVPixelFormat>(i));
            Job.Log(1, Trim(text));
        }
        return;
    }
    const AVPixelFormat format = av::av_get_pix_fmt(Value.c_str());
    // Unlike the sample format below, an unknown pixel format name is refused here rather than
    // stored.
    if (format == AV_PIX_FMT_NONE)
        FailOption(Format("Unknown pixel format requested: %s", {Value}));
    Job.Settings.FramePixFmt = format;
}

void TOptionTable::OptSampleFormat(const TJobTables& Job, const std::string&, const std::string& Value)
{
    if (Value == "list") {
        if (!Job.OnLog)
            return;
        for (int i = -1; i <= 4; ++i) {
            char text[128] = {};
            av::av_get_sample_fmt_string(text, sizeof text, static_cast<AVSampleFormat>(i));
            Job.Log(1, Trim(text));
        }
        return;
    }
    // The lookup's result is stored without a check, so an unknown name stores whatever the lookup
    // returns for no match.
    Job.Settings.AudioSampleFmt = av::av_get_sample_fmt(Value.c_str());
}

namespace {

// One row per frame edge. Member pointers let one crop handler and one pad handler write the right
// fields, and Vertical says whether the edge shrinks the height or the width.
struct TEdge {
    const char* Option;
    const char* Side;            // as the messages name it
    bool Vertical;
    int TJobSettings::*Crop;
    int TJobSettings::*Pad;
};

const TEdge Edges[] = {
    {"top", "Top", true, &S::CropTop, &S::PadTop},
    {"bottom", "Bottom", true, &S::CropBottom, &S::PadBottom},
    {"left", "Left", false, &S::CropLeft, &S::PadLeft},
    {"right", "Right", false, &S::CropRight, &S::PadRight},
};

// The edge named by the end of "croptop", "padleft", ...
const TEdge& EdgeOf(const std::string& OptionName)
{
    // The match is on the end of the option name: "cropbottom" ends in "bottom", not in "top", so
    // no two rows match the same name.
    for (const TEdge& e : Edges) {
        const size_t len = std::strlen(e.Option);
        if (OptionName.size() >= len && OptionName.compare(OptionName.size() - len, len, e.Option) == 0)
            return e;
    }
    // Nothing follows this call in a function that returns a reference, so FailOption must not
    // return.
    FailOption("Unknown edge: " + OptionName);
}

} // namespace

void TOptionTable::OptCrop(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    const TEdge& edge = EdgeOf(Name);
    const int v = StrToInt(Value);
    // A negative value is ignored silently; zero passes and is stored.
    if (v < 0)
        return;
    if (v % 2 != 0)
        FailOption(Format("%s crop size must be a multiple of 2", {edge.Side}));
    int& frame = edge.Vertical ? Job.Settings.FrameHeight : Job.Settings.FrameWidth;
    // The test uses the size left after earlier crops: with a height of 480, croptop 16 leaves
    // 464, so a following cropbottom must be under 464. While the size is still 0, every crop
    // fails, so the frame size must be given first.
    if (v >= frame)
        FailOption(edge.Vertical ? "Vertical crop dimensions are outside the range of the original image.\n"
                             "Remember to crop first and scale second."
                           : "Horizontal crop dimensions are outside the range of the original image.\n"
                             "Remember to crop first and scale second.");
    Job.Settings.*edge.Crop = v;
    // Shrinking the frame here is what makes each later crop and size check see the cropped
    // picture.
    frame -= v;
}

void TOptionTable::OptPad(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    const TEdge& edge = EdgeOf(Name);
    const int v = StrToInt(Value);
    if (v < 0)
        return;
    if (v % 2 != 0)
        FailOption(Format("%s pad size must be a multiple of 2", {edge.Side}));
    // Padding leaves the frame size unchanged, unlike cropping.
    Job.Settings.*edge.Pad = v;
}

void TOptionTable::OptPadColor(const TJobTables& Job, const std::string&, const std::string& Value)
{
    // 0x00BBGGRR to Y, U, V in 32-bit unsigned arithmetic: a negative chroma sum wraps
    // and shifts logically, and only the low 8 bits are ever painted.
    const uint32_t c = static_cast<uint32_t>(StrToInt(Value));
    const uint32_t r = c & 255u, g = (c >> 8) & 255u, b = (c >> 16) & 255u;
    // For white, 0xFFFFFF, Y = (1026 * 255 + 512) >> 10 = 255, and both chroma sums come to 256 >>
    // 10 = 0, so U = V = 128.
    const uint32_t y = (307u * r + 602u * g + 117u * b + 512u) >> 10;
    // For pure red, 0x0000FF, the U sum is 511 - 44115, which wraps; after the shift and +128 its
    // low 8 bits are 85, matching a signed floor. V = ((130560 + 511) >> 10) + 128 = 255.
    const uint32_t u = ((0u - 173u * r - 340u * g + 512u * b + 511u) >> 10) + 128u;
    const uint32_t v = ((512u * r - 429u * g - 84u * b + 511u) >> 10) + 128u;
    Job.Settings.PadColor = {static_cast<int>(y), static_cast<int>(u), static_cast<int>(v)};
}

void TOptionTable::OptVideoQScale(const TJobTables& Job, const std::string&, const std::string& Value)
{
    const double q = StrToFloat(Value);
    // The range test is negated so that NaN, for which every comparison is false, is refused too.
    if (!(q > 0 && q <= 255))
        FailOption("qscale must be > 0.0 and <= 255");
    Job.Settings.VideoQScale = static_cast<float>(q);
}

void TOptionTable::OptSampleRate(const TJobTables& Job, const std::string&, const std::string& Value)
{
    const int n = StrToInt(Value);
    if (n <= 0)
        FailOption(Format("Invalid sample rate for -ar: %s (it must be above 0)", {Value}));
    Job.Settings.AudioSampleRate = n;
}

void TOptionTable::OptChannels(const TJobTables& Job, const std::string&, const std::string& Value)
{
    const int n = StrToInt(Value);
    if (n <= 0)
        FailOption(Format("Invalid channel count for -ac: %s (it must be above 0)", {Value}));
    Job.Settings.AudioChannels = n;
}

void TOptionTable::OptRcOverride(const TJobTables& Job, const std::string&, const std::string& Value)
{
    Job.Settings.RcOverrideText = LibStrDup(Value);
}

void TOptionTable::OptCodecName(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    if (Value.empty())
        return;
    const TStreamKindSettings kind = Job.Settings.KindSettings(StreamKindOf(Name));
    // The name is cleared first, so "copy" leaves no codec name behind, and an earlier name never
    // survives either branch.
    kind.CodecName.reset();
    if (Value == "copy")
        kind.StreamCopy = 1;
    else
        kind.CodecName = LibStrDup(Value);
}

void TOptionTable::OptCodecTag(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    if (Value.empty())
        return;
    const bool video = Name[0] == 'v';
    if (Value.size() != 4)
        FailOption(video ? "video tag parameter must be 4 chars" : "audio tag parameter must be 4 chars");
    const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(Value[i])); };
    // The four characters pack with the first in the lowest byte: "abcd" gives 0x64636261.
    const uint32_t tag = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    (video ? Job.Settings.VideoCodecTag : Job.Settings.AudioCodecTag) = tag;
}

void TOptionTable::OptMatrix(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    TLibAVMemPtr<uint16_t>& matrix = Name == "intra_matrix" ? Job.Settings.IntraMatrix : Job.Settings.InterMatrix;
    // The first use allocates a zeroed 64-entry table with the library allocator; later uses zero
    // it and reuse it, so nothing from an earlier matrix is kept.
    if (!matrix) {
        matrix.reset(static_cast<uint16_t*>(av::av_mallocz(64 * sizeof(uint16_t))));
        if (!matrix)
            FailOption("Out of memory");
    } else {
        std::memset(matrix.get(), 0, 64 * sizeof(uint16_t));
    }
    char* p = const_cast<char*>(Value.c_str());
    for (int i = 0; i < 64; ++i) {
        // Each coefficient is read in base 10 from p. The 64th needs no comma after it, and any
        // text beyond it is ignored.
        matrix.get()[i] = static_cast<uint16_t>(mu::my_strtol(p, nullptr, 10));
        if (i == 63)
            break;
        p = std::strchr(p, ',');
        // Sixty-three commas are needed in all; with fewer, the error names the last coefficient
        // read, for example coeff 9 when only ten values are given.
        if (!p)
            FailOption(Format("Syntax error in matrix \"%s\" at coeff %d", {Value, i}));
        ++p;
    }
}

void TOptionTable::OptPass(const TJobTables& Job, const std::string&, const std::string& Value)
{
    const int n = StrToInt(Value);
    if (n != 1 && n != 2)
        FailOption("pass number can be only 1 or 2");
    Job.Settings.Pass = n;
}

void TOptionTable::OptVstats(const TJobTables& Job, const std::string&, const std::string&)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The two-digit fields make a clock stamp, so a run at 09:05:07 gets vstats_090507.log under
    // the running program's folder; the option's value is not used.
    const std::string clock = Format("%.2d%.2d%.2d", {local.tm_hour, local.tm_min, local.tm_sec});
    const std::string folder = WideToCodePage(ExtractFilePath(ExecutableFileName()));
    Job.Settings.VstatsFileName = LibStrDup(Format("%svstats_%s.log", {folder, clock}));
}

void TOptionTable::OptVstatsFile(const TJobTables& Job, const std::string&, const std::string& Value)
{
    Job.Settings.VstatsFileName = LibStrDup(Value);
}

void TOptionTable::OptVideoHook(const TJobTables& Job, const std::string&, const std::string& Value)
{
    char* words[64];
    // The kept copy outlives this call, so the word pointers handed to the hook chain stay valid;
    // words has room for 64 pointers.
    const int count = SplitHookCommand(KeepHookCommand(Value), words);
    if (FrameHookAdd(Job.HookChain, count, words) != 0)
        FailOption("Failed to add video hook function: " + Value);
    // HooksActive is set only after the hook was added without error.
    Job.HooksActive = true;
}

void TOptionTable::OptVideoFilters(const TJobTables& Job, const std::string&, const std::string& Value)
{
    // An empty value keeps any earlier filter text.
    if (!Value.empty())
        Job.Settings.VideoFilters = Value;
}

void TOptionTable::OptVideoStandard(const TJobTables& Job, const std::string&, const std::string& Value)
{
    Job.Settings.VideoStandard = LibStrDup(Value);
}

void TOptionTable::OptNewStream(const TJobTables& Job, const std::string& Name, const std::string&)
{
    // The stream goes to the most recently added output, so this option must come after that
    // output.
    if (Job.Outputs.empty())
        FailOption("At least one output file must be specified");
    AVFormatContext* context = Job.Outputs.back().Context.get();
    // Any name other than newvideo and newaudio makes a subtitle stream.
    const AVMediaType type = Name == "newvideo"   ? AVMEDIA_TYPE_VIDEO
                             : Name == "newaudio" ? AVMEDIA_TYPE_AUDIO
                                                  : AVMEDIA_TYPE_SUBTITLE;
    TOutputStreamMaker(Job).NewOutputStream(context, type);
}

void TOptionTable::OptBitstreamFilter(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    // A value that is empty or starts with = names no filter and is skipped.
    if (Value.empty() || Value[0] == '=')
        return;
    // Arguments after "=" are not used.
    const std::string name = Value.substr(0, Value.find('='));
    const AVBitStreamFilter* filter = av::av_bsf_get_by_name(name.c_str());
    AVBSFContext* context = nullptr;
    // An unknown name and a failed allocation give the same error.
    if (!filter || av::av_bsf_alloc(filter, &context) < 0)
        FailOption(Format("Unknown bitstream filter %s", {Trim(Value)}));
    // The stream kind comes from the option name; each filter is appended, so repeated options
    // keep the order they were given in.
    Job.Settings.KindSettings(StreamKindOf(Name)).Filters.emplace_back(context);
}

// ---- Target presets ------------------------------------------------------------------

namespace {

enum TNorm { nmPAL, nmNTSC, nmFILM };

// The norm a frame rate (in thousandths of a frame per second) stands for, if any.
bool NormOfRate(int64_t MilliFps, TNorm& Norm)
{
    // Only exact thousandths count: 25000 is PAL, and 29970 and 23976 are NTSC. Film is never
    // detected, only chosen by name.
    if (MilliFps == 25000) {
        Norm = nmPAL;
        return true;
    }
    if (MilliFps == 29970 || MilliFps == 23976) {
        Norm = nmNTSC;
        return true;
    }
    return false;
}

int64_t MilliRate(int64_t Num, int64_t Den)
{
    // The rate is rounded to the nearest thousandth: 30000/1001 is 29970.03, giving 29970, and
    // 24000/1001 gives 23976. Den must not be 0, which the callers check.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(Num) * 1000.0 / static_cast<double>(Den)));
}

} // namespace

void TOptionTable::SetTarget(const TJobTables& Job, const std::string& Type, const std::string& Norm,
                             const std::string& DefaultNorm)
{
    // "pal", "ntsc" and "film" are taken as given; any other norm, such as "auto", is detected.
    TNorm norm = nmPAL;
    if (Norm == "pal") {
        norm = nmPAL;
    } else if (Norm == "ntsc") {
        norm = nmNTSC;
    } else if (Norm == "film") {
        norm = nmFILM;
    } else {
        if (Job.Settings.FrameRate.den == 0)
            FailOption("frame_rate is invalid.");
        // The job's own frame rate is tried first. Only when it matches no norm are the inputs'
        // video streams searched, and the search stops at the first match.
        bool decided = NormOfRate(MilliRate(Job.Settings.FrameRate.num, Job.Settings.FrameRate.den), norm);
        for (int f = 0; f < Job.InputCount() && !decided; ++f) {
            const AVFormatContext* ctx = Job.Inputs[f].Context.get();
            for (unsigned s = 0; ctx && s < ctx->nb_streams && !decided; ++s) {
                const AVStream* st = ctx->streams[s];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                    continue;
                // The decoder's time base when it is known, else one frame of the stream.
                AVRational tb{0, 0};
                if (s < static_cast<unsigned>(MaxStreams) && Job.Inputs[f].Decoders[s])
                    tb = Job.Inputs[f].Decoders[s]->time_base;
                // A time base is the length of one frame, so the fallback inverts avg_frame_rate,
                // and MilliRate takes the base upside down: 1/25 gives 25000, which is PAL.
                if (tb.num <= 0 || tb.den <= 0)
                    tb = AVRational{st->avg_frame_rate.den, st->avg_frame_rate.num};
                if (tb.num > 0 && tb.den > 0)
                    decided = NormOfRate(MilliRate(tb.den, tb.num), norm);
            }
        }
        // When no source matched, DefaultNorm decides, and any value other than "film" or "ntsc"
        // means PAL.
        if (!decided)
            norm = DefaultNorm == "film" ? nmFILM : DefaultNorm == "ntsc" ? nmNTSC : nmPAL;
        if (Job.Settings.Verbose > 0 && Job.OnLog)
            Job.Log(1, Format("Assuming %s for target.", {norm == nmPAL ? "PAL" : "NTSC"}));
    }

    const TTargetPreset* preset = FindTargetPreset(Type.c_str());
    if (!preset)
        FailOption("Unknown target type");
    // Only PAL takes the preset's PAL size and pixel format; NTSC and film both take the NTSC
    // ones.
    const TTargetNorm targetNorm = norm == nmPAL ? tnPAL : norm == nmNTSC ? tnNTSC : tnFILM;
    const bool pal = norm == nmPAL;
    // The preset is applied through the same handlers as the options, so its values pass the same
    // checks, and options given after the target write the same settings again.
    if (preset->VideoCodec)
        OptCodecName(Job, "vcodec", preset->VideoCodec);
    if (preset->AudioCodec)
        OptCodecName(Job, "acodec", preset->AudioCodec);
    SetOutputFormat(Job, preset->Format);
    OptFrameSize(Job, "s", pal ? preset->SizePAL : preset->SizeNTSC);
    if (const char* pixFmt = pal ? preset->PixFmtPAL : preset->PixFmtNTSC)
        OptPixelFormat(Job, "pix_fmt", pixFmt);
    OptFrameRate(Job, "r", TargetFrameRate(targetNorm));
    if (preset->GroupOfPictures)
        SetGenericOption(Job, "g", TargetGroupSize(targetNorm));
    for (const TTargetOption& o : preset->Options)
        SetGenericOption(Job, o.Name, o.Value);
    for (const TTargetOption& o : preset->VideoEncoder)
        Job.Settings.VideoEncoderOptions.emplace_back(o.Name, o.Value);
    Job.Settings.AudioSampleRate = preset->AudioSampleRate;
    // tcStereo always sets two channels; tcAtLeastStereo raises only a mono setting, so 6 channels
    // stay 6.
    if (preset->Channels == tcStereo || (preset->Channels == tcAtLeastStereo && Job.Settings.AudioChannels == 1))
        Job.Settings.AudioChannels = 2;
    // A negative preload in the preset leaves the job's own value.
    if (preset->MuxPreload >= 0)
        Job.Settings.MuxPreload = preset->MuxPreload;
    // The preset's aspect applies only when no ratio was set before, which a value of 0 marks.
    if (preset->Aspect && Job.Settings.FrameAspectRatio == 0) {
        Job.Log(1, Format("Assuming %s for aspect ratio", {preset->Aspect}));
        OptAspect(Job, "aspect", preset->Aspect);
    }
}

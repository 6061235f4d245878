// The option vocabulary of a job: the option table, its handlers, the generic options
// of the media libraries, codec and format look-ups, and the target presets.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <list>
#include <mutex>
#include <variant>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/TextHelpers.h"
#include "media/convert/job/GenericOptions.h"
#include "media/convert/job/JobTables.h"
#include "media/convert/job/OutputStreamMaker.h"
#include "media/convert/job/TargetPresets.h"
#include "platform/FileSystem.h"
#include "platform/NumericLocale.h"

namespace {

// ---- Text helpers in the host toolkit's manner --------------------------------------

// Whole-text integer in the toolkit's rules: leading blanks, a sign, decimal digits or
// "$"/"0x" hexadecimal, nothing after the number, within Lo..Hi.
bool TryParseInteger(const std::string& S, int64_t Lo, int64_t Hi, int64_t& Out)
{
    size_t i = 0;
    while (i < S.size() && S[i] == ' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-'))
        negative = S[i++] == '-';
    int base = 10;
    if (i < S.size() && S[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= S.size())
        return false;
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? static_cast<uint64_t>(-(Lo + 1)) + 1 : static_cast<uint64_t>(Hi);
    for (; i < S.size(); ++i) {
        const char c = S[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        if (magnitude > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    Out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

int StrToInt(const std::string& S)
{
    int64_t v;
    if (!TryParseInteger(S, INT32_MIN, INT32_MAX, v))
        throw FFmpegException(Format("'%s' is not a valid integer value", {S}));
    return static_cast<int>(v);
}

int StrToIntDef(const std::string& S, int Default)
{
    int64_t v;
    return TryParseInteger(S, INT32_MIN, INT32_MAX, v) ? static_cast<int>(v) : Default;
}

int64_t StrToInt64(const std::string& S)
{
    int64_t v;
    if (!TryParseInteger(S, INT64_MIN, INT64_MAX, v))
        throw FFmpegException(Format("'%s' is not a valid integer value", {S}));
    return v;
}

// Floating point with "." whatever the locale (SetOption reads under TClassicNumbers, so
// strtod agrees): blanks around the number, a sign, digits with one point, an exponent;
// nothing else (no "inf", no hex).
bool TryParseFloat(const std::string& S, double& Out)
{
    const std::string t = Trim(S);
    const char sep = '.';
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
        ++i, ++digits;
    if (i < t.size() && t[i] == sep) {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i, ++expDigits;
        if (expDigits == 0)
            return false;
    }
    if (i != t.size())
        return false;
    errno = 0;
    const double v = std::strtod(t.c_str(), nullptr);
    if (errno == ERANGE && std::isinf(v))
        return false;
    Out = v;
    return true;
}

double StrToFloat(const std::string& S)
{
    double v;
    if (!TryParseFloat(S, v))
        throw FFmpegException(Format("'%s' is not a valid floating point value", {S}));
    return v;
}

double StrToFloatDef(const std::string& S, double Default)
{
    double v;
    return TryParseFloat(S, v) ? v : Default;
}

[[noreturn]] void Fail(const std::string& Message)
{
    throw FFmpegException(Message);
}

// ---- The option table --------------------------------------------------------------

enum class TOptionKind { Integer, Int64, Float, Flag, Set, Text, Handler, Ignored, Rejected };

using THandler = void (*)(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
using TTarget = std::variant<std::monostate, int TJobSettings::*, int64_t TJobSettings::*, float TJobSettings::*,
                             bool TJobSettings::*, std::string TJobSettings::*, THandler>;

struct TOptionRecord {
    const char* Name;
    TOptionKind Kind;
    TTarget Target;
    // On a command line the option is followed by a value; a switch is not (it is set
    // with the empty value).
    bool TakesValue = true;
};

TOptionRecord Int(const char* N, int TJobSettings::*F) { return {N, TOptionKind::Integer, F}; }
TOptionRecord Int64(const char* N, int64_t TJobSettings::*F) { return {N, TOptionKind::Int64, F}; }
TOptionRecord Float(const char* N, float TJobSettings::*F) { return {N, TOptionKind::Float, F}; }
TOptionRecord Flag(const char* N, bool TJobSettings::*F) { return {N, TOptionKind::Flag, F, false}; }
TOptionRecord SetTrue(const char* N, bool TJobSettings::*F) { return {N, TOptionKind::Set, F, false}; }
TOptionRecord Text(const char* N, std::string TJobSettings::*F) { return {N, TOptionKind::Text, F}; }
TOptionRecord Call(const char* N, THandler H) { return {N, TOptionKind::Handler, H}; }
// A handler that reads no value.
TOptionRecord Switch(const char* N, THandler H) { return {N, TOptionKind::Handler, H, false}; }
TOptionRecord Ignore(const char* N, bool TakesValue = false) { return {N, TOptionKind::Ignored, {}, TakesValue}; }
TOptionRecord Reject(const char* N) { return {N, TOptionKind::Rejected, {}}; }

using E = TCustomFFmpeg;
using S = TJobSettings;

} // namespace

// The handlers set what the options name on the job itself: the table that holds them
// is the job's friend.
struct TOptionTable {
    static const std::vector<TOptionRecord>& Records();

    // The handlers, each on the job the option is set on. Name is the option's.
    static void OptFormat(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptStreamMap(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptMetaDataMap(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptRecordingTime(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptStartTime(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptInputTsOffset(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptInputTsScale(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptRecordingTimestamp(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptMetadata(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptMaxFrames(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptVerbose(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptTarget(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptBitRate(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptFrameRate(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptFrameSize(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptAspect(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptPixelFormat(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptSampleFormat(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptCrop(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptPad(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptPadColor(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptVideoQScale(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptSampleRate(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptChannels(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptRcOverride(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptCodecName(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptCodecTag(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptMatrix(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptPass(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptVstats(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptVstatsFile(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptVideoHook(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptVideoFilters(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptVideoStandard(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptNewStream(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
    static void OptBitstreamFilter(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value);
};

// In the order of the converter's documentation; names are distinct, so the first
// match is the only one.
const std::vector<TOptionRecord>& TOptionTable::Records()
{
    static const std::vector<TOptionRecord> table = {
        Ignore("L"),
        Ignore("h"),
        Ignore("version"),
        Ignore("formats"),
        Call("f", &TOptionTable::OptFormat),
        Ignore("i", true),   // the input file, opened by OpenInputFile
        Ignore("y"),
        Call("map", &TOptionTable::OptStreamMap),
        Call("map_meta_data", &TOptionTable::OptMetaDataMap),
        Call("t", &TOptionTable::OptRecordingTime),
        Int64("fs", &S::LimitFileSize),
        Call("ss", &TOptionTable::OptStartTime),
        Call("itsoffset", &TOptionTable::OptInputTsOffset),
        Call("itsscale", &TOptionTable::OptInputTsScale),
        Call("timestamp", &TOptionTable::OptRecordingTimestamp),
        Call("metadata", &TOptionTable::OptMetadata),
        Call("dframes", &TOptionTable::OptMaxFrames),
        Ignore("benchmark"),
        Flag("dump", &S::PacketDump),
        Flag("hex", &S::HexDump),
        Flag("re", &S::RateEmulation),
        Flag("loop_input", &S::LoopInput),
        Int("loop_output", &S::LoopOutput),
        Call("v", &TOptionTable::OptVerbose),
        Call("target", &TOptionTable::OptTarget),
        Reject("threads"),
        Int("vsync", &S::VideoSync),
        Int("async", &S::AudioSync),
        Float("adrift_threshold", &S::AudioDriftThreshold),
        Int("vglobal", &S::VideoGlobalHeader),
        SetTrue("copyts", &S::CopyTs),
        Flag("shortest", &S::Shortest),
        Float("dts_delta_threshold", &S::DtsDeltaThreshold),
        Int("programid", &S::ProgramId),
        SetTrue("xerror", &S::ExitOnError),
        Int("copyinkf", &S::CopyInitialNonKeyframes),
        Call("b", &TOptionTable::OptBitRate),
        Call("vb", &TOptionTable::OptBitRate),
        Call("vframes", &TOptionTable::OptMaxFrames),
        Call("r", &TOptionTable::OptFrameRate),
        Call("s", &TOptionTable::OptFrameSize),
        Call("aspect", &TOptionTable::OptAspect),
        Call("pix_fmt", &TOptionTable::OptPixelFormat),
        Call("croptop", &TOptionTable::OptCrop),
        Call("cropbottom", &TOptionTable::OptCrop),
        Call("cropleft", &TOptionTable::OptCrop),
        Call("cropright", &TOptionTable::OptCrop),
        Call("padtop", &TOptionTable::OptPad),
        Call("padbottom", &TOptionTable::OptPad),
        Call("padleft", &TOptionTable::OptPad),
        Call("padright", &TOptionTable::OptPad),
        Call("padcolor", &TOptionTable::OptPadColor),
        Flag("intra", &S::IntraOnly),
        Flag("vn", &S::VideoDisable),
        Int("vdt", &S::VideoDiscard),
        Call("qscale", &TOptionTable::OptVideoQScale),
        Call("rc_override", &TOptionTable::OptRcOverride),
        Call("vcodec", &TOptionTable::OptCodecName),
        Int("me_threshold", &S::MeThreshold),
        Flag("sameq", &S::SameQuality),
        Call("pass", &TOptionTable::OptPass),
        Text("passlogfile", &S::PassLogFileName),
        Flag("deinterlace", &S::Deinterlace),
        Flag("psnr", &S::Psnr),
        Switch("vstats", &TOptionTable::OptVstats),
        Call("vstats_file", &TOptionTable::OptVstatsFile),
        Call("vhook", &TOptionTable::OptVideoHook),
        Call("vfilters", &TOptionTable::OptVideoFilters),
        Call("intra_matrix", &TOptionTable::OptMatrix),
        Call("inter_matrix", &TOptionTable::OptMatrix),
        Int("top", &S::TopFieldFirst),
        Int("dc", &S::IntraDcPrecision),
        Call("vtag", &TOptionTable::OptCodecTag),
        Switch("newvideo", &TOptionTable::OptNewStream),
        Flag("qphist", &S::QpHistogram),
        Flag("force_fps", &S::ForceFps),
        Call("ab", &TOptionTable::OptBitRate),
        Call("aframes", &TOptionTable::OptMaxFrames),
        Float("aq", &S::AudioQScale),
        Call("ar", &TOptionTable::OptSampleRate),
        Call("ac", &TOptionTable::OptChannels),
        Flag("an", &S::AudioDisable),
        Call("acodec", &TOptionTable::OptCodecName),
        Call("atag", &TOptionTable::OptCodecTag),
        Int("vol", &S::AudioVolume),
        Switch("newaudio", &TOptionTable::OptNewStream),
        Text("alang", &S::AudioLanguage),
        Call("sample_fmt", &TOptionTable::OptSampleFormat),
        Flag("sn", &S::SubtitleDisable),
        Call("scodec", &TOptionTable::OptCodecName),
        Switch("newsubtitle", &TOptionTable::OptNewStream),
        Text("slang", &S::SubtitleLanguage),
        Int("vc", &S::VideoChannel),
        Call("tvstd", &TOptionTable::OptVideoStandard),
        Flag("isync", &S::InputSync),
        Float("muxdelay", &S::MuxMaxDelay),
        Float("muxpreload", &S::MuxPreload),
        Call("absf", &TOptionTable::OptBitstreamFilter),
        Call("vbsf", &TOptionTable::OptBitstreamFilter),
        Call("sbsf", &TOptionTable::OptBitstreamFilter),
        Ignore("apre"),
        Ignore("vpre"),
        Ignore("spre"),
    };
    return table;
}

namespace {

const std::vector<TOptionRecord>& OptionTable()
{
    return TOptionTable::Records();
}

// The parse of a duration or a date; the libraries' failure becomes the option's message.
int64_t ParseTime(const std::string& OptionName, const std::string& Value, bool IsDuration)
{
    int64_t us = 0;
    if (av::av_parse_time(&us, Value.c_str(), IsDuration ? 1 : 0) < 0)
        Fail(Format("Invalid %s specification for %s: %s", {IsDuration ? "duration" : "date", OptionName, Value}));
    return us;
}

// Hook command lines stay alive until the program ends: a plug-in may keep pointers
// into its arguments.
char* KeepHookCommand(const std::string& Value)
{
    static std::mutex lock;
    static std::list<std::vector<char>> commands;
    std::lock_guard<std::mutex> guard(lock);
    commands.emplace_back(Value.begin(), Value.end());
    commands.back().push_back('\0');
    return commands.back().data();
}

} // namespace

// ---- Dispatch ------------------------------------------------------------------------

bool TCustomFFmpeg::OptionTakesValue(const std::string& Name)
{
    const auto& table = OptionTable();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const TOptionRecord& R) { return Name == R.Name; });
    // Names outside the table are the libraries' own options, which all take a value.
    return row == table.end() || row->TakesValue;
}

void TCustomFFmpeg::SetOption(const std::string& Name, const std::string& Value)
{
    // The engine's parsers and the libraries' (rates, ratios, expressions) use strtod.
    const TClassicNumbers classicNumbers;
    const auto& table = OptionTable();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const TOptionRecord& R) { return Name == R.Name; });
    // A value left empty would otherwise be taken as nothing at all, silently.
    if (Trim(Name).empty())
        return;
    if (row == table.end()) {
        // Neither the engine's nor the libraries': given on purpose, it must not be lost.
        switch (SetLibraryOption(OptionStore.get(), Settings, Name, Value)) {
        case TLibraryOptionResult::Unknown:
            Fail(Format("Unrecognized option '%s'", {Name}));
        case TLibraryOptionResult::Invalid:
            Fail(Format("Invalid value \"%s\" for option \"%s\"", {Value, Name}));
        case TLibraryOptionResult::Set:
            break;
        }
        return;
    }
    if (Name == "vol" && StrToInt(Value) < 0)
        Fail(Format("Invalid volume for -vol: %s (256 is the volume as it is; 0 or more)", {Value}));
    switch (row->Kind) {
    case TOptionKind::Integer:
        Settings.*std::get<int S::*>(row->Target) = StrToInt(Value);
        break;
    case TOptionKind::Int64:
        Settings.*std::get<int64_t S::*>(row->Target) = StrToInt64(Value);
        break;
    case TOptionKind::Float:
        Settings.*std::get<float S::*>(row->Target) = static_cast<float>(StrToFloat(Value));
        break;
    case TOptionKind::Flag:
        Settings.*std::get<bool S::*>(row->Target) = Value != "0";
        break;
    case TOptionKind::Set:
        Settings.*std::get<bool S::*>(row->Target) = true;
        break;
    case TOptionKind::Text:
        Settings.*std::get<std::string S::*>(row->Target) = Value;
        break;
    case TOptionKind::Handler:
        std::get<THandler>(row->Target)(*this, Name, Value);
        break;
    case TOptionKind::Ignored:
        Log(1, "Do nothing: option - " + Name);
        break;
    case TOptionKind::Rejected:
        Fail("TODO: option - " + Name);
    }
}

// ---- Formats ---------------------------------------------------------------------------

std::string TCustomFFmpeg::ResolveFormatName(const std::string& Name)
{
    if (Name != "pgmyuv")
        return Name;
    Settings.PgmyuvCompatibility = true;
    Log(1, "pgmyuv format is deprecated, use image2");
    return "image2";
}

void TCustomFFmpeg::SetInputFormat(const std::string& Name)
{
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Name);
    Settings.ForcedInputFormat = av::av_find_input_format(name.c_str());
    if (!Settings.ForcedInputFormat)
        Fail(Format("Unknown input format: %s", {name}));
}

void TCustomFFmpeg::SetOutputFormat(const std::string& Name)
{
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Name);
    Settings.ForcedOutputFormat = av::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!Settings.ForcedOutputFormat)
        Fail(Format("Unknown output format: %s", {name}));
}

void TCustomFFmpeg::SetFormat(const std::string& Name)
{
    if (Name.empty())
        return;
    const std::string name = ResolveFormatName(Name);
    Settings.ForcedInputFormat = av::av_find_input_format(name.c_str());
    Settings.ForcedOutputFormat = av::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!Settings.ForcedInputFormat && !Settings.ForcedOutputFormat)
        Fail(Format("Unknown input or output format: %s", {name}));
}

// ---- Setters of the component --------------------------------------------------------

void TCustomFFmpeg::SetStartTime(int64_t T)
{
    if (T > 0)
        Settings.StartTime = T;
}

void TCustomFFmpeg::SetRecordingTime(int64_t T)
{
    if (T <= 0)
        return;
    Settings.RecordingTime = T;
    Settings.TotalDurationMs = static_cast<int>(std::min<int64_t>(T / 1000, INT32_MAX));
}

void TCustomFFmpeg::SetRecordingTimeMs(int T)
{
    if (T <= 0)
        return;
    Settings.RecordingTime = static_cast<int64_t>(T) * 1000;
    Settings.TotalDurationMs = T;
}

void TCustomFFmpeg::SetProgramId(int N)
{
    if (N >= 0)
        Settings.ProgramId = N;
}

void TCustomFFmpeg::SetAudioVolume(int N)
{
    if (N >= 0)
        Settings.AudioVolume = N;
}

void TCustomFFmpeg::SetAudioSync(int N)
{
    Settings.AudioSync = N;
}

void TCustomFFmpeg::SetVideoSync(int N)
{
    Settings.VideoSync = N;
}

void TCustomFFmpeg::SetMuxMaxDelay(float X)
{
    if (X > 0)
        Settings.MuxMaxDelay = X;
}

void TCustomFFmpeg::SetMuxPreload(float X)
{
    if (X > 0)
        Settings.MuxPreload = X;
}

void TCustomFFmpeg::AddMetadata(const std::string& Key, const std::string& Value)
{
    Settings.Metadata.push_back({LibStrDup(Key), LibStrDup(Value)});
}

// ---- Handlers --------------------------------------------------------------------------

void TOptionTable::OptFormat(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    Job.SetFormat(Value);
}

void TOptionTable::OptStreamMap(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    if (Job.Settings.StreamMapCount >= MaxStreamMaps)
        Fail(Format("Too many stream maps (at most %d)", {MaxStreamMaps}));
    TStreamMap& map = Job.Settings.StreamMaps[Job.Settings.StreamMapCount++];
    char* p = const_cast<char*>(Value.c_str());
    // Any one character separates two numbers ("0:1", "0.1", "0:1:2:3").
    map.FileIndex = static_cast<int>(mu::my_strtol(p, &p, 0));
    if (*p)
        ++p;
    map.StreamIndex = static_cast<int>(mu::my_strtol(p, &p, 0));
    if (*p) {
        ++p;
        map.SyncFileIndex = static_cast<int>(mu::my_strtol(p, &p, 0));
        if (*p)
            ++p;
        map.SyncStreamIndex = static_cast<int>(mu::my_strtol(p, &p, 0));
    } else {
        map.SyncFileIndex = map.FileIndex;
        map.SyncStreamIndex = map.StreamIndex;
    }
}

void TOptionTable::OptMetaDataMap(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    if (Job.Settings.MetaDataMapCount >= MaxMetaDataMaps)
        Fail(Format("Too many metadata maps (at most %d)", {MaxMetaDataMaps}));
    TMetaDataMap& map = Job.Settings.MetaDataMaps[Job.Settings.MetaDataMapCount++];
    char* p = const_cast<char*>(Value.c_str());
    map.OutFile = static_cast<int>(mu::my_strtol(p, &p, 0));
    if (*p)
        ++p;
    map.InFile = static_cast<int>(mu::my_strtol(p, &p, 0));
}

void TOptionTable::OptRecordingTime(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    const int64_t us = ParseTime(Name, Value, true);
    // An empty output is no result.
    if (us <= 0)
        Fail(Format("Invalid duration for -%s: %s (it must be above 0)", {Name, Value}));
    Job.SetRecordingTime(us);
}

void TOptionTable::OptStartTime(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    const int64_t us = ParseTime(Name, Value, true);
    // Nothing lies before the start of a file, and an output begins at its start.
    if (us < 0)
        Fail(Format("Invalid start time for -%s: %s (it must not be negative)", {Name, Value}));
    Job.Settings.StartTime = us;
}

void TOptionTable::OptInputTsOffset(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    Job.Settings.InputTsOffset = ParseTime(Name, Value, true);
}

void TOptionTable::OptInputTsScale(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    char* p = const_cast<char*>(Value.c_str());
    const long index = mu::my_strtol(p, &p, 0);
    if (*p)
        ++p;
    const double scale = mu::my_strtod(p, nullptr);
    if (static_cast<unsigned long>(index) >= static_cast<unsigned long>(MaxStreams))
        Fail(Format("stream index over MAX_STREAMS(%d)", {MaxStreams}));
    // The scale belongs to the input opened next; there is no row after the last one.
    if (Job.InputCount() >= MaxFiles)
        Fail(Format("Too many input files (at most %d)", {MaxFiles}));
    Job.Settings.InputTsScales[index] = scale;
}

void TOptionTable::OptRecordingTimestamp(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    const int64_t us = ParseTime(Name, Value, false);
    Job.Settings.RecordingTimestamp = static_cast<int64_t>(std::nearbyint(static_cast<double>(us) / 1000000.0));
}

void TOptionTable::OptMetadata(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    const size_t pos = Value.find('=');
    if (pos == std::string::npos)
        Fail("Missing =");
    Job.AddMetadata(Value.substr(0, pos), Value.substr(pos + 1));
}

void TOptionTable::OptMaxFrames(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    const int n = StrToInt(Value);
    // No frame at all makes a file without its stream.
    if (n <= 0)
        Fail(Format("Invalid frame count for -%s: %s (it must be above 0)", {Name, Value}));
    Job.Settings.MaxFrames[Name[0] == 'v' ? 0 : Name[0] == 'a' ? 1 : 2] = n;
}

void TOptionTable::OptVerbose(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    Job.SetVerbose(StrToInt(Value));
}

void TOptionTable::OptTarget(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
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
    Job.SetTarget(type, norm, "ntsc");
}

void TOptionTable::OptBitRate(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    if (Name.empty() || Value.empty())
        return;
    // Today's libraries have one "b" for pictures and sound alike; a plain "-b" has always
    // meant the video rate, and must not overwrite an "-ab" given before it.
    if (!Job.SetGenericOption(Name == "b" ? "vb" : Name, Value))
        Fail(Format("Invalid bit rate for -%s: %s", {Name, Value}));
    if (!Job.OnLog)
        return;
    AVCodecContext* defaults = Job.CodecDefaults(Name[0] == 'a' ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO);
    int64_t bitRate = 0;
    if (defaults && av::av_opt_get_int(defaults, "b", 0, &bitRate) >= 0 && bitRate < 1000)
        Job.Log(1, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void TOptionTable::OptFrameRate(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    if (Value.empty())
        return;
    // Parsed aside: the library may write a rejected rate before refusing it.
    AVRational rate{0, 0};
    if (av::av_parse_video_rate(&rate, Value.c_str()) < 0)
        Fail("Incorrect frame rate");
    Job.Settings.FrameRate = rate;
    Job.Settings.FrameRateGiven = true;
}

void TOptionTable::OptFrameSize(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    if (Value.empty())
        return;
    int width = 0, height = 0;
    if (av::av_parse_video_size(&width, &height, Value.c_str()) < 0)
        Fail("Incorrect frame size");
    // Refused before any arithmetic on it, by the libraries' own limit on a picture: its
    // bytes with a margin on each side must count in an int.
    if (width <= 0 || height <= 0 ||
        (static_cast<int64_t>(width) + 128) * (static_cast<int64_t>(height) + 128) >= INT_MAX / 8)
        Fail(Format("Frame size %s is too large", {Value}));
    Job.Settings.FrameWidth = width;
    Job.Settings.FrameHeight = height;
    if ((Job.Settings.FrameWidth % 2) != 0 || (Job.Settings.FrameHeight % 2) != 0)
        Fail("Frame size must be a multiple of 2");
}

void TOptionTable::OptAspect(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    if (Value.empty())
        return;
    double ratio = 0;
    const size_t colon = Value.find(':');
    if (colon == std::string::npos) {
        ratio = StrToFloatDef(Value, 0);
    } else {
        const int x = StrToIntDef(Value.substr(0, colon), 0);
        const int y = StrToIntDef(Value.substr(colon + 1), 0);
        if (y > 0)
            ratio = static_cast<double>(x) / static_cast<double>(y);
    }
    if (ratio == 0)
        Fail("Incorrect aspect ratio specification.");
    Job.Settings.FrameAspectRatio = static_cast<float>(ratio);
}

void TOptionTable::OptPixelFormat(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    if (Value == "list") {
        if (!Job.OnLog)
            return;
        for (int i = -1; i <= 49; ++i) {
            char text[128] = {};
            av::av_get_pix_fmt_string(text, sizeof text, static_cast<AVPixelFormat>(i));
            Job.Log(1, Trim(text));
        }
        return;
    }
    const AVPixelFormat format = av::av_get_pix_fmt(Value.c_str());
    if (format == AV_PIX_FMT_NONE)
        Fail(Format("Unknown pixel format requested: %s", {Value}));
    Job.Settings.FramePixFmt = format;
}

void TOptionTable::OptSampleFormat(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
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
    Job.Settings.AudioSampleFmt = av::av_get_sample_fmt(Value.c_str());
}

namespace {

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
    for (const TEdge& e : Edges) {
        const size_t len = std::strlen(e.Option);
        if (OptionName.size() >= len && OptionName.compare(OptionName.size() - len, len, e.Option) == 0)
            return e;
    }
    Fail("Unknown edge: " + OptionName);
}

} // namespace

void TOptionTable::OptCrop(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    const TEdge& edge = EdgeOf(Name);
    const int v = StrToInt(Value);
    if (v < 0)
        return;
    if (v % 2 != 0)
        Fail(Format("%s crop size must be a multiple of 2", {edge.Side}));
    int& frame = edge.Vertical ? Job.Settings.FrameHeight : Job.Settings.FrameWidth;
    if (v >= frame)
        Fail(edge.Vertical ? "Vertical crop dimensions are outside the range of the original image.\n"
                             "Remember to crop first and scale second."
                           : "Horizontal crop dimensions are outside the range of the original image.\n"
                             "Remember to crop first and scale second.");
    Job.Settings.*edge.Crop = v;
    frame -= v;
}

void TOptionTable::OptPad(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    const TEdge& edge = EdgeOf(Name);
    const int v = StrToInt(Value);
    if (v < 0)
        return;
    if (v % 2 != 0)
        Fail(Format("%s pad size must be a multiple of 2", {edge.Side}));
    Job.Settings.*edge.Pad = v;
}

void TOptionTable::OptPadColor(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    // 0x00BBGGRR to Y, U, V in 32-bit unsigned arithmetic: a negative chroma sum wraps
    // and shifts logically, and only the low 8 bits are ever painted.
    const uint32_t c = static_cast<uint32_t>(StrToInt(Value));
    const uint32_t r = c & 255u, g = (c >> 8) & 255u, b = (c >> 16) & 255u;
    const uint32_t y = (307u * r + 602u * g + 117u * b + 512u) >> 10;
    const uint32_t u = ((0u - 173u * r - 340u * g + 512u * b + 511u) >> 10) + 128u;
    const uint32_t v = ((512u * r - 429u * g - 84u * b + 511u) >> 10) + 128u;
    Job.Settings.PadColor = {static_cast<int>(y), static_cast<int>(u), static_cast<int>(v)};
}

void TOptionTable::OptVideoQScale(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    const double q = StrToFloat(Value);
    if (!(q > 0 && q <= 255))
        Fail("qscale must be > 0.0 and <= 255");
    Job.Settings.VideoQScale = static_cast<float>(q);
}

void TOptionTable::OptSampleRate(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    const int n = StrToInt(Value);
    if (n <= 0)
        Fail(Format("Invalid sample rate for -ar: %s (it must be above 0)", {Value}));
    Job.Settings.AudioSampleRate = n;
}

void TOptionTable::OptChannels(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    const int n = StrToInt(Value);
    if (n <= 0)
        Fail(Format("Invalid channel count for -ac: %s (it must be above 0)", {Value}));
    Job.Settings.AudioChannels = n;
}

void TOptionTable::OptRcOverride(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    Job.Settings.RcOverrideText = LibStrDup(Value);
}

void TOptionTable::OptCodecName(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    if (Value.empty())
        return;
    const int kind = StreamKindOf(Name);
    TJobSettings& s = Job.Settings;
    TLibText& name = kind == AVMEDIA_TYPE_VIDEO   ? s.VideoCodecName
                     : kind == AVMEDIA_TYPE_AUDIO ? s.AudioCodecName
                                                  : s.SubtitleCodecName;
    int& copy = kind == AVMEDIA_TYPE_VIDEO   ? s.VideoStreamCopy
                : kind == AVMEDIA_TYPE_AUDIO ? s.AudioStreamCopy
                                             : s.SubtitleStreamCopy;
    name.reset();
    if (Value == "copy")
        copy = 1;
    else
        name = LibStrDup(Value);
}

void TOptionTable::OptCodecTag(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    if (Value.empty())
        return;
    const bool video = Name[0] == 'v';
    if (Value.size() != 4)
        Fail(video ? "video tag parameter must be 4 chars" : "audio tag parameter must be 4 chars");
    const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(Value[i])); };
    const uint32_t tag = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    (video ? Job.Settings.VideoCodecTag : Job.Settings.AudioCodecTag) = tag;
}

void TOptionTable::OptMatrix(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    TLibAVMemPtr<uint16_t>& matrix = Name == "intra_matrix" ? Job.Settings.IntraMatrix : Job.Settings.InterMatrix;
    if (!matrix) {
        matrix.reset(static_cast<uint16_t*>(av::av_mallocz(64 * sizeof(uint16_t))));
        if (!matrix)
            Fail("Out of memory");
    } else {
        std::memset(matrix.get(), 0, 64 * sizeof(uint16_t));
    }
    char* p = const_cast<char*>(Value.c_str());
    for (int i = 0; i < 64; ++i) {
        matrix.get()[i] = static_cast<uint16_t>(mu::my_strtol(p, nullptr, 10));
        if (i == 63)
            break;
        p = std::strchr(p, ',');
        if (!p)
            Fail(Format("Syntax error in matrix \"%s\" at coeff %d", {Value, i}));
        ++p;
    }
}

void TOptionTable::OptPass(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    const int n = StrToInt(Value);
    if (n != 1 && n != 2)
        Fail("pass number can be only 1 or 2");
    Job.Settings.Pass = n;
}

void TOptionTable::OptVstats(TCustomFFmpeg& Job, const std::string&, const std::string&)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string clock = Format("%.2d%.2d%.2d", {local.tm_hour, local.tm_min, local.tm_sec});
    const std::string folder = WideToCodePage(ExtractFilePath(ExecutableFileName()));
    Job.Settings.VstatsFileName = LibStrDup(Format("%svstats_%s.log", {folder, clock}));
}

void TOptionTable::OptVstatsFile(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    Job.Settings.VstatsFileName = LibStrDup(Value);
}

int TCustomFFmpeg::SplitHookCommand(char* Line, char* Words[64])
{
    const char* separator = std::strchr(Line, '|') ? "|" : " ";
    int count = 0;
    for (char* word = mu::my_strtok(Line, separator); word && count < 63; word = mu::my_strtok(nullptr, separator))
        Words[count++] = word;
    Words[count] = nullptr;
    return count;
}

int TCustomFFmpeg::AddFrameHook(int Argc, char* Argv[])
{
    return FrameHookAdd(HookChain, Argc, Argv);
}

void TOptionTable::OptVideoHook(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    char* words[64];
    const int count = Job.SplitHookCommand(KeepHookCommand(Value), words);
    if (Job.AddFrameHook(count, words) != 0)
        Fail("Failed to add video hook function: " + Value);
    Job.HooksActive = true;
}

void TOptionTable::OptVideoFilters(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    if (!Value.empty())
        Job.Settings.VideoFilters = Value;
}

void TOptionTable::OptVideoStandard(TCustomFFmpeg& Job, const std::string&, const std::string& Value)
{
    Job.Settings.VideoStandard = LibStrDup(Value);
}

void TOptionTable::OptNewStream(TCustomFFmpeg& Job, const std::string& Name, const std::string&)
{
    if (Job.Outputs.empty())
        Fail("At least one output file must be specified");
    AVFormatContext* context = Job.Outputs.back().Context.get();
    const AVMediaType type = Name == "newvideo"   ? AVMEDIA_TYPE_VIDEO
                             : Name == "newaudio" ? AVMEDIA_TYPE_AUDIO
                                                  : AVMEDIA_TYPE_SUBTITLE;
    TOutputStreamMaker(Job.Tables()).NewOutputStream(context, type);
}

void TOptionTable::OptBitstreamFilter(TCustomFFmpeg& Job, const std::string& Name, const std::string& Value)
{
    if (Value.empty() || Value[0] == '=')
        return;
    // Arguments after "=" are not used.
    const std::string name = Value.substr(0, Value.find('='));
    const AVBitStreamFilter* filter = av::av_bsf_get_by_name(name.c_str());
    AVBSFContext* context = nullptr;
    if (!filter || av::av_bsf_alloc(filter, &context) < 0)
        Fail(Format("Unknown bitstream filter %s", {Trim(Value)}));
    const int kind = StreamKindOf(Name);
    TBsfChain& chain = kind == AVMEDIA_TYPE_VIDEO ? Job.Settings.VideoBitstreamFilters
                       : kind == AVMEDIA_TYPE_AUDIO ? Job.Settings.AudioBitstreamFilters
                                                    : Job.Settings.SubtitleBitstreamFilters;
    chain.emplace_back(context);
}

// ---- Target presets ------------------------------------------------------------------

namespace {

enum TNorm { nmPAL, nmNTSC, nmFILM };

// The norm a frame rate (in thousandths of a frame per second) stands for, if any.
bool NormOfRate(int64_t MilliFps, TNorm& Norm)
{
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
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(Num) * 1000.0 / static_cast<double>(Den)));
}

} // namespace

void TCustomFFmpeg::SetTarget(const std::string& Type, const std::string& Norm, const std::string& DefaultNorm)
{
    TNorm norm = nmPAL;
    if (Norm == "pal") {
        norm = nmPAL;
    } else if (Norm == "ntsc") {
        norm = nmNTSC;
    } else if (Norm == "film") {
        norm = nmFILM;
    } else {
        if (Settings.FrameRate.den == 0)
            Fail("frame_rate is invalid.");
        bool decided = NormOfRate(MilliRate(Settings.FrameRate.num, Settings.FrameRate.den), norm);
        for (int f = 0; f < InputCount() && !decided; ++f) {
            const AVFormatContext* ctx = Inputs[f].Context.get();
            for (unsigned s = 0; ctx && s < ctx->nb_streams && !decided; ++s) {
                const AVStream* st = ctx->streams[s];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                    continue;
                // The decoder's time base when it is known, else one frame of the stream.
                AVRational tb{0, 0};
                if (s < static_cast<unsigned>(MaxStreams) && Inputs[f].Decoders[s])
                    tb = Inputs[f].Decoders[s]->time_base;
                if (tb.num <= 0 || tb.den <= 0)
                    tb = AVRational{st->avg_frame_rate.den, st->avg_frame_rate.num};
                if (tb.num > 0 && tb.den > 0)
                    decided = NormOfRate(MilliRate(tb.den, tb.num), norm);
            }
        }
        if (!decided)
            norm = DefaultNorm == "film" ? nmFILM : DefaultNorm == "ntsc" ? nmNTSC : nmPAL;
        if (Settings.Verbose > 0 && OnLog)
            Log(1, Format("Assuming %s for target.", {norm == nmPAL ? "PAL" : "NTSC"}));
    }

    const TTargetPreset* preset = FindTargetPreset(Type.c_str());
    if (!preset)
        Fail("Unknown target type");
    const TTargetNorm targetNorm = norm == nmPAL ? tnPAL : norm == nmNTSC ? tnNTSC : tnFILM;
    const bool pal = norm == nmPAL;
    if (preset->VideoCodec)
        TOptionTable::OptCodecName(*this, "vcodec", preset->VideoCodec);
    if (preset->AudioCodec)
        TOptionTable::OptCodecName(*this, "acodec", preset->AudioCodec);
    SetOutputFormat(preset->Format);
    TOptionTable::OptFrameSize(*this, "s", pal ? preset->SizePAL : preset->SizeNTSC);
    if (const char* pixFmt = pal ? preset->PixFmtPAL : preset->PixFmtNTSC)
        TOptionTable::OptPixelFormat(*this, "pix_fmt", pixFmt);
    TOptionTable::OptFrameRate(*this, "r", TargetFrameRate(targetNorm));
    if (preset->GroupOfPictures)
        SetGenericOption("g", TargetGroupSize(targetNorm));
    for (const TTargetOption& o : preset->Options)
        SetGenericOption(o.Name, o.Value);
    for (const TTargetOption& o : preset->VideoEncoder)
        Settings.VideoEncoderOptions.emplace_back(o.Name, o.Value);
    Settings.AudioSampleRate = preset->AudioSampleRate;
    if (preset->Channels == tcStereo || (preset->Channels == tcAtLeastStereo && Settings.AudioChannels == 1))
        Settings.AudioChannels = 2;
    if (preset->MuxPreload >= 0)
        Settings.MuxPreload = preset->MuxPreload;
    if (preset->Aspect && Settings.FrameAspectRatio == 0) {
        Log(1, Format("Assuming %s for aspect ratio", {preset->Aspect}));
        TOptionTable::OptAspect(*this, "aspect", preset->Aspect);
    }
}

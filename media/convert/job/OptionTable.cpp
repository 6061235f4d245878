// The option vocabulary of a job: the option table and the dispatch of a named option to
// its setting, its handler (OptionHandlers.cpp) or the libraries' own options. The
// reading of values is in OptionValues.cpp, the setters of single settings in
// OptionSetters.cpp.
#include "media/convert/job/OptionTable.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <variant>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/convert/TextHelpers.h"
#include "media/convert/job/GenericOptions.h"
#include "media/convert/job/OptionValues.h"
#include "platform/NumericLocale.h"

namespace {

// Unlike Flag, SetTrue, Switch and Ignore, this record takes a value: TakesValue keeps its default
// of true. Int64, Float, Text and Call do the same.
TOptionRecord Int(const char* N, int TJobSettings::*F) { return {N, TOptionKind::Integer, F}; }
TOptionRecord Int64(const char* N, int64_t TJobSettings::*F) { return {N, TOptionKind::Int64, F}; }
TOptionRecord Float(const char* N, float TJobSettings::*F) { return {N, TOptionKind::Float, F}; }
// Takes no value, so a bare flag arrives with the empty value. Set stores Value != "0" for it,
// which makes the bare flag true.
TOptionRecord Flag(const char* N, bool TJobSettings::*F) { return {N, TOptionKind::Flag, F, false}; }
// Stores true whatever value arrives, so unlike Flag it cannot be turned off with "0".
TOptionRecord SetTrue(const char* N, bool TJobSettings::*F) { return {N, TOptionKind::Set, F, false}; }
TOptionRecord Text(const char* N, std::string TJobSettings::*F) { return {N, TOptionKind::Text, F}; }
TOptionRecord Call(const char* N, THandler H) { return {N, TOptionKind::Handler, H}; }
// A handler that reads no value.
TOptionRecord Switch(const char* N, THandler H) { return {N, TOptionKind::Handler, H, false}; }
// Ignored options take no value by default. "i" passes true so that its file name is consumed as a
// value and not read as the next option.
TOptionRecord Ignore(const char* N, bool TakesValue = false) { return {N, TOptionKind::Ignored, {}, TakesValue}; }
// Takes a value, like most records, so the word after it is consumed before Set refuses the
// option.
TOptionRecord Reject(const char* N) { return {N, TOptionKind::Rejected, {}}; }

using S = TJobSettings;

} // namespace

// In the order of the converter's documentation; names are distinct, so the first
// match is the only one.
const std::vector<TOptionRecord>& TOptionTable::Records()
{
    // Built once, on the first call. The records hold member pointers and handler pointers, not
    // job data, so one table serves every job. Several names share one handler, for example "b",
    // "vb" and "ab", and the four crop names; the handler tells them apart by the Name it
    // receives.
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
    // The table is a function-local static, so the reference stays valid for the rest of the
    // program.
    return table;
}

namespace {

// The lookups go through this accessor.
const std::vector<TOptionRecord>& OptionTable()
{
    return TOptionTable::Records();
}

} // namespace

// ---- Dispatch ------------------------------------------------------------------------

bool TOptionTable::TakesValue(const std::string& Name)
{
    // The search is linear and compares names exactly, with case. For example, "vstats" finds a
    // Switch and gives false.
    const auto& table = OptionTable();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const TOptionRecord& R) { return Name == R.Name; });
    // Names outside the table are the libraries' own options, which all take a value.
    return row == table.end() || row->TakesValue;
}

// The first TakesValue record decides whether the next word is consumed.
void TOptionTable::Set(const TJobTables& Job, const std::string& Name, const std::string& Value)
{
    // The engine's parsers and the libraries' (rates, ratios, expressions) use strtod.
    const TClassicNumbers classicNumbers;
    const auto& table = OptionTable();
    // The lookup runs before the empty-name check. A blank name matches no record, so this order
    // changes nothing.
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const TOptionRecord& R) { return Name == R.Name; });
    // A value left empty would otherwise be taken as nothing at all, silently.
    if (Trim(Name).empty())
        return;
    // A name outside the table goes to SetLibraryOption, with the job's OptionStore and Settings,
    // before any table dispatch.
    if (row == table.end()) {
        // Neither the engine's nor the libraries': given on purpose, it must not be lost.
        switch (SetLibraryOption(Job.OptionStore, Job.Settings, Name, Value)) {
        // Unknown means that neither the table nor the libraries know the name.
        case TLibraryOptionResult::Unknown:
            FailOption(Format("Unrecognized option '%s'", {Name}));
        case TLibraryOptionResult::Invalid:
            // The name is known, but the value was refused; the message quotes both.
            FailOption(Format("Invalid value \"%s\" for option \"%s\"", {Value, Name}));
        case TLibraryOptionResult::Set:
            break;
        }
        // Returning here keeps the end iterator row from being dereferenced below.
        return;
    }
    // A negative volume is refused before dispatch. "-5" fails, while "0" and "256" go on to the
    // Integer case, which parses the value again.
    if (Name == "vol" && StrToInt(Value) < 0)
        FailOption(Format("Invalid volume for -vol: %s (256 is the volume as it is; 0 or more)", {Value}));
    // The Kind chooses which variant alternative std::get reads. The helpers Int, Flag, Call and
    // the rest pair each kind with the matching pointer type, so the get does not throw.
    switch (row->Kind) {
    case TOptionKind::Integer:
        // The member pointer is applied to this job's settings, so one table record works for any
        // job.
        Job.Settings.*std::get<int S::*>(row->Target) = StrToInt(Value);
        break;
    case TOptionKind::Int64:
        Job.Settings.*std::get<int64_t S::*>(row->Target) = StrToInt64(Value);
        break;
    case TOptionKind::Float:
        // The parsed number is narrowed to float.
        Job.Settings.*std::get<float S::*>(row->Target) = static_cast<float>(StrToFloat(Value));
        break;
    case TOptionKind::Flag:
        // Any value other than exactly "0" gives true, including the empty value of a bare flag.
        // "00" and "false" also give true.
        Job.Settings.*std::get<bool S::*>(row->Target) = Value != "0";
        break;
    case TOptionKind::Set:
        // The value is ignored.
        Job.Settings.*std::get<bool S::*>(row->Target) = true;
        break;
    case TOptionKind::Text:
        // The text is stored as given, with no trimming or checking.
        Job.Settings.*std::get<std::string S::*>(row->Target) = Value;
        break;
    case TOptionKind::Handler:
        // The option's own name is passed on so that a shared handler, such as OptPad, knows which
        // side it sets.
        std::get<THandler>(row->Target)(Job, Name, Value);
        break;
    case TOptionKind::Ignored:
        // Nothing is stored; the option is only logged at level 1.
        Job.Log(1, "Do nothing: option - " + Name);
        break;
    case TOptionKind::Rejected:
        // Refused options, such as "threads", always fail here, whatever their value.
        FailOption("TODO: option - " + Name);
    }
}

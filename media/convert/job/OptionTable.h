#pragma once
// The option table of a job: one record per option the engine knows, naming the setting
// that stores its value or the handler that reads it, and the dispatch of a named option
// to its setting, its handler or the libraries' own options. The handlers
// (OptionHandlers.cpp) set what the options name on the job's settings and tables.
#include <string>
#include <variant>
#include <vector>

#include "media/convert/job/JobSettings.h"
#include "media/convert/job/JobTables.h"

enum class TOptionKind { Integer, Int64, Float, Flag, Set, Text, Handler, Ignored, Rejected };

using THandler = void (*)(const TJobTables& Job, const std::string& Name, const std::string& Value);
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

struct TOptionTable {
    static const std::vector<TOptionRecord>& Records();
    // Whether the option reads a value; names outside the table are the libraries'
    // options, which take one.
    static bool TakesValue(const std::string& Name);
    // One named option on Job; failures raise FFmpegException with the option's message.
    static void Set(const TJobTables& Job, const std::string& Name, const std::string& Value);
    // A disc or camcorder preset ("vcd", "svcd", "dvd", "dv", "dv50") for Norm ("pal",
    // "ntsc", "film", anything else to derive it, DefaultNorm when that is not possible).
    static void SetTarget(const TJobTables& Job, const std::string& Type, const std::string& Norm,
                          const std::string& DefaultNorm);

    // The handlers, each on the job the option is set on. Name is the option's.
    static void OptFormat(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptStreamMap(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptMetaDataMap(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptRecordingTime(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptStartTime(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptInputTsOffset(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptInputTsScale(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptRecordingTimestamp(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptMetadata(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptMaxFrames(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptVerbose(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptTarget(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptBitRate(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptFrameRate(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptFrameSize(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptAspect(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptPixelFormat(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptSampleFormat(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptCrop(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptPad(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptPadColor(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptVideoQScale(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptSampleRate(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptChannels(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptRcOverride(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptCodecName(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptCodecTag(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptMatrix(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptPass(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptVstats(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptVstatsFile(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptVideoHook(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptVideoFilters(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptVideoStandard(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptNewStream(const TJobTables& Job, const std::string& Name, const std::string& Value);
    static void OptBitstreamFilter(const TJobTables& Job, const std::string& Name, const std::string& Value);
};

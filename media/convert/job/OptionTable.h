#pragma once
// The option table of a job: one record per option the engine knows, naming the setting
// that stores its value or the handler that reads it. The handlers (OptionHandlers.cpp)
// set what the options name on the job itself: the table is the job's friend.
#include <string>
#include <variant>
#include <vector>

#include "media/convert/job/JobSettings.h"

class TCustomFFmpeg;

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

#pragma once
// The two plain records that describe a conversion task, their defaults and how they
// become engine settings. A field left at its default leaves the engine's own value;
// every other field is handed to the engine as the option of the same meaning.
#include <cstdint>
#include <string>
#include <vector>

#include "media/convert/FFmpeg.h"
#include "platform/WideText.h"

// A colour as the toolkit keeps it: 0x00BBGGRR.
using TColor = uint32_t;

// Tags of one output file.
struct TStreamInfo {
    // A local date and time in days since 1899-12-30; 0 = now, below 0 = none.
    double Timestamp = -1.0;
    int32_t Year = -1;
    int32_t Track = -1;
    std::string Title;
    std::string Author;
    std::string Copyright;
    std::string Comment;
    std::string Album;
    std::string Genre;
};

struct TInputOptions {
    TPathFileName FileName;
    std::string FileFormat;
    int32_t StartTime = -1;        // milliseconds, used when above 0
    int64_t StartTimeUs = -1;      // microseconds, used when above 0; wins over StartTime
    int32_t ProgramID = -1;        // used when 0 or more
    std::string OptionText;        // "name=value" lines
};

struct TOutputOptions {
    TPathFileName FileName;
    std::string FileFormat;
    int32_t PacketSize = -1;
    int32_t MuxRate = -1;
    float MuxDelay = -1.0f;        // seconds
    float MuxPreload = -1.0f;      // seconds
    std::string AudioCodec;
    bool DisableAudio = false;
    int32_t AudioVolume = -1;
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1;
    int32_t AudioBitRate = -1;     // bit/s
    int32_t AudioBitRateTolerance = -1;
    std::string AudioLanguage;
    int32_t AudioSync = 0;
    std::string AudioTag;
    std::string VideoCodec;
    bool DisableVideo = false;
    std::string FrameRate;
    std::string FrameSize;
    std::string AspectRatio;
    int32_t CropTop = -1, CropBottom = -1, CropLeft = -1, CropRight = -1;
    int32_t PadTop = -1, PadBottom = -1, PadLeft = -1, PadRight = -1;
    TColor PadColor = 0;
    int32_t GOPSize = -1;
    int32_t VideoBitRate = -1;     // bit/s
    int32_t MaxRate = -1;
    int32_t MinRate = -1;
    int32_t VideoBitRateTolerance = -1;
    int32_t BufferSize = -1;
    int32_t VideoSync = -1;
    std::string VideoTag;
    std::string VideoFilters;
    bool DisableSubtitle = false;
    std::string SubtitleLanguage;
    bool CopyTimestamps = false;
    int32_t StartTime = -1;        // milliseconds
    int64_t StartTimeUs = -1;      // microseconds
    int32_t Duration = -1;         // milliseconds; also the expected duration of the progress
    int64_t DurationUs = -1;       // microseconds
    TStreamInfo Metadata;
    int32_t TargetType = 0;        // 1 "vcd", 2 "svcd", 3 "dvd", else none
    int32_t TargetNorm = 0;        // 1 "pal", 2 "ntsc", else "auto"
    int32_t TargetDefaultNorm = 1; // 1 "pal", else "ntsc"
    bool CustomHook = false;
    bool BeforeHook = false;
    std::string CutRanges;         // "start-end" in milliseconds, comma separated
    bool Join = false;
    std::string OptionText;        // "name=value" lines
};

void ResetInputOptions(TInputOptions& Options);
void ResetOutputOptions(TOutputOptions& Options);

// Hands the lines of Text to the engine: the new-stream options ("newvideo", "newaudio",
// "newsubtitle") only when NewStreamPass, every other line only when it is not.
void ApplyOptionText(TCustomFFmpeg& Engine, const std::string& Text, bool NewStreamPass);

// The ranges of a cut-ranges text in microseconds, in text order; malformed pieces dropped.
std::vector<TCutRange> ParseCutRanges(const std::string& Text);

// Seconds since 1970-01-01 UTC of a local day number; BiasMinutes is UTC minus local time.
int64_t TimestampToUnixSeconds(double Days, int BiasMinutes);

// Everything of an input record that goes in before the input is opened.
void ApplyInputOptions(TCustomFFmpeg& Engine, const TInputOptions& Options);
// Target, option text without new-stream options, then the fields and the tags, in that
// order. The picture hooks and cut ranges are the component's (they need its targets).
void ApplyOutputOptions(TCustomFFmpeg& Engine, const TOutputOptions& Options);

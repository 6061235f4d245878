#pragma once
// The settings of one conversion job: every value an option can set, with its default as
// the member's initialiser, so that a fresh value is a job with nothing set. Values that
// belong to the next file or stream (a forced format, tags, bitstream filters) wait here
// until that file or stream takes them.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/job/InputFile.h"

constexpr int MaxStreamMaps = 400;
constexpr int MaxMetaDataMaps = 20;

// Values of an unset setting.
constexpr int64_t NoRecordingLimit = INT64_MAX;
constexpr float AudioQScaleUnset = -99999.0f;

struct TStreamMap {
    int FileIndex = 0;
    int StreamIndex = 0;
    int SyncFileIndex = 0;
    int SyncStreamIndex = 0;
};

struct TMetaDataMap {
    int OutFile = 0;
    int InFile = 0;
};

// One tag waiting for the next output file.
struct TMetadataEntry {
    TLibText Key;
    TLibText Value;
};

// Filters applied in order to the packets of one stream; empty for none.
using TBsfChain = std::vector<TBsfPtr>;

// The kind of stream an option's name is for, by its first letter: "v" video, "a" audio,
// anything else subtitles (the three kinds codec names, copy flags and filter chains come in).
inline int StreamKindOf(const std::string& OptionName)
{
    switch (OptionName.empty() ? 's' : OptionName[0]) {
    case 'v': return AVMEDIA_TYPE_VIDEO;
    case 'a': return AVMEDIA_TYPE_AUDIO;
    default: return AVMEDIA_TYPE_SUBTITLE;
    }
}

// The settings that come once per kind of stream, for the next stream of that kind.
struct TStreamKindSettings {
    TLibText& CodecName;
    std::string* Language;   // none for video
    TBsfChain& Filters;
    int& StreamCopy;
    bool& Disable;
};

struct TJobSettings {
    // Those of the kind of MediaType: video, audio, and subtitles for any other type.
    TStreamKindSettings KindSettings(int MediaType)
    {
        switch (MediaType) {
        case AVMEDIA_TYPE_VIDEO:
            return {VideoCodecName, nullptr, VideoBitstreamFilters, VideoStreamCopy, VideoDisable};
        case AVMEDIA_TYPE_AUDIO:
            return {AudioCodecName, &AudioLanguage, AudioBitstreamFilters, AudioStreamCopy, AudioDisable};
        default:
            return {SubtitleCodecName, &SubtitleLanguage, SubtitleBitstreamFilters, SubtitleStreamCopy, SubtitleDisable};
        }
    }

    // ---- Stream maps and what waits for the next file or stream -------------------------

    std::array<TStreamMap, MaxStreamMaps> StreamMaps{};
    int StreamMapCount = 0;
    std::array<TMetaDataMap, MaxMetaDataMaps> MetaDataMaps{};
    int MetaDataMapCount = 0;
    const AVInputFormat* ForcedInputFormat = nullptr;    // consumed by the next input
    std::array<double, MaxStreams> InputTsScales{};              // by stream; consumed by the next input
    const AVOutputFormat* ForcedOutputFormat = nullptr;  // consumed by the next output
    // Waiting for the next stream of that kind.
    TBsfChain VideoBitstreamFilters;
    TBsfChain AudioBitstreamFilters;
    TBsfChain SubtitleBitstreamFilters;

    // ---- Video settings ---------------------------------------------------------------

    int FrameWidth = 0;
    int FrameHeight = 0;
    float FrameAspectRatio = 0;          // display aspect; 0 = unset
    int FramePixFmt = AV_PIX_FMT_NONE;
    AVRational FrameRate{0, 0};
    // The rate was asked for (-r, a target) after the last input was opened, rather than
    // taken from that input.
    bool FrameRateGiven = false;
    int PadTop = 0, PadBottom = 0, PadLeft = 0, PadRight = 0;
    std::array<int, 3> PadColor{16, 128, 128};   // Y, U, V; the low 8 bits are painted
    int CropTop = 0, CropBottom = 0, CropLeft = 0, CropRight = 0;
    std::array<int, 4> MaxFrames{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX};  // video, audio, data, subtitle
    float VideoQScale = 0;
    // 64 coefficients each (av_mallocz). A codec gets a copy: the codec frees its own.
    TLibAVMemPtr<uint16_t> IntraMatrix;
    TLibAVMemPtr<uint16_t> InterMatrix;
    TLibText RcOverrideText;
    bool VideoDisable = false;
    int VideoDiscard = 0;
    TLibText VideoCodecName;
    uint32_t VideoCodecTag = 0;
    int VideoStreamCopy = 0;
    bool SameQuality = false;
    bool Deinterlace = false;
    int TopFieldFirst = -1;
    int MeThreshold = 0;
    int IntraDcPrecision = 8;
    bool IntraOnly = false;
    bool QpHistogram = false;
    bool ForceFps = false;
    std::string VideoFilters;
    bool UseFilters = false;
    int VideoSync = -1;
    int VideoGlobalHeader = 0;
    int VideoChannel = 0;
    TLibText VideoStandard;
    int SwsFlags = SWS_BICUBIC;

    // ---- Audio settings ---------------------------------------------------------------

    int AudioSampleRate = 44100;
    int AudioChannels = 2;
    int64_t AudioChannelLayout = 0;
    int AudioSampleFmt = AV_SAMPLE_FMT_NONE;
    float AudioQScale = AudioQScaleUnset;
    bool AudioDisable = false;
    TLibText AudioCodecName;
    uint32_t AudioCodecTag = 0;
    int AudioStreamCopy = 0;
    std::string AudioLanguage;
    int AudioSync = 0;
    float AudioDriftThreshold = 0.1f;
    int AudioVolume = 256;

    // ---- Subtitle settings ------------------------------------------------------------

    bool SubtitleDisable = false;
    TLibText SubtitleCodecName;
    int SubtitleStreamCopy = 0;
    std::string SubtitleLanguage;

    // ---- Timing, muxing and metadata --------------------------------------------------

    int64_t RecordingTime = NoRecordingLimit;
    int64_t StartTime = 0;
    int64_t RecordingTimestamp = 0;     // seconds
    int64_t InputTsOffset = 0;
    int TotalDurationMs = -1;
    // Options that today's muxers keep as their own (e.g. "muxrate"), by name and value,
    // for every output made after they were given; muxers without them ignore them.
    std::vector<std::pair<std::string, std::string>> MuxerOptions;
    // Options that today's video encoders keep as their own (e.g. "scan_offset"), for
    // every video stream made after they were given.
    std::vector<std::pair<std::string, std::string>> VideoEncoderOptions;
    // Options that some encoder keeps as its own (e.g. libx264's "crf" and "preset"), given
    // by name; every video or sound stream made after them whose encoder has them takes them.
    std::vector<std::pair<std::string, std::string>> EncoderOptions;
    float MuxPreload = 0.5f;
    float MuxMaxDelay = 0.7f;
    bool LoopInput = false;
    int LoopOutput = -1;
    int64_t LimitFileSize = 0;
    bool CopyTs = false;
    bool Shortest = false;
    bool InputSync = false;
    float DtsDeltaThreshold = 10.0f;
    int ProgramId = 0;
    int CopyInitialNonKeyframes = 0;
    bool RateEmulation = false;
    // Consumed by the next output file (applied from the last entry to the first).
    std::vector<TMetadataEntry> Metadata;
    bool Join = false;

    // ---- Diagnostics and passes -------------------------------------------------------

    bool HexDump = false;
    bool PacketDump = false;
    bool Psnr = false;
    int Pass = 0;
    std::string PassLogFileName;
    TLibText VstatsFileName;
    bool ExitOnError = false;
    int Verbose = 1;
    // Threads each codec may use: 0 for as many as the machine has cores. Not an option of
    // the job's vocabulary; a caller that wants the single-threaded engine sets 1.
    int ThreadCount = 0;
    // What ThreadCount comes to on this machine (one per core, at most 16, for 0).
    int CodecThreads() const
    {
        return ThreadCount > 0 ? ThreadCount : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 16u));
    }
    // With more than one thread, each encoder codes on a thread of its own while the job's
    // thread reads and decodes, where the job allows it; false keeps every encoder on the
    // job's thread (the written file is the same either way).
    bool EncodeWorkers = true;
    bool PgmyuvCompatibility = false;

    // ---- Reporting ------------------------------------------------------------------------

    int64_t ProgressInterval = 500000;
    int64_t PreviewInterval = 100000;
};

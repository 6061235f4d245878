#pragma once
// What setting a job's options and opening its files work over: the job's settings,
// which an opening reads and partly consumes (the per-file and per-stream options go with
// what they applied to), and the tables they fill in (the input and output records, the
// codecs named for their streams, the option store, the video hook plug-ins). The job
// hands its own members, so a view lasts no longer than the call that made it.
#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/FrameHook.h"
#include "media/convert/job/GenericOptions.h"
#include "media/convert/job/InputFile.h"
#include "media/convert/job/JobSettings.h"
#include "media/convert/job/OutputFile.h"

struct TJobTables {
    TJobSettings& Settings;
    std::vector<TInputFile>& Inputs;
    // Decoder named for each typed input stream (null: chosen from the stream).
    std::array<const AVCodec*, MaxCodecs>& InputCodecs;
    int& InputCodecCount;
    std::vector<TOutputFile>& Outputs;
    // Encoder named for each output stream, in the order the streams were made.
    std::array<const AVCodec*, MaxCodecs>& OutputCodecs;
    int& OutputCodecCount;
    // The generic options given so far; null before the job was reset.
    TOptionStore* OptionStore;
    // The "vhook" plug-ins, and whether they run on the next picture.
    THookChain& HookChain;
    bool& HooksActive;
    // The job's stop: a demuxer's waits for its input read it for as long as the input
    // is open, so it is the job's own flag.
    const std::atomic<bool>& StopRequested;
    // Why the last step failed.
    std::string& LastErrorText;
    // The owner's log (empty when not set).
    std::function<void(int Level, const std::string& Msg)> OnLog;

    int InputCount() const { return static_cast<int>(Inputs.size()); }
    int OutputCount() const { return static_cast<int>(Outputs.size()); }
    AVCodecContext* CodecDefaults(AVMediaType Type) const
    {
        return OptionStore ? OptionStore->CodecDefaultsOf(Type) : nullptr;
    }
    AVFormatContext* FormatDefaults() const { return OptionStore ? OptionStore->FormatDefaults.get() : nullptr; }
    void Log(int Level, const std::string& Msg) const
    {
        if (OnLog)
            OnLog(Level, Msg);
    }
    // The generic options and the codec look-up (GenericOptions.h) over the job's store
    // and error text.
    void ApplyOptions(void* Target, void* Source, int Flags) const { ::ApplyOptions(OptionStore, Target, Source, Flags); }
    bool FindCodec(const char* Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId) const
    {
        return ::FindCodec(Name, MediaType, Encoder, CodecId, LastErrorText);
    }
};

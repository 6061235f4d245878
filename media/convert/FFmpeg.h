#pragma once
// One conversion job: its settings (TJobSettings, the one public field), the opened
// input and output files (TInputFile, TOutputFile records), and while it runs the run
// (TRun: stream records, codecs, buffers, statistics), made at the run's start and
// destroyed at its end. Several jobs can exist side by side; the only process-wide state
// of the engine is PreviewLock. A job is filled in three steps (options, inputs,
// outputs), then started on a worker thread of its own or in the caller's thread, and
// always ends by calling its terminate hook exactly once. Callers see the operations,
// the hooks' setters and read-only results. Setting the options, opening the files and
// making their streams is job/'s (TOptionTable, TInputOpener, TOutputOpener,
// TOutputStreamMaker), over the job's settings and tables (TJobTables); the stages of
// the run are TRun's (run/Run.h), over what the run sees of the job (TRunJob); the types
// the engine's parts share are in EngineTypes.h.
//
// Threads: configuration, Start, Stop and Terminate belong to the owner's thread; the
// run (and every hook it calls) to the worker; Stop and Terminate wait through short
// idle-priority helper threads so that the owner keeps serving calls handed to it.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/FrameHook.h"
#include "media/convert/job/InputFile.h"
#include "media/convert/job/JobSettings.h"
#include "media/convert/job/OutputFile.h"
#include "platform/Thread.h"
#include "platform/WideText.h"

class TCustomFFmpeg;
class TPreviewer;         // the preview window of a job
struct TRun;              // one run of a job (run/Run.h)
struct TJobTables;        // what setting options and opening files work over (job/JobTables.h)

// The worker of a threaded run: runs its engine's job and frees itself afterwards.
class TConvertThread : public TCallThread {
public:
    explicit TConvertThread(TCustomFFmpeg* AEngine);
    TCustomFFmpeg* Engine;
};

// The hooks of a job (see the setters of TCustomFFmpeg).
using TEngineLogHook = std::function<void(TCustomFFmpeg* Sender, int Level, const std::string& Msg)>;
using TEngineBeforeHook = std::function<void(TCustomFFmpeg* Sender, THookAction& Action, int64_t Pts)>;
using TEngineCustomHook = std::function<void(TCustomFFmpeg* Sender, TBitmap* Bitmap, int FrameNumber, int64_t Pts,
                                             bool& Update, bool& StopHook)>;
using TEnginePreviewHook = std::function<void(TCustomFFmpeg* Sender, TBitmap* Bitmap, int FrameNumber, int64_t Pts)>;
using TEngineProgressHook = std::function<void(TCustomFFmpeg* Sender, int FrameNumber, int Fps, int CurrentDurationMs,
                                               float Quality, float OutputBitRate, int64_t CurrentSize,
                                               int TotalDurationMs)>;
using TEngineTerminateHook = std::function<void(TCustomFFmpeg* Sender)>;

class TCustomFFmpeg {
public:
    TCustomFFmpeg();
    virtual ~TCustomFFmpeg();
    TCustomFFmpeg(const TCustomFFmpeg&) = delete;
    TCustomFFmpeg& operator=(const TCustomFFmpeg&) = delete;

    // ---- Lifecycle ------------------------------------------------------------------

    // Releases everything, restores the defaults and creates the option store. Must run
    // once, with the converter libraries loaded, before any option is set.
    void Reset();
    // Releases files, codecs, option store and buffers; output files still 0 bytes long
    // are deleted. Does nothing while the converter libraries are not loaded.
    void Cleanup();
    // Null for an unthreaded start (the run has ended when it returns), for a refused
    // start and for a failed one; else the suspended worker, which the caller resumes.
    TConvertThread* Start(bool Threaded, TThreadPriority Priority = TThreadPriority::tpNormal);
    // Asks a running job to stop and waits until its worker has finished.
    void Stop();
    // Stop for a running job; a job that never ran gets its terminate notification.
    void Terminate();
    void SetVerbose(int Level);
    // Bit 0: preview window; bit 1: preview bitmap event.
    void SetPreviewFlags(uint8_t Flags);
    // One of those bits on or off, the others kept; the job's thread may clear bits
    // meanwhile, so this reads and writes under the preview lock in one go.
    void SetPreviewFlag(uint8_t Bit, bool On);
    void SetCutRanges(const std::vector<TCutRange>& Ranges);
    // Whether a stopped run's whole outputs take their final names (the default), or are
    // dropped, leaving what the names held before. Reset keeps it.
    void SetKeepStoppedOutput(bool Keep) { FKeepStoppedOutput = Keep; }
    bool KeepStoppedOutput() const { return FKeepStoppedOutput; }

    // Video filter sink: a "buffersink" that accepts only PixFmt, created in Graph under
    // Name. Returns the library's result (0 or a negative error); -1 without a format.
    int CreateVideoSink(AVFilterGraph* Graph, const char* Name, AVPixelFormat PixFmt, AVFilterContext*& SinkContext);
    // Pulls one filtered picture: 1 with PictureRef (the caller keeps it until the
    // picture is no longer used), its time in Pts and its planes in Picture; -1 when the
    // graph has no picture to give.
    int GetFilteredPicture(AVFilterContext* SinkContext, TFramePtr& PictureRef, TPicture& Picture, int64_t& Pts);

    // ---- Options ----------------------------------------------------------------------

    // One named option; failures raise FFmpegException with the option's message.
    void SetOption(const std::string& Name, const std::string& Value);
    // Whether the option reads a value; a switch is set with the empty value. Names the
    // engine does not know are the libraries' options, which take one.
    static bool OptionTakesValue(const std::string& Name);
    // Offers a name to the codec, format and scaler option tables; true when one took it.
    bool SetGenericOption(const std::string& Name, const std::string& Value);
    bool SetGenericOptionInt(const std::string& Name, int Value);
    // An option that only muxers have, as their own: kept for the outputs made from now
    // on; false when no muxer has it.
    bool SetMuxerOption(const std::string& Name, const std::string& Value);
    bool SetEncoderOption(const std::string& Name, const std::string& Value);
    // Copies the recorded generic options whose flags hold every bit of Flags
    // (AV_OPT_FLAG_*) from Source to Target (both objects with an AVClass).
    void ApplyOptions(void* Target, void* Source, int Flags);
    // A null name gives AV_CODEC_ID_NONE and true; failures set LastErrorText.
    bool FindCodec(const char* Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId);
    void SetFormat(const std::string& Name);
    void SetInputFormat(const std::string& Name);
    void SetOutputFormat(const std::string& Name);
    // Disc and camcorder presets: "vcd", "svcd", "dvd", "dv", "dv50"; Norm "pal", "ntsc",
    // "film" or anything else to derive it, DefaultNorm when that is not possible.
    void SetTarget(const std::string& Type, const std::string& Norm, const std::string& DefaultNorm);

    // Setters of the conversion component, with their guards.
    void SetStartTime(int64_t T);              // T > 0
    void SetRecordingTime(int64_t T);          // T > 0; also the expected duration
    void SetRecordingTimeMs(int T);            // T > 0
    void SetProgramId(int N);                  // N >= 0
    void SetAudioVolume(int N);                // N >= 0
    void SetAudioSync(int N);
    void SetVideoSync(int N);
    void SetMuxMaxDelay(float X);              // X > 0
    void SetMuxPreload(float X);               // X > 0
    void AddMetadata(const std::string& Key, const std::string& Value);
    int MetadataCount() const { return static_cast<int>(Settings.Metadata.size()); }

    // Splits a video hook command line in place into at most 63 words ("|" separates
    // when the line holds one, else " "); Words[count] is null. Returns the count.
    static int SplitHookCommand(char* Line, char* Words[64]);
    // Hands a hook command to the job's plug-in chain; 0 on success.
    int AddFrameHook(int Argc, char* Argv[]);

    // ---- Files (input and output units) ------------------------------------------------

    // Opens one input with the options set so far; false with LastErrorText on failure.
    bool OpenInputFile(const TPathFileName& FileName);
    // Creates one output and its streams; the new OutputCount, or -1 with LastErrorText.
    int OpenOutputFile(const TPathFileName& FileName, bool AJoin);
    // The encoder context of stream StreamIndex of output FileIndex (joined outputs share
    // the contexts of the output that created the file); null when there is none.
    AVCodecContext* OutputCodecContext(int FileIndex, int StreamIndex) const;
    // The media type names of the pipeline's messages.
    static std::string MediaTypeName(int Type);

    // Option store accessors; null before Reset.
    AVCodecContext* CodecDefaults(AVMediaType Type) const;
    AVFormatContext* FormatDefaults() const;
    SwsContext* ScalerDefaults() const;

    // ---- Hooks ------------------------------------------------------------------------

    // Set on the owner's thread before Start; a hook may be replaced or cleared while no
    // run is under way.
    // Level -1: the error that ends a run or a start; 0: an error the run survives;
    // 1: warnings and information.
    void SetOnLog(TEngineLogHook Hook) { OnLog = std::move(Hook); }
    void SetOnBeforeHook(TEngineBeforeHook Hook) { OnBeforeHook = std::move(Hook); }
    // Cleared by the run when the hook asks to stop.
    void SetOnCustomHook(TEngineCustomHook Hook) { OnCustomHook = std::move(Hook); }
    bool HasCustomHook() const { return static_cast<bool>(OnCustomHook); }
    void SetOnPreviewBitmap(TEnginePreviewHook Hook) { OnPreviewBitmap = std::move(Hook); }
    void SetOnProgress(TEngineProgressHook Hook) { OnProgress = std::move(Hook); }
    // Once per job, on the thread that ended it; Finished, Failed and FailMessage are set.
    void SetOnTerminate(TEngineTerminateHook Hook) { OnTerminate = std::move(Hook); }

    // ---- Settings, and the job's tables read-only ----------------------------------------

    // Everything the options set. Reset gives it a fresh value.
    TJobSettings Settings;

    // The opened inputs, in the order opened.
    const std::vector<TInputFile>& InputFiles() const { return Inputs; }
    int InputCount() const { return static_cast<int>(Inputs.size()); }
    // The opened outputs, in the order opened; a joined output has one record per input,
    // all sharing the file of the first.
    const std::vector<TOutputFile>& OutputFiles() const { return Outputs; }
    int OutputCount() const { return static_cast<int>(Outputs.size()); }
    // Decoders named for the typed input streams, and encoders for the output streams, in
    // the order the streams were taken (null: chosen from the stream).
    std::vector<const AVCodec*> NamedDecoders() const;
    std::vector<const AVCodec*> NamedEncoders() const;
    // Names of the library options that took a value, in order; empty before Reset.
    std::vector<std::string> GenericOptionNames() const;
    // Bit 0: preview window; bit 1: preview bitmap event.
    uint8_t PreviewFlagBits() const;
    // The "vhook" plug-ins, in the order added; whether they will run on the next picture.
    const THookChain& FrameHooks() const { return HookChain; }
    bool HookPluginsActive() const { return HooksActive; }
    // The ranges SetCutRanges kept, sorted by their end.
    const std::vector<TCutRange>& CutRangeList() const { return CutRanges; }
    // Pictures offered to the hooks since Reset (counted from 1).
    int HookFrameCount() const { return HookFrameNumber; }
    // What the last run did (kept after it ends, until the next one starts).
    const TRunSummary& LastRun() const { return FLastRun; }

    // ---- Job state ---------------------------------------------------------------------

    // The worker of a threaded start until its run has terminated; null otherwise.
    TConvertThread* Worker() const { return FThread.load(); }
    bool Running() const { return FRunning; }
    bool StopRequested() const { return FStopRequested; }
    // The run went to its end without a stop (set at the end of the run).
    bool Finished() const { return FFinished; }
    // The job has delivered its terminate notification.
    bool Terminated() const { return FTerminated; }
    bool Failed() const { return FFailed; }
    const std::string& FailMessage() const { return FFailMessage; }
    // The reason the last set-up call failed.
    const std::string& LastErrorText() const { return FLastErrorText; }

protected:
    // Calls OnLog when it is assigned.
    void Log(int Level, const std::string& Msg);
    // The body of a job; the terminate notification (once per job).
    void Run();
    void DoTerminate();

private:
    friend class TConvertThread;

    // ---- Hooks, tables and the job's per-run state -----------------------------------------

    TEngineLogHook OnLog;
    TEngineBeforeHook OnBeforeHook;
    TEngineCustomHook OnCustomHook;
    TEnginePreviewHook OnPreviewBitmap;
    TEngineProgressHook OnProgress;
    TEngineTerminateHook OnTerminate;

    std::vector<TInputFile> Inputs;
    // Decoder named for each typed input stream (null: chosen from the stream).
    std::array<const AVCodec*, MaxCodecs> InputCodecs{};
    int InputCodecCount = 0;
    std::vector<TOutputFile> Outputs;
    std::array<const AVCodec*, MaxCodecs> OutputCodecs{};
    int OutputCodecCount = 0;
    std::unique_ptr<TOptionStore> OptionStore;

    // Written under the preview lock; the job's thread also glances at it without.
    std::atomic<uint8_t> PreviewFlags{0};
    // The preview window: the owner's thread lets go of it when it clears the window bit,
    // so it lives with the flags under the preview lock rather than in the run.
    std::shared_ptr<TPreviewer> ActivePreviewer;
    std::vector<TCutRange> CutRanges;   // sorted by Stop
    THookChain HookChain;               // the "vhook" plug-ins, in the order added

    // ---- Results ------------------------------------------------------------------------

    // The plug-ins run on the next picture (set by the "vhook" option; a run that stopped
    // them for good hands back false), and the pictures offered to the hooks since Reset;
    // while a run is under way its own copies count (TRun::Hooks).
    bool HooksActive = false;
    int HookFrameNumber = 0;
    TRunSummary FLastRun;

    // ---- The run (run/Run.h) ---------------------------------------------------------------

    // The run under way: made by BeginRun when the run starts, destroyed by EndRun at its
    // end, which closes what it opened and keeps what the job holds on to; null between runs.
    void BeginRun();
    void EndRun();

    // ---- Steps of the operations above -------------------------------------------------------

    // What setting options and opening files and streams work over: this job's settings
    // and tables (job/JobTables.h), for the option table and the openers of job/.
    TJobTables Tables();

    // Settings back to their defaults and the job's tables emptied, releasing nothing
    // (right after Cleanup).
    void ClearJob();
    // The preview flags changed, with the preview lock held.
    void ChangePreviewFlags(uint8_t Flags);
    void CreateOptionStore();
    void ReleaseOutputFiles();
    void FailStart(const std::string& Message);

    // The thread running Run, so that a stop asked from inside the run does not wait for itself.
    std::atomic<unsigned> FRunThread{0};
    std::atomic<TConvertThread*> FThread{nullptr};
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStopRequested{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FTerminated{false};
    bool FFailed = false;
    std::string FFailMessage;
    std::string FLastErrorText;
    bool FKeepStoppedOutput = true;
    std::unique_ptr<TRun> FRun;
    // Guards the hand-over of Thread: a worker frees itself right after clearing it, so
    // an owner looks at the worker object only while holding this. The waiter of Stop
    // reads Thread under it too: seeing null then also means the worker has let go of
    // the lock, and the owner may free the engine at once.
    std::mutex FThreadLock;
};

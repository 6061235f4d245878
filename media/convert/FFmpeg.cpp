/*
 * Runs one conversion job. Input and output files and options are gathered into the engine's
 * tables through a TJobTables view that Tables builds fresh for each call, so the job helpers act
 * on the engine's own fields. Start then runs the job inline or on a self-freeing worker thread.
 * Run makes a TRun in BeginRun, transcodes, marks which outputs keep their final names, copies the
 * summary and hook state back in EndRun, settles the files, and ends with Cleanup and DoTerminate.
 * Stop sets the shared stop flag and waits until DoTerminate clears FThread; the preview flags and
 * previewer change only under the process-wide PreviewLock.
 */
#include "media/convert/FFmpeg.h"

#include <algorithm>
#include <climits>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/MyUtilStubs.h"
#include "media/binding/MyUtils.h"
#include "media/binding/SwScaleStubs.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/job/GenericOptions.h"
#include "media/convert/job/InputOpener.h"
#include "media/convert/job/JobTables.h"
#include "media/convert/job/OptionSetters.h"
#include "media/convert/job/OptionTable.h"
#include "media/convert/job/OutputOpener.h"
#include "media/convert/run/Run.h"
#include "platform/FileSystem.h"
#include "platform/NumericLocale.h"

namespace {

// Cleanup and Reset call library functions, so both do nothing until every converter library is
// loaded.
bool LibrariesLoaded()
{
    return FFmpegLoader().AllLoaded(ConverterLibraries);
}

} // namespace

// ---- Thread classes ----------------------------------------------------------------

TConvertThread::TConvertThread(TCustomFFmpeg* AEngine)
    : TCallThread(true,
                  [AEngine] {
                      // A thread given a null engine ends at once without running anything.
                      if (!AEngine)
                          return;
                      try {
                          // Run reports its own failures through FFailed and OnTerminate; only
                          // exceptions it rethrows reach this handler.
                          AEngine->Run();
                      } catch (...) {
                          // Run has already cleaned up and delivered its terminate
                          // notification; an exception must not end the process from a
                          // worker thread.
                      }
                  }),
      Engine(AEngine)
{
}

// ---- Engine --------------------------------------------------------------------------

TCustomFFmpeg::TCustomFFmpeg() = default;

TCustomFFmpeg::~TCustomFFmpeg()
{
    // Stop comes first, so a worker still running has ended before Cleanup frees the tables it
    // works on.
    Stop();
    Cleanup();
}

void TCustomFFmpeg::Log(int Level, const std::string& Msg)
{
    if (OnLog)
        OnLog(this, Level, Msg);
}

void TCustomFFmpeg::ClearJob()
{
    // Everything owned has been released by Cleanup already (or was never taken); the
    // resets below only drop what is already empty.
    Inputs.clear();
    // The codec slots are emptied, but their counts are left as they are; Reset zeroes them
    // itself.
    InputCodecs.fill(nullptr);
    Outputs.clear();
    OutputCodecs.fill(nullptr);
    Settings = TJobSettings{};

    FThread = nullptr;
    FFailed = false;
    {
        // Other jobs' runs take the same PreviewLock, so the flags and previewer change only while
        // it is held.
        std::lock_guard<std::mutex> lock(PreviewLock());
        PreviewFlags = 0;
        ActivePreviewer.reset();
    }
    HooksActive = false;
    CutRanges.clear();
    HookFrameNumber = 0;
}

void TCustomFFmpeg::CreateOptionStore()
{
    auto store = std::make_unique<TOptionStore>();
    // One context per media type, 0 to 4, so CodecDefaults[t] is indexed by the type itself. A
    // throw here leaves OptionStore unchanged, because the new store is moved in only at the end.
    for (int t = AVMEDIA_TYPE_VIDEO; t <= AVMEDIA_TYPE_ATTACHMENT; ++t) {
        AVCodecContext* ctx = av::avcodec_alloc_context3(nullptr);
        if (!ctx)
            throw FFmpegException("Could not allocate the codec option defaults");
        ctx->codec_type = static_cast<AVMediaType>(t);
        store->CodecDefaults[t].reset(ctx);
    }
    store->FormatDefaults.reset(av::avformat_alloc_context());
    // The scaler defaults are made with the job's current SwsFlags, so flags set before this call
    // are part of them.
    store->ScalerDefaults.reset(av::sws_getContext(16, 16, AV_PIX_FMT_YUV420P, 16, 16, AV_PIX_FMT_YUV420P, Settings.SwsFlags,
                                                   nullptr, nullptr, nullptr));
    if (!store->FormatDefaults || !store->ScalerDefaults)
        throw FFmpegException("Could not allocate the option defaults");
    // The store is owned by this engine, so the captured this outlives the callback.
    store->LogLevelCallback = [this](int Level) { SetVerbose(Level); };
    OptionStore = std::move(store);
}

void TCustomFFmpeg::Reset()
{
    // Without loaded libraries the job is left entirely as it was, flags included.
    if (!LibrariesLoaded())
        return;
    Cleanup();
    ClearJob();
    FRunning = false;
    FStopRequested = false;
    FFinished = false;
    FTerminated = false;
    // A reset job starts from nothing: the codec tables' counts belong to the previous
    // use of the object.
    InputCodecCount = 0;
    OutputCodecCount = 0;
    FFailMessage.clear();
    FLastErrorText.clear();
    // Every reset makes a new option store; this may throw FFmpegException when an allocation
    // fails.
    CreateOptionStore();
}

void TCustomFFmpeg::ReleaseOutputFiles()
{
    // The filters and the files before the encoder contexts, as always. Joined outputs
    // share one file, which goes with the last of them.
    for (TOutputFile& output : Outputs) {
        // Each output's filter chains are cleared before its format context is reset.
        for (auto& chain : output.Filters)
            chain.clear();
        output.Context.reset();
    }
    Outputs.clear();
}

void TCustomFFmpeg::Cleanup()
{
    if (!LibrariesLoaded())
        return;
    // Every run ends through EndRun; were one still there, it would have to go first: it
    // closes the codecs it opened, whose contexts belong to the files released below.
    FRun.reset();
    // Until the next Reset makes a new store, CodecDefaults, FormatDefaults, ScalerDefaults and
    // GenericOptionNames give null or empty results.
    OptionStore.reset();

    ReleaseOutputFiles();
    Settings.VideoBitstreamFilters.clear();
    Settings.AudioBitstreamFilters.clear();
    Settings.SubtitleBitstreamFilters.clear();

    // Every decoder before any file, as always.
    for (auto& input : Inputs)
        for (auto& codec : input.Decoders)
            codec.reset();
    Inputs.clear();

    Settings.IntraMatrix.reset();
    Settings.InterMatrix.reset();
    Settings.VstatsFileName.reset();
    Settings.VideoCodecName.reset();
    Settings.AudioCodecName.reset();
    Settings.SubtitleCodecName.reset();
    Settings.VideoStandard.reset();
    Settings.RcOverrideText.reset();
    Settings.AudioLanguage.clear();
    Settings.SubtitleLanguage.clear();

    FrameHookRelease(HookChain);
    // This guard lasts to the end of the function, so the previewer is released under PreviewLock.
    std::lock_guard<std::mutex> lock(PreviewLock());
    ActivePreviewer.reset();
}

TJobTables TCustomFFmpeg::Tables()
{
    // The trailing {} is the log callback, set below only when the owner has a handler; it
    // forwards messages with this engine as sender.
    TJobTables tables{Settings, Inputs, InputCodecs, InputCodecCount, Outputs, OutputCodecs, OutputCodecCount,
                      OptionStore.get(), HookChain, HooksActive, FStopRequested, FLastErrorText, {}};
    if (OnLog)
        tables.OnLog = [this](int Level, const std::string& Msg) { OnLog(this, Level, Msg); };
    return tables;
}

bool TCustomFFmpeg::OpenInputFile(const TPathFileName& FileName)
{
    // Each opening gets a fresh table view, so it sees every option set before it.
    return TInputOpener(Tables()).Open(FileName);
}

int TCustomFFmpeg::OpenOutputFile(const TPathFileName& FileName, bool AJoin)
{
    return TOutputOpener(Tables()).Open(FileName, AJoin);
}

// ---- Options (job/OptionTable.h, job/OptionSetters.h) ---------------------------------

bool TCustomFFmpeg::OptionTakesValue(const std::string& Name)
{
    return TOptionTable::TakesValue(Name);
}

void TCustomFFmpeg::SetOption(const std::string& Name, const std::string& Value)
{
    TOptionTable::Set(Tables(), Name, Value);
}

void TCustomFFmpeg::SetTarget(const std::string& Type, const std::string& Norm, const std::string& DefaultNorm)
{
    TOptionTable::SetTarget(Tables(), Type, Norm, DefaultNorm);
}

void TCustomFFmpeg::SetInputFormat(const std::string& Name)
{
    ::SetInputFormat(Tables(), Name);
}

void TCustomFFmpeg::SetOutputFormat(const std::string& Name)
{
    ::SetOutputFormat(Tables(), Name);
}

void TCustomFFmpeg::SetFormat(const std::string& Name)
{
    ::SetFormat(Tables(), Name);
}

// ---- Setters of the component --------------------------------------------------------

void TCustomFFmpeg::SetStartTime(int64_t T)
{
    // Zero or negative start times are ignored and the earlier value stays.
    if (T > 0)
        Settings.StartTime = T;
}

void TCustomFFmpeg::SetRecordingTime(int64_t T)
{
    ::SetRecordingTime(Settings, T);
}

void TCustomFFmpeg::SetRecordingTimeMs(int T)
{
    if (T <= 0)
        return;
    // T is in milliseconds. Widening before the multiply keeps values above 2147483 ms from
    // overflowing int; for example, 1500 gives RecordingTime 1500000 and TotalDurationMs 1500.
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
    // Only positive values are taken; zero, negatives and NaN leave the setting unchanged.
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
    ::AddMetadata(Settings, Key, Value);
}

int TCustomFFmpeg::SplitHookCommand(char* Line, char* Words[64])
{
    return ::SplitHookCommand(Line, Words);
}

int TCustomFFmpeg::AddFrameHook(int Argc, char* Argv[])
{
    return FrameHookAdd(HookChain, Argc, Argv);
}

// ---- Generic options (job/GenericOptions.h) ------------------------------------------

bool TCustomFFmpeg::SetGenericOption(const std::string& Name, const std::string& Value)
{
    // Only TLibraryOptionResult::Set counts as success; every other result gives false.
    return SetLibraryOption(OptionStore.get(), Settings, Name, Value) == TLibraryOptionResult::Set;
}

bool TCustomFFmpeg::SetGenericOptionInt(const std::string& Name, int Value)
{
    // The integer passes through its decimal text, so 5 is set exactly as the text "5" would be.
    return SetGenericOption(Name, std::to_string(Value));
}

bool TCustomFFmpeg::SetMuxerOption(const std::string& Name, const std::string& Value)
{
    return ::SetMuxerOption(Settings, Name, Value);
}

bool TCustomFFmpeg::SetEncoderOption(const std::string& Name, const std::string& Value)
{
    return ::SetEncoderOption(Settings, Name, Value);
}

void TCustomFFmpeg::ApplyOptions(void* Target, void* Source, int Flags)
{
    ::ApplyOptions(OptionStore.get(), Target, Source, Flags);
}

bool TCustomFFmpeg::FindCodec(const char* Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId)
{
    return ::FindCodec(Name, MediaType, Encoder, CodecId, FLastErrorText);
}

void TCustomFFmpeg::FailStart(const std::string& Message)
{
    // Level -1 is the error level of the log. FailStart ends in DoTerminate, so the owner is
    // notified of termination even though no run began.
    Log(-1, Message);
    FFailed = true;
    FFailMessage = Message;
    DoTerminate();
}

TConvertThread* TCustomFFmpeg::Start(bool Threaded, TThreadPriority Priority)
{
    // A running or terminated job cannot start again; Reset is what clears FTerminated.
    if (FRunning || FTerminated)
        return nullptr;
    if (Outputs.empty()) {
        // The job's files and contexts are released before the owner hears of the failure.
        Cleanup();
        FailStart("At least one output file must be specified");
        return nullptr;
    }
    if (Inputs.empty()) {
        Cleanup();
        FailStart("At least one input file must be specified");
        return nullptr;
    }
    FRunning = true;
    FStopRequested = false;
    FFinished = false;
    FTerminated = false;
    // Run finishes on the caller's thread, terminate notification included, and no thread is
    // returned.
    if (!Threaded) {
        Run();
        return nullptr;
    }
    auto* worker = new TConvertThread(this);
    worker->SetPriority(Priority);
    // The worker frees itself when it ends. FThread is only a handle that DoTerminate clears, not
    // an owner.
    worker->SetFreeOnTerminate(true);
    FThread = worker;
    return worker;
}

void TCustomFFmpeg::BeginRun()
{
    FLastRun = TRunSummary{};
    // The five trailing {} are the log and hook callbacks, filled below only for handlers the
    // owner has set.
    TRunJob job{Settings, Inputs, Outputs, InputCodecs, InputCodecCount, OutputCodecs, OptionStore.get(), CutRanges,
                HookChain, HooksActive, HookFrameNumber, FStopRequested, PreviewFlags, ActivePreviewer,
                {}, {}, {}, {}, {}};
    if (OnLog)
        job.OnLog = [this](int Level, const std::string& Msg) { OnLog(this, Level, Msg); };
    if (OnBeforeHook)
        job.OnBeforeHook = [this](THookAction& Action, int64_t Pts) { OnBeforeHook(this, Action, Pts); };
    if (OnCustomHook)
        job.OnCustomHook = [this](TBitmap* Bitmap, int FrameNumber, int64_t Pts, bool& Update, bool& StopHook) {
            OnCustomHook(this, Bitmap, FrameNumber, Pts, Update, StopHook);
        };
    if (OnPreviewBitmap)
        job.OnPreviewBitmap = [this](TBitmap* Bitmap, int FrameNumber, int64_t Pts) {
            OnPreviewBitmap(this, Bitmap, FrameNumber, Pts);
        };
    if (OnProgress)
        job.OnProgress = [this](int FrameNumber, int Fps, int CurrentDurationMs, float Quality, float OutputBitRate,
                                int64_t CurrentSize, int TotalDurationMs) {
            OnProgress(this, FrameNumber, Fps, CurrentDurationMs, Quality, OutputBitRate, CurrentSize,
                       TotalDurationMs);
        };
    FRun = std::make_unique<TRun>(std::move(job));
}

void TCustomFFmpeg::EndRun()
{
    if (FRun) {
        // The summary and hook state are copied back before the run object goes, so the engine
        // still holds them after the run.
        FLastRun = FRun->Summary();
        HooksActive = FRun->Hooks.Active;
        HookFrameNumber = FRun->Hooks.FrameNumber;
        // A custom hook that asked to stop is dropped from the engine, so later runs do not call
        // it.
        if (FRun->CustomHookStopped())
            OnCustomHook = nullptr;
    }
    FRun.reset();
}

void TCustomFFmpeg::Run()
{
    // Filter arguments, option values and the progress line are read and written with "."
    // whatever the locale of the host.
    const TClassicNumbers classicNumbers;
    // Recording this thread lets a Stop called from a hook of this run return at once instead of
    // waiting on itself.
    FRunThread = CurrentThreadId();
    FFinished = false;
    try {
        // The run goes with EndRun, whichever way it ends.
        BeginRun();
        FRun->Transcode();
        FFinished = FRun->Finished;
    } catch (const std::exception& e) {
        // A std::exception is logged and recorded as the failure, and control goes on to the
        // normal ending below, so the outputs are settled and the owner is notified.
        Log(-1, e.what());
        FFailed = true;
        FFailMessage = e.what();
    } catch (...) {
        // Any other exception still ends the run, releases the job and notifies the owner before
        // it propagates; on a worker, TConvertThread swallows it.
        EndRun();
        Cleanup();
        DoTerminate();
        throw;
    }
    // A whole output takes its final name when the run went to its end, or was stopped
    // by an owner that keeps what a stop leaves. A stop that came before anything reached
    // a file leaves only a header and a trailer: that would pass for a saved file holding
    // nothing, and must not replace what the name held.
    if (!FFailed && (FFinished || FKeepStoppedOutput))
        for (int i = 0; i < OutputCount(); ++i)
            if (Outputs[i].Context && (FFinished || (FRun && FRun->OutputReceivedPackets(i))))
                KeepOutputFile(Outputs[i].Context);
    // The run's workers end here, before the outputs are settled below.
    EndRun();
    // The final names are taken here, where a failure can still be told, once the run's
    // workers have ended.
    for (const TOutputFile& output : Outputs) {
        if (!output.Context)
            continue;
        // A non-empty text is an error. Only the first error of the run becomes FFailMessage, and
        // it also marks the run as not finished.
        const std::string error = SettleOutputFile(output.Context);
        if (!error.empty() && !FFailed) {
            Log(-1, error);
            FFailed = true;
            FFinished = false;
            FFailMessage = error;
        }
    }
    Cleanup();
    DoTerminate();
}

void TCustomFFmpeg::DoTerminate()
{
    FRunning = false;
    FTerminated = true;
    if (OnTerminate)
        OnTerminate(this);
    // Cleared only after the notification: Stop and Terminate return when Thread is
    // null, and the owner may free the engine from then on.
    FRunThread = 0;
    // FThread is cleared under FThreadLock, the same lock Stop's waiter reads it under.
    std::lock_guard<std::mutex> lock(FThreadLock);
    FThread = nullptr;
}

void TCustomFFmpeg::Stop()
{
    // The flag is set in every case, so a run on this thread or without a worker still sees the
    // stop.
    FStopRequested = true;
    // Asked from a hook of the run itself: the run sees the flag; waiting would never end.
    if (FRunThread.load() == CurrentThreadId())
        return;
    {
        std::lock_guard<std::mutex> lock(FThreadLock);
        TConvertThread* worker = FThread;
        if (!worker)
            return;
        // A worker that was never resumed is started, so it can see the stop flag, end and clear
        // FThread; otherwise the wait below would never end.
        if (worker->Suspended())
            worker->Resume();
    }
    // Waits until the worker has cleared Thread (its run has terminated).
    TCallThread waiter(true, [this] {
        // The waiting thread runs at idle priority and checks FThread every 10 ms; the caller
        // blocks in WaitFor until it sees null.
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(FThreadLock);
                if (FThread.load() == nullptr)
                    return;
            }
            SleepMs(10);
        }
    });
    waiter.SetPriority(TThreadPriority::tpIdle);
    waiter.Resume();
    waiter.WaitFor();
}

void TCustomFFmpeg::Terminate()
{
    if (FRunning) {
        Stop();
    } else if (!FTerminated) {
        // A job that is not running and not yet terminated is terminated on a separate thread
        // while the caller waits, so OnTerminate runs off the caller's thread.
        TCallThread terminator(true, [this] { DoTerminate(); });
        terminator.SetPriority(TThreadPriority::tpIdle);
        terminator.Resume();
        terminator.WaitFor();
    }
}

void TCustomFFmpeg::SetVerbose(int Level)
{
    ::SetVerbose(Settings, Level);
}

void TCustomFFmpeg::SetPreviewFlags(uint8_t Flags)
{
    std::lock_guard<std::mutex> lock(PreviewLock());
    ChangePreviewFlags(Flags);
}

void TCustomFFmpeg::SetPreviewFlag(uint8_t Bit, bool On)
{
    std::lock_guard<std::mutex> lock(PreviewLock());
    // Turns one bit on or off: with flags 3, Bit 2 and On false give 1.
    ChangePreviewFlags(static_cast<uint8_t>(On ? PreviewFlags | Bit : PreviewFlags & ~Bit));
}

void TCustomFFmpeg::ChangePreviewFlags(uint8_t Flags)
{
    if (Flags == PreviewFlags)
        return;
    // Turning bit 0 off drops the active previewer; every caller holds PreviewLock.
    if ((PreviewFlags & 1) && !(Flags & 1))
        ActivePreviewer.reset();
    PreviewFlags = Flags;
}

uint8_t TCustomFFmpeg::PreviewFlagBits() const
{
    std::lock_guard<std::mutex> lock(PreviewLock());
    return PreviewFlags;
}

void TCustomFFmpeg::SetCutRanges(const std::vector<TCutRange>& Ranges)
{
    CutRanges = Ranges;
    // Ranges are ordered by ascending stop time; overlaps stay as given, and ranges with equal
    // stops have no fixed order.
    std::sort(CutRanges.begin(), CutRanges.end(),
              [](const TCutRange& A, const TCutRange& B) { return A.Stop < B.Stop; });
}

std::string TCustomFFmpeg::MediaTypeName(int Type)
{
    return MediaTypeText(Type);
}

AVCodecContext* TCustomFFmpeg::CodecDefaults(AVMediaType Type) const
{
    return OptionStore ? OptionStore->CodecDefaultsOf(Type) : nullptr;
}

AVFormatContext* TCustomFFmpeg::FormatDefaults() const
{
    return OptionStore ? OptionStore->FormatDefaults.get() : nullptr;
}

SwsContext* TCustomFFmpeg::ScalerDefaults() const
{
    return OptionStore ? OptionStore->ScalerDefaults.get() : nullptr;
}

AVCodecContext* TCustomFFmpeg::OutputCodecContext(int FileIndex, int StreamIndex) const
{
    // Out-of-range file or stream indexes give null.
    if (FileIndex < 0 || FileIndex >= OutputCount() || StreamIndex < 0 || StreamIndex >= MaxStreams)
        return nullptr;
    // A joined output's encoders are read through its Owner entry; for example, output 2 joined to
    // output 1 returns output 1's encoder.
    return Outputs[Outputs[FileIndex].Owner].Encoders[StreamIndex].get();
}

int TCustomFFmpeg::CreateVideoSink(AVFilterGraph* Graph, const char* Name, AVPixelFormat PixFmt,
                                   AVFilterContext*& SinkContext)
{
    return MakeVideoSink(Graph, Name, PixFmt, SinkContext);
}

int TCustomFFmpeg::GetFilteredPicture(AVFilterContext* SinkContext, TFramePtr& PictureRef, TPicture& Picture,
                                      int64_t& Pts)
{
    return PullFilteredPicture(SinkContext, PictureRef, Picture, Pts);
}

std::vector<const AVCodec*> TCustomFFmpeg::NamedDecoders() const
{
    // The count is capped at MaxCodecs, so the range never runs past the 400-entry table.
    return std::vector<const AVCodec*>(InputCodecs.begin(), InputCodecs.begin() + std::min(InputCodecCount, MaxCodecs));
}

std::vector<const AVCodec*> TCustomFFmpeg::NamedEncoders() const
{
    return std::vector<const AVCodec*>(OutputCodecs.begin(),
                                       OutputCodecs.begin() + std::min(OutputCodecCount, MaxCodecs));
}

std::vector<std::string> TCustomFFmpeg::GenericOptionNames() const
{
    // Returns a copy of the names, or an empty list when no store exists, before the first Reset
    // or after Cleanup.
    return OptionStore ? OptionStore->OptionNames : std::vector<std::string>{};
}

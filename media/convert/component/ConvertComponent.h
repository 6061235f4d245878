#pragma once
// The conversion component: a list of conversion tasks, each one engine job with one
// input and one or more outputs described by the option records, started one after
// another on the caller's thread or several at a time on worker threads. It reports
// through its events; a last terminate event with task index -1 ends every run.
//
// Threads: every public operation belongs to the user-interface thread. OnLog,
// OnProgress, OnTerminate, OnBeforeHook and OnCustomHook run on the thread that runs
// the task; only OnPreviewBitmap is moved to the user-interface thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/binding/FFmpegLogger.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/component/JobOptions.h"
#include "media/probe/AVProbe.h"
#include "platform/WideText.h"

class TBitmap;

// The component's version, which the command line reports as well.
inline constexpr const char* ConverterVersion = "2.4";

// Priority of the worker threads; mapped onto the thread's nice value, best effort.
enum TConvertPriority { tpIdle, tpLowest, tpLower, tpNormal };

using TBeforeHookEvent = std::function<void(int AIndex, int64_t APTS, THookAction& AHookAction)>;
using TCustomHookEvent = std::function<void(int AIndex, TBitmap* ABitmap, int AFrameNumber, int64_t APTS,
                                            bool& AUpdate, bool& AStopHook)>;
using TConverterLogEvent = std::function<void(int AIndex, TLogLevel ALogLevel, const std::string& AMsg)>;
using TPreviewBitmapEvent = std::function<void(int AIndex, TBitmap* ABitmap, int AFrameNumber, int64_t APTS)>;
// ACurrentDuration and ATotalOutputDuration in milliseconds; ATotalOutputDuration is 0 or
// less when the expected length is not known.
using TProgressEvent = std::function<void(int AIndex, int AFrameNumber, int AFPS, int ACurrentDuration,
                                          float AQuality, float ABitRate, int64_t ACurrentSize,
                                          int ATotalOutputDuration)>;
// AIndex -1: the end of the run (AFinished true, AException false, AMessage empty).
using TTerminateEvent = std::function<void(int AIndex, bool AFinished, bool AException, const std::string& AMessage)>;

class TTaskThread;

// One task: an engine job with its place in the list and copies of its records.
class TFFmpeg : public TCustomFFmpeg {
public:
    TFFmpeg();
    // Stops a running task and waits for its worker.
    ~TFFmpeg() override;

    // Runs the task on a worker thread of its own, whose identifier is known before the
    // job's first line, so that every library line of the run finds its task. False when
    // the task has started before or was stopped first.
    bool StartThreaded(TThreadPriority Priority);
    // Runs the task on the calling thread.
    void StartHere();
    // Stops a running task and waits for it; a task that never ran gets its terminate
    // notification (on the calling thread when Direct, else on a helper thread); a task
    // that ended is left alone.
    void TerminateTask(bool Direct);
    // Asks a running task to stop without waiting.
    void RequestStop();

    int Index = -1;
    // The thread that runs the task; 0 before the start and when no worker was made.
    std::atomic<unsigned> ThreadID{0};
    TInputOptions InputOptions;
    TOutputOptions OutputOptions;
    // Attached to the task's input once it is open.
    TAVProbe Probe;
    // Taken out of its list by ClearTasks: it raises no more events.
    std::atomic<bool> Retired{false};

private:
    friend class TTaskThread;
    void WaitForWorker();

    std::mutex FStartLock;
    bool FStartAsked = false;   // a start was made (threaded or not)
    bool FCancelled = false;    // stopped before its worker began the run
    std::unique_ptr<TTaskThread> FWorker;
};

// The tasks of a component, guarded by their own lock. Operations that wait for running
// tasks (StopAll, Clear) take a snapshot under the lock and wait outside it, so that a
// task that logs while it stops never waits for the lock.
class TFFmpegList {
public:
    TFFmpegList() = default;
    ~TFFmpegList();
    TFFmpegList(const TFFmpegList&) = delete;
    TFFmpegList& operator=(const TFFmpegList&) = delete;

    int Count() const;
    // Null for an index outside the list.
    TFFmpeg* Items(int Index) const;
    // Takes ownership; sets the task's Index to its position and returns it.
    int Add(std::unique_ptr<TFFmpeg> Task);
    // Frees every task (ending a running one), then empties the list.
    void Clear();
    // Empties the list and hands the tasks to the caller.
    std::vector<std::unique_ptr<TFFmpeg>> TakeAll();
    // The task whose ThreadID is AThreadId, a running one first; null when none.
    TFFmpeg* FindByThread(unsigned AThreadId) const;
    // The engine's Terminate on every task, in order (see TFFmpeg::TerminateTask).
    void StopAll(bool Direct = false);
    void SetPreview(bool Value);
    void SetPreviewBitmap(bool Value);

private:
    std::vector<TFFmpeg*> Snapshot() const;

    mutable std::mutex FLock;
    std::vector<std::unique_ptr<TFFmpeg>> FItems;
};

class TCustomConverter : public TLogReceiver {
public:
    // ADesigning: being edited in a form designer; no libraries, no log registration.
    explicit TCustomConverter(bool ADesigning = false);
    ~TCustomConverter() override;
    TCustomConverter(const TCustomConverter&) = delete;
    TCustomConverter& operator=(const TCustomConverter&) = delete;

    bool Designing() const { return FDesigning; }

    // ---- Properties -----------------------------------------------------------------

    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& Value) { FAbout = Value; }
    std::string Version() const { return ConverterVersion; }
    TLogLevel LogLevel() const { return FLogLevel; }
    // Also sets the library's level at once.
    void SetLogLevel(TLogLevel Value);
    // Whether a stopped task's whole outputs take their final names (the default), or
    // are dropped, leaving what those names held before; for tasks added from now on.
    void SetKeepStoppedOutputs(bool Value) { FKeepStoppedOutputs = Value; }
    bool KeepStoppedOutputs() const { return FKeepStoppedOutputs; }
    bool Preview() const { return FPreview; }
    void SetPreview(bool Value);
    bool PreviewBitmap() const { return FPreviewBitmap; }
    void SetPreviewBitmap(bool Value);
    // Milliseconds between progress events; 100 or less is stored as 100.
    int ProgressInterval() const { return FProgressInterval; }
    void SetProgressInterval(int Value);
    TConvertPriority ThreadPriority() const { return FThreadPriority; }
    void SetThreadPriority(TConvertPriority Value) { FThreadPriority = Value; }

    TBeforeHookEvent OnBeforeHook;
    TCustomHookEvent OnCustomHook;
    TConverterLogEvent OnLog;
    TPreviewBitmapEvent OnPreviewBitmap;
    TProgressEvent OnProgress;
    TTerminateEvent OnTerminate;

    // ---- State ----------------------------------------------------------------------

    TFFmpegList& Tasks() { return FTasks; }
    // For reading a file before it is added.
    TAVProbe& Probe() { return FProbe; }
    // The reason of the last failure of LoadAVLib, AddTask or AddOutput.
    const std::string& LastErrMsg() const { return FLastErrMsg; }
    bool Threaded() const { return FThreaded; }

    // ---- Operations -----------------------------------------------------------------

    // Loads the converter's libraries from Folder.
    bool LoadAVLib(const TPathFileName& Folder);
    // A task with its input; its index, or -1 with LastErrMsg. An empty FileName of
    // Options is filled with AFileName; AFileName is the file opened.
    int AddTask(const TPathFileName& AFileName, TInputOptions* Options = nullptr);
    // An output of task AIndex (the defaults without Options); false with LastErrMsg,
    // also for an index outside the list.
    bool AddOutput(int AIndex, const TPathFileName& AFileName, TOutputOptions* Options = nullptr);
    // 0 or less: every task in turn on this thread, returning when all ended. N > 0: at
    // most N at a time on worker threads, returning at once.
    void StartTasks(int AThreadCount);
    // Ends the run: running tasks are stopped and waited for, tasks not yet run are
    // notified; the event with index -1 follows the last of them.
    void StopTasks();
    // Frees every task (ending running ones); may be called from a terminate handler.
    void ClearTasks();

    // A complete log line of the media libraries, from the log forwarding.
    void LibraryLog(unsigned AThreadId, int ALevel, const std::string& AMsg) override;

protected:
    // The targets of every task's hooks, in this order.
    virtual void DoBeforeHook(TFFmpeg* ATask, int64_t APTS, THookAction& AHookAction);
    virtual void DoCustomHook(TFFmpeg* ATask, TBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                              bool& AStopHook);
    virtual void DoLog(TFFmpeg* ATask, int ALevel, const std::string& AMsg);
    virtual void DoPreviewBitmap(TFFmpeg* ATask, TBitmap* ABitmap, int AFrameNumber, int64_t APTS);
    virtual void DoProgress(TFFmpeg* ATask, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                            float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration);
    virtual void DoTerminate(TFFmpeg* ATask);

private:
    void StartNextTask();
    void StartTask(TFFmpeg* ATask);
    // Frees tasks cleared from inside an event, once their engines are done with them.
    void FreeRetiredTasks();

    bool FDesigning;
    std::string FAbout;
    TLogLevel FLogLevel = llInfo;
    bool FPreview = false;
    bool FKeepStoppedOutputs = true;
    bool FPreviewBitmap = false;
    int FProgressInterval = 500;
    TConvertPriority FThreadPriority = tpNormal;

    TFFmpegList FTasks;
    TAVProbe FProbe;
    std::string FLastErrMsg;
    int FNextTask = -1;
    bool FThreaded = false;
    int FPendingCount = 0;
    int FTerminatedCount = 0;
    // Held while OnLog, OnProgress and OnTerminate run and while the run's counters change.
    std::recursive_mutex FEventLock;
    // Tasks cleared while their own terminate notification was still on the stack.
    std::mutex FRetiredLock;
    std::vector<std::unique_ptr<TFFmpeg>> FRetired;
    // The staged preview picture, shared by all tasks.
    std::mutex FPreviewStageLock;
    int FStagedIndex = -1;
    TBitmap* FStagedBitmap = nullptr;
    int FStagedFrameNumber = 0;
    int64_t FStagedPTS = 0;
};

// The component as an application places it: every property published, nothing added.
class TMediaConverter : public TCustomConverter {
public:
    using TCustomConverter::TCustomConverter;
    // The tasks' threads call the virtual Do* handlers until they end: they are ended
    // here, while this object is still whole, not in the base's destructor, when the
    // handlers of this class are already gone.
    ~TMediaConverter() override { ClearTasks(); }
};

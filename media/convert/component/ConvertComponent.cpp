/*
 * Holds a component's conversion tasks in a locked list, runs them one after another on the
 * calling thread or several at a time on their own worker threads, and routes each engine callback
 * to the component's events. Each task's callbacks capture the task pointer and pass through the
 * Do* handlers, which drop events of retired tasks and run OnLog, OnProgress and OnTerminate under
 * one recursive event lock. The run's counters (next index, pending, terminated) change only under
 * that lock, and DoTerminate uses them to hand over to the next task and to raise the closing
 * event with index -1. Tasks cleared inside an event or off the main thread are parked and freed
 * later on the main thread. Waits on the main thread keep calling CheckSynchronize so that a
 * worker blocked in Synchronize can go on.
 */
#include "media/convert/component/ConvertComponent.h"

#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

namespace {

// Above 0 while the calling thread runs inside an event of a component: a task cleared
// there may still have its own notification on this stack, and a helper thread that
// would deliver a notification would wait for the event lock this thread holds.
thread_local int tEventDepth = 0;

// Raises tEventDepth for its lifetime; nested events stack, so the depth counts how many handlers
// are open on this thread.
struct TEventScope {
    TEventScope() { ++tEventDepth; }
    ~TEventScope() { --tEventDepth; }
    TEventScope(const TEventScope&) = delete;
    TEventScope& operator=(const TEventScope&) = delete;
};

// Takes the event lock. The main thread keeps serving the calls handed to it while it
// waits, since the holder may be a handler waiting for exactly such a call.
class TEventLockGuard {
public:
    // Off the main thread this blocks in lock(); on the main thread it polls try_lock every
    // millisecond and runs CheckSynchronize between tries. Because the mutex is recursive, a
    // thread that already holds it gets it again at once.
    explicit TEventLockGuard(std::recursive_mutex& ALock) : FLock(ALock)
    {
        if (!IsMainThread()) {
            FLock.lock();
            return;
        }
        while (!FLock.try_lock()) {
            CheckSynchronize();
            SleepMs(1);
        }
    }
    ~TEventLockGuard() { FLock.unlock(); }
    TEventLockGuard(const TEventLockGuard&) = delete;
    TEventLockGuard& operator=(const TEventLockGuard&) = delete;

private:
    std::recursive_mutex& FLock;
};

// Library levels below 0 become llQuiet, 4 and above become llAll, and the rest move up by one
// enumerator, so 2 becomes the enumerator with value 3.
TLogLevel LogLevelOf(int Level)
{
    if (Level < 0)
        return llQuiet;
    if (Level >= 4)
        return llAll;
    return static_cast<TLogLevel>(Level + 1);
}

// tpNormal and any value not listed map to the normal priority.
TThreadPriority ThreadPriorityOf(TConvertPriority Priority)
{
    switch (Priority) {
    case tpIdle: return TThreadPriority::tpIdle;
    case tpLowest: return TThreadPriority::tpLowest;
    case tpLower: return TThreadPriority::tpLower;
    default: return TThreadPriority::tpNormal;
    }
}

// Waits for a thread's body while the main thread keeps serving handed-over calls.
void WaitUntilFinished(TThread& Thread, TCustomFFmpeg& Engine)
{
    // Polls every 5 ms; on the main thread the CheckSynchronize call lets a worker waiting in
    // Synchronize (the preview event) finish, which it must before it can end.
    while (!Thread.Finished()) {
        // Asked again each round: a request that fell before the run had begun is
        // forgotten when it begins.
        Engine.Stop();
        if (IsMainThread())
            CheckSynchronize();
        SleepMs(5);
    }
    // Joins the thread once its body has returned.
    Thread.WaitFor();
}

} // namespace

// The worker of one task. Its identifier is the task's ThreadID from before the run's
// first step, so that the libraries' lines of the run reach the task's events.
class TTaskThread : public TThread {
public:
    // Made with TThread(true); StartThreaded sets its priority before calling Resume, and the
    // destructor waits for Execute to return.
    explicit TTaskThread(TFFmpeg* ATask) : TThread(true), FTask(ATask) {}
    ~TTaskThread() override { WaitFor(); }

protected:
    void Execute() override
    {
        {
            // Pairs with the cancel check in the task's destructor and in TerminateTask: once
            // FCancelled is set under this lock the run never begins, and otherwise ThreadID is
            // published before Start, so FindByThread maps the run's first line to the task.
            std::lock_guard<std::mutex> lock(FTask->FStartLock);
            if (FTask->FCancelled)
                return;
            FTask->ThreadID = CurrentThreadId();
        }
        try {
            FTask->Start(false);
        } catch (...) {
            // The run has cleaned up and notified already; nothing may leave a worker.
        }
    }

private:
    TFFmpeg* FTask;
};

// ---- TFFmpeg -------------------------------------------------------------------------

TFFmpeg::TFFmpeg() = default;

// Sets FCancelled so that a worker that has not yet passed its check never runs, then waits only
// for a run that may have begun and is not on this very thread, because waiting on its own thread
// would never end.
TFFmpeg::~TFFmpeg()
{
    bool begun;
    {
        std::lock_guard<std::mutex> lock(FStartLock);
        begun = FStartAsked && !FCancelled;
        FCancelled = true;
    }
    if (FWorker && begun && ThreadID.load() != CurrentThreadId())
        WaitUntilFinished(*FWorker, *this);
    FWorker.reset();
    // The probe only borrows the input's context, which the engine releases.
    Probe.AttachContext(nullptr);
}

// Only the first start of a task succeeds. The worker is created and given its priority under
// FStartLock, and it is resumed after the lock is released, because Execute itself takes that
// lock.
bool TFFmpeg::StartThreaded(TThreadPriority Priority)
{
    {
        std::lock_guard<std::mutex> lock(FStartLock);
        if (FStartAsked || FCancelled || Terminated() || Running())
            return false;
        FStartAsked = true;
        FWorker = std::make_unique<TTaskThread>(this);
        FWorker->SetPriority(Priority);
    }
    FWorker->Resume();
    return true;
}

// Sets ThreadID to the caller's thread so that the library lines of the run reach this task; Start
// returns when the job ends.
void TFFmpeg::StartHere()
{
    {
        std::lock_guard<std::mutex> lock(FStartLock);
        if (FStartAsked || FCancelled || Terminated() || Running())
            return;
        FStartAsked = true;
    }
    ThreadID = CurrentThreadId();
    Start(false);
}

void TFFmpeg::RequestStop()
{
    Stop();
}

// Returns at once when no worker exists (StartHere) or when called from the worker itself.
void TFFmpeg::WaitForWorker()
{
    if (FWorker && ThreadID.load() != CurrentThreadId())
        WaitUntilFinished(*FWorker, *this);
}

// begun is false when no start was asked, or when the task was cancelled before its worker began.
// In both cases a task that is not yet terminated gets its terminate notification through the
// engine instead of a wait.
void TFFmpeg::TerminateTask(bool Direct)
{
    bool begun;
    {
        std::lock_guard<std::mutex> lock(FStartLock);
        begun = FStartAsked && !FCancelled;
        // Cancelling here keeps a later StartThreaded or StartHere from running the task.
        if (!FStartAsked)
            FCancelled = true;
    }
    if (!begun) {
        if (!Terminated()) {
            if (Direct)
                DoTerminate();
            else
                Terminate();
        }
        return;
    }
    // Stop asks the run to end and WaitForWorker waits for it when it runs on a worker thread.
    Stop();
    // A task run on the caller's thread, or asked from its own worker: the run sees the
    // request on its next step; waiting here would never end.
    WaitForWorker();
}

// ---- TFFmpegList ---------------------------------------------------------------------

TFFmpegList::~TFFmpegList()
{
    Clear();
}

int TFFmpegList::Count() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FItems.size());
}

TFFmpeg* TFFmpegList::Items(int Index) const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Any index outside the list gives null, including negative ones and indexes used after
    // TakeAll has emptied the list.
    if (Index < 0 || Index >= static_cast<int>(FItems.size()))
        return nullptr;
    return FItems[static_cast<size_t>(Index)].get();
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> Task)
{
    std::lock_guard<std::mutex> lock(FLock);
    // Tasks are only appended and taken out all together, so Index always equals the task's
    // position in the list.
    Task->Index = static_cast<int>(FItems.size());
    FItems.push_back(std::move(Task));
    return static_cast<int>(FItems.size()) - 1;
}

std::vector<std::unique_ptr<TFFmpeg>> TFFmpegList::TakeAll()
{
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<std::unique_ptr<TFFmpeg>> items;
    // Swapping leaves the list empty under the lock, so lookups made during the tasks' destruction
    // find nothing.
    items.swap(FItems);
    return items;
}

void TFFmpegList::Clear()
{
    // Freed outside the lock: a task that ends logs, and its lines look tasks up here.
    auto items = TakeAll();
    // Each task's destructor may wait for its worker here.
    items.clear();
}

TFFmpeg* TFFmpegList::FindByThread(unsigned AThreadId) const
{
    // 0 is the ThreadID of a task that has not started, so it matches no task.
    if (AThreadId == 0)
        return nullptr;
    std::lock_guard<std::mutex> lock(FLock);
    // Tasks run one after another on one thread all carry its identifier: the one
    // running now owns the line.
    TFFmpeg* first = nullptr;
    // Example: tasks A and B both carry thread 7, A has ended and B is running, so B is returned;
    // if neither runs, A, the first one in the list, is returned.
    for (const auto& task : FItems)
        if (task->ThreadID.load() == AThreadId) {
            if (task->Running())
                return task.get();
            if (!first)
                first = task.get();
        }
    return first;
}

std::vector<TFFmpeg*> TFFmpegList::Snapshot() const
{
    // The raw pointers remain valid only while the tasks stay in the list.
    std::lock_guard<std::mutex> lock(FLock);
    std::vector<TFFmpeg*> items;
    items.reserve(FItems.size());
    for (const auto& task : FItems)
        items.push_back(task.get());
    return items;
}

void TFFmpegList::StopAll(bool Direct)
{
    // Iterates a snapshot taken outside the lock because TerminateTask may wait for a worker whose
    // log lines call FindByThread.
    for (TFFmpeg* task : Snapshot())
        task->TerminateTask(Direct);
}

void TFFmpegList::SetPreview(bool Value)
{
    std::lock_guard<std::mutex> lock(FLock);
    // Bit 1 is the preview flag and bit 2 the bitmap flag, as AddTask sets them.
    for (const auto& task : FItems)
        task->SetPreviewFlag(1, Value);
}

void TFFmpegList::SetPreviewBitmap(bool Value)
{
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& task : FItems)
        task->SetPreviewFlag(2, Value);
}

// ---- TCustomConverter ----------------------------------------------------------------

TCustomConverter::TCustomConverter(bool ADesigning) : FDesigning(ADesigning)
{
    // While designing, the component receives no library log lines.
    if (!FDesigning)
        LogReceivers().Add(this);
}

// ClearTasks ends and frees the tasks. Taking and releasing the event lock afterwards waits for
// any handler still running on another thread to leave before the members go away.
TCustomConverter::~TCustomConverter()
{
    if (!FDesigning)
        LogReceivers().Remove(this);
    ClearTasks();
    FreeRetiredTasks();
    {
        TEventLockGuard lock(FEventLock);
    }
}

void TCustomConverter::SetLogLevel(TLogLevel Value)
{
    FLogLevel = Value;
    // The library's global level is set only outside the designer.
    if (!FDesigning)
        SetLibraryLogLevel(LogLevelValue(Value));
}

void TCustomConverter::SetPreview(bool Value)
{
    FPreview = Value;
    FTasks.SetPreview(Value);
}

void TCustomConverter::SetPreviewBitmap(bool Value)
{
    FPreviewBitmap = Value;
    FTasks.SetPreviewBitmap(Value);
}

void TCustomConverter::SetProgressInterval(int Value)
{
    // Values of 100 or less are stored as 100, so 50 becomes 100 and 250 stays 250.
    FProgressInterval = Value <= 100 ? 100 : Value;
}

bool TCustomConverter::LoadAVLib(const TPathFileName& Folder)
{
    // In the designer nothing is loaded and the call reports success.
    if (FDesigning)
        return true;
    TFFmpegLoader& loader = FFmpegLoader();
    loader.SetLibraryPath(Folder);
    if (!loader.LoadLibraries(ConverterLibraries)) {
        FLastErrMsg = loader.LastErrorText();
        return false;
    }
    // Applies the stored level to the newly loaded libraries.
    SetLibraryLogLevel(LogLevelValue(FLogLevel));
    return true;
}

int TCustomConverter::AddTask(const TPathFileName& AFileName, TInputOptions* Options)
{
    FreeRetiredTasks();
    auto owned = std::make_unique<TFFmpeg>();
    TFFmpeg* task = owned.get();
    // The log callback is wired before the file is opened so that the open's lines reach DoLog;
    // until Add, the task's Index is -1.
    task->SetOnLog([this, task](TCustomFFmpeg*, int Level, const std::string& Msg) { DoLog(task, Level, Msg); });
    try {
        task->Reset();
        task->SetVerbose(LogLevelValue(FLogLevel));
        task->SetKeepStoppedOutput(FKeepStoppedOutputs);
        // Bit 1 carries Preview and bit 2 PreviewBitmap, so both set gives 3.
        task->SetPreviewFlags(static_cast<uint8_t>((FPreview ? 1 : 0) | (FPreviewBitmap ? 2 : 0)));
        task->SetOnPreviewBitmap([this, task](TCustomFFmpeg*, TBitmap* Bitmap, int FrameNumber, int64_t Pts) {
            DoPreviewBitmap(task, Bitmap, FrameNumber, Pts);
        });
        if (Options) {
            if (Options->FileName.empty())
                Options->FileName = AFileName;
            task->InputOptions = *Options;
            ApplyInputOptions(*task, task->InputOptions);
        } else {
            ResetInputOptions(task->InputOptions);
        }
        // On failure the callback is removed and owned frees the task on return, so no index is
        // used up.
        if (!task->OpenInputFile(AFileName)) {
            task->SetOnLog(nullptr);
            FLastErrMsg = task->LastErrorText();
            return -1;
        }
        // The probe borrows the last opened input's context; the task's destructor detaches it.
        task->Probe.AttachContext(task->InputFiles().back().Context.get());
        task->SetOnProgress([this, task](TCustomFFmpeg*, int FrameNumber, int Fps, int CurrentDurationMs, float Quality,
                                         float BitRate, int64_t CurrentSize, int TotalDurationMs) {
            DoProgress(task, FrameNumber, Fps, CurrentDurationMs, Quality, BitRate, CurrentSize, TotalDurationMs);
        });
        task->SetOnTerminate([this, task](TCustomFFmpeg*) { DoTerminate(task); });
        // The returned index is the task's position in the list.
        return FTasks.Add(std::move(owned));
    } catch (const std::exception& e) {
        task->SetOnLog(nullptr);
        FLastErrMsg = e.what();
        return -1;
    }
}

bool TCustomConverter::AddOutput(int AIndex, const TPathFileName& AFileName, TOutputOptions* Options)
{
    TFFmpeg* task = FTasks.Items(AIndex);
    if (!task) {
        FLastErrMsg = Format("List index out of bounds (%d)", {AIndex});
        return false;
    }
    try {
        if (Options) {
            if (Options->FileName.empty())
                Options->FileName = AFileName;
            task->OutputOptions = *Options;
        } else {
            ResetOutputOptions(task->OutputOptions);
        }
        const TOutputOptions& options = task->OutputOptions;
        ApplyOutputOptions(*task, options);
        // A custom hook takes precedence over a before-hook, and cut ranges apply only when
        // neither is set.
        if (options.CustomHook) {
            task->SetOnCustomHook([this, task](TCustomFFmpeg*, TBitmap* Bitmap, int FrameNumber, int64_t Pts,
                                               bool& Update, bool& StopHook) {
                DoCustomHook(task, Bitmap, FrameNumber, Pts, Update, StopHook);
            });
        } else if (options.BeforeHook) {
            task->SetOnBeforeHook([this, task](TCustomFFmpeg*, THookAction& Action, int64_t Pts) {
                DoBeforeHook(task, Pts, Action);
            });
        } else {
            task->SetCutRanges(ParseCutRanges(options.CutRanges));
        }
        if (task->OpenOutputFile(AFileName, options.Join) < 0) {
            FLastErrMsg = task->LastErrorText();
            return false;
        }
        // Only the new-stream options are applied here, after the output exists; the other text
        // options were applied before it was opened.
        ApplyOptionText(*task, options.OptionText, true);
        return true;
    } catch (const std::exception& e) {
        FLastErrMsg = e.what();
        return false;
    }
}

void TCustomConverter::StartTasks(int AThreadCount)
{
    FreeRetiredTasks();
    LogList().ClearLocked();
    // Threaded mode: for example, with 5 tasks and AThreadCount 2, tasks 0 and 1 start here and
    // FPendingCount is left at 3 for DoTerminate to hand over. A worker that ends early blocks in
    // DoTerminate until this lock is released.
    if (AThreadCount > 0) {
        TEventLockGuard lock(FEventLock);
        FNextTask = 0;
        FTerminatedCount = 0;
        FThreaded = true;
        FPendingCount = FTasks.Count();
        // A task that ends before this loop is done hands over to the next one itself;
        // both sides take the next task under the event lock.
        while (FPendingCount > 0) {
            StartNextTask();
            if (--AThreadCount == 0)
                break;
        }
        return;
    }
    {
        TEventLockGuard lock(FEventLock);
        FNextTask = 0;
        FTerminatedCount = 0;
        FThreaded = false;
        FPendingCount = FTasks.Count();
    }
    for (;;) {
        TFFmpeg* task;
        {
            TEventLockGuard lock(FEventLock);
            if (FPendingCount <= 0)
                break;
            --FPendingCount;
            // Null when a handler has cleared the tasks; such a step is skipped.
            task = FTasks.Items(FNextTask++);
        }
        if (task)
            StartTask(task);
    }
    // Frees the tasks that handlers cleared during the run, now that no event is on the stack.
    FreeRetiredTasks();
}

// Callers hold the event lock; each call consumes one pending task even when its index no longer
// exists.
void TCustomConverter::StartNextTask()
{
    if (FPendingCount <= 0)
        return;
    --FPendingCount;
    if (TFFmpeg* task = FTasks.Items(FNextTask++))
        StartTask(task);
}

void TCustomConverter::StartTask(TFFmpeg* ATask)
{
    // The interval is scaled by 1000, so 500 is stored as 500000.
    ATask->Settings.ProgressInterval = static_cast<int64_t>(FProgressInterval) * 1000;
    ATask->SetVerbose(LogLevelValue(FLogLevel));
    if (FThreaded)
        ATask->StartThreaded(ThreadPriorityOf(FThreadPriority));
    else
        ATask->StartHere();
}

void TCustomConverter::StopTasks()
{
    {
        TEventLockGuard lock(FEventLock);
        // With the pending count at 0, no terminated task starts another; Direct is true when
        // called from inside an event.
        FPendingCount = 0;
    }
    FTasks.StopAll(tEventDepth > 0);
}

void TCustomConverter::ClearTasks()
{
    {
        TEventLockGuard lock(FEventLock);
        FPendingCount = 0;
        FThreaded = false;
    }
    auto items = FTasks.TakeAll();
    for (auto& task : items)
        task->Retired = true;
    FLastErrMsg.clear();
    // A task cannot be freed here, since its destructor would wait for a worker that may be the
    // one running this handler; it is asked to stop and parked for FreeRetiredTasks.
    if (tEventDepth > 0 || !IsMainThread()) {
        // A task's own notification may be on this stack; it is freed once that is over.
        for (auto& task : items)
            task->RequestStop();
        std::lock_guard<std::mutex> lock(FRetiredLock);
        for (auto& task : items)
            FRetired.push_back(std::move(task));
        return;
    }
    // On the main thread outside events, each destructor ends and waits for its task here.
    items.clear();
    FreeRetiredTasks();
}

void TCustomConverter::FreeRetiredTasks()
{
    // Parked tasks are freed only on the main thread outside every event, the one place where no
    // task's notification can be on the stack.
    if (tEventDepth > 0 || !IsMainThread())
        return;
    std::vector<std::unique_ptr<TFFmpeg>> retired;
    {
        std::lock_guard<std::mutex> lock(FRetiredLock);
        // Swapped out so that the destructors run without holding FRetiredLock.
        retired.swap(FRetired);
    }
    retired.clear();
}

void TCustomConverter::LibraryLog(unsigned AThreadId, int ALevel, const std::string& AMsg)
{
    // Lines are routed by thread; a line of no task is passed on with index -1 only when it comes
    // from the main thread itself.
    if (TFFmpeg* task = FTasks.FindByThread(AThreadId))
        DoLog(task, ALevel, AMsg);
    else if (AThreadId == CurrentThreadId() && IsMainThread())
        DoLog(nullptr, ALevel, AMsg);
}

void TCustomConverter::DoBeforeHook(TFFmpeg* ATask, int64_t APTS, THookAction& AHookAction)
{
    // Hooks run on the task's thread without the event lock.
    if (OnBeforeHook && !ATask->Retired)
        OnBeforeHook(ATask->Index, APTS, AHookAction);
}

void TCustomConverter::DoCustomHook(TFFmpeg* ATask, TBitmap* ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                                    bool& AStopHook)
{
    if (OnCustomHook && !ATask->Retired)
        OnCustomHook(ATask->Index, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomConverter::DoLog(TFFmpeg* ATask, int ALevel, const std::string& AMsg)
{
    if (!OnLog || (ATask && ATask->Retired))
        return;
    TEventScope scope;
    TEventLockGuard lock(FEventLock);
    // A line of no task is reported with index -1.
    OnLog(ATask ? ATask->Index : -1, LogLevelOf(ALevel), AMsg);
}

void TCustomConverter::DoPreviewBitmap(TFFmpeg* ATask, TBitmap* ABitmap, int AFrameNumber, int64_t APTS)
{
    if (!OnPreviewBitmap || ATask->Retired)
        return;
    // The lock is held through Synchronize, so all tasks share one staged picture and a second
    // task waits until the first has been shown.
    std::lock_guard<std::mutex> lock(FPreviewStageLock);
    FStagedIndex = ATask->Index;
    FStagedBitmap = ABitmap;
    FStagedFrameNumber = AFrameNumber;
    FStagedPTS = APTS;
    auto raise = [this] {
        if (OnPreviewBitmap)
            OnPreviewBitmap(FStagedIndex, FStagedBitmap, FStagedFrameNumber, FStagedPTS);
    };
    if (IsMainThread())
        raise();
    else
        Synchronize(raise);
}

void TCustomConverter::DoProgress(TFFmpeg* ATask, int AFrameNumber, int AFPS, int ACurrentDuration, float AQuality,
                                  float ABitRate, int64_t ACurrentSize, int ATotalOutputDuration)
{
    if (!OnProgress || ATask->Retired)
        return;
    TEventScope scope;
    TEventLockGuard lock(FEventLock);
    OnProgress(ATask->Index, AFrameNumber, AFPS, ACurrentDuration, AQuality, ABitRate, ACurrentSize,
               ATotalOutputDuration);
}

void TCustomConverter::DoTerminate(TFFmpeg* ATask)
{
    if (ATask->Retired)
        return;
    bool runEnded = false;
    {
        TEventScope scope;
        TEventLockGuard lock(FEventLock);
        if (OnTerminate)
            OnTerminate(ATask->Index, ATask->Finished(), ATask->Failed(), ATask->FailMessage());
        ++FTerminatedCount;
        // With tasks still pending, threaded mode starts the next one here, while serial mode
        // leaves that to the StartTasks loop. Otherwise, the closing event fires once every listed
        // task has ended: for example, with 3 tasks, the third terminate brings the count to 3.
        if (FPendingCount > 0) {
            if (FThreaded)
                StartNextTask();
        } else if (FTerminatedCount >= FTasks.Count()) {
            if (OnTerminate)
                OnTerminate(-1, true, false, std::string());
            runEnded = true;
        }
    }
    // Outside the event lock: a thread delivering a library line holds the log lock
    // and may be waiting for the event lock.
    if (runEnded)
        LogList().ClearLocked();
}

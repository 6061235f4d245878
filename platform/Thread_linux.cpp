#include "platform/Thread.h"

#include <chrono>
#include <utility>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "platform/MainThread.h"

namespace {

int NiceValue(TThreadPriority p)
{
    switch (p) {
    case TThreadPriority::tpIdle: return 19;
    case TThreadPriority::tpLowest: return 10;
    case TThreadPriority::tpLower: return 5;
    case TThreadPriority::tpNormal: return 0;
    case TThreadPriority::tpHigher: return -5;
    case TThreadPriority::tpHighest: return -10;
    case TThreadPriority::tpTimeCritical: return -15;
    }
    return 0;
}

} // namespace

unsigned CurrentThreadId()
{
    return static_cast<unsigned>(syscall(SYS_gettid));
}

void SetCurrentThreadPriority(TThreadPriority Value)
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), NiceValue(Value));
}

void SleepMs(unsigned Milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

TThread::TThread(bool CreateSuspended)
{
    // A thread not created suspended starts at once, like the toolkit's; but the derived
    // object is not built yet here, so such threads start on first Resume as well.
    (void)CreateSuspended;
}

TThread::~TThread()
{
    // A thread that frees itself is destroyed on its own thread; others wait for the body.
    bool wait;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        wait = FStarted && !FFinished && !FFreeOnTerminate;
    }
    if (wait)
        WaitFor();
}

TCallThread::TCallThread(bool CreateSuspended, std::function<void()> Body)
    : TThread(CreateSuspended), FBody(std::move(Body))
{
}

TCallThread::~TCallThread()
{
    // The body must not outlive the call it runs; a thread that frees itself is gone
    // only after its body returned.
    if (!FreeOnTerminate() && !Suspended())
        WaitFor();
}

void TCallThread::Execute()
{
    if (FBody)
        FBody();
}

void TThread::Resume()
{
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FStarted)
            return;
        FStarted = true;
    }
    std::thread([this] { ThreadProc(); }).detach();
}

bool TThread::Suspended() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return !FStarted;
}

bool TThread::Finished() const
{
    std::lock_guard<std::mutex> lock(FMutex);
    return FFinished;
}

void TThread::ThreadProc()
{
    FTid = static_cast<int>(CurrentThreadId());
    ApplyPriority();
    Execute();
    if (OnTerminate)
        OnTerminate(this);
    if (FFreeOnTerminate) {
        delete this;
        return;
    }
    std::lock_guard<std::mutex> lock(FMutex);
    FFinished = true;
    FDone.notify_all();
}

int TThread::WaitFor()
{
    std::unique_lock<std::mutex> lock(FMutex);
    if (!FStarted)
        return ReturnValue;
    if (IsMainThread()) {
        // Keep serving the calls that the body hands to this thread, or both would wait.
        while (!FFinished) {
            lock.unlock();
            CheckSynchronize();
            lock.lock();
            FDone.wait_for(lock, std::chrono::milliseconds(2), [this] { return FFinished; });
        }
    } else {
        FDone.wait(lock, [this] { return FFinished; });
    }
    return ReturnValue;
}

void TThread::SetPriority(TThreadPriority Value)
{
    FPriority = Value;
    ApplyPriority();
}

void TThread::ApplyPriority()
{
    const int tid = FTid;
    if (tid != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceValue(FPriority));  // raising needs rights; a refusal keeps the old one
}

void TThread::Synchronize(const std::function<void()>& Call)
{
    ::Synchronize(Call);
}

#pragma once
// A worker thread in the style of the host toolkit: created suspended, started by
// Resume, optionally freeing itself when its body returns, and a WaitFor that keeps
// serving calls handed to the main thread when the waiter is the main thread.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
    explicit TThread(bool CreateSuspended);
    // Waits for a running body as a last resort; by then the derived part is gone, so a
    // subclass that does not free itself must end and WaitFor its body in its own
    // destructor.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread that was created suspended; no effect once started.
    void Resume();
    bool Suspended() const;
    // Asks the body to end; the body polls Terminated().
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Waits until the body returned; returns ReturnValue. Must not be called on a
    // thread that frees itself.
    int WaitFor();
    bool Finished() const;

    void SetPriority(TThreadPriority Value);
    TThreadPriority Priority() const { return FPriority; }
    void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
    bool FreeOnTerminate() const { return FFreeOnTerminate; }
    int ReturnValue = 0;
    // Runs on the thread itself right after the body returned.
    std::function<void(TThread* Sender)> OnTerminate;

protected:
    virtual void Execute() = 0;
    static void Synchronize(const std::function<void()>& Call);

private:
    void ThreadProc();
    void ApplyPriority();

    mutable std::mutex FMutex;
    std::condition_variable FDone;
    bool FStarted = false;
    bool FFinished = false;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFreeOnTerminate{false};
    std::atomic<TThreadPriority> FPriority{TThreadPriority::tpNormal};
    std::atomic<int> FTid{0};
};

// A thread whose body is the call it was made with. Like any thread that does not free
// itself, it is waited for before it goes.
class TCallThread : public TThread {
public:
    TCallThread(bool CreateSuspended, std::function<void()> Body);
    ~TCallThread() override;

protected:
    void Execute() override;

private:
    std::function<void()> FBody;
};

// Sleeps the calling thread.
void SleepMs(unsigned Milliseconds);
// The calling thread's priority (threads it starts afterwards take it too); raising it
// may be refused, which keeps the old one.
void SetCurrentThreadPriority(TThreadPriority Value);
// An identifier of the calling thread (the kernel's thread id).
unsigned CurrentThreadId();

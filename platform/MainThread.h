#pragma once
// Hand-off of calls to the user-interface (main) thread. The window installs a
// dispatcher that posts into its event loop; the command line and the tests use the
// plain queue, which the main thread drains in CheckSynchronize.
#include <functional>
#include <memory>

class TMainThreadDispatcher {
public:
    virtual ~TMainThreadDispatcher() = default;
    // Queues a call for the main thread; called from any thread.
    virtual void Post(std::function<void()> Call) = 0;
    // Runs the calls queued so far (main thread only); true when any ran.
    virtual bool CheckSynchronize() = 0;
    // Processes the main thread's pending events, queued calls included.
    virtual void PumpMessages() = 0;
};

// The plain queue.
class TQueueDispatcher : public TMainThreadDispatcher {
public:
    TQueueDispatcher();
    ~TQueueDispatcher() override;
    void Post(std::function<void()> Call) override;
    bool CheckSynchronize() override;
    void PumpMessages() override;

private:
    struct TImpl;
    std::unique_ptr<TImpl> Impl;
};

// Installs the dispatcher (null: the built-in plain queue). The caller keeps ownership.
void SetMainThreadDispatcher(TMainThreadDispatcher* Dispatcher);
TMainThreadDispatcher& MainThreadDispatcher();

// The main thread is the one that ran the program's static initialisation.
bool IsMainThread();

// Runs Call on the main thread and waits for it; runs it directly on the main thread.
void Synchronize(const std::function<void()>& Call);
bool CheckSynchronize();
void ProcessMainThreadMessages();

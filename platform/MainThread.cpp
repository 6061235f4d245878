/*
 * Routes calls from worker threads to the main thread through the installed dispatcher, or through
 * a built-in queue when none is installed. Synchronize posts a call, then blocks its caller until
 * the main thread has run it, and carries back any exception. On the main thread it runs the call
 * at once. CheckSynchronize and ProcessMainThreadMessages drain the posted calls and do nothing on
 * other threads, so a waiting worker goes on only once the main thread reaches one of them.
 */
#include "platform/MainThread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// This is set during static initialisation, so it holds the id of the thread that ran that
// initialisation.
const std::thread::id g_mainThreadId = std::this_thread::get_id();
std::atomic<TMainThreadDispatcher*> g_dispatcher{nullptr};

TQueueDispatcher& DefaultDispatcher()
{
    // The queue is built on first use, and the local static makes that construction safe when
    // threads race to it.
    static TQueueDispatcher queue;
    return queue;
}

} // namespace

struct TQueueDispatcher::TImpl {
    std::mutex Mutex;
    std::deque<std::function<void()>> Calls;
};

TQueueDispatcher::TQueueDispatcher() : Impl(std::make_unique<TImpl>()) {}
TQueueDispatcher::~TQueueDispatcher() = default;

void TQueueDispatcher::Post(std::function<void()> Call)
{
    std::lock_guard<std::mutex> lock(Impl->Mutex);
    Impl->Calls.push_back(std::move(Call));
}

bool TQueueDispatcher::CheckSynchronize()
{
    bool ran = false;
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(Impl->Mutex);
            if (Impl->Calls.empty())
                return ran;
            // Each call leaves the queue and the lock is released before the call runs, so a call
            // may post further calls; the same pass then runs those too.
            call = std::move(Impl->Calls.front());
            Impl->Calls.pop_front();
        }
        call();
        ran = true;
    }
}

void TQueueDispatcher::PumpMessages()
{
    CheckSynchronize();
}

void SetMainThreadDispatcher(TMainThreadDispatcher* Dispatcher)
{
    g_dispatcher.store(Dispatcher);
}

TMainThreadDispatcher& MainThreadDispatcher()
{
    TMainThreadDispatcher* d = g_dispatcher.load();
    return d ? *d : DefaultDispatcher();
}

bool IsMainThread()
{
    return std::this_thread::get_id() == g_mainThreadId;
}

void Synchronize(const std::function<void()>& Call)
{
    if (IsMainThread()) {
        Call();
        return;
    }
    struct TWait {
        std::mutex Mutex;
        std::condition_variable Done;
        bool Finished = false;
        std::exception_ptr Error;
    };
    auto wait = std::make_shared<TWait>();
    // Capturing Call by reference holds because this thread does not return until Finished is set.
    MainThreadDispatcher().Post([wait, &Call] {
        std::exception_ptr error;
        try {
            Call();
        } catch (...) {
            // Handed back to the waiting thread: an exception must not cross the event loop.
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(wait->Mutex);
        wait->Error = error;
        wait->Finished = true;
        wait->Done.notify_all();
    });
    std::unique_lock<std::mutex> lock(wait->Mutex);
    wait->Done.wait(lock, [&] { return wait->Finished; });
    if (wait->Error)
        std::rethrow_exception(wait->Error);
}

bool CheckSynchronize()
{
    if (!IsMainThread())
        return false;
    return MainThreadDispatcher().CheckSynchronize();
}

void ProcessMainThreadMessages()
{
    if (IsMainThread())
        MainThreadDispatcher().PumpMessages();
}

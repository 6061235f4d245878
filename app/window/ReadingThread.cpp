/*
 * Runs posted calls in order on one worker thread, started by the first Post. Post queues under
 * the mutex and wakes the worker. Run pops one call at a time and runs it with the lock released.
 * Stop sets the flag, takes the queue and joins. After Stop, Post queues nothing.
 */
#include "app/window/ReadingThread.h"

#include <utility>

TReadingThread::~TReadingThread()
{
    Stop();
}

void TReadingThread::Post(std::function<void()> Call)
{
    {
        std::lock_guard<std::mutex> lock(FMutex);
        if (FStopping)
            return;
        FCalls.push_back(std::move(Call));
        if (!FThread.joinable())
            FThread = std::thread([this] { Run(); });
    }
    FWake.notify_one();
}

void TReadingThread::Stop()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(FMutex);
        FStopping = true;
        dropped.swap(FCalls);
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
    // What the dropped calls hold goes here, on the owner's thread, not while locked.
    dropped.clear();
}

void TReadingThread::Run()
{
    for (;;) {
        std::function<void()> call;
        {
            std::unique_lock<std::mutex> lock(FMutex);
            FWake.wait(lock, [this] { return FStopping || !FCalls.empty(); });
            if (FStopping)
                return;
            call = std::move(FCalls.front());
            FCalls.pop_front();
        }
        // The call runs unlocked so that Post can queue more while it runs; Stop's join waits for
        // it to return.
        call();
    }
}

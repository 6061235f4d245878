#pragma once
// A thread of the window's own that runs the calls handed to it one after another, in the
// order they came. The window reads files there: opening a file on a slow disk or a
// network share would otherwise hold its event loop for as long as the open takes.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class TReadingThread {
public:
    TReadingThread() = default;
    ~TReadingThread();
    TReadingThread(const TReadingThread&) = delete;
    TReadingThread& operator=(const TReadingThread&) = delete;

    // Queues a call; the thread is started by the first. Nothing runs once stopped.
    void Post(std::function<void()> Call);
    // Drops the calls not started yet, waits for the one running and ends the thread.
    // What the calls hand back must not outlive their receiver: its owner stops the
    // thread before it goes.
    void Stop();

private:
    void Run();

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FCalls;
    bool FStopping = false;
    std::thread FThread;
};

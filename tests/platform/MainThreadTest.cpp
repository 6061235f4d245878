/*
 * Checks the main-thread call queue. Synchronize from a worker posts the call and waits until the
 * main thread drains the queue with CheckSynchronize or ProcessMainThreadMessages; on the main
 * thread it runs the call at once. TQueueDispatcher is the plain queue, and
 * SetMainThreadDispatcher installs a host dispatcher that then receives every post and pump.
 * Workers block until served, so each test drains with ServeUntil before joining them.
 */
#include "platform/MainThread.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Drains the main thread's queue until Done holds.
template <class TPred>
void ServeUntil(TPred Done)
{
    while (!Done()) {
        CheckSynchronize();
        // Yielding gives the workers time to post between drains.
        std::this_thread::yield();
    }
}

TEST(MainThread, PlainQueueRunsPostsInOrderOnTheMainThread)
{
    ASSERT_TRUE(IsMainThread());
    EXPECT_FALSE(CheckSynchronize()) << "the queue starts empty";

    constexpr int PerWorker = 50;
    // No lock is needed, since only calls drained on the main thread push into these.
    std::vector<int> seen[2];  // touched only on the main thread
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 2; ++w) {
        workers.emplace_back([&, w] {
            EXPECT_FALSE(IsMainThread());
            for (int i = 0; i < PerWorker; ++i)
                Synchronize([&, i] {
                    EXPECT_TRUE(IsMainThread());
                    seen[w].push_back(i);
                });
            ++finished;
        });
    }
    // Joining first would hang, as workers wait in Synchronize until served; finished reaches 2
    // only after each worker's last call has run.
    ServeUntil([&] { return finished == 2; });
    for (auto& t : workers)
        t.join();
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), static_cast<size_t>(PerWorker));
        for (int i = 0; i < PerWorker; ++i)
            EXPECT_EQ(s[i], i);
    }
    EXPECT_FALSE(CheckSynchronize());
}

TEST(MainThread, CallsPostedWhileDrainingRunInTheSameDrain)
{
    TQueueDispatcher queue;
    std::vector<int> order;
    queue.Post([&] {
        order.push_back(1);
        // A call posted while draining goes to the back, after 2, and still runs in this same
        // drain, so the following check finds nothing.
        queue.Post([&] { order.push_back(3); });
    });
    queue.Post([&] { order.push_back(2); });
    EXPECT_TRUE(queue.CheckSynchronize());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(queue.CheckSynchronize());
    queue.Post([&] { order.push_back(4); });
    // PumpMessages runs the queued call as well.
    queue.PumpMessages();
    EXPECT_EQ(order.back(), 4);
}

TEST(MainThread, SynchronizeOnTheMainThreadRunsAtOnce)
{
    int calls = 0;
    Synchronize([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(CheckSynchronize());
}

TEST(MainThread, OnlyTheMainThreadDrainsTheQueue)
{
    std::atomic<bool> ran{false};
    bool workerDrained = true;
    std::thread worker([&] {
        MainThreadDispatcher().Post([&] { ran = true; });
        // Off the main thread draining runs nothing and reports false, and
        // ProcessMainThreadMessages leaves the call waiting for the main thread.
        workerDrained = CheckSynchronize();
        ProcessMainThreadMessages();
    });
    worker.join();
    EXPECT_FALSE(workerDrained);
    EXPECT_FALSE(ran);
    ProcessMainThreadMessages();
    EXPECT_TRUE(ran);
}

// A host dispatcher that counts what passes through it.
class TCountingDispatcher : public TMainThreadDispatcher {
public:
    // Posted is atomic because Post is called from the worker thread; Pumped is only touched on
    // the main thread.
    void Post(std::function<void()> Call) override
    {
        ++Posted;
        Queue.Post(std::move(Call));
    }
    bool CheckSynchronize() override { return Queue.CheckSynchronize(); }
    void PumpMessages() override
    {
        ++Pumped;
        Queue.PumpMessages();
    }
    std::atomic<int> Posted{0};
    int Pumped = 0;
    TQueueDispatcher Queue;
};

TEST(MainThread, InstalledDispatcherReceivesTheCalls)
{
    TCountingDispatcher host;
    SetMainThreadDispatcher(&host);
    EXPECT_EQ(&MainThreadDispatcher(), &host);
    std::atomic<bool> done{false};
    int value = 0;
    std::thread worker([&] {
        Synchronize([&] { value = 5; });
        done = true;
    });
    ServeUntil([&] { return done.load(); });
    worker.join();
    // ServeUntil drained through the host's CheckSynchronize; this call reaches the host's
    // PumpMessages, counted once.
    ProcessMainThreadMessages();
    // Reset to null so later tests use the default queue again, before host goes out of scope.
    SetMainThreadDispatcher(nullptr);

    EXPECT_EQ(value, 5);
    EXPECT_EQ(host.Posted, 1);
    EXPECT_EQ(host.Pumped, 1);
    EXPECT_NE(&MainThreadDispatcher(), &host);
}

} // namespace

TEST(MainThread, ExceptionOfAHandedOffCallReachesTheWorker)
{
    std::atomic<bool> done{false};
    std::string caught;
    std::thread worker([&] {
        try {
            // The exception thrown on the main thread while draining is carried back and rethrown
            // from the worker's Synchronize.
            Synchronize([] { throw std::runtime_error("refused"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    });
    ServeUntil([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(caught, "refused");
}

#include "platform/Thread.h"

#include <atomic>
#include <cerrno>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "platform/MainThread.h"

namespace {

// A thread whose body is given by the test.
class TBodyThread : public TThread {
public:
    explicit TBodyThread(std::function<int(TBodyThread&)> Body, std::function<void()> OnDestroy = {})
        : TThread(true), FBody(std::move(Body)), FOnDestroy(std::move(OnDestroy))
    {
    }
    ~TBodyThread() override
    {
        if (FOnDestroy)
            FOnDestroy();
    }
    using TThread::Synchronize;

protected:
    void Execute() override { ReturnValue = FBody(*this); }

private:
    std::function<int(TBodyThread&)> FBody;
    std::function<void()> FOnDestroy;
};

TEST(Thread, RunsOnlyAfterResumeAndReportsItsEnd)
{
    std::atomic<int> runs{0};
    std::atomic<bool> bodyDone{false};
    std::atomic<int> terminateCalls{0};
    std::atomic<bool> terminateAfterBody{false};
    std::atomic<bool> terminateOnWorker{false};
    TThread* sender = nullptr;

    TBodyThread t([&](TBodyThread&) {
        ++runs;
        bodyDone = true;
        return 42;
    });
    t.OnTerminate = [&](TThread* Sender) {
        sender = Sender;
        ++terminateCalls;
        terminateAfterBody = bodyDone.load();
        terminateOnWorker = !IsMainThread();
    };
    SleepMs(20);  // room for a thread that started too early to show itself
    EXPECT_TRUE(t.Suspended());
    EXPECT_EQ(runs, 0);

    t.Resume();
    EXPECT_EQ(t.WaitFor(), 42);
    EXPECT_TRUE(t.Finished());
    EXPECT_FALSE(t.Suspended());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(sender, &t);
    EXPECT_TRUE(terminateAfterBody);
    EXPECT_TRUE(terminateOnWorker);

    t.Resume();  // no second run
    EXPECT_EQ(t.WaitFor(), 42);
    EXPECT_EQ(runs, 1);
}

// The worker hands calls to the main thread and waits for each; the main thread is
// itself waiting for the worker. WaitFor must keep serving them or both hang.
TEST(Thread, WaitForOnMainThreadServesSynchronizedCalls)
{
    std::vector<bool> ranOnMain;
    TBodyThread t([&](TBodyThread& Self) {
        for (int i = 0; i < 5; ++i)
            Self.Synchronize([&] { ranOnMain.push_back(IsMainThread()); });
        return static_cast<int>(ranOnMain.size());
    });
    t.Resume();
    EXPECT_EQ(t.WaitFor(), 5);
    EXPECT_EQ(ranOnMain, std::vector<bool>(5, true));
}

TEST(Thread, WaitForFromAnotherWorker)
{
    TBodyThread t([](TBodyThread& Self) {
        while (!Self.Terminated())
            SleepMs(1);
        return 7;
    });
    t.Resume();
    auto waiter = std::async(std::launch::async, [&] { return t.WaitFor(); });
    t.Terminate();
    EXPECT_EQ(waiter.get(), 7);
}

TEST(Thread, FreeOnTerminateDeletesItselfOnItsOwnThread)
{
    // Shared, since the worker still runs its own clean-up after the test saw the result.
    auto destroyed = std::make_shared<std::promise<bool>>();
    auto future = destroyed->get_future();
    auto terminated = std::make_shared<std::atomic<bool>>(false);
    auto* t = new TBodyThread([](TBodyThread&) { return 0; }, [destroyed] { destroyed->set_value(!IsMainThread()); });
    t->SetFreeOnTerminate(true);
    t->OnTerminate = [terminated](TThread*) { *terminated = true; };
    t->Resume();
    EXPECT_TRUE(future.get());
    EXPECT_TRUE(*terminated);
}

TEST(CallThread, RunsItsCallOnceAndGoesOnlyAfterIt)
{
    std::atomic<int> runs{0};
    std::atomic<bool> ended{false};
    {
        TCallThread never(true, [&] { ++runs; });
    }  // never started: goes at once, without running its call
    EXPECT_EQ(runs, 0);
    {
        // The call holds its own state (on the heap): read after the thread object went,
        // it would be read from freed memory (the sanitizer build tells).
        const std::string word(64, 'w');
        TCallThread t(true, [&runs, &ended, word] {
            ++runs;
            SleepMs(50);   // still running when the owner lets go of the thread
            ended = word == std::string(64, 'w');
        });
        EXPECT_TRUE(t.Suspended());
        t.Resume();
    }
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ended);
}

TEST(Thread, PriorityAppliesToTheRunningThread)
{
    // Lowering is always allowed; a process already below that priority cannot go back up.
    if (getpriority(PRIO_PROCESS, 0) > 5)
        GTEST_SKIP() << "the process runs at a lower priority already";
    TBodyThread t([](TBodyThread&) {
        errno = 0;
        return getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
    });
    t.SetPriority(TThreadPriority::tpLower);
    EXPECT_EQ(t.Priority(), TThreadPriority::tpLower);
    t.Resume();
    EXPECT_EQ(t.WaitFor(), 5);
}

} // namespace

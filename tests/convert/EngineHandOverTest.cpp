// The hand-over of a threaded job to its owner: when Stop returns, the worker has let go
// of everything of the engine, so an owner may free it at once. The worker's last step,
// the unlock after clearing its thread, is stretched here by a wrapper around the C
// library's unlock, so that a Stop returning too early shows every time instead of once
// in a blue moon.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dlfcn.h>
#include <memory>
#include <pthread.h>
#include <thread>

#include "tests/convert/EngineTestSupport.h"

namespace {

thread_local bool StretchNextUnlock = false;
std::atomic<bool> StretchedUnlockDone{false};

} // namespace

// Every unlock of the process comes through here; only the one a test armed on its own
// thread is slowed down.
extern "C" int pthread_mutex_unlock(pthread_mutex_t* Mutex)
{
    using TUnlock = int (*)(pthread_mutex_t*);
    static const TUnlock real = reinterpret_cast<TUnlock>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
    if (!StretchNextUnlock)
        return real(Mutex);
    StretchNextUnlock = false;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Marked while the lock is still held: a waiter that takes the lock sees it set.
    StretchedUnlockDone = true;
    return real(Mutex);
}

namespace {

TEST_F(EngineTest, StopReturnsOnlyWhenTheWorkerHasLetGoOfTheEngine)
{
    TMediaRecipe recipe;
    recipe.Format = "avi";
    recipe.AudioCodecs = {"pcm_s16le"};
    recipe.Duration = 20.0;
    Open(MadeMedia("handover.avi", recipe));
    Set("vcodec", "mpeg4");
    Set("acodec", "mp2");
    Create("handover.avi");
    // The notification is the worker's last call into the owner; what follows is the
    // clearing of the thread under its lock, and the unlock is the worker's last touch.
    Engine.SetOnTerminate([](TCustomFFmpeg*) { StretchNextUnlock = true; });
    StretchedUnlockDone = false;
    TConvertThread* worker = Engine.Start(true);
    ASSERT_NE(worker, nullptr);
    worker->Resume();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Engine.Stop();
    EXPECT_TRUE(StretchedUnlockDone.load()) << "Stop returned while the worker still held the engine's lock";
    // Whatever happened, the engine outlives the worker's last step here.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

} // namespace

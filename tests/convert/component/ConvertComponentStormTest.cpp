// Many short tasks, two at a time, stopped at random moments: every task reports its end
// once, every run ends once, and what a stopped run leaves unfinished can be deleted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "media/convert/component/ConvertComponent.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "tests/convert/EngineTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Ten runs of twenty tasks on two workers. In three of every four runs a stop comes after a random
// 0 to 120 ms, and in every third run the tasks are cleared from inside the run's final event.
TEST(ConvertComponentStorm, RandomStopsEndEveryTaskOnce)
{
    LoadTestLibraries();
    const std::string clip = MadeMedia("storm.mp4", ClipRecipe(0.4, 96, 72));
    TScratchDir dir("ondrix-storm");
    TMediaConverter converter;
    // A fixed seed, so the stop delays are the same on every test run. The totals checked at the
    // end depend on this seed giving both finished and stopped tasks.
    std::mt19937 random(20261213);
    constexpr int Runs = 10;
    constexpr int TasksPerRun = 20;

    std::mutex lock;
    std::vector<int> ends;           // terminate events per task of the current run
    std::vector<bool> finished;
    int runEnds = 0;
    bool lateEvent = false;          // an event after the run's last
    bool clearInHandler = false;
    // Called on worker threads, hence the lock. A negative index marks the end of the run itself.
    // Any event that arrives once runEnds is already set counts as late, and that includes a
    // second end of the run.
    converter.OnTerminate = [&](int AIndex, bool AFinished, bool, const std::string&) {
        std::lock_guard<std::mutex> guard(lock);
        if (runEnds > 0)
            lateEvent = true;
        if (AIndex < 0) {
            ++runEnds;
            // On runs where clearInHandler is set, the task list is emptied from inside this
            // handler, while the run's own end is still being delivered.
            if (clearInHandler)
                converter.ClearTasks();
            return;
        }
        // The index must be below TasksPerRun: both vectors are sized for the run before
        // StartTasks is called.
        ++ends[static_cast<size_t>(AIndex)];
        finished[static_cast<size_t>(AIndex)] = AFinished;
    };
    int stoppedTasks = 0, finishedTasks = 0;
    for (int run = 0; run < Runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        std::vector<std::string> outputs;
        for (int t = 0; t < TasksPerRun; ++t) {
            TOutputOptions output;
            output.VideoCodec = "mpeg4";
            output.AudioCodec = "libmp3lame";
            outputs.push_back(dir.Path("r" + std::to_string(run) + "t" + std::to_string(t) + ".mp4"));
            const int index = converter.AddTask(Utf8ToWide(clip));
            ASSERT_EQ(index, t) << converter.LastErrMsg();
            ASSERT_TRUE(converter.AddOutput(index, Utf8ToWide(outputs.back()), &output)) << converter.LastErrMsg();
        }
        {
            // The run's state is reset under the lock before the start, so a handler never sees
            // the previous run's vectors.
            std::lock_guard<std::mutex> guard(lock);
            ends.assign(TasksPerRun, 0);
            finished.assign(TasksPerRun, false);
            runEnds = 0;
            lateEvent = false;
            clearInHandler = run % 3 == 2;
        }
        const int stopAfterMs = std::uniform_int_distribution<int>(0, 120)(random);
        // Runs 3 and 7 (run % 4 == 3) are never stopped, so every task in them must finish.
        const bool stop = run % 4 != 3;
        converter.StartTasks(2);
        const auto start = std::chrono::steady_clock::now();
        const auto bound = start + std::chrono::minutes(2);
        bool stopped = false;
        for (;;) {
            // Serves work queued for the main thread on each pass. The loop counts on this to let
            // the run reach its end.
            CheckSynchronize();
            {
                std::lock_guard<std::mutex> guard(lock);
                if (runEnds > 0)
                    break;
            }
            const auto now = std::chrono::steady_clock::now();
            // The two-minute bound turns a run that never ends into a failure instead of a hang.
            ASSERT_LT(now, bound) << "the run did not end";
            if (stop && !stopped && now - start >= std::chrono::milliseconds(stopAfterMs)) {
                converter.StopTasks();
                stopped = true;
            }
            SleepMs(1);
        }
        // Clears again after the end, then waits 5 ms so that any event arriving after the run's
        // last one can set lateEvent before the checks.
        converter.ClearTasks();
        SleepMs(5);
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(runEnds, 1);
        EXPECT_FALSE(lateEvent);
        for (int t = 0; t < TasksPerRun; ++t) {
            // Each task must report its end exactly once, whether it finished or was stopped.
            ASSERT_EQ(ends[static_cast<size_t>(t)], 1) << "task " << t;
            const std::string& out = outputs[static_cast<size_t>(t)];
            if (finished[static_cast<size_t>(t)]) {
                ++finishedTasks;
                // A finished task must have written a real file: more than 1000 bytes.
                EXPECT_GT(FileSize(Utf8ToWide(out)), 1000) << out;
                continue;
            }
            ++stoppedTasks;
            EXPECT_TRUE(stopped) << "task " << t << " ended unfinished in a run nobody stopped";
            // The window's rule: a stopped save's output goes. It must be closed by now.
            if (fs::exists(out)) {
                EXPECT_TRUE(DeleteFile(Utf8ToWide(out))) << out;
            }
            // Whether or not the engine left the file behind, it must be gone after the delete
            // above. A failed delete would show that the file was still held open.
            EXPECT_FALSE(fs::exists(out)) << out;
        }
    }
    // The seed gives both kinds of end.
    EXPECT_GT(stoppedTasks, 0);
    // Both counts are summed over all ten runs, so one run with only finished or only stopped
    // tasks does not fail these checks.
    EXPECT_GT(finishedTasks, 0);
    std::printf("%d tasks finished, %d stopped\n", finishedTasks, stoppedTasks);
}

} // namespace

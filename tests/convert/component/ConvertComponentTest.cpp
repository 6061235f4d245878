// The conversion component: the order of its events for each way of starting and
// stopping a run, where log lines go, and freeing the tasks from the run's last event.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/binding/AVUtilStubs.h"
#include "media/convert/component/ConvertComponent.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "tests/convert/EngineTestSupport.h"

namespace {

// One OnTerminate call as recorded: the task index (-1 for the end of the run), the flags and
// message as given, and the id of the thread that delivered it, so tests can check which thread
// ends what.
struct TEvent {
    int Index;
    bool Finished;
    bool Exception;
    std::string Message;
    unsigned Thread;
};

// Each test gets a new converter whose OnTerminate appends to Events under Lock and sets RunEnded
// on the run's own event. Converter is declared last, so it is destroyed first, before the members
// its handlers capture.
class ConvertComponent : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadTestLibraries();
        Converter.OnTerminate = [this](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
            {
                std::lock_guard<std::mutex> lock(Lock);
                // The thread id is taken inside the handler, so it names the thread that delivered
                // the event, not the one that started the run.
                Events.push_back({AIndex, AFinished, AException, AMessage, CurrentThreadId()});
            }
            // Set only after the event is stored, so a waiter who sees RunEnded can already find
            // the run's last event in Events.
            if (AIndex < 0)
                RunEnded = true;
            // Called outside Lock, so an extra handler may call Indexes, which takes the same
            // non-recursive mutex, without deadlocking.
            if (OnTerminateExtra)
                OnTerminateExtra(AIndex);
        };
    }

    // A task that re-encodes the clip into the scratch folder; its index.
    int AddTask(const std::string& Source, const std::string& Name, bool CustomHook = false)
    {
        TOutputOptions output;
        // Starts from a reset record and sets only the codecs. CustomHook is turned on only by the
        // tests that install OnCustomHook.
        ResetOutputOptions(output);
        output.VideoCodec = "mpeg4";
        output.AudioCodec = "libmp3lame";
        output.CustomHook = CustomHook;
        const int index = Converter.AddTask(Utf8ToWide(Source));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value. On failure the caller still gets the index, which may be negative.
        EXPECT_GE(index, 0) << Converter.LastErrMsg();
        EXPECT_TRUE(Converter.AddOutput(index, Utf8ToWide(Dir.Path(Name)), &output)) << Converter.LastErrMsg();
        return index;
    }

    // Serves the main thread's queue until the run's last event, at most a minute.
    bool WaitForRunEnd()
    {
        // Polls every 2 ms and serves the main thread's queue each time. It returns false at the
        // one-minute deadline instead of failing here, so the caller decides how to report it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!RunEnded) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            CheckSynchronize();
            SleepMs(2);
        }
        return true;
    }

    std::vector<int> Indexes() const
    {
        // Workers may still be pushing events, so the copy is taken under the same lock.
        std::lock_guard<std::mutex> lock(Lock);
        std::vector<int> v;
        for (const TEvent& e : Events)
            v.push_back(e.Index);
        return v;
    }

    const std::string Clip = Fixture(TFixtureId::VideoMp4);
    TScratchDir Dir{"ondrix-component"};
    mutable std::mutex Lock;
    std::vector<TEvent> Events;
    std::atomic<bool> RunEnded{false};
    std::function<void(int AIndex)> OnTerminateExtra;
    TMediaConverter Converter;
};

TEST_F(ConvertComponent, PropertiesHaveTheirDefaults)
{
    EXPECT_EQ(Converter.Version(), "2.4");
    EXPECT_EQ(Converter.LogLevel(), llInfo);
    EXPECT_FALSE(Converter.Preview());
    EXPECT_FALSE(Converter.PreviewBitmap());
    EXPECT_EQ(Converter.ThreadPriority(), tpNormal);
    EXPECT_EQ(Converter.ProgressInterval(), 500);
    // Each pair is the value set and the value read back: values below 100 (50 and -5) read as
    // 100, while 100, 101 and 2000 are kept.
    const std::pair<int, int> intervals[] = {{50, 100}, {100, 100}, {-5, 100}, {101, 101}, {2000, 2000}};
    for (const auto& [set, read] : intervals) {
        Converter.SetProgressInterval(set);
        EXPECT_EQ(Converter.ProgressInterval(), read) << set;
    }
}

TEST_F(ConvertComponent, UnthreadedRunEndsEachTaskThenTheRunOnTheCallersThread)
{
    AddTask(Clip, "a.mp4");
    AddTask(Clip, "b.mp4");
    // Zero threads runs the tasks on the calling thread. StartTasks returns only after every
    // event, including the run's own, has fired.
    Converter.StartTasks(0);
    ASSERT_TRUE(RunEnded);   // returned after both
    EXPECT_EQ(Indexes(), (std::vector<int>{0, 1, -1}));
    for (const TEvent& e : Events) {
        EXPECT_TRUE(e.Finished) << e.Index;
        EXPECT_FALSE(e.Exception) << e.Index << ": " << e.Message;
        EXPECT_EQ(e.Thread, CurrentThreadId()) << e.Index;
    }
    // A second start without new tasks runs nothing and says nothing.
    RunEnded = false;
    // A start with no new tasks, first unthreaded and then with two threads, must add no events.
    // The 50 ms pause gives any stray worker time to report.
    Converter.StartTasks(0);
    Converter.StartTasks(2);
    SleepMs(50);
    EXPECT_EQ(Indexes().size(), 3u);
}

TEST_F(ConvertComponent, OneThreadRunsTheTasksOneAfterAnother)
{
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        AddTask(Clip, name, true);
    std::mutex seenLock;
    std::set<int> ended;
    std::vector<std::string> faults;
    // Each picture of a task: no other task may be running then.
    Converter.OnCustomHook = [&](int AIndex, TBitmap*, int, int64_t, bool&, bool&) {
        std::lock_guard<std::mutex> lock(seenLock);
        for (int other = 0; other < 3; ++other)
            if (other != AIndex && Converter.Tasks().Items(other)->ThreadID != 0 && !ended.count(other))
                faults.push_back("task " + std::to_string(other) + " runs beside " + std::to_string(AIndex));
    };
    // When a task ends, the next one must not have a thread id yet, because it may start only
    // after this handler returns.
    OnTerminateExtra = [&](int AIndex) {
        if (AIndex < 0)
            return;
        std::lock_guard<std::mutex> lock(seenLock);
        ended.insert(AIndex);
        // The next task starts from the end of this one, after its handler.
        if (AIndex + 1 < 3 && Converter.Tasks().Items(AIndex + 1)->ThreadID != 0)
            faults.push_back("task " + std::to_string(AIndex + 1) + " started before task " +
                             std::to_string(AIndex) + " ended");
    };
    Converter.StartTasks(1);
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(Indexes(), (std::vector<int>{0, 1, 2, -1}));
    // All three tasks must end in order, and no overlap may have been seen.
    EXPECT_TRUE(faults.empty()) << faults.front();
    std::set<unsigned> threads;
    for (const TEvent& e : Events) {
        EXPECT_TRUE(e.Finished) << e.Index << ": " << e.Message;
        // With one thread, every event, including the run's own, comes from a worker and not from
        // the test thread.
        EXPECT_NE(e.Thread, CurrentThreadId());
        threads.insert(e.Thread);
    }
    // The last event comes from the worker of the last task.
    EXPECT_EQ(Events[3].Thread, Events[2].Thread);
}

TEST_F(ConvertComponent, ThreeThreadsRunThreeTasksAtOnce)
{
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        AddTask(Clip, name, true);
    std::mutex barrierLock;
    std::condition_variable barrier;
    std::set<int> arrived;
    bool allMet = true;
    // Each task waits at its first picture for the other two: only tasks running side
    // by side get past.
    Converter.OnCustomHook = [&](int AIndex, TBitmap*, int, int64_t, bool&, bool& AStopHook) {
        // Sets AStopHook, as every hook installed in these tests does.
        AStopHook = true;
        std::unique_lock<std::mutex> lock(barrierLock);
        arrived.insert(AIndex);
        barrier.notify_all();
        // Waits up to 30 s for all three tasks to arrive. If fewer than three workers run at once,
        // the early arrivals time out, and allMet records this instead of hanging.
        if (!barrier.wait_for(lock, std::chrono::seconds(30), [&] { return arrived.size() == 3; }))
            allMet = false;
    };
    // Also checks that a lowered priority still lets the three workers run side by side.
    Converter.SetThreadPriority(tpLower);
    Converter.StartTasks(3);
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(allMet);
    const std::vector<int> order = Indexes();
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order.back(), -1);
    // The tasks may end in any order; only the run's own event must come last.
    EXPECT_EQ(std::set<int>(order.begin(), order.end() - 1), (std::set<int>{0, 1, 2}));
}

TEST_F(ConvertComponent, StopDuringTheFirstTaskNotifiesTheOthersWithoutRunningThem)
{
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        AddTask(Clip, name, true);
    std::atomic<bool> firstPicture{false};
    // Holds the first task at its first picture until the stop has been asked.
    Converter.OnCustomHook = [&](int AIndex, TBitmap*, int, int64_t, bool&, bool& AStopHook) {
        // Holds the single worker at task 0's first picture until that task reports a stop
        // request, or for at most 30 s.
        AStopHook = true;
        firstPicture = true;
        TFFmpeg* task = Converter.Tasks().Items(AIndex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!task->StopRequested() && std::chrono::steady_clock::now() < until)
            SleepMs(1);
    };
    Converter.StartTasks(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!firstPicture && std::chrono::steady_clock::now() < until)
        SleepMs(1);
    ASSERT_TRUE(firstPicture);
    // Asked from the test thread while task 0 sits in its hook.
    Converter.StopTasks();
    // StopTasks returns once every task has ended: the events are all in.
    ASSERT_TRUE(RunEnded);
    const std::vector<int> order = Indexes();
    ASSERT_EQ(order, (std::vector<int>{0, 1, 2, -1}));
    // Task 0 was stopped, not failed: it is unfinished and has no exception.
    EXPECT_FALSE(Events[0].Finished);
    EXPECT_FALSE(Events[0].Exception) << Events[0].Message;
    for (int i = 1; i <= 2; ++i) {
        // Tasks 1 and 2 still get their event, marked unfinished. A ThreadID of 0 shows they never
        // got a worker.
        EXPECT_FALSE(Events[static_cast<size_t>(i)].Finished);
        EXPECT_EQ(Converter.Tasks().Items(i)->ThreadID, 0u) << "task " << i << " ran";
    }
    // The run's own event carries Finished true even though the run was stopped.
    EXPECT_TRUE(Events[3].Finished);
    // A stop after the end changes nothing.
    Converter.StopTasks();
    EXPECT_EQ(Indexes().size(), 4u);
}

// A handler of an unthreaded run stops it: from inside an event (the event lock held) and
// from a picture hook (no lock held).
TEST_F(ConvertComponent, StopFromAHandlerOfAnUnthreadedRun)
{
    // Two passes, one stopping from OnLog and one from OnCustomHook. Each pass clears the tasks,
    // events and RunEnded first.
    for (bool fromLog : {true, false}) {
        SCOPED_TRACE(fromLog ? "from OnLog" : "from OnCustomHook");
        Converter.ClearTasks();
        {
            std::lock_guard<std::mutex> lock(Lock);
            Events.clear();
        }
        RunEnded = false;
        for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
            AddTask(Clip, name, !fromLog);
        bool running = false;
        bool asked = false;
        // Asks for the stop only once, and only while StartTasks is running: running is set just
        // before the call.
        auto stopOnce = [&] {
            if (running && !asked) {
                asked = true;
                Converter.StopTasks();
            }
        };
        Converter.OnLog = [&](int AIndex, TLogLevel, const std::string&) {
            // Only log lines of task 0 trigger the stop, so it comes during the first task.
            if (fromLog && AIndex == 0)
                stopOnce();
        };
        Converter.OnCustomHook = [&](int, TBitmap*, int, int64_t, bool&, bool& AStopHook) {
            AStopHook = true;
            stopOnce();
        };
        running = true;
        Converter.StartTasks(0);
        // Shows that the stop came from inside the run, because StartTasks(0) returns only when
        // the run is over.
        ASSERT_TRUE(asked);
        ASSERT_TRUE(RunEnded);
        std::vector<int> order = Indexes();
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order.back(), -1);
        EXPECT_EQ(std::set<int>(order.begin(), order.end() - 1), (std::set<int>{0, 1, 2}));
        for (const TEvent& e : Events)
            if (e.Index >= 0) {
                // Every task, including the ones that never started, ends unfinished once the stop
                // has been asked.
                EXPECT_FALSE(e.Finished) << e.Index;
            }
        // The handlers capture this pass's locals, which go out of scope at the end of the loop,
        // so they are removed before the next pass or the teardown.
        Converter.OnLog = nullptr;
        Converter.OnCustomHook = nullptr;
    }
}

TEST_F(ConvertComponent, StopBeforeAnyWorkerBeganStillEndsTheRunOnce)
{
    for (const char* name : {"a.mp4", "b.mp4"})
        AddTask(Clip, name);
    // The stop comes right after the start, before any worker has begun. Both tasks still get one
    // event each and the run gets one. The 20 ms pause lets a second event show.
    Converter.StartTasks(2);
    Converter.StopTasks();
    ASSERT_TRUE(WaitForRunEnd());
    SleepMs(20);
    const std::vector<int> order = Indexes();
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), -1);
    EXPECT_EQ(std::set<int>(order.begin(), order.end() - 1), (std::set<int>{0, 1}));
}

TEST_F(ConvertComponent, OutputWithoutARecordUsesTheDefaults)
{
    const int index = Converter.AddTask(Utf8ToWide(Clip));
    ASSERT_EQ(index, 0) << Converter.LastErrMsg();
    // AVI: its default codecs need no settings of their own.
    ASSERT_TRUE(Converter.AddOutput(index, Utf8ToWide(Dir.Path("plain.avi")))) << Converter.LastErrMsg();
    const TFFmpeg& task = *Converter.Tasks().Items(0);
    EXPECT_EQ(task.OutputOptions.TargetDefaultNorm, 1);
    EXPECT_EQ(task.OutputOptions.VideoSync, -1);
    EXPECT_TRUE(task.OutputOptions.FileName.empty());
    EXPECT_TRUE(task.InputOptions.FileName.empty());
    EXPECT_FALSE(task.Settings.AudioDisable);
    EXPECT_FALSE(task.Settings.VideoDisable);
    EXPECT_EQ(task.Settings.RecordingTime, NoRecordingLimit);
    Converter.StartTasks(0);
    // The run was unthreaded, so both events are in when StartTasks returns.
    ASSERT_EQ(Events.size(), 2u);
    EXPECT_TRUE(Events[0].Finished) << Events[0].Message;
    EXPECT_GT(FileSize(Utf8ToWide(Dir.Path("plain.avi"))), 0);
}

TEST_F(ConvertComponent, SetUpFailuresAreReportedInLastErrMsg)
{
    const std::string missing = Dir.Path("missing.mp4");
    EXPECT_EQ(Converter.AddTask(Utf8ToWide(missing)), -1);
    // The message is the path followed by the system's wording for a missing file.
    EXPECT_EQ(Converter.LastErrMsg(), missing + ": no such file or directory");
    TInputOptions input;
    input.FileFormat = "nosuchformat";
    EXPECT_EQ(Converter.AddTask(Utf8ToWide(Clip), &input), -1);
    EXPECT_EQ(Converter.LastErrMsg(), "Unknown input format: nosuchformat");
    // Failed AddTask calls leave no task behind.
    EXPECT_EQ(Converter.Tasks().Count(), 0);

    // The record takes the file name given to AddTask when it has none.
    TInputOptions named;
    const int index = Converter.AddTask(Utf8ToWide(Clip), &named);
    ASSERT_EQ(index, 0);
    // AddTask writes its file name into a record that has none.
    EXPECT_EQ(WideToUtf8(named.FileName), Clip);
    TOutputOptions output;
    // A width of 641 is odd, so AddOutput refuses the size.
    output.FrameSize = "641x480";
    EXPECT_FALSE(Converter.AddOutput(index, Utf8ToWide(Dir.Path("odd.mp4")), &output));
    EXPECT_EQ(Converter.LastErrMsg(), "Frame size must be a multiple of 2");
    output = TOutputOptions{};
    output.FileFormat = "nosuchmuxer";
    EXPECT_FALSE(Converter.AddOutput(index, Utf8ToWide(Dir.Path("x.mp4")), &output));
    EXPECT_EQ(Converter.LastErrMsg(), "Unknown output format: nosuchmuxer");
    EXPECT_FALSE(Converter.AddOutput(7, Utf8ToWide(Dir.Path("x.mp4"))));
    // The out-of-range index appears in the message.
    EXPECT_EQ(Converter.LastErrMsg(), "List index out of bounds (7)");
    Converter.ClearTasks();
    // ClearTasks also empties LastErrMsg.
    EXPECT_EQ(Converter.LastErrMsg(), "");
    EXPECT_EQ(Converter.Tasks().Count(), 0);
}

TEST_F(ConvertComponent, ATaskThatCannotStartEndsWithItsMessageAndTheRunGoesOn)
{
    // A task without an output can still be added; it fails only when it starts.
    ASSERT_EQ(Converter.AddTask(Utf8ToWide(Clip)), 0);   // no output
    AddTask(Clip, "b.mp4");
    Converter.StartTasks(1);
    ASSERT_TRUE(WaitForRunEnd());
    ASSERT_EQ(Indexes(), (std::vector<int>{0, 1, -1}));
    // The first task ends with Exception set and the engine's message, and the second task still
    // runs to the end.
    EXPECT_TRUE(Events[0].Exception);
    EXPECT_EQ(Events[0].Message, "At least one output file must be specified");
    EXPECT_TRUE(Events[1].Finished) << Events[1].Message;
}

TEST_F(ConvertComponent, LogLinesGoToTheTaskOfTheirThread)
{
    std::mutex logLock;
    std::vector<std::pair<int, std::string>> lines;
    // Only lines containing "marker" are kept, so the engine's own output does not count.
    Converter.OnLog = [&](int AIndex, TLogLevel, const std::string& AMsg) {
        if (AMsg.find("marker") == std::string::npos)
            return;
        std::lock_guard<std::mutex> lock(logLock);
        lines.emplace_back(AIndex, AMsg);
    };
    // Each task's run writes a library line of its own.
    Converter.OnCustomHook = [&](int AIndex, TBitmap*, int, int64_t, bool&, bool& AStopHook) {
        AStopHook = true;
        av::av_log(nullptr, AV_LOG_ERROR, "marker of task %d\n", AIndex);
    };
    // On workers, and one after another on this thread, where every task has its id.
    for (int threads : {2, 0}) {
        SCOPED_TRACE(threads);
        Converter.ClearTasks();
        RunEnded = false;
        lines.clear();
        AddTask(Clip, "a.mp4", true);
        AddTask(Clip, "b.mp4", true);
        av::av_log(nullptr, AV_LOG_ERROR, "marker of the main thread\n");
        // A line logged by a thread that belongs to no task must reach no handler: it is not in
        // the expected list.
        std::thread other([] { av::av_log(nullptr, AV_LOG_ERROR, "marker of a stranger\n"); });
        other.join();
        // Two threads first, then zero, where both tasks run one after another on this thread.
        Converter.StartTasks(threads);
        ASSERT_TRUE(WaitForRunEnd());
        std::lock_guard<std::mutex> lock(logLock);
        const std::vector<std::pair<int, std::string>> expected = {
            {-1, "marker of the main thread"}, {0, "marker of task 0"}, {1, "marker of task 1"}};
        std::vector<std::pair<int, std::string>> got = lines;
        // Sorted because two workers may log in either order. -1 sorts first, so the main thread's
        // line leads.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, expected);
    }
}

TEST_F(ConvertComponent, EngineLinesAreMappedOntoLogLevels)
{
    std::mutex logLock;
    std::vector<std::pair<int, TLogLevel>> lines;
    Converter.OnLog = [&](int AIndex, TLogLevel ALogLevel, const std::string& AMsg) {
        if (AMsg != "At least one output file must be specified")
            return;
        std::lock_guard<std::mutex> lock(logLock);
        lines.emplace_back(AIndex, ALogLevel);
    };
    ASSERT_EQ(Converter.AddTask(Utf8ToWide(Clip)), 0);
    Converter.StartTasks(0);
    ASSERT_EQ(lines.size(), 1u);
    // The engine's error line reaches OnLog once, for task 0, at level llQuiet.
    EXPECT_EQ(lines[0], std::make_pair(0, llQuiet));
}

TEST_F(ConvertComponent, TasksCanBeClearedInsideTheRunsLastEvent)
{
    // With 0, 1 and 2 threads, the last event empties the task list. It must still be delivered
    // once, and the tasks must be gone afterwards.
    for (int threads : {0, 1, 2}) {
        SCOPED_TRACE(threads);
        {
            std::lock_guard<std::mutex> lock(Lock);
            Events.clear();
        }
        RunEnded = false;
        AddTask(Clip, "a" + std::to_string(threads) + ".mp4");
        AddTask(Clip, "b" + std::to_string(threads) + ".mp4");
        OnTerminateExtra = [this](int AIndex) {
            if (AIndex < 0)
                Converter.ClearTasks();
        };
        Converter.StartTasks(threads);
        ASSERT_TRUE(WaitForRunEnd());
        EXPECT_EQ(Converter.Tasks().Count(), 0);
        EXPECT_EQ(Indexes().size(), 3u);
        OnTerminateExtra = nullptr;
    }
    // The component is as good as new.
    RunEnded = false;
    // After those clears, a new task must run normally on one worker.
    AddTask(Clip, "again.mp4");
    Converter.StartTasks(1);
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(Events.back().Finished);
}

TEST_F(ConvertComponent, PreviewPicturesArriveOnTheMainThread)
{
    AddTask(Clip, "a.mp4");
    EXPECT_EQ(Converter.Tasks().Items(0)->PreviewFlagBits(), 0);
    // The flags follow the properties on tasks that exist already, each bit on its own.
    Converter.SetPreview(true);
    // Preview is bit 1 and PreviewBitmap is bit 2: both on gives 3, and turning Preview off leaves
    // 2.
    EXPECT_EQ(Converter.Tasks().Items(0)->PreviewFlagBits(), 1);
    Converter.SetPreviewBitmap(true);
    EXPECT_EQ(Converter.Tasks().Items(0)->PreviewFlagBits(), 3);
    Converter.SetPreview(false);
    EXPECT_EQ(Converter.Tasks().Items(0)->PreviewFlagBits(), 2);
    AddTask(Clip, "b.mp4");
    // A task added later takes the current flags.
    EXPECT_EQ(Converter.Tasks().Items(1)->PreviewFlagBits(), 2);

    std::vector<std::pair<int, unsigned>> seen;   // only the main thread touches it
    bool bitmaps = true;
    Converter.OnPreviewBitmap = [&](int AIndex, TBitmap* ABitmap, int, int64_t) {
        seen.emplace_back(AIndex, CurrentThreadId());
        bitmaps = bitmaps && ABitmap != nullptr;
    };
    Converter.StartTasks(2);
    ASSERT_TRUE(WaitForRunEnd());
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(bitmaps);
    std::set<int> tasks;
    for (const auto& [index, thread] : seen) {
        // Every picture is handed over on the main thread, even though the tasks run on two
        // workers.
        EXPECT_EQ(thread, CurrentThreadId());
        tasks.insert(index);
    }
    // Both tasks delivered pictures.
    EXPECT_EQ(tasks, (std::set<int>{0, 1}));
}

TEST_F(ConvertComponent, SwitchingThePreviewWhilePicturesAreHandedOverNeverWaits)
{
    // Each picture waits for the main thread; the main thread switches the preview on
    // and off meanwhile. A switch that waited for the picture would wait for ever.
    const std::string clip = MakeMedia(ClipRecipe(20, 320, 240), Dir.Path("long.mp4"));
    AddTask(clip, "a.mp4");
    Converter.SetPreviewBitmap(true);
    int pictures = 0;
    Converter.OnPreviewBitmap = [&](int, TBitmap*, int, int64_t) { ++pictures; };
    std::atomic<int> switches{0};
    std::atomic<bool> done{false};
    // Polls every 100 ms. If the count of switches has not changed for 200 polls (20 s), it aborts
    // the whole process, because a switch that never returns would block the loop below for ever.
    std::thread watchdog([&] {
        int seen = -1;
        for (int still = 0; !done; SleepMs(100)) {
            const int now = switches.load();
            still = now == seen ? still + 1 : 0;
            seen = now;
            if (still > 200) {
                std::fprintf(stderr, "switching the preview has waited for 20 s\n");
                std::abort();
            }
        }
    });
    Converter.StartTasks(1);
    using TClock = std::chrono::steady_clock;
    TClock::duration longest{};
    const auto until = TClock::now() + std::chrono::minutes(1);
    while (!RunEnded && TClock::now() < until) {
        CheckSynchronize();
        const auto before = TClock::now();
        // Alternates off and on: the first switch turns the bitmap preview off, the next turns it
        // back on.
        Converter.SetPreviewBitmap(switches % 2 != 0);
        longest = std::max(longest, TClock::now() - before);
        ++switches;
        SleepMs(1);
    }
    done = true;
    watchdog.join();
    ASSERT_TRUE(RunEnded);
    EXPECT_TRUE(Events.back().Finished);
    EXPECT_GT(pictures, 0);
    EXPECT_GT(switches.load(), 100);
    std::printf("longest switch of the preview: %lld us\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(longest).count()));
    // No single switch may take as long as 500 ms.
    EXPECT_LT(longest, std::chrono::milliseconds(500));
}

TEST(ConvertComponentDesign, BeingDesignedLoadsNothingAndHearsNoLog)
{
    LoadTestLibraries();
    // Built as being designed: LoadAVLib then reports success for a path that does not exist,
    // without setting an error.
    TMediaConverter designed(true);
    EXPECT_TRUE(designed.Designing());
    EXPECT_TRUE(designed.LoadAVLib(u"/nowhere"));
    EXPECT_EQ(designed.LastErrMsg(), "");
    int lines = 0;
    designed.OnLog = [&](int, TLogLevel, const std::string&) { ++lines; };
    av::av_log(nullptr, AV_LOG_ERROR, "nobody designing hears this\n");
    // A component being designed gets no log lines.
    EXPECT_EQ(lines, 0);
}

TEST_F(ConvertComponent, WorkersTakeTheGivenPriority)
{
    AddTask(Clip, "a.mp4", true);
    std::atomic<int> nice{-100};
    Converter.OnCustomHook = [&](int, TBitmap*, int, int64_t, bool&, bool& AStopHook) {
        AStopHook = true;
        // errno is cleared because getpriority may legitimately return -1.
        errno = 0;
        nice = getpriority(PRIO_PROCESS, 0);
    };
    Converter.SetThreadPriority(tpIdle);
    Converter.StartTasks(1);
    ASSERT_TRUE(WaitForRunEnd());
    // tpIdle gives the worker a nice value of 19.
    EXPECT_EQ(nice, 19);
}

TEST_F(ConvertComponent, DestroyingTheComponentEndsARunningTask)
{
    auto converter = std::make_unique<TMediaConverter>();
    TOutputOptions output;
    output.VideoCodec = "mpeg4";
    const int index = converter->AddTask(Utf8ToWide(Clip));
    ASSERT_GE(index, 0);
    ASSERT_TRUE(converter->AddOutput(index, Utf8ToWide(Dir.Path("gone.mp4")), &output));
    converter->StartTasks(1);
    // Destroys the component while a task is running on a worker. The test passes if the
    // destruction returns without hanging or crashing.
    converter.reset();
}

} // namespace

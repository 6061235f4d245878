/*
 * Implements the fixture's shared helpers. Media is made once per process and cached by name.
 * SetUp resets the engine and routes its log and terminate callbacks into Lock-guarded state. Run
 * pairs the synchronous job with a check that exactly one terminate was noted.
 */
#include "tests/convert/EngineTestSupport.h"

#include <chrono>
#include <map>

#include "platform/Thread.h"

const std::string& MadeMedia(const std::string& Name, const TMediaRecipe& Media)
{
    static TScratchDir dir("ondrix-engine-media");
    static std::map<std::string, std::string> made;
    auto it = made.find(Name);
    // Only the name is looked up, so a second call under a known name returns the first file even
    // if the recipe differs.
    if (it == made.end())
        it = made.emplace(Name, MakeMedia(Media, dir.Path(Name))).first;
    return it->second;
}

bool RunJob(TCustomFFmpeg& Engine)
{
    Engine.Start(false);
    return Engine.Finished() && !Engine.Failed();
}

void EngineTest::SetUp()
{
    LoadTestLibraries();
    Engine.Reset();
    Engine.SetOnLog([this](TCustomFFmpeg*, int Level, const std::string& Msg) {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Log.push_back({Level, Msg});
        }
        // OnLine runs after the lock is released, so a handler may call Logged or Messages without
        // blocking on the non-recursive mutex.
        if (OnLine)
            OnLine(Msg);
    });
    Engine.SetOnTerminate([this](TCustomFFmpeg*) { NoteTerminate(); });
}

void EngineTest::NoteTerminate()
{
    std::lock_guard<std::mutex> lock(Lock);
    TerminateThread = CurrentThreadId();
    ++TerminateCount;
    Terminated.notify_all();
}

std::string EngineTest::Create(const std::string& Name, bool Join)
{
    const std::string path = Dir.Path(Name);
    EXPECT_GT(Engine.OpenOutputFile(Utf8ToWide(path), Join), 0) << Engine.LastErrorText();
    return path;
}

bool EngineTest::Run()
{
    const bool ok = RunJob(Engine);
    // The count runs since it was last zeroed, so tables of cases must reset it before each run.
    EXPECT_EQ(TerminateCount, 1);
    return ok;
}

bool EngineTest::Logged(const std::string& Msg) const
{
    std::lock_guard<std::mutex> lock(Lock);
    for (const auto& l : Log)
        if (l.Msg == Msg)
            return true;
    return false;
}

std::string EngineTest::Messages(int MaxLevel) const
{
    std::lock_guard<std::mutex> lock(Lock);
    std::string all;
    for (const auto& l : Log)
        if (l.Level <= MaxLevel)
            all += l.Msg + "\n";
    return all;
}

bool EngineTest::WaitForTerminate()
{
    std::unique_lock<std::mutex> lock(Lock);
    // The predicate returns at once if the notification came before the wait; false after 60
    // seconds without one.
    return Terminated.wait_for(lock, std::chrono::seconds(60), [this] { return TerminateCount > 0; });
}

#pragma once
// What the engine tests share: media made once per process, and a fixture holding a reset
// engine whose log lines and terminate notifications are captured, with a scratch folder
// for its outputs.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/convert/FFmpeg.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

// The media of Media, made on first use under Name in a scratch folder that lives as long
// as the process.
const std::string& MadeMedia(const std::string& Name, const TMediaRecipe& Media);

// Runs the job in this thread; true when it finished without failing.
bool RunJob(TCustomFFmpeg& Engine);

// Public: tables of cases configure the fixture from outside.
class EngineTest : public ::testing::Test {
public:
    struct TLine {
        int Level;
        std::string Msg;
    };

    // The libraries loaded, the engine reset; log lines and terminate calls are counted
    // from any thread.
    void SetUp() override;

    void Set(const std::string& Name, const std::string& Value = {}) { Engine.SetOption(Name, Value); }
    void SetAll(const std::vector<std::pair<std::string, std::string>>& Options)
    {
        for (const auto& [name, value] : Options)
            Set(name, value);
    }
    // The encoder of the first stream of a type of the first output, or null.
    AVCodecContext* Encoder(AVMediaType Type)
    {
        for (int i = 0; i < MaxStreams; ++i)
            if (AVCodecContext* c = Engine.OutputCodecContext(0, i); c && c->codec_type == Type)
                return c;
        return nullptr;
    }
    void Open(const std::string& Path) { ASSERT_TRUE(Engine.OpenInputFile(Utf8ToWide(Path))) << Engine.LastErrorText(); }
    // Opens an output in the scratch folder; its full path.
    std::string Create(const std::string& Name, bool Join = false);
    // RunJob, which must notify its end exactly once.
    bool Run();
    bool Logged(const std::string& Msg) const;
    // The logged messages up to a level, one a line.
    std::string Messages(int MaxLevel = INT_MAX) const;
    // Counts a terminate notification and wakes WaitForTerminate; the fixture's hook.
    void NoteTerminate();
    // Waits for the terminate notification of a job run on its worker.
    bool WaitForTerminate();

    TCustomFFmpeg Engine;
    mutable std::mutex Lock;   // guards Log
    std::condition_variable Terminated;
    std::vector<TLine> Log;
    // Sees each message as it is logged, outside the lock.
    std::function<void(const std::string&)> OnLine;
    std::atomic<int> TerminateCount{0};
    std::atomic<unsigned> TerminateThread{0};
    TScratchDir Dir{"ondrix-engine"};
};

/*
 * Runs one engine job the way the command-line tool does: on a fresh engine, InputOptions are
 * applied, the input is opened, and then the caller's Outputs open the outputs. Only then is a
 * threaded run started. The job signals its end through the terminate callback, which sets the
 * terminated flag under the mutex shared with the waiting thread. When the input fails, set-up
 * throws, or no output opens, the job is never started and Ran stays false. Otherwise the wait
 * lasts StopAfterMs, after which a stop is asked.
 */
#include "fuzz/FuzzJob.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "fuzz/FuzzSupport.h"
#include "media/convert/FFmpeg.h"
#include "platform/WideText.h"

TFuzzJobEnd RunFuzzJob(const std::string& Input, int StopAfterMs, const TFuzzOutputs& Outputs,
                const TFuzzInputOptions& InputOptions)
{
    TCustomFFmpeg engine;
    engine.Reset();
    // Reset raises the libraries' log level again, so it is lowered after it.
    QuietLibraries();
    std::mutex lock;
    std::condition_variable ended;
    bool terminated = false;
    engine.SetOnTerminate([&](TCustomFFmpeg*) {
        std::lock_guard<std::mutex> guard(lock);
        terminated = true;
        ended.notify_all();
    });
    if (FuzzVerbose())
        engine.SetOnLog([](TCustomFFmpeg*, int Level, const std::string& Msg) {
            FuzzNote("log " + std::to_string(Level) + ": " + Msg);
        });
    int outputs = 0;
    try {
        if (InputOptions)
            InputOptions(engine);
        if (!engine.OpenInputFile(Utf8ToWide(Input)))
            FuzzNote("input: " + engine.LastErrorText());
        else
            outputs = Outputs(engine);
    } catch (const FFmpegException& e) {
        // A refused option or output ends the set-up as it ends the tool's.
        FuzzNote(std::string("set-up: ") + e.what());
    }
    TFuzzJobEnd end;
    if (outputs <= 0)
        return end;
    end.Ran = true;
    if (TConvertThread* worker = engine.Start(true)) {
        worker->Resume();
        std::unique_lock<std::mutex> guard(lock);
        // The predicate also covers a terminate that came before the wait began, and spurious
        // wake-ups.
        const bool done = ended.wait_for(guard, std::chrono::milliseconds(StopAfterMs), [&] { return terminated; });
        guard.unlock();
        if (!done) {
            FuzzNote("stopped");
            end.Stopped = true;
            engine.Stop();
        }
    }
    // Whatever happened, the job must have told its end.
    std::lock_guard<std::mutex> guard(lock);
    if (!terminated)
        __builtin_trap();
    FuzzNote(std::string("finished ") + (engine.Finished() ? "yes" : "no") + ", failed " +
             (engine.Failed() ? "yes: " + engine.FailMessage() : std::string("no")));
    end.Finished = engine.Finished();
    end.Failed = engine.Failed();
    return end;
}

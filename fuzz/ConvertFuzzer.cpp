// A whole conversion of a small mutated file: one job that re-encodes it to MP4 (picture
// and sound) and to MP3 (sound only), through the engine's public operations, as the
// command-line tool drives it. Each run is bounded: a second of output, a size limit, and
// a stop asked from the owner's thread when the job is still running after a while.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "media/convert/FFmpeg.h"
#include "platform/FileSystem.h"

namespace {

// Inputs above this are not tried: the seeds are a few kilobytes, and the work of a run
// grows with its input.
constexpr size_t MaxInputSize = 128 * 1024;
constexpr auto StopAfter = std::chrono::milliseconds(2000);

// The limits of each output, set before the output is opened.
void SetLimits(TCustomFFmpeg& Engine)
{
    Engine.SetOption("t", "1");
    Engine.SetOption("fs", "1000000");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LoadFuzzLibraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > MaxInputSize)
        return -1;
    const std::string input = WriteScratchFile("input", Data, Size);
    const std::string mp4 = FuzzScratchFolder() + "/out.mp4";
    const std::string mp3 = FuzzScratchFolder() + "/out.mp3";
    {
        TCustomFFmpeg engine;
        engine.Reset();
        QuietLibraries();
        std::mutex lock;
        std::condition_variable ended;
        bool terminated = false;
        engine.SetOnTerminate([&](TCustomFFmpeg*) {
            std::lock_guard<std::mutex> guard(lock);
            terminated = true;
            ended.notify_all();
        });
        engine.SetOnLog([](TCustomFFmpeg*, int Level, const std::string& Msg) {
            FuzzNote("log " + std::to_string(Level) + ": " + Msg);
        });
        int outputs = 0;
        try {
            if (!engine.OpenInputFile(Utf8ToWide(input))) {
                FuzzNote("input: " + engine.LastErrorText());
            } else {
                SetLimits(engine);
                // The program's own picture codec for MP4; the sound takes the format's.
                engine.SetOption("vcodec", "mpeg4");
                if (engine.OpenOutputFile(Utf8ToWide(mp4), false) > 0)
                    ++outputs;
                else
                    FuzzNote("mp4: " + engine.LastErrorText());
                SetLimits(engine);
                engine.SetOption("vn", "");
                if (engine.OpenOutputFile(Utf8ToWide(mp3), false) > 0)
                    ++outputs;
                else
                    FuzzNote("mp3: " + engine.LastErrorText());
            }
        } catch (const FFmpegException& e) {
            // A refused option or output ends the set-up as it ends the tool's.
            FuzzNote(std::string("set-up: ") + e.what());
        }
        if (outputs > 0) {
            if (TConvertThread* worker = engine.Start(true)) {
                worker->Resume();
                std::unique_lock<std::mutex> guard(lock);
                const bool done = ended.wait_for(guard, StopAfter, [&] { return terminated; });
                guard.unlock();
                if (!done) {
                    FuzzNote("stopped");
                    engine.Stop();
                }
            }
            // Whatever happened, the job must have told its end.
            std::lock_guard<std::mutex> guard(lock);
            if (!terminated)
                __builtin_trap();
            FuzzNote(std::string("finished ") + (engine.Finished() ? "yes" : "no") + ", failed " +
                     (engine.Failed() ? "yes: " + engine.FailMessage() : std::string("no")) + "; mp4 " +
                     std::to_string(FileSize(Utf8ToWide(mp4))) + " bytes, mp3 " +
                     std::to_string(FileSize(Utf8ToWide(mp3))) + " bytes");
        }
    }
    for (const std::string* f : {&input, &mp4, &mp3})
        RemoveScratchFile(*f);
    return 0;
}

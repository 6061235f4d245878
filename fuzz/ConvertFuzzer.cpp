// A whole conversion of a small mutated file: one job that re-encodes it to MP4 (picture
// and sound) and to MP3 (sound only), through the engine's public operations, as the
// command-line tool drives it. Each run is kept as short as the whole path allows: a few
// tiny pictures and a moment of low-rate mono sound, one encoding thread, files in
// memory (/dev/shm), and a stop asked when the job still runs after a while.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzJob.h"
#include "fuzz/FuzzSupport.h"
#include "media/convert/FFmpeg.h"
#include "platform/FileSystem.h"

namespace {

// Inputs above this are not tried: the seeds are a few kilobytes, and the work of a run
// grows with its input.
constexpr size_t MaxInputSize = 40 * 1024;
constexpr int StopAfterMs = 1000;

// The limits and the cheap settings of each output, set before the output is opened:
// every stage (decode, scale, resample, encode, mux) still runs, on little data.
void SetLimits(TCustomFFmpeg& Engine)
{
    Engine.SetOption("t", "0.3");
    Engine.SetOption("fs", "200000");
    Engine.SetOption("ar", "8000");
    Engine.SetOption("ac", "1");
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
    RunFuzzJob(input, StopAfterMs, [&](TCustomFFmpeg& engine) {
        int outputs = 0;
        // One codec thread: the fuzzer's processes are the parallelism.
        engine.Settings.ThreadCount = 1;
        SetLimits(engine);
        // The program's own picture codec for MP4, small pictures and few of them.
        engine.SetOption("vcodec", "mpeg4");
        engine.SetOption("s", "32x24");
        engine.SetOption("vframes", "4");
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
        return outputs;
    });
    FuzzNote("mp4 " + std::to_string(FileSize(Utf8ToWide(mp4))) + " bytes, mp3 " +
             std::to_string(FileSize(Utf8ToWide(mp3))) + " bytes");
    for (const std::string* f : {&input, &mp4, &mp3})
        RemoveScratchFile(*f);
    return 0;
}

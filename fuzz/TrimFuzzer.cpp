// The save of a marked span over a small mutated file: the span and the kind of output
// come from the input's first bytes, the rest is the source. The records are the save's
// own (FillTrimOptions, from the source's probe), handed to the engine as the component
// hands them, and the job runs to its end. Empty spans, spans past the end and short
// spans of damaged sources are what it is after.
//
// A job that ends as done without failing must leave a file that is not empty.
//
// Input: 1 byte of flags (bit 0: MP3, bit 1: the whole file), the start and the end in
// milliseconds (2 bytes each, little-endian), then the source's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/trim/TrimJob.h"
#include "fuzz/FuzzJob.h"
#include "fuzz/FuzzSupport.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/component/JobOptions.h"
#include "media/probe/AVProbe.h"
#include "platform/FileSystem.h"

namespace {

constexpr size_t HeaderSize = 5;
constexpr size_t MaxInputSize = HeaderSize + 40 * 1024;
constexpr int StopAfterMs = 1000;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LoadFuzzLibraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size < HeaderSize || Size > MaxInputSize)
        return -1;
    const std::string input = WriteScratchFile("input", Data + HeaderSize, Size - HeaderSize);
    TTrimRequest request;
    request.Source = Utf8ToWide(input);
    request.Format = static_cast<TTrimFormat>(Data[0] % 3);
    request.Whole = (Data[0] & 2) != 0;
    request.StartMs = Data[1] | (Data[2] << 8);
    request.EndMs = Data[3] | (Data[4] << 8);
    request.Output = TrimOutputName(Utf8ToWide(FuzzScratchFolder() + "/out.x"), request.Format == TTrimFormat::Mp3);
    FuzzNote("span " + std::to_string(request.StartMs) + "-" + std::to_string(request.EndMs) +
             (request.Whole ? " whole" : "") + (request.Format == TTrimFormat::Mp3 ? " mp3" : request.Format == TTrimFormat::H264 ? " h264" : " mp4"));

    // What the save reads from the source first; a source the probe refuses is not saved.
    TFileStreamInfo tags;
    {
        TAVProbe probe;
        if (!probe.LoadFile(request.Source)) {
            FuzzNote("probe: " + probe.LastError());
            RemoveScratchFile(input);
            return 0;
        }
        probe.GetFileStreamInfo(tags);
    }
    TInputOptions in;
    TOutputOptions out;
    FillTrimOptions(request, tags, in, out);
    // The order of the component's set-up: input records, input, output records, output.
    const TFuzzJobEnd end = RunFuzzJob(
        input, StopAfterMs,
        [&](TCustomFFmpeg& engine) {
            ApplyOutputOptions(engine, out);
            if (engine.OpenOutputFile(request.Output, false) > 0)
                return 1;
            FuzzNote("output: " + engine.LastErrorText());
            return 0;
        },
        [&](TCustomFFmpeg& engine) {
            // One codec thread: the fuzzer's processes are the parallelism.
            engine.Settings.ThreadCount = 1;
            ApplyInputOptions(engine, in);
        });
    const int64_t written = FileSize(request.Output);
    FuzzNote("output " + std::to_string(written) + " bytes");
    // A save that ends as done has written something: an empty or missing file told as
    // done is the false "done" the window would show.
    if (end.Ran && end.Finished && !end.Failed && written <= 0)
        __builtin_trap();
    RemoveScratchFile(input);
    RemoveScratchFile(WideToUtf8(request.Output));
    return 0;
}

// The texts of the conversion component's option records: the cut ranges ("start-end" in
// milliseconds, comma separated) and the option text ("name=value" lines) handed to a job
// in both of its passes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "media/convert/component/JobOptions.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LoadFuzzLibraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string text(reinterpret_cast<const char*>(Data), Size);

    size_t pieces = 1;
    for (char c : text)
        pieces += c == ',';
    const std::vector<TCutRange> ranges = ParseCutRanges(text);
    // A range is kept only whole and in order; there are never more than the pieces.
    if (ranges.size() > pieces)
        __builtin_trap();
    for (const TCutRange& r : ranges)
        if (r.Start > r.Stop || r.Stop < 0)
            __builtin_trap();

    for (bool newStreamPass : {false, true}) {
        TCustomFFmpeg engine;
        engine.Reset();
        QuietLibraries();
        try {
            ApplyOptionText(engine, text, newStreamPass);
        } catch (const FFmpegException&) {
            // A refused line: the component reports the message and drops the task.
        }
        QuietLibraries();
    }
    return 0;
}

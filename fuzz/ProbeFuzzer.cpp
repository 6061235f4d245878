// The probe over bytes in memory: opening, reading the stream information and the tags of
// whatever the bytes claim to be, through a custom byte stream instead of a file.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzSupport.h"
#include "media/probe/AVProbe.h"
#include "tests/media/MemoryInput.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    LoadFuzzLibraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    // A read buffer smaller than most headers, so that reads cross its boundaries.
    TMemoryInput input(Data, Size, 1024);
    if (!input.Context())
        return 0;
    TAVProbe probe;
    if (probe.LoadStream(input.Context(), "input")) {
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        // Every count the probe reports must agree with the context it read.
        const int streams = probe.StreamCount();
        if (probe.AudioStreamCount() + probe.VideoStreamCount() + probe.SubtitleStreamCount() > streams ||
            probe.FirstAudioStream() >= streams || probe.FirstVideoStream() >= streams ||
            probe.FirstSubtitleStream() >= streams)
            __builtin_trap();
    }
    probe.Close();
    return 0;
}

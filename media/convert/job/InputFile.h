#pragma once
// One opened input of a job, with what applied to it when it was opened.
#include <array>
#include <cstdint>

#include "media/binding/LibAVPtr.h"

constexpr int MaxStreams = 20;         // streams of one file

// A descriptor the job opened itself (a named pipe's), closed after the file that reads it.
class TOwnedDescriptor {
public:
    TOwnedDescriptor() = default;
    explicit TOwnedDescriptor(int AFd) : FFd(AFd) {}
    TOwnedDescriptor(TOwnedDescriptor&& Other) noexcept : FFd(Other.FFd) { Other.FFd = -1; }
    TOwnedDescriptor& operator=(TOwnedDescriptor&& Other) noexcept;
    TOwnedDescriptor(const TOwnedDescriptor&) = delete;
    TOwnedDescriptor& operator=(const TOwnedDescriptor&) = delete;
    ~TOwnedDescriptor();
    int Get() const { return FFd; }

private:
    int FFd = -1;
};

struct TInputFile {
    // Before Context: it goes after the file that reads it.
    TOwnedDescriptor Pipe;
    TFormatInputPtr Context;
    // The job's decoder context of each stream.
    std::array<TCodecContextPtr, MaxStreams> Decoders;
    // µs added to the file's timestamps: the "itsoffset" given before it, less the
    // start point unless timestamps are copied.
    int64_t TsOffset = 0;
    // Per stream; 0 = not set ("itsscale" given before it).
    std::array<double, MaxStreams> TsScales{};
    // The start point ("ss" given before it), µs; the file was sought there.
    int64_t StartTime = 0;
};

#pragma once
// One opened output of a job, with what applied to it when it was opened.
#include <array>
#include <cstdint>
#include <memory>

#include "media/binding/LibAVPtr.h"
#include "media/convert/job/InputFile.h"
#include "media/convert/job/JobSettings.h"

// The file of an output. Joined outputs share one; the last of them to go closes the
// file, deleting it when it is a plain file that never received a byte.
using TOutputFileRef = std::shared_ptr<AVFormatContext>;
TOutputFileRef OwnOutputFile(AVFormatContext* Context);

struct TOutputFile {
    TOutputFileRef Context;
    // The output that made the file: itself, or for a joined output the first one, whose
    // encoder contexts, copy marks and filter chains it shares.
    int Owner = 0;
    // Per stream: the job's encoder context, the bitstream filters, and whether the
    // stream copies its input instead of encoding it.
    std::array<TCodecContextPtr, MaxStreams> Encoders;
    std::array<TBsfChain, MaxStreams> Filters;
    std::array<bool, MaxStreams> StreamCopy{};
    // The output's start point and length, µs ("ss" given after the inputs, "t").
    int64_t StartTime = 0;
    int64_t RecordingTime = NoRecordingLimit;
};

#pragma once
// One opened output of a job, with what applied to it when it was opened.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "media/binding/LibAVPtr.h"
#include "media/convert/job/InputFile.h"
#include "media/convert/job/JobSettings.h"
#include "platform/WideText.h"

// The file of an output. Joined outputs share one; the last of them to go closes the
// file. A plain file is written under a work name beside its final one (WorkName), and
// takes the final name only when it is whole and its job kept it; otherwise the work
// file goes and an earlier file of the final name stays as it was. An output written
// in place (no WorkName: devices, pipes, network) is deleted when it is a plain file
// that never received a byte.
using TOutputFileRef = std::shared_ptr<AVFormatContext>;

// The folder of a work file, held while the file is written: the file is still found
// there when the folder is renamed or removed meanwhile. Held from before the file is
// created, or a rename in between would lose the file to a folder nobody holds.
struct TWorkFolder {
    explicit TWorkFolder(const TPathFileName& APath);
    ~TWorkFolder();
    TWorkFolder(const TWorkFolder&) = delete;
    TWorkFolder& operator=(const TWorkFolder&) = delete;
    TPathFileName Path;
    intptr_t Handle;
};

TOutputFileRef OwnOutputFile(AVFormatContext* Context, const TPathFileName& WorkName = {},
                             std::shared_ptr<TWorkFolder> Folder = {});
// The file's trailer is written: it reads to its end.
void MarkOutputComplete(const TOutputFileRef& File);
// The job ended so that a whole file takes its final name.
void KeepOutputFile(const TOutputFileRef& File);
// Closes the file and gives a whole, kept work file its final name now, or drops it; the
// reason when the final name could not be taken (the work file is gone then too), empty
// otherwise. Freeing the file does the same without a word.
std::string SettleOutputFile(const TOutputFileRef& File);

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

#pragma once
// An exact cut at nearly the speed of a copy. The video packets of every whole group of
// pictures inside the span are copied as they are; only the pictures from the span's
// first picture to the first key picture at or after it, and those after the last whole
// group (unless the group's pictures before the end are the first it decodes: then those
// are copied too), are decoded and coded again with the source's own codec (H.264 through libx264,
// HEVC through libx265, VP9 through libvpx, MPEG-2 and MPEG-4 Part 2 with the library's
// own encoders). The coded parts carry their own parameter sets in the stream; the
// source's go again before the first copied key picture. MP4 then stores H.264 as 'avc1'
// and HEVC as 'hev1' (the muxer's choice), whose samples may carry parameter sets. The
// sound packets of the span are copied. The span [start, end) begins with the picture on
// show at the start and ends before the picture on show at the end; marks are whole
// milliseconds cut from a picture's time, so a mark stands for a picture that starts
// before its next millisecond. Several spans may be joined into one output: each is cut
// by the same rule and its pictures and sound go on where the span before ended; each
// copied run after a join carries the source's parameter sets again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/WideText.h"

// One span of a joined cut, by the same rule as a single span's marks.
struct TSmartCutSpan {
    int64_t StartMs = 0;
    int64_t EndMs = -1;            // exclusive; negative: to the end of the file
};

struct TSmartCutRequest {
    TPathFileName Source;
    TPathFileName Output;          // its extension chooses the container (.mp4, .mkv, .mov)
    int64_t StartMs = 0;           // from the file's start time as the demuxer reports it
    int64_t EndMs = -1;            // exclusive; negative: to the end of the file
    int AudioTrack = 0;            // the sound track kept, counting from 1; 0 or 1: the first
    // When not empty: these spans, in this order, joined into one output (StartMs and EndMs
    // are then not used). Each span follows the one before without a gap, its sound with it.
    std::vector<TSmartCutSpan> Spans;
};

struct TSmartCutResult {
    bool Ok = false;
    bool Stopped = false;
    std::string Error;             // why it failed; empty when it did not
    int64_t PicturesCopied = 0;
    int64_t PicturesReencoded = 0;
    // One line, when the span could have been copied in part and was coded again whole
    // (an interlaced source, open groups of pictures): why.
    std::string Note;
};

class TSmartCut {
public:
    // Pictures written so far and the span's pictures; on the thread that runs.
    using TProgress = std::function<void(int64_t Done, int64_t Total)>;

    TSmartCut() = default;
    TSmartCut(const TSmartCut&) = delete;
    TSmartCut& operator=(const TSmartCut&) = delete;

    // Writes the span to Request.Output; a run that fails or is stopped leaves no output.
    // The libraries must be loaded.
    TSmartCutResult Run(const TSmartCutRequest& Request, const TProgress& Progress = {});
    // From any thread: the run ends at its next packet, as stopped (and so does any later run).
    void Stop() { FStop.store(true); }

private:
    std::atomic<bool> FStop{false};
};

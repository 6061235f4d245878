#pragma once
// The save of the spans of one or more files, off the window's thread: a queue that runs
// up to N files at a time, each with a conversion component of its own on its own thread.
// Spans apart are saved one after the other, each to its own output; joined spans (and
// what a cut-out keeps) go through the command line's plan: each span first into a
// lossless work file beside the output, then the pieces coded once into it, so every
// join is exact. In the source's codecs the exact cut saves each span apart, or joins the
// spans itself into the output.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/trim/TrimJob.h"
#include "app/window/SpanList.h"
#include "platform/WideText.h"

struct TSpanSaveFile {
    TPathFileName Source;
    int AudioTrack = 0;
    // What is written, in order of time (for a cut-out: what is around the cuts).
    std::vector<TNamedSpan> Spans;
    bool Join = false;
    TTrimFormat Format = TTrimFormat::Mpeg4;
    // In the source's codecs (the exact cut), apart or joined.
    bool KeepCodecs = false;
    // Joined: the output; apart: one output per span, in the order of Spans.
    TPathFileName Output;
    std::vector<TPathFileName> Outputs;
};

// What became of one file.
struct TSpanSaveResult {
    bool Saved = false;
    bool Stopped = false;
    std::string Message;                  // why it failed
    std::vector<TPathFileName> Written;   // the outputs that were saved
};

// The outputs of a file's spans: joined, Output itself; apart, one per span named after
// Output and the span's name or number (SpanOutputName).
void NameSpanOutputs(TSpanSaveFile& File);

class TSpanSaver {
public:
    TSpanSaver() = default;
    ~TSpanSaver();
    TSpanSaver(const TSpanSaver&) = delete;
    TSpanSaver& operator=(const TSpanSaver&) = delete;

    // Raised on the saving threads. Percent is -1 while the length is not known.
    std::function<void(int File, int Percent)> OnProgress;
    std::function<void(int File)> OnFileStarted;
    std::function<void(int File, const TSpanSaveResult& Result)> OnFileEnded;
    // After the last file's end.
    std::function<void()> OnRunEnded;

    // Starts the run and returns at once; false while a run is under way. The media
    // libraries must be loaded (by the window's save component) before.
    bool Start(std::vector<TSpanSaveFile> Files, int Jobs);
    // Asks every file under way to stop and the waiting ones not to start; returns at once.
    void Stop();
    bool Running() const { return FRunning.load(); }
    // Waits for the run to end (the events have all been raised then).
    void Wait();

private:
    TSpanSaveResult SaveFile(int Index);
    TSpanSaveResult SaveInSourceCodecs(int Index);
    // Runs the requests, each one task, on this thread; false with Message when one did
    // not finish. Done and Total are the milliseconds of the file's progress so far.
    bool RunRequests(int Index, const std::vector<TTrimRequest>& Requests, int64_t& DoneMs, int64_t TotalMs,
                     std::string& Message, bool& Stopped);

    std::vector<TSpanSaveFile> FFiles;
    std::thread FRun;
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStop{false};
};

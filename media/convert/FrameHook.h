#pragma once
// The video hook plug-ins of a conversion job: external shared libraries that run over
// every decoded picture (their interface is FrameHookApi.h). Each use of the "vhook"
// option adds one plug-in to the job's chain; the video path runs the chain on each
// picture; the job's cleanup releases it.
//
// A library is loaded once per process, the first time its file is named (names are
// compared as the files they resolve to, so case counts), and never unloaded: plug-ins may leave threads or
// callbacks behind that outlive a job.
//
// Threads: adding runs on the thread that configures the job, processing on the job's
// worker, releasing in the job's cleanup. Adding changes the process's current directory
// for the duration of the load, which other threads see.
#include <cstdint>

#include "media/convert/FrameHookApi.h"

// One added plug-in.
struct THookNode {
    THookNode* Next = nullptr;
    FrameHookConfigureFn Configure = nullptr;
    FrameHookProcessFn Process = nullptr;
    FrameHookReleaseFn Release = nullptr;
    void* Context = nullptr;   // the plug-in's own state, as its Configure left it
};

// The plug-ins of one job in the order they were added. Whatever is still in the chain
// when it goes is released then.
class THookChain {
public:
    THookChain() = default;
    ~THookChain();
    THookChain(const THookChain&) = delete;
    THookChain& operator=(const THookChain&) = delete;

    bool Empty() const { return First == nullptr; }
    int Count() const;

    THookNode* First = nullptr;
};

// Adds the plug-in Args[0] configured with the first ArgCount items of Args (an array of
// 64 slots). Returns 0, -1 when the library does not load, -2 without arguments, without
// a "Process" entry point or with arguments but no "Configure", -12 when out of memory,
// -22 when "Configure" refused. Failures other than -2 for no arguments and -12 are
// logged through the libraries' log at level 0; the chain is then unchanged (a library
// that loaded stays loaded).
int FrameHookAdd(THookChain& Chain, int ArgCount, char* Args[]);

// Runs every plug-in of the chain, in order, on one picture (four plane pointers and four
// line sizes). Each plug-in sees the picture as the ones before it left it; plane
// pointers a plug-in replaced are handed back in Data and LineSize.
void FrameHookProcess(const THookChain& Chain, uint8_t** Data, int* LineSize, int PixelFormat, int Width,
                      int Height, int64_t Pts);

// Releases every plug-in of the chain and empties it.
void FrameHookRelease(THookChain& Chain);

#pragma once
// The preview window of a job (bit 0 of its preview flags), as the engine sees it: the
// program that has a window toolkit installs a maker at start-up, and a job with the
// flag set asks it for a previewer when its first picture is encoded. Without a maker
// (the command line) nothing is shown.
#include <cstdint>
#include <functional>
#include <memory>

class TBitmap;

class TPreviewer {
public:
    // May run on any thread while the engine holds its preview lock: it must not wait
    // for another thread.
    virtual ~TPreviewer() = default;
    // Shows a picture of the job (called on the job's thread, which keeps the bitmap
    // alive and unchanged until the call returns). False once the user has closed the
    // window: the job then stops previewing.
    virtual bool Preview(const TBitmap* ABitmap, int AFrameNumber, int64_t APTS) = 0;
};

using TPreviewerMaker = std::function<std::shared_ptr<TPreviewer>()>;

// Installs the maker (an empty one removes it); any thread.
void SetPreviewerMaker(TPreviewerMaker Maker);
// A new previewer from the installed maker, or null when there is none.
std::shared_ptr<TPreviewer> MakePreviewer();

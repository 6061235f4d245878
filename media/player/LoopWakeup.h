#pragma once
// How a part of the playback wakes the play thread's event loop: a plain callback and
// its context, so the part knows nothing of the loop or the player that runs it.

enum class TWakeReason {
    AllocPicture,   // a decoded picture needs an overlay of its size (made on the loop)
    Refresh,        // a refresh is due at the time given (seconds on av_gettime's clock)
};

struct TLoopWakeup {
    void (*Callback)(void* Ctx, TWakeReason Reason, double At) = nullptr;
    void* Ctx = nullptr;

    void operator()(TWakeReason Reason, double At = 0) const
    {
        if (Callback)
            Callback(Ctx, Reason, At);
    }
};

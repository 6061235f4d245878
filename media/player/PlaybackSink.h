#pragma once
// What the playback's parts tell the player, and how they hold it. The parts (the read
// thread, the sound path, the picture path) know the player only as the callbacks it
// hands over when it opens a file, and the controls it lets them read.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TBitmap;

enum TPlayState { psPlay, psPause, psResume, psStep, psStop, psEnd };
enum TLogType { ltInfo, ltError };

// A picture that went on screen: its time, the audio clock at that moment (both µs from
// the file's start; AudioClock -1 without sound) and its luma rows, valid during the call.
struct TShownPicture {
    int64_t PTS = 0;
    int64_t AudioClock = -1;
    int64_t WallTime = 0;        // av_gettime() when shown
    const uint8_t* Luma = nullptr;
    int LumaPitch = 0;
    int Width = 0;
    int Height = 0;
};

// What the host may change while a file plays; the parts read it as it stands at each use.
struct TPlaybackControls {
    // Sound callback: the mixing volume (0..128) and whether the sound is muted.
    std::atomic<int> Volume{128};
    std::atomic<bool> Muted{false};
    // Play thread: the aspect ratio asked for (0: the stream's, < 0: the drawing area's).
    std::atomic<float> Aspect{0.0f};
    // The size the host asked the picture to be drawn at (0: none); the play thread
    // puts the size it took after a resize here.
    std::atomic<int> ScreenWidth{0};
    std::atomic<int> ScreenHeight{0};
};

// The callbacks a playback reports through. Times are µs from the file's start. Each
// names the thread it comes from; none may wait for the main thread. An empty one is
// not called (a wish then counts as not wanted).
struct TPlaybackSink {
    // Any thread: a line for the host's log.
    std::function<void(TLogType AType, const std::string& AMsg)> Logged;
    // Read thread: why the file could not be opened, kept as the last error.
    std::function<void(const std::string& AMsg)> OpenFailed;

    // Play thread: a step was shown (psStep), the end of a span paused playing (psPause)
    // or the file played to its end (psEnd).
    std::function<void(TPlayState AState)> StateReached;
    // Play thread: the position on show; with AWait the call returns once this and every
    // earlier report reached the host.
    std::function<void(int64_t APTS, bool AWait)> PositionReached;
    // Play thread: whether PictureOnScreen is wanted, and the picture that went on screen.
    std::function<bool()> PicturesWatched;
    std::function<void(const TShownPicture& APicture)> PictureOnScreen;

    // Decoding thread: whether pictures go through the host's hook, the hook itself
    // (false when it raised and the picture stays as decoded), and what went wrong around
    // it, told at once on this thread.
    std::function<bool()> HookWanted;
    std::function<bool(TBitmap& ABitmap, int64_t APTS)> HookPicture;
    std::function<void(const std::string& AMsg)> HookError;

    // Owned by the player, which outlives the playback's close.
    TPlaybackControls* Controls = nullptr;
};

// The sink as the playback's threads hold it: a copy of the callbacks, never changed
// after it is made, so reading them takes no lock. The sound callback, the decoding
// thread and the play thread call them without a lock: the playback ends those threads
// before its close returns, and the player behind the callbacks outlives that. A read
// thread stuck in a read is left behind and may outlive the player, so it speaks only
// through Tell and Error, which hold the lock that Detach takes.
class TSinkLink {
public:
    explicit TSinkLink(TPlaybackSink Sink) : FSink(std::move(Sink)) {}
    TSinkLink(const TSinkLink&) = delete;
    TSinkLink& operator=(const TSinkLink&) = delete;

    // The callbacks, or null once detached.
    const TPlaybackSink* Get() const { return FAttached.load(std::memory_order_acquire) ? &FSink : nullptr; }
    // The controls, or null once detached.
    TPlaybackControls* Controls() const
    {
        const TPlaybackSink* sink = Get();
        return sink ? sink->Controls : nullptr;
    }
    void Tell(TLogType AType, const std::string& AMsg)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (Get() && FSink.Logged)
            FSink.Logged(AType, AMsg);
    }
    void Error(const std::string& AMsg)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (Get() && FSink.OpenFailed)
            FSink.OpenFailed(AMsg);
    }
    // Once this returns, nothing reaches the callbacks through Tell and Error.
    void Detach()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FAttached.store(false, std::memory_order_release);
    }

private:
    std::mutex FLock;
    const TPlaybackSink FSink;
    std::atomic<bool> FAttached{true};
};

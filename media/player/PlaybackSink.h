#pragma once
// What the playback's parts tell the player, and how they hold it. The parts (the read
// thread, the sound path, the picture path) know the player only through this seam.
#include <atomic>
#include <cstdint>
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

// Times are µs from the file's start. Each call names the thread it comes from; none may
// wait for the main thread.
class IPlaybackSink {
public:
    virtual ~IPlaybackSink() = default;

    // Any thread. ASetLastError also keeps the text as the last error.
    virtual void Log(TLogType AType, const std::string& AMsg, bool ASetLastError) = 0;
    // Read thread: why the file could not be opened, kept as the last error.
    virtual void PlaybackError(const std::string& AMsg) = 0;

    // Play thread: a step was shown (psStep), or the file played to its end (psEnd).
    virtual void StateChanged(TPlayState AState) = 0;
    // Play thread: the position on show; with AWait the call returns once this and every
    // earlier report reached the host.
    virtual void PositionChanged(int64_t APTS, bool AWait) = 0;
    // Play thread: whether PictureShown is wanted, and the picture that went on screen.
    virtual bool PictureShownWanted() const = 0;
    virtual void PictureShown(const TShownPicture& APicture) = 0;
    // Play thread: the size the host asked the picture to be drawn at (0: none), the size
    // it took after a resize, and the aspect ratio asked for (0: the stream's, < 0: the
    // drawing area's).
    virtual void ScreenSize(int& AWidth, int& AHeight) const = 0;
    virtual void ScreenResized(int AWidth, int AHeight) = 0;
    virtual float PictureAspect() const = 0;

    // Decoding thread: whether pictures go through the host's hook, the hook itself
    // (false when it raised and the picture stays as decoded), and what went wrong around
    // it, told at once on this thread.
    virtual bool HookWanted() const = 0;
    virtual bool HookPicture(TBitmap& ABitmap, int64_t APTS) = 0;
    virtual void HookError(const std::string& AMsg) = 0;

    // Sound callback: the mixing volume (0..128) and whether the sound is muted.
    virtual int SoundVolume() const = 0;
    virtual bool SoundMuted() const = 0;
};

// The sink as the playback's threads hold it. The sound callback, the decoding thread and
// the play thread read it without a lock: the playback ends them before its close
// returns, and the player outlives that. A read thread stuck in a read is left behind and
// may outlive the player, so it speaks only through Log and Error, which hold the lock
// that Detach takes.
class TSinkLink {
public:
    explicit TSinkLink(IPlaybackSink& Sink) : FSink(&Sink) {}
    TSinkLink(const TSinkLink&) = delete;
    TSinkLink& operator=(const TSinkLink&) = delete;

    // The sink, or null once detached.
    IPlaybackSink* Get() const { return FSink.load(std::memory_order_acquire); }
    void Log(TLogType AType, const std::string& AMsg, bool ASetLastError)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (IPlaybackSink* sink = Get())
            sink->Log(AType, AMsg, ASetLastError);
    }
    void Error(const std::string& AMsg)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (IPlaybackSink* sink = Get())
            sink->PlaybackError(AMsg);
    }
    // Once this returns, nothing reaches the sink through Log and Error.
    void Detach()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSink.store(nullptr, std::memory_order_release);
    }

private:
    std::mutex FLock;
    std::atomic<IPlaybackSink*> FSink;
};

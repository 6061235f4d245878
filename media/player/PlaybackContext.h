#pragma once
// One open file: the read thread that demuxes it into the two packet queues, seeks and
// pauses it, and the sound and picture paths that play from those queues.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "media/binding/LibAVPtr.h"
#include "media/player/AudioOutput.h"
#include "media/player/FFPlay.h"
#include "media/player/PacketQueue.h"
#include "media/player/VideoDisplay.h"

// Private SDL events of the play thread's loop.
enum TPlayerEvent {
    AllocPictureEvent = SDL_USEREVENT,
    RefreshEvent = SDL_USEREVENT + 1,
    QuitEvent = SDL_USEREVENT + 2,
    RelayoutEvent = SDL_USEREVENT + 3,
};
// Queues one of them and wakes the loop at once.
void PushPlayerEvent(int Type);
// Asks the loop for a RefreshEvent at a time (seconds on av_gettime's clock); an earlier
// request stands. The loop wakes for it on time rather than on SDL's 10 ms ticks.
void RequestRefreshAt(double Seconds);
// The next event of the play thread's loop: SDL's own, a pushed one, or a due refresh.
void NextPlayerEvent(SDL_Event& Event);

// What the playback takes from the player at open, so the threads never read settings
// the host may change meanwhile.
struct TPlaybackSettings {
    TPathFileName FileName;
    bool DisableAudio = false;
    int AudioTrack = 0;
    bool DisableVideo = false;
    bool DisableDisplay = false;
    int FrameWidth = 0;
    int FrameHeight = 0;
};

class TPlayback : public std::enable_shared_from_this<TPlayback> {
public:
    // Read-thread queue limits, in bytes as the queues count them.
    static constexpr int AudioQueueLimit = 81920;
    static constexpr int VideoQueueLimit = 1310720;
    // While paused the sound stands and its queue stays full; steps still take pictures,
    // so the read thread keeps at least this many video packets queued.
    static constexpr int PausedVideoPackets = 32;

    TPlayback(TCustomPlayer& Player, const TPlaybackSettings& Settings);
    ~TPlayback();
    TPlayback(const TPlayback&) = delete;
    TPlayback& operator=(const TPlayback&) = delete;

    // Starts the read thread; false when it cannot be started.
    bool Start();
    // Ends every thread of the playback and closes the decoders and the device. Gives up
    // waiting for a read thread stuck in a read after about 200 ms: that thread then
    // releases the file itself when the read returns.
    void Close();

    void RequestSeek(int64_t Position, bool ToStart);
    // Asks for the picture Count pictures before the one at Anchor (seconds on the
    // file's timeline) to be shown, as a seek; false while another seek waits (the
    // caller keeps its steps for later). A seek the user asks for meanwhile replaces it.
    bool RequestStepBack(double Anchor, int Count);
    bool SeekPending() const;
    void SetPaused(bool Value);
    // Pictures were stepped to or sound was left out while paused: the sound no longer
    // goes on from the picture on show.
    bool NeedsResync() const { return SteppedWhilePaused || AudioDropped; }

    // Opens a decoder for the stream with the player's settings; on failure logs the
    // reason and leaves ADecoder empty.
    bool OpenDecoder(AVStream* AStream, TCodecContextPtr& ADecoder);
    // Reports through the player while it is attached (any thread).
    void Log(TLogType AType, const std::string& AMsg, bool ASetLastError);
    // The player, or null once the playback was closed; use under OwnerLock. The sound
    // callback and the decoding thread read it without that lock, hence atomic.
    TCustomPlayer* Owner() const { return FOwner.load(std::memory_order_acquire); }
    std::mutex OwnerLock;

    const TPlaybackSettings Settings;
    std::atomic<int> OpenState{0};
    int64_t StartTime = 0;        // µs; 0 when the file states none
    int64_t Duration = -1;        // µs; -1 when unknown, 0 for image sequences
    bool ImageSequence = false;
    bool Waveform = false;
    std::atomic<bool> Abort{false};
    std::atomic<bool> Paused{false};
    std::atomic<bool> Eof{false};
    std::atomic<bool> Reading{false};
    std::atomic<int> Serial{0};   // successful seeks so far
    std::atomic<int64_t> LastSeekTarget{0};   // µs on the file's timeline
    std::atomic<int> StepSerial{-1};          // the seek that carried out steps back
    std::atomic<bool> SteppedWhilePaused{false};
    std::atomic<bool> AudioDropped{false};
    std::atomic<bool> StateEndRaised{false};
    AVFormatContext* Format() const { return FFormat.get(); }

    TPacketQueue AudioQueue;
    TPacketQueue VideoQueue;
    TAudioOutput Audio{*this};
    TVideoDisplay Video{*this};

    // Drawing area in the SDL surface (play thread).
    int DisplayWidth = 0;
    int DisplayHeight = 0;
    int DisplayX = 0;
    int DisplayY = 0;

private:
    void ReadThread(std::shared_ptr<TPlayback> Self);
    bool OpenFile();
    void ReadLoop();
    void DoSeek();
    // The next packet: one read ahead by a seek first, then the file's.
    int ReadPacket(TPacketPtr& Packet);
    // Seeks so that reading goes on from a key picture of the video at or before Target
    // (µs on the file's timeline); KeyPts is that picture's time (video time base, or
    // AV_NOPTS_VALUE when unknown). False when the file cannot seek.
    bool SeekKeyBefore(int64_t Target, int64_t& KeyPts);
    // The time (µs on the file's timeline) of the picture Count pictures before the
    // one at Anchor (video time base), or of the first picture when there are fewer;
    // false when no picture lies before the anchor.
    bool FindPictureBefore(int64_t Anchor, int Count, int64_t& Target);

    std::atomic<TCustomPlayer*> FOwner;
    TFormatInputPtr FFormat;
    std::thread FReadThread;
    std::atomic<bool> FReadDone{false};
    mutable std::mutex FSeekLock;
    bool FSeekPending = false;
    bool FSeekToStart = false;
    int64_t FSeekPosition = 0;
    int FStepBackCount = 0;       // > 0: the waiting seek steps back from FStepAnchor
    double FStepAnchor = 0;
    unsigned FSeekRequest = 0;    // counts the requests taken
    // Packets a seek read ahead while looking for a key picture (read thread).
    std::deque<TPacketPtr> FAhead;
    bool FLastPaused = false;
    bool FEndReported = false;
    bool FEndMarked = false;
};

#pragma once
// One open file: the read thread that demuxes it into the two packet queues, seeks and
// pauses it, and the sound and picture paths that play from those queues.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "media/binding/LibAVPtr.h"
#include "media/player/AudioOutput.h"
#include "media/player/PacketQueue.h"
#include "media/player/PlaybackSink.h"
#include "media/player/PlaybackState.h"
#include "media/player/VideoDisplay.h"
#include "platform/WideText.h"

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

// The shared state is a public base: the parts see that and nothing else of the playback.
class TPlayback : public TPlaybackState, public std::enable_shared_from_this<TPlayback> {
public:
    // Read-thread queue limits, in bytes as the queues count them.
    static constexpr int AudioQueueLimit = 81920;
    static constexpr int VideoQueueLimit = 1310720;
    // While paused the sound stands and its queue stays full; steps still take pictures,
    // so the read thread keeps at least this many video packets queued.
    static constexpr int PausedVideoPackets = 32;

    // What the callbacks reach must outlive Close.
    TPlayback(TPlaybackSink Sink, const TPlaybackSettings& Settings);
    ~TPlayback();
    TPlayback(const TPlayback&) = delete;
    TPlayback& operator=(const TPlayback&) = delete;

    // Starts the read thread; false when it cannot be started.
    bool Start();
    // Ends every thread of the playback and closes the decoders and the device. Gives up
    // waiting for a read thread stuck in a read after about 200 ms: that thread then
    // releases the file itself when the read returns. Nothing reaches the sink afterwards.
    void Close();

    void SetPaused(bool Value);
    // Pictures were stepped to or sound was left out while paused: the sound no longer
    // goes on from the picture on show.
    bool NeedsResync() const { return SteppedWhilePaused || AudioDropped; }

    const TPlaybackSettings Settings;
    std::atomic<int> OpenState{0};
    bool ImageSequence = false;
    std::atomic<bool> Abort{false};
    std::atomic<bool> Reading{false};
    std::atomic<bool> AudioDropped{false};
    AVFormatContext* Format() const { return FFormat.get(); }

private:
    // Declared before the parts that hold it.
    TSinkLink FSink;

public:
    TPacketQueue AudioQueue;
    TPacketQueue VideoQueue;
    TAudioOutput Audio;
    TVideoDisplay Video;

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

    TFormatInputPtr FFormat;
    std::thread FReadThread;
    std::atomic<bool> FReadDone{false};
    // Packets a seek read ahead while looking for a key picture (read thread).
    std::deque<TPacketPtr> FAhead;
    bool FLastPaused = false;
    bool FEndReported = false;
    bool FEndMarked = false;
};

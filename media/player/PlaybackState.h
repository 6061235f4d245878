#pragma once
// What the parts of one playback share besides their queues: the file's times, the pause,
// the end, the seek count and the steps, the seek requests, and the opening of a
// stream's decoder.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/binding/LibAVPtr.h"

class TSinkLink;

// Seeks and steps back asked for by the host and the play thread, carried out on the read
// thread one at a time.
class TSeekRequests {
public:
    // A seek to Position (µs on the file's timeline). A request while another waits is
    // dropped, but one to the start still turns the waiting one into a seek to the start.
    void RequestSeek(int64_t Position, bool ToStart);
    // Asks for the picture Count pictures before the one at Anchor (seconds on the
    // file's timeline) to be shown, as a seek; false while another seek waits (the
    // caller keeps its steps for later). A seek the user asks for meanwhile replaces it.
    bool RequestStepBack(double Anchor, int Count);
    bool Pending() const;

    // The waiting request as the read thread takes it.
    struct TRequest {
        int64_t Position = 0;
        bool ToStart = false;
        int StepBack = 0;          // > 0: steps back from Anchor
        double Anchor = 0;
        unsigned Number = 0;
    };
    TRequest Take() const;
    // The request taken was carried out; one made meanwhile stays waiting.
    void Done(unsigned Number);

private:
    mutable std::mutex FLock;
    bool FPending = false;
    bool FToStart = false;
    int64_t FPosition = 0;
    int FStepBackCount = 0;
    double FAnchor = 0;
    unsigned FNumber = 0;          // counts the requests taken
};

// Where playing stops or turns back: the span the host asked to play. The host sets it,
// the play thread looks at it before each picture (and, without pictures, at the sound's
// clock).
class TPlayLimit {
public:
    // EndUs < 0: no limit. LoopFromUs >= 0: back there instead of pausing.
    void Set(int64_t EndUs, int64_t LoopFromUs)
    {
        std::lock_guard<std::mutex> lock(FLock);
        FEndUs = EndUs;
        FLoopFromUs = LoopFromUs;
    }
    void Get(int64_t& EndUs, int64_t& LoopFromUs) const
    {
        std::lock_guard<std::mutex> lock(FLock);
        EndUs = FEndUs;
        LoopFromUs = FLoopFromUs;
    }
    // Clears the limit when it is still End (one set meanwhile stays).
    void Clear(int64_t EndUs)
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FEndUs == EndUs)
            FEndUs = FLoopFromUs = -1;
    }

private:
    mutable std::mutex FLock;
    int64_t FEndUs = -1;
    int64_t FLoopFromUs = -1;
};

struct TPlaybackState {
    int64_t StartTime = 0;        // µs; 0 when the file states none
    int64_t Duration = -1;        // µs; -1 when unknown, 0 for image sequences
    bool Waveform = false;        // no pictures: the sound is drawn
    std::atomic<bool> Paused{false};
    std::atomic<bool> Eof{false};
    std::atomic<int> Serial{0};   // successful seeks so far
    std::atomic<int64_t> LastSeekTarget{0};   // µs on the file's timeline
    std::atomic<int> StepSerial{-1};          // the seek that carried out steps back
    std::atomic<bool> SteppedWhilePaused{false};
    std::atomic<bool> StateEndRaised{false};
    TSeekRequests Seeks;
    TPlayLimit Limit;
};

// Opens a decoder for the stream with the player's settings; on failure tells the sink
// why and leaves Decoder empty.
bool OpenStreamDecoder(AVStream* Stream, TCodecContextPtr& Decoder, TSinkLink& Sink);

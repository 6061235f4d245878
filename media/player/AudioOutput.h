#pragma once
// The sound path: the SDL audio device of one playback, decoding inside SDL's callback,
// conversion to interleaved signed 16-bit with at most two channels, mute and volume,
// the audio clock the pictures are timed against, and the sample ring the waveform
// display draws.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/binding/LibAVPtr.h"

class TPacketQueue;
class TSinkLink;
struct TPlaybackState;

class TAudioOutput {
public:
    static constexpr int RingSize = 131072;
    static constexpr int DeviceSamples = 1024;

    // Plays from Queue; tells Sink what goes wrong and takes the volume and mute from it.
    TAudioOutput(TSinkLink& Sink, const TPlaybackState& State, TPacketQueue& Queue)
        : FSink(Sink), FState(State), FQueue(Queue)
    {
    }
    ~TAudioOutput();
    TAudioOutput(const TAudioOutput&) = delete;
    TAudioOutput& operator=(const TAudioOutput&) = delete;

    // Opens the decoder and the device for the stream; -1 with the reason logged.
    int Open(AVFormatContext* Format, int StreamIndex);
    // Stops the device and frees the decoder (the queue must be aborted first).
    void Close();
    bool IsOpen() const { return FStreamIndex >= 0; }
    int StreamIndex() const { return FStreamIndex; }
    int SampleRate() const { return FSampleRate; }
    int Channels() const { return FChannels; }
    int64_t StreamDuration() const { return FStreamDuration; }

    // The time (seconds on the file's timeline) of the sound being heard now; NaN before
    // the first sound after the open or the last seek.
    double Clock() const;
    // The same clock, but only while the device is consuming sound: NaN when it stands
    // (paused, underrun, drained, or the device has not asked for more for a while).
    // A picture ahead of this clock can safely wait for it.
    double RunningClock() const;
    // The decoder has given all it had after the end of the file and all was played.
    bool Drained() const { return FDrained.load(); }

    // The waveform display's view of the ring: the samples and the index after the
    // latest one, plus how many sample frames lay in SDL's hands at the latest callback
    // and when that was.
    const int16_t* Ring() const { return FRing.data(); }
    int RingWrite() const { return FRingWrite.load(); }
    int64_t CallbackTime() const { return FCallbackTime.load(); }
    int LastWaveStart = 0;

private:
    static void Callback(void* UserData, uint8_t* Stream, int Len);
    void Fill(uint8_t* Stream, int Len);
    // Decodes the next piece of sound into FBuffer; false when nothing is there now.
    bool DecodeNext();
    bool ConvertFrame(const AVFrame* Frame);
    void PutToRing(const int16_t* Samples, int Count);

    TSinkLink& FSink;
    const TPlaybackState& FState;
    TPacketQueue& FQueue;
    int FStreamIndex = -1;
    AVRational FTimeBase{1, 1};
    TCodecContextPtr FDecoder;
    TSwrPtr FResampler;
    int FSwrFormat = -1;
    int FSwrRate = 0;
    AVChannelLayout FSwrLayout{};
    TFramePtr FFrame;
    int FSampleRate = 0;
    int FChannels = 0;
    int64_t FStreamDuration = -1;
    bool FDeviceOpen = false;

    // Decoded sound waiting for the device (audio thread only).
    std::vector<uint8_t> FBuffer;
    int FBufferSize = 0;
    int FBufferIndex = 0;
    double FBufferTime = 0;       // time of the first byte in FBuffer
    double FNextTime = 0;         // time of the sound the decoder gives next
    bool FNextTimeValid = false;
    std::atomic<int> FSerial{-1}; // seek count the decoder is at
    double FSkipUntil = -1;       // exact seek: sound before this is dropped

    // The clock: the time of the first byte handed to SDL at the latest callback, how
    // many seconds of sound that callback handed over, and when it ran.
    mutable std::mutex FClockLock;
    double FClockBase = 0;
    double FClockSpan = 0;
    int64_t FClockWall = 0;
    bool FClockValid = false;
    std::atomic<bool> FDrained{false};
    std::atomic<int64_t> FCallbackTime{0};

    std::vector<int16_t> FRing = std::vector<int16_t>(RingSize);
    std::atomic<int> FRingWrite{0};
};

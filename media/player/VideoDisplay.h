#pragma once
// The picture path: the video decoding thread, the one-slot picture queue whose YV12
// overlay is made on the play thread, the picture hook, the refresh schedule against the
// audio clock, drawing with the aspect ratio into the window, the waveform for files
// without pictures, and the position reports.
#include <SDL/SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "media/binding/LibAVPtr.h"
#include "media/picture/PictureWork.h"
#include "media/player/LoopWakeup.h"
#include "media/player/PlaybackSink.h"
#include "media/probe/AVProbe.h"

class TAudioOutput;
class TPacketQueue;
class TSinkLink;
struct TPlaybackState;

class TVideoDisplay {
public:
    // Plays from Queue, timed against Audio's clock; AudioQueue only tells whether sound
    // is still waiting at the end. Reports through Sink; Wakeup wakes the play thread's
    // loop for an overlay or a refresh.
    TVideoDisplay(TSinkLink& Sink, TPlaybackState& State, TPacketQueue& Queue, const TPacketQueue& AudioQueue,
                  TAudioOutput& Audio, TLoopWakeup Wakeup)
        : FSink(Sink), FState(State), FQueue(Queue), FAudioQueue(AudioQueue), FAudio(Audio), FWakeup(Wakeup)
    {
    }
    ~TVideoDisplay();
    TVideoDisplay(const TVideoDisplay&) = delete;
    TVideoDisplay& operator=(const TVideoDisplay&) = delete;

    // Opens the decoder and starts the decoding thread; -1 with the reason logged.
    int Open(AVFormatContext* Format, int StreamIndex);
    // Ends the decoding thread and frees the decoder (the queue must be aborted first).
    void Close();
    bool IsOpen() const { return FStreamIndex >= 0; }
    int StreamIndex() const { return FStreamIndex; }
    // The pictures' size as shown: a stream stored on its side is shown turned upright.
    int Width() const { return FDecoder ? (FTurn.SwapsSides() ? FDecoder->height : FDecoder->width) : 0; }
    int Height() const { return FDecoder ? (FTurn.SwapsSides() ? FDecoder->width : FDecoder->height) : 0; }
    bool Drained() const { return FDrained.load(); }
    // The drawing area in the SDL surface (play thread).
    int DisplayWidth() const { return FDisplayWidth; }
    int DisplayHeight() const { return FDisplayHeight; }

    // Play thread.
    void OnRefresh();
    void OnAllocPicture();
    void OnResize(int W, int H);
    void OnExpose();
    void OnRelayout();
    // Frees the overlay and the screen surface's reference (play thread, at close).
    void ReleaseOverlay();
    // Wakes a decoding thread waiting for the slot (a seek or the close).
    void WakeDecoder();
    // A seek was carried out: the next picture shows at once.
    void SeekDone();
    void Resumed() { FResync = true; }
    // Steps while paused: forward and back count against each other, and every one
    // counts, also those asked for while an earlier one is being carried out.
    void RequestStep() { ++FStepRequests; }
    void RequestStepBack() { --FStepRequests; }
    // A seek sets the picture on show: steps not carried out yet are dropped.
    void ClearSteps() { FStepRequests = 0; }
    void ScheduleRefresh(int DelayMs);

private:
    struct TSlot {
        SDL_Overlay* Overlay = nullptr;
        int Width = 0;
        int Height = 0;
        bool Allocated = false;
        bool Filled = false;
        double Pts = 0;
        int Serial = -1;
        double Due = -1;           // wall time (s) when it goes on screen, once planned
    };

    void DecodeThread();
    int OutputFrame(AVFrame* Frame, double Pts, int Serial);
    int QueuePicture(AVFrame* Frame, double Pts, int Serial);
    bool HookProcess(AVFrame* Frame, double Pts, uint8_t* const Dst[], const int DstLineSize[]);
    int VideoOpen();
    void DisplayStep();
    void ClearDisplay();
    void PictureDisplay();
    void WaveformDisplay();
    void ShowPicture(double Now);
    void PositionUpdate();
    // Tells the player of a step, a pause at the span's end or the file's end.
    void TellState(TPlayState AState);
    double TargetDelay(double Pts);
    // What the host's play limit does with a picture (or the sound) about to play at
    // Us: nothing, a pause before it, or a seek back to the loop's start (asked once, then
    // waited for).
    enum class TLimitAction { Play, Paused, Looping };
    TLimitAction ApplyLimit(int64_t Us, bool Picture);

    TSinkLink& FSink;
    TPlaybackState& FState;
    TPacketQueue& FQueue;
    const TPacketQueue& FAudioQueue;
    TAudioOutput& FAudio;
    const TLoopWakeup FWakeup;
    int FStreamIndex = -1;
    AVRational FTimeBase{1, 1};
    AVRational FStreamAspect{0, 1};
    double FFrameDuration = 0.04;
    TCodecContextPtr FDecoder;
    TSwsPtr FScaler;
    // How the stream's pictures are turned upright, and the turn's work objects
    // (decoding thread).
    TPictureTurn FTurn;
    TSwsPtr FTurnScaler;
    TFramePtr FTurnSource;
    // The stream's field order (AVFieldOrder): with the decoder's own marks, it tells the
    // interlaced pictures, shown deinterlaced.
    int FFieldOrder = AV_FIELD_UNKNOWN;
    // The picture hook's converter, made on first use.
    std::unique_ptr<TRGBConverter> FHookConverter;
    std::thread FThread;
    std::atomic<bool> FDrained{false};
    double FVideoClock = 0;

    std::mutex FSlotLock;
    std::condition_variable FSlotChanged;
    TSlot FSlot;

    // Play thread.
    SDL_Surface* FScreen = nullptr;
    int FDisplayWidth = 0;
    int FDisplayHeight = 0;
    int FDisplayX = 0;
    int FDisplayY = 0;
    double FFrameTimer = 0;
    double FLastFramePts = 0;
    double FLastFrameDelay = 0.04;
    double FCurrentPts = -1;
    bool FShown = false;
    bool FShowNext = true;
    int FWaitForSound = 0;
    std::atomic<bool> FResync{false};
    std::atomic<int> FStepRequests{0};
    int64_t FLastReported = AV_NOPTS_VALUE;
    bool FForceReport = false;
    int FShownSerial = -1;
};

#pragma once
// The player component: plays one media file at a time into a window of the host (any
// X11 window id) or into SDL's own window, with sound through SDL. The host sees only
// this surface; the playback machinery lives in the other units of this folder.
//
// Threads: every operation is called on the host's main thread. OnFileOpen, OnPosition
// and OnLog reach the host on its main thread through the platform's main-thread
// dispatcher (the caller of the hand-off waits for OnFileOpen, for the positions after
// a seek, a step or at the end, and for nothing else, so the main thread must keep
// serving the dispatcher: the window's event loop does, the command line drains the
// plain queue). OnState(psPlay, psEnd, psStop, psStep) comes from the play thread,
// OnState(psPause, psResume) from the caller of the operation (psPause from the play
// thread at the end of a span, see SetPlayLimit); OnHook from the video
// decoding thread. Handlers on player threads must not wait for the main thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "media/binding/FFmpegLogger.h"
#include "media/player/PlaybackSink.h"
#include "media/probe/AVProbe.h"
#include "platform/Bitmap.h"
#include "platform/WideText.h"

// Mixing volume, 0..128 (SDL_MIX_MAXVOLUME); larger values are clamped.
using TAudioVolume = int;
constexpr TAudioVolume MaxAudioVolume = 128;

// File names whose wide form is this long or longer are refused by Open.
constexpr size_t PlayerFileNameLimit = 1024;

class TCustomPlayer;
struct TPlayerImpl;

using TFileOpenEvent = std::function<void(TCustomPlayer* Sender, int64_t ADuration, int AFrameWidth,
                                          int AFrameHeight, int& AScreenWidth, int& AScreenHeight)>;
using TPositionEvent = std::function<void(TCustomPlayer* Sender, int64_t APTS)>;
using TPlayStateEvent = std::function<void(TCustomPlayer* Sender, TPlayState AState)>;
using TPlayerLogEvent = std::function<void(TCustomPlayer* Sender, TLogType AType, const std::string& AMsg)>;
using THookEvent = std::function<void(TCustomPlayer* Sender, TBitmap* ABitmap, int64_t APTS)>;

// What the player asks of the window it draws into, as callbacks the window sets. The
// window also tells the player when it was resized or needs repainting
// (TCustomPlayer::HostResized, HostExposed) and repaints itself when the player reports
// psStop.
struct TPlayerHost {
    // The drawing area's size in pixels; called on the main thread during Open.
    std::function<void(int& AWidth, int& AHeight)> ClientSize;
};

// The playback's parts report through callbacks the player hands them at Open (see
// PlaybackSink.h); they are not part of the host's surface.
class TCustomPlayer : public TLogReceiver {
public:
    TCustomPlayer();
    ~TCustomPlayer() override;
    TCustomPlayer(const TCustomPlayer&) = delete;
    TCustomPlayer& operator=(const TCustomPlayer&) = delete;

    // Libraries.
    bool LoadAVLib(const TPathFileName& APath);
    bool AVLibLoaded() const;

    // Opens the file, shows it in the window (0: SDL's own window) and starts playing.
    // False with the reason in LastErrMsg on any failure.
    bool Open(const TPathFileName& AFileName, unsigned long AWindowHandle);
    // Ends playback; with AWaitForStop the call returns once playback has ended (within
    // about a second even when the source delivers nothing), serving the main-thread
    // hand-offs meanwhile. Without a file open nothing happens.
    void Stop(bool AWaitForStop);
    void Pause();
    void Resume();
    void TogglePause();
    // APTS in microseconds from the file's start. The picture on show afterwards is the
    // one the source shows at APTS, and the next position report is its time. A request
    // made while another is still being carried out is dropped.
    void Seek(int64_t APTS);
    // A seek asked for is still being carried out (one asked for now would be dropped).
    bool SeekPending() const;
    // While paused: shows the next picture and raises OnState(psStep). Every call
    // counts, also while earlier steps are still being carried out; a seek drops the
    // steps still waiting.
    void StepFrame();
    // While paused: shows the picture before the one on show (the first picture stays)
    // and raises OnState(psStep), once for the steps asked for while it was being
    // looked for. Every call counts as StepFrame's do, and steps forward and back
    // count against each other.
    void StepFrameBack();

    // Plays a span: from here on the player pauses instead of showing the first picture
    // that does not start before AEndUs (µs from the file's start, by the span's rule: a
    // picture starting within a mark's reach of the end is the end's), so the last
    // picture shown is the span's last; without pictures it pauses once the sound reaches
    // AEndUs. The pause is reported as OnState(psPause) from the play thread, and the
    // limit is gone with it. With ALoopFromUs >= 0 it goes back there instead, each time,
    // until the limit is changed. AEndUs < 0 takes the limit away. A file that ends
    // before the limit ends as always (psEnd).
    void SetPlayLimit(int64_t AEndUs, int64_t ALoopFromUs = -1);

    // Host window notifications (any thread; nothing happens without a file open).
    void HostResized(int AWidth, int AHeight);
    void HostExposed();
    // The window's callbacks; an empty TPlayerHost detaches it. Main thread, not during Open.
    void SetHost(TPlayerHost AHost) { FHost = std::move(AHost); }
    const TPlayerHost& Host() const { return FHost; }

    // State.
    bool Playing() const;                   // a file is open (playing or paused)
    bool Paused() const;
    // The latest position reported (µs from the file's start), -1 before the first.
    int64_t Position() const { return FPosition.load(); }
    // The open file's duration in µs, -1 when unknown or no file is open.
    int64_t Duration() const { return FDuration.load(); }

    // Properties.
    const std::string& About() const { return FAbout; }
    void SetAbout(const std::string& Value) { FAbout = Value; }
    std::string Version() const { return "1.2c"; }
    float AspectRatio() const { return FControls.Aspect.load(); }
    void SetAspectRatio(float Value);
    TAudioVolume AudioVolume() const { return FControls.Volume.load(); }
    void SetAudioVolume(TAudioVolume Value);
    bool DisableAudio() const { return FDisableAudio; }
    void SetDisableAudio(bool Value) { FDisableAudio = Value; }
    // The sound track played, counting from 1 in the file's order (0 or 1, or one the
    // file does not have: the first); taken by the next Open.
    int AudioTrack() const { return FAudioTrack; }
    void SetAudioTrack(int Value) { FAudioTrack = Value; }
    bool DisableVideo() const { return FDisableVideo; }
    void SetDisableVideo(bool Value) { FDisableVideo = Value; }
    bool DisableDisplay() const { return FDisableDisplay; }
    void SetDisableDisplay(bool Value) { FDisableDisplay = Value; }
    bool Mute() const { return FControls.Muted.load(); }
    void SetMute(bool Value) { FControls.Muted = Value; }
    int FrameWidth() const { return FFrameWidth; }
    void SetFrameWidth(int Value) { FFrameWidth = Value; }
    int FrameHeight() const { return FFrameHeight; }
    void SetFrameHeight(int Value) { FFrameHeight = Value; }
    bool Hook() const { return FHook.load(); }
    void SetHook(bool Value) { FHook = Value; }
    int ScreenWidth() const { return FControls.ScreenWidth.load(); }
    void SetScreenWidth(int Value) { FControls.ScreenWidth = Value; }
    int ScreenHeight() const { return FControls.ScreenHeight.load(); }
    void SetScreenHeight(int Value) { FControls.ScreenHeight = Value; }

    // The text of the last error remembered (see Log).
    std::string LastErrMsg() const;
    TAVProbe& AVProbe() { return *FAVProbe; }
    unsigned long ScreenHandle() const { return FScreenHandle; }
    bool FullScreen() const { return false; }

    // Events.
    TFileOpenEvent OnFileOpen;
    TPositionEvent OnPosition;
    TPlayStateEvent OnState;
    TPlayerLogEvent OnLog;
    THookEvent OnHook;
    // For measurements (tests, benchmarks): raised on the play thread right after a
    // picture went on screen.
    std::function<void(TCustomPlayer* Sender, const TShownPicture& APicture)> OnPictureShown;

    // The callbacks a playback reports through, bound to this player: Open hands them
    // to the playback it starts; a playback run without the player's own threads (the
    // fuzzer's) takes them here. The player must outlive that playback's Close.
    TPlaybackSink SinkForPlayback();

    // The log forwarder's entry.
    void LibraryLog(unsigned AThreadId, int ALevel, const std::string& AMsg) override;
    // The one way the player reports; ASetLastError also keeps the text as the last error.
    void Log(TLogType AType, const std::string& AMsg, bool ASetLastError);

private:
    // The play thread's body: its event loop, between psPlay and psStop.
    void PlayLoop();
    void SetLastErrMsg(const std::string& AMsg);
    void RaiseState(TPlayState AState);
    void DeliverPendingLogs();
    // Hands a position to OnPosition on the main thread. Without AWait the play thread
    // goes on at once (a busy main thread must not hold up the next picture); with it,
    // the call returns once this and every earlier report were delivered.
    void ReportPosition(int64_t APTS, bool AWait);

    std::string FAbout;
    bool FDisableAudio = false;
    int FAudioTrack = 0;
    bool FDisableVideo = false;
    bool FDisableDisplay = false;
    int FFrameWidth = 0;
    int FFrameHeight = 0;
    std::atomic<bool> FHook{false};
    // Set when the player goes: no handler is called from then on. The handlers are not
    // cleared, as the threads that call them may still be in flight until Stop returns.
    std::atomic<bool> FSilenced{false};
    bool Heard() const { return !FSilenced.load(); }
    // Volume, mute, aspect and screen size: the playback's parts read them while playing.
    TPlaybackControls FControls;
    std::unique_ptr<TAVProbe> FAVProbe;
    unsigned long FScreenHandle = 0;
    TPlayerHost FHost;
    std::atomic<int64_t> FPosition{-1};
    std::atomic<int64_t> FDuration{-1};
    // Threads, the open file and the log hand-off.
    std::unique_ptr<TPlayerImpl> FImpl;
};

class TFFPlayer : public TCustomPlayer {
public:
    TFFPlayer() = default;
};

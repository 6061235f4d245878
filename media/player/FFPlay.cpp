/*
 * Runs one playback for the host. Open initialises SDL, starts a TPlayback, waits until it has
 * opened or failed, publishes it in FImpl, and then starts a play thread whose PlayLoop handles
 * SDL events until a quit event tears the playback down. The host's controls (pause, seek, steps,
 * volume, aspect) each take the current playback from FImpl under its lock and act on it only if
 * there is one. Lines logged and positions reached off the main thread go through a shared
 * TLogHandOff, so calls posted to the main thread can outlive the player safely. SinkForPlayback
 * turns the playback's callbacks into the host's events.
 */
#include "media/player/FFPlay.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <utility>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/MyUtils.h"
#include "media/binding/libsdl.h"
#include "media/player/PlaybackContext.h"
#include "media/player/PlayerEventLoop.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

namespace {
// Lines waiting for the main thread. Shared with the calls posted to it (lines and
// positions), which may run after the player is gone: they then find no player and
// drop what they carry.
struct TLogHandOff {
    // Guards both Player and Lines; the destructor clears Player under it, which is how a posted
    // call learns the player is gone.
    std::mutex Lock;
    TCustomPlayer* Player = nullptr;
    std::deque<std::pair<TLogType, std::string>> Lines;
};

// Polls Done up to Passes times, 10 ms apart, so 101 passes is about a second. On the main thread
// each pass also runs queued synchronize calls and messages, so work the awaited thread hands to
// the main thread can go ahead instead of stalling the wait.
void WaitServing(const std::function<bool()>& Done, int Passes)
{
    for (int pass = 0; pass < Passes && !Done(); ++pass) {
        if (IsMainThread()) {
            CheckSynchronize();
            PumpMessages();
        }
        SleepMs(10);
    }
}
} // namespace

// Open constructs it and then calls Resume. The destructor waits for Execute to return, so
// resetting the owning pointer joins the thread.
class TPlayThread : public TThread {
public:
    explicit TPlayThread(std::function<void()> Body) : TThread(true), FBody(std::move(Body)) {}
    ~TPlayThread() override { WaitFor(); }
    // Set at the start of Execute so Stop can tell whether it is running on this thread; it stays
    // 0 until then.
    std::atomic<unsigned> Tid{0};

protected:
    void Execute() override
    {
        Tid = CurrentThreadId();
        FBody();
    }

private:
    std::function<void()> FBody;
};

struct TPlayerImpl {
    std::mutex Lock;                       // guards Playback
    std::shared_ptr<TPlayback> Playback;
    std::unique_ptr<TPlayThread> PlayThread;
    std::mutex ErrorLock;
    std::string LastErrMsg;
    std::shared_ptr<TLogHandOff> Logs = std::make_shared<TLogHandOff>();

    // Returns a copy of the shared pointer, so the caller keeps the playback alive even if
    // PlayLoop clears Playback in the meantime.
    std::shared_ptr<TPlayback> Current()
    {
        std::lock_guard<std::mutex> lock(Lock);
        return Playback;
    }
};

// Play thread -------------------------------------------------------------------------

void TCustomPlayer::PlayLoop()
{
    RaiseState(psPlay);
    for (;;) {
        SDL_Event event;
        NextPlayerEvent(event);
        // Read again for each event; once no playback is current, SDL is shut down and the loop
        // ends.
        std::shared_ptr<TPlayback> pb = FImpl->Current();
        if (!pb) {
            sdl::SDL_Quit();
            break;
        }
        switch (event.type) {
        case SDL_QUIT:
        case QuitEvent:
            // The probe lets go of the format context before the playback closes it. Playback is
            // cleared under the lock so that every later control call finds nothing. Returning
            // here skips the psStop after the loop, which is reached only through the break.
            FAVProbe->AttachContext(nullptr);
            pb->Close();
            pb->Video.ReleaseOverlay();
            {
                std::lock_guard<std::mutex> lock(FImpl->Lock);
                FImpl->Playback.reset();
            }
            FDuration = -1;
            pb.reset();
            sdl::SDL_Quit();
            RaiseState(psStop);
            return;
        case SDL_VIDEORESIZE:
            pb->Video.OnResize(event.resize.w, event.resize.h);
            break;
        case SDL_VIDEOEXPOSE:
            pb->Video.OnExpose();
            break;
        case AllocPictureEvent:
            pb->Video.OnAllocPicture();
            break;
        case RefreshEvent:
            pb->Video.OnRefresh();
            break;
        case RelayoutEvent:
            pb->Video.OnRelayout();
            break;
        default:
            break;
        }
    }
    RaiseState(psStop);
}

// Player ------------------------------------------------------------------------------

TCustomPlayer::TCustomPlayer() : FAVProbe(std::make_unique<TAVProbe>()), FImpl(std::make_unique<TPlayerImpl>())
{
    // Lets the calls posted through the hand-off reach this player until the destructor clears it.
    FImpl->Logs->Player = this;
    LogReceivers().Add(this);
}

TCustomPlayer::~TCustomPlayer()
{
    // Stop(true) waits for the play thread. Only afterwards are Player and the queued lines
    // cleared, so calls still posted to the main thread drop what they carry.
    LogReceivers().Remove(this);
    FSilenced = true;
    Stop(true);
    {
        std::lock_guard<std::mutex> lock(FImpl->Logs->Lock);
        FImpl->Logs->Player = nullptr;
        FImpl->Logs->Lines.clear();
    }
    FAVProbe->AttachContext(nullptr);
}

bool TCustomPlayer::AVLibLoaded() const
{
    return FFmpegLoader().AllLoaded(PlayerLibraries);
}

bool TCustomPlayer::LoadAVLib(const TPathFileName& APath)
{
    FFmpegLoader().SetLibraryPath(APath);
    const bool ok = FFmpegLoader().LoadLibraries(PlayerLibraries);
    if (ok)
        SetLibraryLogLevel(2);
    else
        SetLastErrMsg(FFmpegLoader().LastErrorText());
    return ok;
}

std::string TCustomPlayer::LastErrMsg() const
{
    std::lock_guard<std::mutex> lock(FImpl->ErrorLock);
    return FImpl->LastErrMsg;
}

void TCustomPlayer::SetLastErrMsg(const std::string& AMsg)
{
    std::lock_guard<std::mutex> lock(FImpl->ErrorLock);
    FImpl->LastErrMsg = AMsg;
}

void TCustomPlayer::RaiseState(TPlayState AState)
{
    if (Heard() && OnState)
        OnState(this, AState);
}

// Levels of 0 and below become errors, all others info. The last error message is not forced here.
void TCustomPlayer::LibraryLog(unsigned AThreadId, int ALevel, const std::string& AMsg)
{
    (void)AThreadId;
    Log(ALevel <= 0 ? ltError : ltInfo, AMsg, false);
}

void TCustomPlayer::Log(TLogType AType, const std::string& AMsg, bool ASetLastError)
{
    if (Heard() && OnLog) {
        // Lines queued from other threads are delivered first, so the host sees lines in the order
        // they were logged.
        if (IsMainThread()) {
            DeliverPendingLogs();
            OnLog(this, AType, AMsg);
        } else {
            // Handed over without waiting: this may run inside the library's log call
            // with the log receivers' lock held, which the main thread may be waiting
            // for.
            std::shared_ptr<TLogHandOff> logs = FImpl->Logs;
            {
                std::lock_guard<std::mutex> lock(logs->Lock);
                logs->Lines.emplace_back(AType, AMsg);
            }
            MainThreadDispatcher().Post([logs] {
                TCustomPlayer* player;
                {
                    std::lock_guard<std::mutex> lock(logs->Lock);
                    player = logs->Player;
                }
                if (player)
                    player->DeliverPendingLogs();
            });
        }
    }
    // Without an OnLog handler an error is still kept as the last error message; ASetLastError
    // keeps any line.
    if ((AType == ltError && !OnLog) || ASetLastError)
        SetLastErrMsg(AMsg);
}

void TCustomPlayer::ReportPosition(int64_t APTS, bool AWait)
{
    // The caller waits for the main thread here, so capturing this is fine. The posted form below
    // goes through the hand-off because it may run after the player is gone.
    if (AWait) {
        RunInMainThread([this, APTS] {
            if (Heard() && OnPosition)
                OnPosition(this, APTS);
        });
        return;
    }
    std::shared_ptr<TLogHandOff> logs = FImpl->Logs;
    MainThreadDispatcher().Post([logs, APTS] {
        TCustomPlayer* player;
        {
            std::lock_guard<std::mutex> lock(logs->Lock);
            player = logs->Player;
        }
        if (player && player->Heard() && player->OnPosition)
            player->OnPosition(player, APTS);
    });
}

void TCustomPlayer::DeliverPendingLogs()
{
    // The queue is swapped out under the lock and OnLog runs outside it, so a handler that logs
    // again does not block on Logs->Lock. Heard is checked again for every line.
    std::deque<std::pair<TLogType, std::string>> lines;
    {
        std::lock_guard<std::mutex> lock(FImpl->Logs->Lock);
        lines.swap(FImpl->Logs->Lines);
    }
    for (auto& line : lines)
        if (Heard() && OnLog)
            OnLog(this, line.first, line.second);
}

bool TCustomPlayer::Playing() const
{
    return FImpl->Current() != nullptr;
}

bool TCustomPlayer::Paused() const
{
    auto pb = FImpl->Current();
    return pb && pb->Paused;
}

bool TCustomPlayer::Open(const TPathFileName& AFileName, unsigned long AWindowHandle)
{
    if (!AVLibLoaded()) {
        Log(ltError, "libav or libsdl not loaded.", true);
        return false;
    }
    // Any current playback is stopped first, even when the checks below then reject the new file.
    Stop(true);
    if (AFileName.size() >= PlayerFileNameLimit) {
        Log(ltError, "File name too long: a name may have at most 1023 characters.", true);
        return false;
    }

    // One SDL video per process: SDL 1.2 takes the window to draw into from the
    // environment at initialisation; the variable is removed again right after.
    if (AWindowHandle != 0)
        SetEnvVar(u"SDL_WINDOWID", Utf8ToWide(std::to_string(AWindowHandle)));
    // The X server now and then turns a connection away while it is busy with other
    // clients; a few tries a moment apart get through.
    int init = -1;
    // Up to five tries; SDL_Quit undoes a partial initialisation before each retry.
    for (int attempt = 0; attempt < 5 && init != 0; ++attempt) {
        if (attempt > 0) {
            sdl::SDL_Quit();
            SleepMs(100);
        }
        init = sdl::SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO);
    }
    if (AWindowHandle != 0)
        UnsetEnvVar(u"SDL_WINDOWID");
    if (init != 0) {
        Log(ltError, std::string("Could not initialize SDL: ") + sdl::SDL_GetError(), true);
        sdl::SDL_Quit();
        return false;
    }
    // Turning off the display also turns off video decoding.
    if (FDisableDisplay)
        FDisableVideo = true;
    sdl::SDL_EventState(SDL_ACTIVEEVENT, SDL_IGNORE);
    sdl::SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
    sdl::SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);

    TPlaybackSettings settings;
    settings.FileName = AFileName;
    settings.DisableAudio = FDisableAudio;
    settings.AudioTrack = FAudioTrack;
    settings.DisableVideo = FDisableVideo;
    settings.DisableDisplay = FDisableDisplay;
    settings.FrameWidth = FFrameWidth;
    settings.FrameHeight = FFrameHeight;
    auto pb = std::make_shared<TPlayback>(SinkForPlayback(), settings);
    if (!pb->Start()) {
        Log(ltError, "SDL_CreateThread() failed.", true);
        sdl::SDL_Quit();
        return false;
    }
    // The playback sets OpenState to 1 on success. On any other non-zero value the code waits for
    // the terminal values -1 or -2 before closing it. INT32_MAX passes makes both waits
    // practically unbounded.
    WaitServing([&] { return pb->OpenState != 0; }, INT32_MAX);
    if (pb->OpenState != 1) {
        WaitServing([&] { return pb->OpenState == -2 || pb->OpenState == -1; }, INT32_MAX);
        pb->Close();
        pb.reset();
        FPosition = -1;
        sdl::SDL_Quit();
        return false;
    }
    {
        // Published only after a successful open, so Playing and the controls never see a playback
        // that failed.
        std::lock_guard<std::mutex> lock(FImpl->Lock);
        FImpl->Playback = pb;
    }
    FScreenHandle = AWindowHandle;
    FPosition = -1;
    FDuration = pb->Duration;
    FAVProbe->AttachContext(pb->Format());

    // The lambda captures locals by reference, so this relies on RunInMainThread waiting until it
    // has run. OnFileOpen may change sw and sh; if either is still 0 and there is a host window,
    // its client size is used. A file without video reports fw and fh as -1.
    RunInMainThread([&] {
        const int fw = pb->Video.IsOpen() && pb->Video.Width() > 0 ? pb->Video.Width() : -1;
        const int fh = fw > 0 ? pb->Video.Height() : -1;
        int sw = FControls.ScreenWidth;
        int sh = FControls.ScreenHeight;
        if (OnFileOpen)
            OnFileOpen(this, pb->Duration, fw, fh, sw, sh);
        if ((sw == 0 || sh == 0) && AWindowHandle != 0 && FHost.ClientSize)
            FHost.ClientSize(sw, sh);
        FControls.ScreenWidth = sw;
        FControls.ScreenHeight = sh;
    });

    // Queued before the play thread starts; PlayLoop picks it up with its first events.
    pb->Video.ScheduleRefresh(40);
    FImpl->PlayThread = std::make_unique<TPlayThread>([this] { PlayLoop(); });
    FImpl->PlayThread->Resume();
    return true;
}

// Always only posts QuitEvent; PlayLoop does the actual teardown. The thread is joined only when
// the caller asks to wait and is not the play thread itself.
void TCustomPlayer::Stop(bool AWaitForStop)
{
    auto pb = FImpl->Current();
    if (pb)
        PushPlayerEvent(QuitEvent);
    TPlayThread* thread = FImpl->PlayThread.get();
    if (!thread)
        return;
    // Called from an event handler on the play thread: only ask.
    if (thread->Tid == CurrentThreadId() || !AWaitForStop)
        return;
    thread->WaitFor();
    FImpl->PlayThread.reset();
}

void TCustomPlayer::Pause()
{
    auto pb = FImpl->Current();
    if (!pb || pb->Paused)
        return;
    // A seek still waiting is carried out first, for about a second at most.
    WaitServing([&] { return !pb->Seeks.Pending() || pb->Abort; }, 101);
    pb->SetPaused(true);
    RaiseState(psPause);
}

void TCustomPlayer::Resume()
{
    auto pb = FImpl->Current();
    if (!pb || !pb->Paused)
        return;
    pb->Video.ClearSteps();
    if (pb->NeedsResync() && FPosition >= 0) {
        // The sound stood where the pause began while pictures were stepped to: it goes
        // on from the picture on show. The seek is carried out before the sound runs
        // again (for about a second at most).
        pb->Seeks.RequestSeek(FPosition + pb->StartTime, false);
        WaitServing([&] { return !pb->Seeks.Pending() || pb->Abort; }, 101);
    }
    pb->SetPaused(false);
    RaiseState(psResume);
}

void TCustomPlayer::TogglePause()
{
    auto pb = FImpl->Current();
    if (!pb)
        return;
    if (pb->Paused)
        Resume();
    else
        Pause();
}

void TCustomPlayer::Seek(int64_t APTS)
{
    auto pb = FImpl->Current();
    if (!pb)
        return;
    // Clamps to the range 0..Duration when the duration is known; for example, a request of -5
    // becomes 0. A request of 0 or below is passed on with the second argument set.
    int64_t target = std::max<int64_t>(APTS, 0);
    if (pb->Duration > 0 && target > pb->Duration)
        target = pb->Duration;
    pb->Video.ClearSteps();
    pb->Seeks.RequestSeek(target + pb->StartTime, APTS <= 0);
}

bool TCustomPlayer::SeekPending() const
{
    auto pb = FImpl->Current();
    return pb && pb->Seeks.Pending();
}

void TCustomPlayer::SetPlayLimit(int64_t AEndUs, int64_t ALoopFromUs)
{
    // A negative end clears the limit, and the loop start then becomes -1 as well.
    if (auto pb = FImpl->Current())
        pb->Limit.Set(AEndUs, AEndUs >= 0 ? ALoopFromUs : -1);
}

void TCustomPlayer::StepFrame()
{
    auto pb = FImpl->Current();
    if (pb && pb->Paused)
        pb->Video.RequestStep();
}

void TCustomPlayer::StepFrameBack()
{
    auto pb = FImpl->Current();
    if (pb && pb->Paused && pb->Video.IsOpen())
        pb->Video.RequestStepBack();
}

// Pushed as a native SDL resize event carrying the new size; sizes of 0 or below are ignored.
void TCustomPlayer::HostResized(int AWidth, int AHeight)
{
    if (!FImpl->Current() || AWidth <= 0 || AHeight <= 0)
        return;
    SDL_Event event{};
    event.type = SDL_VIDEORESIZE;
    event.resize.type = SDL_VIDEORESIZE;
    event.resize.w = AWidth;
    event.resize.h = AHeight;
    sdl::SDL_PushEvent(&event);
}

void TCustomPlayer::HostExposed()
{
    if (FImpl->Current())
        PushPlayerEvent(SDL_VIDEOEXPOSE);
}

void TCustomPlayer::SetAspectRatio(float Value)
{
    // Exact float comparison: a relayout is pushed only when the value really changes and a
    // playback is current.
    if (Value == FControls.Aspect.load())
        return;
    FControls.Aspect = Value;
    if (FImpl->Current())
        PushPlayerEvent(RelayoutEvent);
}

void TCustomPlayer::SetAudioVolume(TAudioVolume Value)
{
    // Kept within 0..MaxAudioVolume; the audio callback clamps again to SDL_MIX_MAXVOLUME when
    // mixing.
    FControls.Volume = std::clamp(Value, 0, MaxAudioVolume);
}

// The playback's callbacks ---------------------------------------------------------------

TPlaybackSink TCustomPlayer::SinkForPlayback()
{
    TPlaybackSink sink;
    sink.Logged = [this](TLogType AType, const std::string& AMsg) { Log(AType, AMsg, false); };
    sink.OpenFailed = [this](const std::string& AMsg) { SetLastErrMsg(AMsg); };
    sink.StateReached = [this](TPlayState AState) {
        // Every position handed over so far reaches the host before the end does.
        if (AState == psEnd && Heard() && OnPosition)
            RunInMainThread([] {});
        RaiseState(AState);
    };
    sink.PositionReached = [this](int64_t APTS, bool AWait) {
        // Stored even when no one listens, because Resume seeks from FPosition when it
        // resynchronises.
        FPosition = APTS;
        if (Heard() && OnPosition)
            ReportPosition(APTS, AWait);
    };
    sink.PicturesWatched = [this] { return Heard() && static_cast<bool>(OnPictureShown); };
    sink.PictureOnScreen = [this](const TShownPicture& APicture) {
        if (Heard() && OnPictureShown)
            OnPictureShown(this, APicture);
    };
    sink.HookWanted = [this] { return FHook.load() && Heard() && OnHook; };
    sink.HookPicture = [this](TBitmap& ABitmap, int64_t APTS) {
        // Returns false only when the handler threw and the error was reported through OnLog; in
        // every other case it returns true.
        try {
            OnHook(this, &ABitmap, APTS);
        } catch (const std::exception& e) {
            // Told straight away on this thread; without OnLog the painted bitmap stands.
            if (Heard() && OnLog) {
                OnLog(this, ltError, std::string("Error occurs OnHook: ") + e.what());
                return false;
            }
        }
        return true;
    };
    sink.HookError = [this](const std::string& AMsg) {
        if (Heard() && OnLog)
            OnLog(this, ltError, AMsg);
    };
    // The playback reads volume, mute, aspect and screen size live from these shared controls.
    sink.Controls = &FControls;
    return sink;
}

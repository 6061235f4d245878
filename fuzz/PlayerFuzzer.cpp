// The player's read and decode path over a small mutated file: the playback of one file
// (the read thread, the sound decoding in the device's callback, the picture decoding
// thread and the overlay it fills) with this thread as the play thread, as the player
// runs it, but with SDL's dummy picture driver and its disk sound driver writing to
// /dev/null without waiting, so nothing is shown or heard and sound is consumed as fast
// as it decodes. Each input is played twice, once for its sound alone and once for its
// pictures alone, stepped one by one while paused, so no run waits for a picture's time
// or for the sound's clock. A run ends when the decoder has given its last, or after a
// while.
//
// The whole player (TCustomPlayer::Open) would add its window hand-offs and wait for
// pictures in real time; the playback object is the part that reads and decodes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/libsdl.h"
#include "media/player/FFPlay.h"
#include "media/player/PlaybackContext.h"
#include "media/player/PlayerEventLoop.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr size_t MaxInputSize = 40 * 1024;
constexpr auto RunLimit = std::chrono::milliseconds(400);

TCustomPlayer* ThePlayer = nullptr;
int ShownPictures = 0;

bool Ended(const TPlayback& Playback)
{
    return Playback.Eof && (!Playback.Video.IsOpen() || Playback.Video.Drained()) &&
           (!Playback.Audio.IsOpen() || Playback.Audio.Drained());
}

// What the player's main thread would do meanwhile: take the log lines and positions.
void ServeMainThread()
{
    CheckSynchronize();
    ProcessMainThreadMessages();
}

// Plays the file's sound alone (AudioOnly) or its pictures alone.
void Play(const std::string& File, bool AudioOnly)
{
    TPlaybackSettings settings;
    settings.FileName = Utf8ToWide(File);
    settings.DisableAudio = !AudioOnly;
    settings.DisableVideo = AudioOnly;
    ShownPictures = 0;
    auto pb = std::make_shared<TPlayback>(ThePlayer->SinkForPlayback(), settings);
    if (!pb->Start())
        return;
    const auto started = std::chrono::steady_clock::now();
    while (pb->OpenState == 0)
        SleepMs(1);
    const auto opened = std::chrono::steady_clock::now();
    const auto deadline = opened + RunLimit;
    if (pb->OpenState == 1) {
        const bool stepping = !pb->Audio.IsOpen();
        if (stepping)
            pb->SetPaused(true);
        RequestRefreshAt(0);
        int allocs = 0;
        while (!Ended(*pb) && std::chrono::steady_clock::now() < deadline) {
            // The loop looks at the end every few milliseconds rather than at the
            // display's own pace (the waveform's 40 ms): an extra refresh is harmless.
            RequestRefreshAt(static_cast<double>(av::av_gettime()) / 1e6 + 0.002);
            SDL_Event event;
            NextPlayerEvent(event);
            switch (event.type) {
            case AllocPictureEvent:
                ++allocs;
                pb->Video.OnAllocPicture();
                break;
            case RefreshEvent:
                if (stepping)
                    pb->Video.RequestStep();
                pb->Video.OnRefresh();
                break;
            case RelayoutEvent:
                pb->Video.OnRelayout();
                break;
            default:
                break;
            }
            ServeMainThread();
        }
        FuzzNote(std::string(AudioOnly ? "sound: " : "pictures: ") + (Ended(*pb) ? "played to the end" : "stopped") + ", " +
                 std::to_string(ShownPictures) + " pictures shown, screen " +
                 std::to_string(pb->Video.DisplayWidth()) + "x" + std::to_string(pb->Video.DisplayHeight()) + ", " +
                 std::to_string(allocs) + " overlays");
    } else {
        FuzzNote("open: " + ThePlayer->LastErrMsg());
    }
    const auto played = std::chrono::steady_clock::now();
    pb->Close();
    pb->Video.ReleaseOverlay();
    ServeMainThread();
    if (FuzzVerbose()) {
        using std::chrono::duration_cast;
        using ms = std::chrono::milliseconds;
        const auto closed = std::chrono::steady_clock::now();
        FuzzNote("open " + std::to_string(duration_cast<ms>(opened - started).count()) + " ms, play " +
                 std::to_string(duration_cast<ms>(played - opened).count()) + " ms, close " +
                 std::to_string(duration_cast<ms>(closed - played).count()) + " ms");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Before SDL starts: no sound device, and no wait for the "device". SDL's dummy
    // picture driver gives an 8-bit surface, which takes no YUV overlay, so the pictures
    // would be decoded and then dropped: a display (Xvfb) is used when there is one.
    if (!std::getenv("DISPLAY")) {
        std::cerr << "no DISPLAY: pictures are decoded but not shown (run under xvfb-run)\n";
        setenv("SDL_VIDEODRIVER", "dummy", 0);
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    LoadFuzzLibraries();
    // Kept for the process's life, as the libraries and SDL are: set-up once, not per run.
    ThePlayer = new TCustomPlayer;
    if (!ThePlayer->LoadAVLib(TestLibraryFolder())) {
        std::cerr << "cannot load the player's libraries\n";
        std::exit(1);
    }
    // A small screen: the surface and its overlay cost in proportion.
    ThePlayer->SetScreenWidth(64);
    ThePlayer->SetScreenHeight(48);
    if (FuzzVerbose())
        ThePlayer->OnPictureShown = [](TCustomPlayer*, const TShownPicture&) { ++ShownPictures; };
    if (sdl::SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO | SDL_INIT_VIDEO) != 0) {
        std::cerr << "cannot start SDL: " << sdl::SDL_GetError() << "\n";
        std::exit(1);
    }
    QuietLibraries();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size > MaxInputSize)
        return -1;
    const std::string input = WriteScratchFile("input", Data, Size);
    // Sound and pictures apart: each then runs as fast as it decodes (played together,
    // the pictures would wait for the sound's clock), and a file with both is read twice.
    Play(input, true);
    Play(input, false);
    RemoveScratchFile(input);
    return 0;
}

// The player against real files, a real X server and SDL's disk audio driver.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "media/binding/libsdl.h"
#include "media/player/FFPlay.h"
#include "platform/FileSystem.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {
using TClock = std::chrono::steady_clock;

// Waits for the X server the test command started: the first client of a freshly
// started server can be turned away.
class TDisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        LoadTestLibraries();
        for (int i = 0; i < 50; ++i) {
            if (sdl::SDL_Init(SDL_INIT_VIDEO) == 0) {
                sdl::SDL_Quit();
                return;
            }
            SleepMs(100);
        }
        FAIL() << "no X display: " << sdl::SDL_GetError();
    }
};
const auto* const DisplayEnvironment = ::testing::AddGlobalTestEnvironment(new TDisplayEnvironment);

struct TShown {
    int64_t PTS;
    int64_t AudioClock;
    int64_t Wall;
    int Frame;
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AudioFile = Dir.Path("played.raw");
        SetEnvVar(u"SDL_AUDIODRIVER", u"disk");
        SetEnvVar(u"SDL_DISKAUDIOFILE", Utf8ToWide(AudioFile));
        // The driver waits this long after each 1024-frame buffer: about real time.
        SetEnvVar(u"SDL_DISKAUDIODELAY", u"23");
        Player.OnState = [this](TCustomPlayer*, TPlayState AState) {
            TGuard lock(Lock);
            States.push_back(AState);
        };
        Player.OnPosition = [this](TCustomPlayer*, int64_t APTS) {
            EXPECT_TRUE(IsMainThread());
            TGuard lock(Lock);
            Positions.push_back(APTS);
        };
        Player.OnPictureShown = [this](TCustomPlayer*, const TShownPicture& P) {
            const int frame = P.Luma ? ReadFrameNumber(P.Luma, P.LumaPitch, P.Width, P.Height, 1) : -1;
            TGuard lock(Lock);
            Shown.push_back({P.PTS, P.AudioClock, P.WallTime, frame});
        };
    }
    void TearDown() override { Player.Stop(true); }

    // Serves the main thread until the condition holds; false after the timeout.
    bool PumpUntil(const std::function<bool()>& Done, double Seconds = 10)
    {
        const auto end = TClock::now() + std::chrono::duration<double>(Seconds);
        for (;;) {
            {
                TGuard lock(Lock);
                if (Done())
                    return true;
            }
            if (TClock::now() > end)
                return false;
            CheckSynchronize();
            SleepMs(5);
        }
    }
    int CountState(TPlayState S)
    {
        TGuard lock(Lock);
        int n = 0;
        for (auto s : States)
            n += s == S;
        return n;
    }
    bool Open(const std::string& Path) { return Player.Open(Utf8ToWide(Path), 0); }
    size_t ShownCount()
    {
        TGuard lock(Lock);
        return Shown.size();
    }
    std::vector<int16_t> PlayedSamples()
    {
        std::ifstream in(AudioFile, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<int16_t> s(bytes.size() / 2);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }

    // Plays until the driver wrote about a second of sound.
    void WaitForSound()
    {
        PumpUntil([&] {
            std::ifstream in(AudioFile, std::ios::binary | std::ios::ate);
            return in && in.tellg() > 160000;
        }, 10);
    }

    // The first channel of what was played (interleaved 16-bit, Channels channels).
    std::vector<float> PlayedChannel(int Channels)
    {
        auto raw = PlayedSamples();
        std::vector<float> out;
        for (size_t i = 0; i + Channels - 1 < raw.size(); i += Channels)
            out.push_back(static_cast<float>(raw[i]) / 32768.0f);
        return out;
    }
    // The pitch of the played sound between two times (seconds from the first sample).
    static double Pitch(const std::vector<float>& Samples, double From, double To, int Rate = 44100)
    {
        const size_t a = static_cast<size_t>(From * Rate);
        const size_t b = std::min(Samples.size(), static_cast<size_t>(To * Rate));
        return b > a ? EstimatePitch(Samples.data() + a, b - a, Rate) : 0;
    }

    TScratchDir Dir{"player"};
    std::string AudioFile;
    TFFPlayer Player;
    // Recursive: the counts are read both from conditions that already hold it and alone,
    // while the play thread adds to them.
    std::recursive_mutex Lock;
    using TGuard = std::lock_guard<std::recursive_mutex>;
    std::vector<TPlayState> States;
    std::vector<int64_t> Positions;
    std::vector<TShown> Shown;
};

TEST_F(PlayerTest, NoStreamToPlayFailsWithoutStates)
{
    Player.SetDisableAudio(true);
    Player.SetDisableVideo(true);
    const std::string path = Fixture(TFixtureId::VideoMp4);
    EXPECT_FALSE(Open(path));
    EXPECT_EQ(Player.LastErrMsg(), path + ": could not open codecs, no stream to play.");
    EXPECT_FALSE(Player.Playing());
    SleepMs(100);
    CheckSynchronize();
    EXPECT_TRUE(States.empty());
}

TEST_F(PlayerTest, MissingFileAndOverlongNameFail)
{
    EXPECT_FALSE(Open(Dir.Path("missing.mp4")));
    EXPECT_FALSE(Player.LastErrMsg().empty());
    EXPECT_FALSE(Player.Open(TPathFileName(1100, u'a'), 0));
    EXPECT_NE(Player.LastErrMsg().find("too long"), std::string::npos);
    EXPECT_TRUE(States.empty());
}

TEST_F(PlayerTest, StopWithoutFileReturnsAtOnce)
{
    const auto t0 = TClock::now();
    Player.Stop(true);
    Player.Stop(false);
    Player.Pause();
    Player.Seek(1000);
    EXPECT_LT(std::chrono::duration<double>(TClock::now() - t0).count(), 0.05);
    EXPECT_TRUE(States.empty());
}

TEST_F(PlayerTest, ErrorLineWithoutOnLogLandsInLastErrMsg)
{
    Player.LibraryLog(0, 0, "a library error");
    EXPECT_EQ(Player.LastErrMsg(), "a library error");
    Player.LibraryLog(0, 1, "just information");
    EXPECT_EQ(Player.LastErrMsg(), "a library error");
}

TEST_F(PlayerTest, PauseResumeStates)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4))) << Player.LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return !Shown.empty(); }));
    Player.TogglePause();
    Player.TogglePause();
    Player.Pause();
    Player.Pause();
    Player.Resume();
    Player.Resume();
    Player.Stop(true);
    EXPECT_EQ(States, (std::vector<TPlayState>{psPlay, psPause, psResume, psPause, psResume, psStop}));
    EXPECT_FALSE(Player.Playing());
}

TEST_F(PlayerTest, EndOfFileReportsDurationOnceThenEnd)
{
    int64_t duration = -1;
    Player.OnFileOpen = [&](TCustomPlayer*, int64_t ADuration, int AW, int AH, int&, int&) {
        EXPECT_TRUE(IsMainThread());
        duration = ADuration;
        EXPECT_EQ(AW, 160);
        EXPECT_EQ(AH, 120);
    };
    ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip))) << Player.LastErrMsg();
    ASSERT_GT(duration, 4900000);
    ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) > 0; }, 15));
    PumpUntil([] { return false; }, 0.3);
    Player.Stop(true);
    TGuard lock(Lock);
    ASSERT_FALSE(Positions.empty());
    EXPECT_EQ(Positions.back(), duration);
    EXPECT_EQ(std::count(Positions.begin(), Positions.end(), duration), 1);
    for (size_t i = 1; i < Positions.size(); ++i)
        EXPECT_GT(Positions[i], Positions[i - 1]);
    EXPECT_EQ(States, (std::vector<TPlayState>{psPlay, psEnd, psStop}));
    // Every picture of the file was shown, in order.
    ASSERT_GE(Shown.size(), 120u);
    for (size_t i = 0; i < Shown.size(); ++i)
        EXPECT_EQ(Shown[i].Frame, static_cast<int>(i));
}

TEST_F(PlayerTest, StopFromEndHandlerOnlyAsks)
{
    Player.OnState = [this](TCustomPlayer* Sender, TPlayState AState) {
        {
            TGuard lock(Lock);
            States.push_back(AState);
        }
        if (AState == psEnd)
            Sender->Stop(false);
    };
    ASSERT_TRUE(Open(Fixture(TFixtureId::Wav)));
    ASSERT_TRUE(PumpUntil([&] { return CountState(psStop) > 0; }, 15));
    EXPECT_EQ(States, (std::vector<TPlayState>{psPlay, psEnd, psStop}));
}

// After a seek the first picture shown is the one the source shows at the target, and
// the position reported is its time.
TEST_F(PlayerTest, ExactSeek)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip)));
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() >= 3; }));
    // Paused, so that the picture after each seek is the only one shown.
    Player.Pause();
    PumpUntil([] { return false; }, 0.2);
    struct TCase {
        int64_t Target;
        int Frame;
        int64_t Position;
    } cases[] = {
        {2530000, 63, 2520000},    // between two pictures: the one on show
        {1000000, 25, 1000000},    // exactly on a picture, backwards
        {0, 0, 0},
        {99000000, 124, 4960000},  // beyond the end: the last picture
    };
    for (const TCase& c : cases) {
        size_t before;
        {
            TGuard lock(Lock);
            before = Shown.size();
            Positions.clear();
        }
        Player.Seek(c.Target);
        ASSERT_TRUE(PumpUntil([&] { return Shown.size() > before; })) << c.Target;
        PumpUntil([&] { return !Positions.empty(); }, 2);
        TGuard lock(Lock);
        EXPECT_EQ(Shown[before].Frame, c.Frame) << c.Target;
        EXPECT_EQ(Shown[before].PTS, c.Position) << c.Target;
        ASSERT_FALSE(Positions.empty());
        EXPECT_EQ(Positions.front(), c.Position) << c.Target;
    }
    // A second seek before the first was carried out is dropped.
    Player.Seek(1000000);
    Player.Seek(2000000);
    const size_t before = ShownCount();
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() > before; }));
    PumpUntil([] { return false; }, 0.3);
    {
        TGuard lock(Lock);
        EXPECT_EQ(Shown.size(), before + 1);
        EXPECT_EQ(Shown[before].Frame, 25);
    }
    // Playing goes on from the picture on show.
    Player.Resume();
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() > before + 3; }));
    TGuard lock(Lock);
    for (size_t i = before + 1; i < Shown.size(); ++i)
        EXPECT_EQ(Shown[i].Frame, Shown[i - 1].Frame + 1);
}

TEST_F(PlayerTest, SeekAndStepWhilePaused)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip)));
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() >= 2; }));
    Player.Pause();
    PumpUntil([] { return false; }, 0.2);
    size_t before = ShownCount();
    Player.Seek(3000000);
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() > before; }));
    {
        TGuard lock(Lock);
        EXPECT_EQ(Shown[before].Frame, 75);
    }
    for (int i = 1; i <= 3; ++i) {
        Player.StepFrame();
        ASSERT_TRUE(PumpUntil([&] { return CountState(psStep) == i; })) << i;
    }
    PumpUntil([] { return false; }, 0.2);
    TGuard lock(Lock);
    ASSERT_EQ(Shown.size(), before + 4);
    EXPECT_EQ(Shown[before + 3].Frame, 78);
    EXPECT_EQ(Positions.back(), 3120000);
    EXPECT_EQ(CountState(psStep), 3);
}

TEST_F(PlayerTest, TwoFilesInARowAndOpenWhilePlaying)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    ASSERT_TRUE(PumpUntil([&] { return !Shown.empty(); }));
    ASSERT_TRUE(Open(Fixture(TFixtureId::SubtitleFirst))) << Player.LastErrMsg();
    EXPECT_EQ(CountState(psStop), 1);
    ASSERT_TRUE(PumpUntil([&] { return CountState(psPlay) == 2 && Shown.size() > 5; }));
    Player.Stop(true);
    ASSERT_TRUE(Open(Fixture(TFixtureId::TwoAudioStreams))) << Player.LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return CountState(psPlay) == 3; }));
    Player.Stop(true);
    EXPECT_EQ(CountState(psStop), 3);
}

// A source that delivers nothing more: the read thread hangs in a read, and Stop still
// returns within a second.
TEST_F(PlayerTest, StopReturnsWhileReadThreadIsBlocked)
{
    const std::string fifo = Dir.Path("slow.wav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);
    std::ifstream wav(Fixture(TFixtureId::Wav), std::ios::binary);
    std::vector<char> head((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    std::atomic<bool> release{false};
    std::thread writer([&] {
        FILE* f = std::fopen(fifo.c_str(), "wb");
        if (!f)
            return;
        std::fwrite(head.data(), 1, head.size(), f);
        std::fflush(f);
        // The writer keeps the pipe open and sends nothing more; a watchdog closes it
        // should the open itself hang, so the test fails instead of hanging.
        for (int i = 0; i < 1000 && !release; ++i)
            SleepMs(10);
        std::fclose(f);
    });
    const bool opened = Open(fifo);
    if (opened) {
        // All three seconds are read and played by now; the next read waits for more.
        PumpUntil([] { return false; }, 4.0);
        const auto t0 = TClock::now();
        Player.Stop(true);
        EXPECT_LT(std::chrono::duration<double>(TClock::now() - t0).count(), 1.0);
    }
    release = true;
    writer.join();
    ASSERT_TRUE(opened) << Player.LastErrMsg();
}

TEST_F(PlayerTest, SoundFollowsMuteAndVolume)
{
    Player.SetMute(true);
    ASSERT_TRUE(Open(Fixture(TFixtureId::Wav)));
    WaitForSound();
    Player.Stop(true);
    auto muted = PlayedSamples();
    ASSERT_GT(muted.size(), 20000u);
    EXPECT_TRUE(std::all_of(muted.begin(), muted.end(), [](int16_t s) { return s == 0; }));

    Player.SetMute(false);
    Player.SetAudioVolume(0);
    ASSERT_TRUE(Open(Fixture(TFixtureId::Wav)));
    WaitForSound();
    Player.Stop(true);
    auto silent = PlayedSamples();
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](int16_t s) { return s == 0; }));

    Player.SetAudioVolume(192);   // the window's slider goes further than SDL takes
    EXPECT_EQ(Player.AudioVolume(), MaxAudioVolume);
    ASSERT_TRUE(Open(Fixture(TFixtureId::Surround51)));
    WaitForSound();
    Player.Stop(true);
    auto loud = PlayedSamples();
    EXPECT_TRUE(std::any_of(loud.begin(), loud.end(), [](int16_t s) { return std::abs(s) > 1000; }));
}

TEST_F(PlayerTest, HookChangesThePicture)
{
    std::atomic<int> calls{0};
    Player.SetHook(true);
    Player.OnHook = [&](TCustomPlayer*, TBitmap* ABitmap, int64_t) {
        ++calls;
        ABitmap->Fill(RGBColor(255, 255, 255));
    };
    std::atomic<int> brightest{0};
    Player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture& P) {
        int sum = 0;
        for (int x = 0; x < P.Width; ++x)
            sum += P.Luma[(P.Height / 2) * P.LumaPitch + x];
        brightest = sum / std::max(P.Width, 1);
        TGuard lock(Lock);
        Shown.push_back({P.PTS, P.AudioClock, P.WallTime, -1});
    };
    ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip)));
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() >= 3; }));
    Player.Stop(true);
    EXPECT_GE(calls.load(), 3);
    EXPECT_GT(brightest.load(), 230);
}

// After a seek the sound starts at the target: muted and paused while seeking, then
// played, the first sound heard has the pitch of the target's second.
TEST_F(PlayerTest, SoundResumesAtSeekTarget)
{
    Player.SetMute(true);
    ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip)));
    ASSERT_TRUE(PumpUntil([&] { return !Shown.empty(); }));
    Player.Pause();
    const size_t before = ShownCount();
    Player.Seek(3500000);
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() > before; }));
    Player.SetMute(false);
    Player.Resume();
    PumpUntil([&] { return Player.Position() >= 3900000; }, 5);
    Player.Stop(true);
    auto played = PlayedChannel(2);
    size_t first = 0;
    while (first < played.size() && std::fabs(played[first]) < 0.01f)
        ++first;
    ASSERT_LT(first + 8820, played.size());
    std::vector<float> heard(played.begin() + static_cast<long>(first), played.end());
    EXPECT_NEAR(Pitch(heard, 0.0, 0.2), ToneFrequency(3), ToneFrequency(3) * 0.03);
}

// The 60 s clip: pictures carry their number and the pitch steps each second. What was
// played (the disk driver's file) has every step in order, every picture went on screen
// in order at its own time, and the audio clock stayed within 40 ms of the picture on
// show, so the picture shown at each pitch step is the step's own.
TEST_F(PlayerTest, PicturesFollowTheSoundOverAMinute)
{
    const std::string path = Dir.Path("sync.mp4");
    MakeMedia(ClipRecipe(60, 160, 120), path);
    ASSERT_TRUE(Open(path)) << Player.LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) > 0; }, 90));
    Player.Stop(true);

    TGuard lock(Lock);
    ASSERT_GE(Shown.size(), 1499u);
    std::vector<int64_t> distances;
    for (size_t i = 0; i < Shown.size(); ++i) {
        const TShown& p = Shown[i];
        EXPECT_EQ(p.Frame, static_cast<int>(i)) << i;
        EXPECT_EQ(p.PTS, static_cast<int64_t>(i) * 40000) << i;
        if (p.AudioClock >= 0)
            distances.push_back(std::llabs(p.AudioClock - p.PTS));
    }
    ASSERT_GT(distances.size(), 1400u);
    // On a loaded machine the play or decoding thread now and then gets the processor
    // late and a picture goes up late; the pictures after it catch up within a few
    // frames, and those stalls are not drift. So: 99 pictures in 100 within 40 ms of the
    // sound (9 in 10 on an overloaded machine), the typical picture within 10 ms, the offset over the last 10 s within 10 ms
    // of the offset over the first 10 s (no drift), the last hundred pictures within
    // 40 ms on average, and no stall as long as a second.
    auto median = [](std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<int64_t> head, tail;   // signed: audio clock minus picture time
    for (size_t i = 0; i < Shown.size(); ++i) {
        if (Shown[i].AudioClock < 0)
            continue;
        if (i < 250)
            head.push_back(Shown[i].AudioClock - Shown[i].PTS);
        else if (i + 250 >= Shown.size())
            tail.push_back(Shown[i].AudioClock - Shown[i].PTS);
    }
    ASSERT_GT(head.size(), 200u);
    ASSERT_GT(tail.size(), 200u);
    std::sort(distances.begin(), distances.end());
    double load[1] = {-1};
    getloadavg(load, 1);
    std::printf("audio clock - picture: median %lld us, 90%% %lld us, 99%% %lld us, largest %lld us; "
                "median of the first 10 s %lld us, of the last 10 s %lld us; load average %.2f\n",
                static_cast<long long>(distances[distances.size() / 2]),
                static_cast<long long>(distances[distances.size() * 9 / 10]),
                static_cast<long long>(distances[distances.size() * 99 / 100]),
                static_cast<long long>(distances.back()), static_cast<long long>(median(head)),
                static_cast<long long>(median(tail)), load[0]);
    for (size_t i = 0; i < Shown.size(); ++i)
        if (Shown[i].AudioClock >= 0 && std::llabs(Shown[i].AudioClock - Shown[i].PTS) > 100000)
            std::printf("picture %zu at %lld us: audio clock %lld us\n", i, static_cast<long long>(Shown[i].PTS),
                        static_cast<long long>(Shown[i].AudioClock));
    EXPECT_LE(distances[distances.size() * 9 / 10], 40000) << "90th percentile";
    // With the processors busier than they are many (1-minute load above their count),
    // the threads of the player and of SDL's sound wait their turn for tens of
    // milliseconds often enough that one picture in a hundred goes up late.
    if (load[0] >= 0 && load[0] <= static_cast<double>(std::thread::hardware_concurrency()))
        EXPECT_LE(distances[distances.size() * 99 / 100], 40000) << "99th percentile";
    else
        std::printf("99th percentile not held to 40 ms: load average %.2f\n", load[0]);
    EXPECT_LE(distances[distances.size() / 2], 10000) << "median";
    EXPECT_LE(std::llabs(median(tail) - median(head)), 10000) << "drift from the first to the last 10 s";
    int64_t lastSum = 0;
    for (size_t i = Shown.size() - 100; i < Shown.size(); ++i)
        lastSum += std::llabs(Shown[i].AudioClock - Shown[i].PTS);
    EXPECT_LE(lastSum / 100, 40000) << "offset over the last hundred pictures";
    EXPECT_LE(distances.back(), 1000000) << "largest distance between the audio clock and the picture on show";

    // Each pitch step: the picture carrying the step's second (read from the picture
    // itself) goes up within 40 ms of the sound reaching that second.
    // Calm: half the processors or less. The player's own threads count in the average,
    // and a minute's average lags behind work that started during the minute.
    const bool calm = load[0] >= 0 && load[0] <= std::thread::hardware_concurrency() / 2.0;
    int missed = 0;
    int64_t worstStep = 0;
    for (int second = 1; second < 60; ++second) {
        const auto it = std::find_if(Shown.begin(), Shown.end(), [&](const TShown& p) { return p.Frame == 25 * second; });
        const int64_t offset = it == Shown.end() || it->AudioClock < 0 ? INT64_MAX : it->AudioClock - second * 1000000LL;
        if (offset == INT64_MAX || std::llabs(offset) > 40000) {
            ++missed;
            std::printf("pitch step %d: picture %s\n", second,
                        offset == INT64_MAX ? "not shown with a running sound"
                                            : (std::to_string(offset / 1000) + " ms from the sound").c_str());
        }
        if (offset != INT64_MAX)
            worstStep = std::max<int64_t>(worstStep, std::llabs(offset));
    }
    // Each 10 s of the file: the typical offset stays where it was at the start (no
    // drift), and on a calm machine no picture is two pictures' time off. A single picture
    // a little past 40 ms is a thread woken late once in a minute (seen under the
    // sanitizers on an idle machine); more than two are a fault.
    const auto late = std::count_if(Shown.begin(), Shown.end(), [](const TShown& p) { return p.AudioClock - p.PTS > 40000; });
    const auto early = std::count_if(Shown.begin(), Shown.end(),
                                     [](const TShown& p) { return p.AudioClock >= 0 && p.PTS - p.AudioClock > 40000; });
    std::printf("pitch steps missed %d of 59, worst %lld us; pictures more than 40 ms late %lld, early %lld\n", missed,
                static_cast<long long>(worstStep), static_cast<long long>(late), static_cast<long long>(early));
    for (int part = 0; part < 6; ++part) {
        std::vector<int64_t> offsets;
        int64_t largest = 0;
        for (const TShown& p : Shown)
            if (p.AudioClock >= 0 && p.PTS >= part * 10000000LL && p.PTS < (part + 1) * 10000000LL) {
                offsets.push_back(p.AudioClock - p.PTS);
                largest = std::max<int64_t>(largest, std::llabs(p.AudioClock - p.PTS));
            }
        ASSERT_GT(offsets.size(), 200u) << part;
        std::printf("%2d..%2d s: median %lld us, largest %lld us\n", part * 10, part * 10 + 10,
                    static_cast<long long>(median(offsets)), static_cast<long long>(largest));
        EXPECT_LE(std::llabs(median(offsets) - median(head)), 10000) << "drift at " << part * 10 << " s";
        if (calm) {
            EXPECT_LE(largest, 80000) << "largest offset at " << part * 10 << " s";
        }
    }
    if (calm) {
        EXPECT_LE(late + early, 2) << "pictures more than 40 ms off";
    }
    // Nine steps in ten hold on any machine; every one on a calm machine.
    EXPECT_LE(missed, 6) << "pitch steps whose picture was more than 40 ms off";
    if (calm) {
        EXPECT_EQ(missed, 0) << "pitch steps whose picture was more than 40 ms off";
    }

    auto played = PlayedChannel(2);
    size_t first = 0;
    while (first < played.size() && std::fabs(played[first]) < 0.01f)
        ++first;
    std::vector<float> heard(played.begin() + static_cast<long>(first), played.end());
    ASSERT_GE(heard.size(), 59u * 44100u);
    for (int second = 0; second < 59; ++second)
        EXPECT_NEAR(Pitch(heard, second + 0.2, second + 0.8), ToneFrequency(second), ToneFrequency(second) * 0.03)
            << second;
}

// Sound that ends at 3 s in a 6 s clip: once the sound has played out, the pictures go
// on at their own pace to the end of the file, and the end is reported.
TEST_F(PlayerTest, PicturesGoOnAtTheirPaceAfterTheSoundEnds)
{
    const std::string path = Dir.Path("short-sound.mp4");
    TMediaRecipe media = ClipRecipe(6, 160, 120);
    media.SoundDuration = 3;
    MakeMedia(media, path);
    ASSERT_TRUE(Open(path)) << Player.LastErrMsg();
    const int64_t duration = Player.Duration();
    ASSERT_GT(duration, 5900000);
    ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) > 0; }, 20)) << ShownCount() << " pictures shown";
    PumpUntil([] { return false; }, 0.2);
    Player.Stop(true);

    TGuard lock(Lock);
    EXPECT_EQ(States, (std::vector<TPlayState>{psPlay, psEnd, psStop}));
    ASSERT_FALSE(Positions.empty());
    EXPECT_EQ(Positions.back(), duration);
    ASSERT_EQ(Shown.size(), 150u);
    for (size_t i = 0; i < Shown.size(); ++i)
        EXPECT_EQ(Shown[i].Frame, static_cast<int>(i)) << i;
    // Well after the sound's end (3.2 s on), each picture goes up when its time comes on
    // the wall clock: its wall time minus its picture time stays where it typically is,
    // and stays there from the first of those pictures to the last (no slowing down).
    auto median = [](std::vector<int64_t> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<int64_t> offsets;
    for (size_t i = 80; i < Shown.size(); ++i)
        offsets.push_back(Shown[i].Wall - Shown[i].PTS);
    const int64_t typical = median(offsets);
    std::vector<int64_t> errors;
    for (int64_t o : offsets)
        errors.push_back(std::llabs(o - typical));
    std::sort(errors.begin(), errors.end());
    const std::vector<int64_t> head(offsets.begin(), offsets.begin() + 20);
    const std::vector<int64_t> tail(offsets.end() - 20, offsets.end());
    double load[1] = {-1};
    getloadavg(load, 1);
    std::printf("pictures after the sound: median %lld us, largest %lld us off their pace, %lld us slower over "
                "2.8 s; load average %.2f\n",
                static_cast<long long>(errors[errors.size() / 2]), static_cast<long long>(errors.back()),
                static_cast<long long>(median(tail) - median(head)), load[0]);
    // Anywhere: no slowing down to speak of (a picture that waited for a sound clock
    // that stands would add up to seconds here). On a calm machine: the strict bounds;
    // on a busy one a thread that gets the processor half a second late moves the
    // pictures after it by as much, which is no fault of the pacing.
    EXPECT_LE(std::llabs(median(tail) - median(head)), 1000000) << "pace from 3.2 s to the end";
    EXPECT_LE(errors.back(), 1000000) << "largest";
    if (load[0] >= 0 && load[0] <= static_cast<double>(std::thread::hardware_concurrency())) {
        EXPECT_LE(errors[errors.size() / 2], 10000) << "median";
        EXPECT_LE(std::llabs(median(tail) - median(head)), 20000) << "pace from 3.2 s to the end";
        EXPECT_LE(errors.back(), 40000) << "largest";
    } else {
        std::printf("strict bounds not held: load average %.2f\n", load[0]);
    }
}

// Distances between the audio clock and the picture on show (signed: clock minus
// picture), for the pictures shown with a running sound.
std::vector<int64_t> ClockMinusPicture(const std::vector<TShown>& Shown)
{
    std::vector<int64_t> d;
    for (const TShown& p : Shown)
        if (p.AudioClock >= 0)
            d.push_back(p.AudioClock - p.PTS);
    std::sort(d.begin(), d.end());
    return d;
}

// A main thread that serves the hand-offs only every 150 ms does not hold up the
// pictures: positions while playing are handed over without waiting.
TEST_F(PlayerTest, PicturesKeepTimeWhileTheMainThreadIsSlow)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip))) << Player.LastErrMsg();
    const auto end = TClock::now() + std::chrono::seconds(20);
    for (;;) {
        {
            TGuard lock(Lock);
            if (CountState(psEnd) > 0 || TClock::now() > end)
                break;
        }
        CheckSynchronize();
        SleepMs(150);
    }
    Player.Stop(true);
    TGuard lock(Lock);
    ASSERT_EQ(CountState(psEnd), 1);
    ASSERT_GE(Shown.size(), 125u);
    for (size_t i = 0; i < Shown.size(); ++i)
        EXPECT_EQ(Shown[i].Frame, static_cast<int>(i)) << i;
    // Every position arrived, in order, the duration last.
    ASSERT_FALSE(Positions.empty());
    EXPECT_EQ(Positions.back(), Player.Duration() > 0 ? Player.Duration() : Positions.back());
    for (size_t i = 1; i < Positions.size(); ++i)
        EXPECT_GT(Positions[i], Positions[i - 1]);
    const auto d = ClockMinusPicture(Shown);
    ASSERT_GT(d.size(), 100u);
    std::printf("audio clock - picture: 10%% %lld us, median %lld us, 90%% %lld us\n",
                static_cast<long long>(d[d.size() / 10]), static_cast<long long>(d[d.size() / 2]),
                static_cast<long long>(d[d.size() * 9 / 10]));
    // Held up by the main thread, the pictures would fall seconds behind; a busy machine
    // alone makes a few tens of milliseconds now and then.
    EXPECT_LE(std::llabs(d[d.size() / 2]), 10000) << "median";
    EXPECT_LE(d[d.size() * 9 / 10], 100000) << "90th percentile";
}

// A sound device slower than the sound (it waits 46 ms after each 23 ms buffer), so the
// audio clock runs and stands by turns: a picture whose time comes while the clock
// stands waits for it rather than going up ahead of the sound.
TEST_F(PlayerTest, PicturesWaitForASoundClockThatFallsBehind)
{
    SetEnvVar(u"SDL_DISKAUDIODELAY", u"46");
    ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip))) << Player.LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return !Shown.empty() && Shown.back().PTS >= 3000000; }, 15));
    Player.Stop(true);
    TGuard lock(Lock);
    const auto d = ClockMinusPicture(Shown);
    ASSERT_GT(d.size(), 60u);
    double load[1] = {-1};
    getloadavg(load, 1);
    std::printf("audio clock - picture: 1%% %lld us, 10%% %lld us, median %lld us, 90%% %lld us; load average %.2f\n",
                static_cast<long long>(d[d.size() / 100]), static_cast<long long>(d[d.size() / 10]),
                static_cast<long long>(d[d.size() / 2]), static_cast<long long>(d[d.size() * 9 / 10]), load[0]);
    // Ahead of the sound by more than 10 ms: not one picture in ten (going up at their
    // planned times, half of them were over 30 ms ahead).
    EXPECT_GE(d[d.size() / 10], -10000) << "10th percentile";
    EXPECT_LE(std::llabs(d[d.size() / 2]), 10000) << "median";
}

TEST_F(PlayerTest, FileOpenScreenSize)
{
    // A handler that leaves the size at 0 gets the host's drawing area; one that sets
    // it keeps its values.
    TPlayerHost host;
    host.ClientSize = [](int& AWidth, int& AHeight) {
        AWidth = 320;
        AHeight = 200;
    };
    Player.OnFileOpen = [](TCustomPlayer*, int64_t, int, int, int& AScreenWidth, int& AScreenHeight) {
        AScreenWidth = 0;
        AScreenHeight = 0;
    };
    Player.SetHost(host);
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    EXPECT_EQ(Player.ScreenWidth(), 0);   // no window handle: SDL's own window
    Player.Stop(true);

    Player.OnFileOpen = [](TCustomPlayer*, int64_t, int, int, int& AScreenWidth, int& AScreenHeight) {
        AScreenWidth = 240;
        AScreenHeight = 180;
    };
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    EXPECT_EQ(Player.ScreenWidth(), 240);
    EXPECT_EQ(Player.ScreenHeight(), 180);
    ASSERT_TRUE(PumpUntil([&] { return !Shown.empty(); }));
}

TEST_F(PlayerTest, DisableDisplayPlaysSoundOnly)
{
    Player.SetDisableDisplay(true);
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    EXPECT_TRUE(Player.DisableVideo());
    WaitForSound();
    Player.Stop(true);
    EXPECT_TRUE(Shown.empty());
    EXPECT_TRUE(Player.DisableVideo());
    auto played = PlayedChannel(2);
    EXPECT_NEAR(Pitch(played, 0.2, 0.6), 440, 440 * 0.03);
}

// Which sound is chosen and how it reaches a stereo device.
TEST_F(PlayerTest, StreamChoice)
{
    struct TCase {
        TFixtureId Id;
        int Track;   // the player's AudioTrack
        int Pitch;
    } cases[] = {
        {TFixtureId::TwoAudioStreams, 0, 440},   // the first of two audio streams
        {TFixtureId::TwoAudioStreams, 2, 660},   // the second, chosen
        {TFixtureId::TwoAudioStreams, 3, 440},   // one the file does not have: the first
        {TFixtureId::SubtitleFirst, 0, 440},     // a subtitle stream first
        {TFixtureId::Surround51, 0, 440},        // 5.1 mixed down to the device's two channels
    };
    for (const TCase& c : cases) {
        Shown.clear();
        Player.SetAudioTrack(c.Track);
        ASSERT_TRUE(Open(Fixture(c.Id))) << Player.LastErrMsg();
        WaitForSound();
        ASSERT_TRUE(PumpUntil([&] { return !Shown.empty(); }));
        Player.Stop(true);
        auto played = PlayedChannel(2);
        EXPECT_NEAR(Pitch(played, 0.3, 0.8, c.Id == TFixtureId::Surround51 ? 48000 : 44100), c.Pitch, c.Pitch * 0.03)
            << static_cast<int>(c.Id) << " track " << c.Track;
    }
    Player.SetAudioTrack(0);
}

// A sound-only file draws its waveform: the screen is not all black.
TEST_F(PlayerTest, SoundOnlyFileDrawsWaveform)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::AudioOnly)));
    WaitForSound();
    PumpUntil([] { return false; }, 0.3);
    const auto shot = RunCommand("import -window root -colorspace gray -format '%[fx:maxima]' info:");
    Player.Stop(true);
    ASSERT_EQ(shot.Status, 0) << shot.Err;
    EXPECT_GT(std::stod(shot.Out), 0.5) << shot.Out;
}

// A stream whose picture size changes: two raw MPEG-1 streams of different sizes one
// after the other. The decoding thread waits for a new overlay and both sizes show.
TEST_F(PlayerTest, SizeChangeMidStream)
{
    std::string joined;
    for (int w : {160, 320}) {
        TMediaRecipe recipe;
        recipe.Format = "mpeg1video";
        recipe.VideoCodec = "mpeg1video";
        recipe.Width = w;
        recipe.Height = w * 3 / 4;
        recipe.AudioCodecs = {};
        recipe.FrameNumbered = true;
        recipe.Duration = 1;
        const std::string part = Dir.Path("part" + std::to_string(w) + ".m1v");
        MakeMedia(recipe, part);
        std::ifstream in(part, std::ios::binary);
        joined.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string path = Dir.Path("sizes.m1v");
    std::ofstream(path, std::ios::binary).write(joined.data(), static_cast<std::streamsize>(joined.size()));
    std::vector<int> widths;
    Player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture& P) {
        TGuard lock(Lock);
        widths.push_back(P.Width);
    };
    ASSERT_TRUE(Open(path)) << Player.LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) > 0; }, 15));
    Player.Stop(true);
    ASSERT_FALSE(widths.empty());
    EXPECT_EQ(widths.front(), 160);
    EXPECT_EQ(widths.back(), 320);
    EXPECT_GE(widths.size(), 45u);
}
// A hook that raises leaves the picture as decoded and says so through OnLog, which
// the picture path calls straight from the decoding thread.
TEST_F(PlayerTest, HookThatRaisesLeavesThePicture)
{
    Player.SetHook(true);
    Player.OnHook = [](TCustomPlayer*, TBitmap* ABitmap, int64_t) {
        ABitmap->Fill(RGBColor(255, 255, 255));
        throw std::runtime_error("boom");
    };
    std::vector<std::string> lines;
    Player.OnLog = [&](TCustomPlayer*, TLogType AType, const std::string& AMsg) {
        TGuard lock(Lock);
        if (AType == ltError)
            lines.push_back(AMsg);
    };
    ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip)));
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() >= 3; }));
    Player.Stop(true);
    TGuard lock(Lock);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(Shown[i].Frame, static_cast<int>(i));   // the numbers are still readable
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Error occurs OnHook: boom");
}

// A player that goes while its threads hand pictures to the host: its handlers are left
// alone while those threads may still call them (the thread checker's run of this suite
// watches for that), and going takes no longer than a stop.
TEST_F(PlayerTest, APlayerGoingWhilePicturesAreHandedOverLeavesItsHandlersAlone)
{
    for (int round = 0; round < 3; ++round) {
        std::atomic<int> calls{0};
        auto player = std::make_unique<TFFPlayer>();
        player->SetHook(true);
        player->OnHook = [&](TCustomPlayer*, TBitmap*, int64_t) { ++calls; };
        player->OnPictureShown = [&](TCustomPlayer*, const TShownPicture&) { ++calls; };
        player->OnState = [&](TCustomPlayer*, TPlayState) { ++calls; };
        ASSERT_TRUE(player->Open(Utf8ToWide(Fixture(TFixtureId::NumberedClip)), 0));
        ASSERT_TRUE(PumpUntil([&] { return calls.load() >= 4 + 3 * round; }));
        player.reset();
        const int atEnd = calls.load();
        PumpUntil([] { return false; }, 0.2);
        EXPECT_EQ(calls.load(), atEnd);
    }
}

// While a file plays, log lines of the player's threads reach OnLog on the main thread;
// with OnLog assigned they do not go to LastErrMsg.
TEST_F(PlayerTest, LogLinesReachTheMainThread)
{
    std::vector<std::string> lines;
    bool offMain = false;
    Player.OnLog = [&](TCustomPlayer*, TLogType, const std::string& AMsg) {
        offMain = offMain || !IsMainThread();
        TGuard lock(Lock);
        lines.push_back(AMsg);
    };
    const std::string path = Fixture(TFixtureId::Wav);
    ASSERT_TRUE(Open(path));
    ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) > 0; }, 15));
    PumpUntil([&] { return !lines.empty(); }, 1);
    Player.Stop(true);
    EXPECT_FALSE(offMain);
    EXPECT_NE(std::find(lines.begin(), lines.end(), path + ": error or end of file"), lines.end());
    EXPECT_EQ(Player.LastErrMsg(), "");
}
// A sound-only file reports the seek target while paused, and its position runs on from
// there once it plays.
TEST_F(PlayerTest, SoundOnlySeekWhilePaused)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::Mp3Tagged)));
    ASSERT_TRUE(PumpUntil([&] { return !Positions.empty(); }));
    Player.Pause();
    Player.Seek(2000000);
    ASSERT_TRUE(PumpUntil([&] { return Positions.back() == 2000000; }, 3));
    Player.Resume();
    ASSERT_TRUE(PumpUntil([&] { return Positions.back() > 2100000; }, 3));
    Player.Stop(true);
}
// A file held paused at its end, as the window holds it, and played again from a moment
// before the end reports its end again: with pictures and sound, and with sound alone.
TEST_F(PlayerTest, EndIsReportedAgainAfterAPauseAtTheEnd)
{
    for (const TFixtureId id : {TFixtureId::VideoMp4, TFixtureId::Wav}) {
        SCOPED_TRACE(Fixture(id));
        {
            TGuard lock(Lock);
            States.clear();
        }
        ASSERT_TRUE(Open(Fixture(id))) << Player.LastErrMsg();
        ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) == 1; }, 60));
        Player.Pause();
        ASSERT_GT(Player.Duration(), 1000000);
        const int64_t target = Player.Duration() - 1000000;
        Player.Seek(target);
        ASSERT_TRUE(PumpUntil([&] { return !Player.SeekPending(); }, 30));
        size_t before = 0;
        {
            TGuard lock(Lock);
            before = Positions.size();
        }
        Player.Resume();
        EXPECT_TRUE(PumpUntil([&] { return CountState(psEnd) == 2; }, 60));
        {
            // It played on from the target, and the end's position came last.
            TGuard lock(Lock);
            ASSERT_GT(Positions.size(), before);
            EXPECT_TRUE(std::any_of(Positions.begin() + static_cast<std::ptrdiff_t>(before), Positions.end(),
                                    [&](int64_t P) { return P > target && P < Player.Duration(); }));
            EXPECT_EQ(Positions.back(), Player.Duration());
        }
        Player.Stop(true);
    }
}
// A name outside ASCII reaches the libraries (through the "unicode" route when the
// locale's character set cannot hold it) and plays.
TEST_F(PlayerTest, NameOutsideAscii)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::CyrillicName))) << Player.LastErrMsg();
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() >= 3; }));
    Player.Stop(true);
}

// Clips people step through: their pictures carry their number, and the sound is dense
// enough that its queue fills up well before a hundred pictures were stepped through.
struct TStepClip {
    const char* Name;
    std::string Format;
    std::string VideoCodec;
    int Fps;
    int FpsDenominator;
    int GopSize;
    int BFrames;
    std::string AudioCodec;
    // Pictures of uneven duration (milliseconds in turn); empty: 1 / Fps each.
    std::vector<int> FrameMs = {};
};

std::string PrintStepClip(const ::testing::TestParamInfo<TStepClip>& Info) { return Info.param.Name; }
void PrintTo(const TStepClip& Clip, std::ostream* Out) { *Out << Clip.Name; }

TMediaRecipe StepClipRecipe(const TStepClip& Clip, double Duration)
{
    TMediaRecipe media = ClipRecipe(Duration, 160, 120, Clip.Fps, Clip.GopSize);
    media.Format = Clip.Format;
    media.VideoCodec = Clip.VideoCodec;
    media.FpsDenominator = Clip.FpsDenominator;
    media.BFrames = Clip.BFrames;
    media.AudioCodecs = {Clip.AudioCodec};
    media.AudioBitRate = 320000;
    media.FrameMs = Clip.FrameMs;
    return media;
}

class PlayerClipTest : public PlayerTest, public ::testing::WithParamInterface<TStepClip> {
protected:
    // Opens the clip, pauses and seeks into picture Picture; the position of picture 0
    // (positions count from the file's start time, which may lie before it).
    void OpenPausedAt(const std::string& Path, int Picture)
    {
        ASSERT_TRUE(Open(Path)) << Player.LastErrMsg();
        ASSERT_TRUE(PumpUntil([&] { return Shown.size() >= 2; }));
        Player.Pause();
        PumpUntil([] { return false; }, 0.2);
        {
            TGuard lock(Lock);
            ASSERT_EQ(Shown.front().Frame, 0);
            First = Shown.front().PTS;
        }
        SeekTo(Picture);
    }
    int64_t PictureTime(int Picture) const
    {
        const TStepClip& c = GetParam();
        if (!c.FrameMs.empty())
            return First + 1000 * VariableFrameTime(StepClipRecipe(c, 1), Picture);
        return First + std::llround(Picture * 1e6 * c.FpsDenominator / c.Fps);
    }
    // A seek into the middle of the picture: that one is on show afterwards.
    void SeekTo(int Picture)
    {
        const size_t before = ShownCount();
        Player.Seek((PictureTime(Picture) + PictureTime(Picture + 1)) / 2);
        ASSERT_TRUE(PumpUntil([&] { return Shown.size() > before && !Positions.empty() && Positions.back() == Shown.back().PTS; }))
            << "seek to picture " << Picture;
        ExpectOnShow(Picture);
    }
    // The picture on show carries the number and the time, and the position reported is its time.
    void ExpectOnShow(int Picture)
    {
        TGuard lock(Lock);
        ASSERT_FALSE(Shown.empty());
        EXPECT_EQ(Shown.back().Frame, Picture);
        EXPECT_LE(std::llabs(Shown.back().PTS - PictureTime(Picture)), 1) << Picture;
        ASSERT_FALSE(Positions.empty());
        EXPECT_EQ(Positions.back(), Shown.back().PTS) << Picture;
    }
    int64_t First = 0;
};

class PlayerStepTest : public PlayerClipTest {
protected:
    // Asks for one step and waits for it to be shown.
    void StepAndWait(bool Forward, int Expected)
    {
        const int steps = CountStateLocked(psStep);
        if (Forward)
            Player.StepFrame();
        else
            Player.StepFrameBack();
        // Generous: a stall never ends, while a sanitized build on a busy machine is slow.
        ASSERT_TRUE(PumpUntil([&] { return CountState(psStep) > steps; }, 30))
            << (Forward ? "step forward to picture " : "step back to picture ") << Expected << " stalled";
        ExpectOnShow(Expected);
    }
    // Presses Count times, 40 ms apart, and waits until Expected is on show and stays.
    void QuickPresses(bool Forward, int Count, int Expected)
    {
        for (int i = 0; i < Count; ++i) {
            if (Forward)
                Player.StepFrame();
            else
                Player.StepFrameBack();
            PumpUntil([] { return false; }, 0.04);
        }
        ASSERT_TRUE(PumpUntil([&] { return !Shown.empty() && Shown.back().Frame == Expected; }, 30))
            << "last shown " << Shown.back().Frame << ", wanted " << Expected;
        PumpUntil([] { return false; }, 0.4);
        ExpectOnShow(Expected);
    }
    int CountStateLocked(TPlayState S)
    {
        TGuard lock(Lock);
        return CountState(S);
    }
};

// From a seek into the picture 65, paused: a hundred steps forward one at a time, a
// hundred back, ten quick presses back and ten forward. Every step shows the next
// (previous) picture and reports its time; no press is lost or left over.
TEST_P(PlayerStepTest, StepsForwardAndBackAHundredPictures)
{
    const std::string path = Dir.Path(std::string("steps-") + GetParam().Name + "." +
                                      (GetParam().Format == "matroska" ? "mkv" : GetParam().Format == "mpegts" ? "ts" : "mp4"));
    MakeMedia(StepClipRecipe(GetParam(), 8), path);
    OpenPausedAt(path, 65);
    if (HasFatalFailure())
        return;
    for (int i = 1; i <= 100; ++i) {
        StepAndWait(true, 65 + i);
        if (HasFatalFailure())
            return;
    }
    for (int i = 164; i >= 65; --i) {
        StepAndWait(false, i);
        if (HasFatalFailure())
            return;
    }
    QuickPresses(false, 10, 55);
    QuickPresses(true, 10, 65);
    QuickPresses(false, 3, 62);
    if (HasFatalFailure())
        return;
    // Steps asked for right before a seek do not outlast it.
    Player.StepFrame();
    Player.StepFrame();
    SeekTo(30);
    PumpUntil([] { return false; }, 0.4);
    ExpectOnShow(30);
    // Back on the first picture a step back keeps it.
    SeekTo(1);
    QuickPresses(false, 3, 0);
    // Stepped from 0 s into the second second, the sound plays on from the picture on
    // show: the first sound heard after the resume has the second second's pitch.
    for (int i = 1; i <= 40; ++i)
        StepAndWait(true, i);
    const size_t resumed = ShownCount();
    const size_t heardBefore = PlayedSamples().size();
    Player.Resume();
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() > resumed + 25; }, 10));
    {
        TGuard lock(Lock);
        for (size_t i = resumed + 1; i < Shown.size(); ++i)
            EXPECT_EQ(Shown[i].Frame, Shown[i - 1].Frame + 1) << i;
        EXPECT_LE(Shown[resumed].Frame, 41);
    }
    Player.Stop(true);
    const auto played = PlayedSamples();
    std::vector<float> heard;
    for (size_t i = heardBefore - heardBefore % 2; i + 1 < played.size(); i += 2)
        if (!heard.empty() || std::abs(played[i]) > 300)
            heard.push_back(static_cast<float>(played[i]) / 32768.0f);
    ASSERT_GT(heard.size(), 8820u);
    EXPECT_NEAR(Pitch(heard, 0.0, 0.2), ToneFrequency(1), ToneFrequency(1) * 0.03);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, PlayerStepTest,
    ::testing::Values(TStepClip{"Mp4", "mp4", "mpeg4", 25, 1, 12, 0, "libmp3lame"},
                      TStepClip{"H264BFrames", "mp4", "libx264", 30000, 1001, 30, 2, "aac"},
                      TStepClip{"Matroska", "matroska", "mpeg4", 25, 1, 12, 2, "libmp3lame"},
                      TStepClip{"MpegTsH264", "mpegts", "libx264", 30000, 1001, 60, 2, "libmp3lame"},
                      TStepClip{"MpegTsMpeg2", "mpegts", "mpeg2video", 25, 1, 12, 2, "mp2"}),
    PrintStepClip);

class PlayerTsSeekTest : public PlayerClipTest {};

// MPEG-TS has no index: a seek by time lands on any picture. Paused and playing, the
// picture on show after a seek is the one at the target (not the next key picture),
// and positions count from the file's start time.
TEST_P(PlayerTsSeekTest, ExactSeek)
{
    const std::string path = Dir.Path(std::string("seek-") + GetParam().Name + ".ts");
    MakeMedia(StepClipRecipe(GetParam(), 26), path);
    OpenPausedAt(path, 251);
    for (int picture : {600, 75, 375, 2, 619, 121, 120, 119})
        SeekTo(picture);
    // Exactly on a picture's time.
    const size_t before = ShownCount();
    Player.Seek(PictureTime(300));
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() > before && !Positions.empty() && Positions.back() == Shown.back().PTS; }));
    ExpectOnShow(300);
    // While playing, as `ondrix-cli play --seek` does.
    Player.Resume();
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() > before + 3; }));
    const size_t playing = ShownCount();
    const int64_t target = 15500000;
    Player.Seek(target);
    ASSERT_TRUE(PumpUntil([&] { return Shown.size() > playing + 1 && Shown.back().PTS >= 15000000; }));
    Player.Pause();
    TGuard lock(Lock);
    const auto it = std::find_if(Shown.begin() + static_cast<long>(playing), Shown.end(),
                                 [&](const TShown& P) { return P.PTS >= 15000000; });
    ASSERT_NE(it, Shown.end());
    const int picture = static_cast<int>((target - First) * GetParam().Fps / (1000000LL * GetParam().FpsDenominator));
    EXPECT_EQ(it->Frame, picture);
    EXPECT_LE(std::llabs(it->PTS - PictureTime(picture)), 1);
}

INSTANTIATE_TEST_SUITE_P(Containers, PlayerTsSeekTest,
                         ::testing::Values(TStepClip{"H264Gop60", "mpegts", "libx264", 30000, 1001, 60, 2, "libmp3lame"},
                                           TStepClip{"Mpeg2Gop12", "mpegts", "mpeg2video", 25, 1, 12, 2, "mp2"}),
                         PrintStepClip);

// Pictures of uneven duration, as phones and screen recorders write them: each step shows
// the next picture whatever its duration, and back again, each at its own time.
class PlayerUnevenStepTest : public PlayerStepTest {};

TEST_P(PlayerUnevenStepTest, StepsThroughPicturesOfUnevenDuration)
{
    const std::string path = Dir.Path(std::string("uneven-") + GetParam().Name + ".mp4");
    MakeMedia(StepClipRecipe(GetParam(), 8), path);
    OpenPausedAt(path, 40);
    if (HasFatalFailure())
        return;
    for (int i = 41; i <= 70; ++i) {
        StepAndWait(true, i);
        if (HasFatalFailure())
            return;
    }
    for (int i = 69; i >= 35; --i) {
        StepAndWait(false, i);
        if (HasFatalFailure())
            return;
    }
    QuickPresses(true, 6, 41);
}

INSTANTIATE_TEST_SUITE_P(UnevenDuration, PlayerUnevenStepTest,
                         ::testing::Values(TStepClip{"Mp4Vfr", "mp4", "libx264", 25, 1, 25, 0, "aac",
                                                     {20, 60, 40, 100, 30}}),
                         PrintStepClip);
} // namespace

// A clip whose display matrix turns its pictures is shown upright: the overlay has the
// upright size and every picture's number reads upright, and the open reports that size.
TEST_F(PlayerTest, TurnedPicturesAreShownUpright)
{
    const struct {
        int Rotation;
        bool Mirrored;
        int Width, Height;
    } cases[] = {{90, false, 180, 320}, {180, false, 320, 180}, {270, false, 180, 320}, {90, true, 180, 320}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rotation << (c.Mirrored ? " mirrored" : ""));
        const std::string path = MakeMedia(TurnedClipRecipe(c.Rotation, c.Mirrored, 1),
                                           Dir.Path("turned-" + std::to_string(c.Rotation) + (c.Mirrored ? "m" : "") + ".mp4"));
        int openWidth = 0, openHeight = 0;
        Player.OnFileOpen = [&](TCustomPlayer*, int64_t, int AFrameWidth, int AFrameHeight, int&, int&) {
            openWidth = AFrameWidth;
            openHeight = AFrameHeight;
        };
        std::vector<std::array<int, 3>> shown;   // width, height, frame number
        Player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture& P) {
            const int frame = P.Luma ? ReadFrameNumber(P.Luma, P.LumaPitch, P.Width, P.Height, 1) : -1;
            TGuard lock(Lock);
            shown.push_back({P.Width, P.Height, frame});
        };
        States.clear();
        ASSERT_TRUE(Open(path)) << Player.LastErrMsg();
        ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) > 0; }, 15));
        Player.Stop(true);
        EXPECT_EQ(openWidth, c.Width);
        EXPECT_EQ(openHeight, c.Height);
        TGuard lock(Lock);
        ASSERT_GE(shown.size(), 20u);
        int last = -1;
        for (const auto& [w, h, frame] : shown) {
            EXPECT_EQ(w, c.Width);
            EXPECT_EQ(h, c.Height);
            EXPECT_GT(frame, last);
            last = frame;
        }
    }
}

// An interlaced clip is shown deinterlaced: the bar, which moves between the two fields of
// each picture, shows no comb. A progressive clip is shown as it is: its one-row stripes,
// which a deinterlacer would wash out, stay.
TEST_F(PlayerTest, InterlacedPicturesAreShownWithoutCombs)
{
    for (const bool interlaced : {true, false}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        const std::string path =
            MakeMedia(BarClipRecipe(interlaced, 1), Dir.Path(interlaced ? "interlaced.ts" : "progressive.ts"));
        std::vector<std::array<double, 2>> shown;   // the bar's comb, the stripes'
        Player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture& P) {
            if (!P.Luma)
                return;
            const int stripes = P.Height - P.Height / 4;
            const std::array<double, 2> combs = {CombRatio(P.Luma, P.LumaPitch, P.Width, 0, stripes),
                                                 CombRatio(P.Luma, P.LumaPitch, P.Width, stripes + 2, P.Height)};
            TGuard lock(Lock);
            shown.push_back(combs);
        };
        States.clear();
        ASSERT_TRUE(Open(path)) << Player.LastErrMsg();
        ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) > 0; }, 15));
        Player.Stop(true);
        TGuard lock(Lock);
        ASSERT_GE(shown.size(), 20u);
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_LT(shown[i][0], 1.5) << "picture " << i;
            if (!interlaced) {
                EXPECT_GT(shown[i][1], 5) << "picture " << i;
            }
        }
    }
}

// A stream may state any sample aspect; at the far ends the picture's drawn size rounded
// to nothing on one side, which SDL's stretch divided by (the process died).
TEST_F(PlayerTest, ExtremeSampleAspectStillShowsThePictures)
{
    const struct {
        int Num, Den;
    } cases[] = {{1, 64}, {64, 1}};   // the farthest the encoder takes at 64 x 48
    // A screen as small as the pictures, so the far aspects round a side below a pixel.
    Player.SetScreenWidth(64);
    Player.SetScreenHeight(48);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Num << ":" << c.Den);
        TMediaRecipe media;
        media.Format = "mp4";
        media.Width = 64;
        media.Height = 48;
        media.Fps = 10;
        media.Duration = 0.5;
        media.AudioCodecs = {};
        media.SampleAspectNum = c.Num;
        media.SampleAspectDen = c.Den;
        const std::string path =
            MakeMedia(media, Dir.Path("aspect-" + std::to_string(c.Num) + "-" + std::to_string(c.Den) + ".mp4"));
        int shown = 0;
        Player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture&) {
            TGuard lock(Lock);
            ++shown;
        };
        States.clear();
        ASSERT_TRUE(Open(path)) << Player.LastErrMsg();
        ASSERT_TRUE(PumpUntil([&] { return CountState(psEnd) > 0; }, 15));
        Player.Stop(true);
        TGuard lock(Lock);
        EXPECT_GE(shown, 4);
    }
}

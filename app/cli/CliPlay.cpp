/*
 * Plays one file headlessly through TFFPlayer and prints each state and position report to Out.
 * The loop on the calling thread polls every 5 ms and stops when one of these happens: the player
 * stops, the end is reached, the --for time runs out, or, after pausing at --pause-at, the forward
 * and then the backward frame steps have all been shown. The player's callbacks and this loop
 * share atomics, and one mutex keeps output lines whole and guards the held-back read-end message.
 * With --for, the time to the first picture and the CPU time per second played are printed.
 */
#include "app/cli/CliPlay.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <iostream>
#include <mutex>

#include "app/trim/UnitFunction.h"
#include "media/player/FFPlay.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

namespace {
// Any state not listed gives "?".
const char* StateName(TPlayState State)
{
    switch (State) {
    case psPlay: return "play";
    case psPause: return "pause";
    case psResume: return "resume";
    case psStep: return "step";
    case psStop: return "stop";
    case psEnd: return "end";
    }
    return "?";
}

// Refuses trailing text ("1.5s"), infinities, NaN and negatives.
bool ParseSeconds(const std::string& Text, double& Value)
{
    try {
        size_t used = 0;
        Value = std::stod(Text, &used);
        return used == Text.size() && std::isfinite(Value) && Value >= 0;
    } catch (...) {
        return false;
    }
}

// Rounded to the nearest microsecond: 1.5 gives 1500000.
int64_t Micro(double Seconds) { return static_cast<int64_t>(std::llround(Seconds * 1e6)); }
} // namespace

int RunPlayCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err)
{
    std::string file;
    // -1 marks an option that was not given.
    double seek = -1, forSeconds = -1, pauseAt = -1;
    int steps = 0, backSteps = 0;
    int volume = MaxAudioVolume;
    bool noAudio = false, noVideo = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& a = Args[i];
        // Consumes the next argument only when it parses, so the error names the option.
        auto value = [&](double& V) {
            if (i + 1 >= Args.size() || !ParseSeconds(Args[i + 1], V)) {
                Err << "ondrix-cli play: " << a << " needs a number of seconds\n";
                return false;
            }
            ++i;
            return true;
        };
        if (a == "--seek") {
            if (!value(seek))
                return 2;
        } else if (a == "--for") {
            if (!value(forSeconds))
                return 2;
        } else if (a == "--pause-at") {
            if (!value(pauseAt))
                return 2;
        } else if (a == "--step" || a == "--step-back" || a == "--volume") {
            double v;
            // ParseSeconds already refuses negatives, so only fractions and values above 1000000
            // are refused here.
            if (!value(v) || v != std::floor(v) || v > 1000000) {
                Err << "ondrix-cli play: " << a << " needs a whole number\n";
                return 2;
            }
            if (a == "--volume" && (v < 0 || v > MaxAudioVolume)) {
                Err << "ondrix-cli play: --volume takes 0 to " << MaxAudioVolume << "\n";
                return 2;
            }
            (a == "--step" ? steps : a == "--step-back" ? backSteps : volume) = static_cast<int>(v);
        } else if (a == "--no-audio") {
            noAudio = true;
        } else if (a == "--no-video") {
            noVideo = true;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            Err << "ondrix-cli play: unknown option " << a << "\n";
            return 2;
        } else if (file.empty()) {
            file = a;
        } else {
            Err << "ondrix-cli play: one file at a time\n";
            return 2;
        }
    }
    if (file.empty()) {
        Err << "usage: ondrix-cli play FILE [--seek T] [--for SECONDS] [--pause-at T] [--step N]"
               " [--step-back N] [--no-audio] [--no-video] [--volume V]\n";
        return 2;
    }

    TFFPlayer player;
    if (!player.LoadAVLib(ExeFolder() + u"LibAV")) {
        Err << player.LastErrMsg() << "\n";
        return 2;
    }
    std::mutex outLock;
    // These are set from the player's callbacks and read by the loop below.
    std::atomic<bool> ended{false}, stopped{false};
    std::atomic<int> stepped{0};
    std::atomic<int64_t> firstPicture{-1};
    int64_t openedAt = 0;
    auto print = [&](const std::string& Line) {
        std::lock_guard<std::mutex> lock(outLock);
        Out << Line << std::endl;
    };
    player.OnState = [&](TCustomPlayer*, TPlayState AState) {
        print(std::string("state ") + StateName(AState));
        if (AState == psEnd)
            ended = true;
        if (AState == psStop)
            stopped = true;
        if (AState == psStep)
            ++stepped;
    };
    player.OnPosition = [&](TCustomPlayer*, int64_t APTS) { print("position " + std::to_string(APTS)); };
    // The player reports the end of its reading as "error or end of file" whichever it
    // was: a play that came to its end has "state end" to say so, and only one that did
    // not gets the line.
    std::string readEnd;
    player.OnLog = [&](TCustomPlayer*, TLogType AType, const std::string& AMsg) {
        if (AType != ltError)
            return;
        std::lock_guard<std::mutex> lock(outLock);
        const std::string line = AMsg.empty() || AMsg.back() != '\n' ? AMsg + "\n" : AMsg;
        if (AMsg.find(": error or end of file") != std::string::npos)
            readEnd = line;
        else
            Err << line;
    };
    const auto wallStart = std::chrono::steady_clock::now();
    auto wallNow = [&] {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - wallStart).count();
    };
    player.OnPictureShown = [&](TCustomPlayer*, const TShownPicture&) {
        int64_t none = -1;
        // Only the first picture is recorded: the exchange succeeds only while the value is still
        // -1.
        firstPicture.compare_exchange_strong(none, wallNow());
    };
    player.SetDisableAudio(noAudio);
    player.SetDisableVideo(noVideo);
    player.SetAudioVolume(volume);

    const std::clock_t cpuStart = std::clock();
    openedAt = wallNow();
    // Wall time is taken just before the open, so --for and first-picture-us count the time the
    // open takes.
    if (!player.Open(Utf8ToWide(file), 0)) {
        Err << player.LastErrMsg() << "\n";
        return 1;
    }
    if (seek >= 0)
        player.Seek(Micro(seek));
    bool pausedAtMark = false;
    int stepsAsked = 0;
    int backAsked = 0;
    while (!stopped) {
        CheckSynchronize();
        SleepMs(5);
        // Once paused at the mark, an end report no longer ends the loop, so the asked steps still
        // run.
        if (ended && !pausedAtMark)
            break;
        if (forSeconds >= 0 && wallNow() - openedAt >= Micro(forSeconds))
            break;
        // The pause is requested once, at the first poll where the position has reached the mark.
        if (pauseAt >= 0 && !pausedAtMark && player.Position() >= Micro(pauseAt)) {
            player.Pause();
            pausedAtMark = true;
        }
        if (pausedAtMark) {
            // One step at a time: each waits for the one before to be shown.
            if (stepsAsked < steps && stepped == stepsAsked) {
                ++stepsAsked;
                player.StepFrame();
            } else if (stepsAsked >= steps && backAsked < backSteps && stepped == steps + backAsked) {
                ++backAsked;
                player.StepFrameBack();
            } else if (stepsAsked >= steps && backAsked >= backSteps && stepped >= steps + backSteps) {
                break;
            }
        }
    }
    // Measured before the stop, so the stop's own time is not counted as played.
    const int64_t played = wallNow() - openedAt;
    player.Stop(true);
    {
        std::lock_guard<std::mutex> lock(outLock);
        // The read-end line is printed only for a play that never reported its end.
        if (!ended && !readEnd.empty())
            Err << readEnd;
    }
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    if (forSeconds >= 0) {
        print("first-picture-us " + std::to_string(firstPicture < 0 ? -1 : firstPicture - openedAt));
        // 0.4 s of CPU over 2 s played prints 200; a zero play time prints 0.
        print("cpu-ms-per-second " + std::to_string(played > 0 ? std::llround(cpu * 1000.0 / (played / 1e6)) : 0));
    }
    // A play that stopped or ran out of time still returns 0.
    return 0;
}

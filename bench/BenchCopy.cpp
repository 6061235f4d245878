// Times a stream-copy trim through the engine against the floor of a plain
// read-packet / write-packet loop over the same libraries, same input, same span.
// Runs alternate between the two, so that both see the same state of the machine.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "media/binding/FFmpegLoader.h"
#include "media/convert/FFmpeg.h"
#include "tests/support/TestSupport.h"
#include "media/startup/MediaStartup.h"

namespace {

// One job as the program runs it: options, input, output, run in this thread.
void EngineCopy(const std::string& Input, const std::string& Output, double StartSec, double DurationSec)
{
    TCustomFFmpeg engine;
    OpenBenchInput(engine, Input, StartSec);
    engine.SetOption("vcodec", "copy");
    engine.SetOption("acodec", "copy");
    if (DurationSec >= 0)
        engine.SetOption("t", std::to_string(DurationSec));
    if (engine.OpenOutputFile(Utf8ToWide(Output), false) < 0)
        throw std::runtime_error(engine.LastErrorText());
    engine.Start(false);
    if (!engine.Finished() || engine.Failed())
        throw std::runtime_error("the engine's run failed: " + engine.FailMessage());
}

// Runs A and B in turn Runs times each and keeps the median wall time of each.
void TimeAlternating(int Runs, const std::function<void()>& A, const std::function<void()>& B, double& MedianA,
                     double& MedianB)
{
    std::vector<double> a, b;
    for (int i = 0; i < Runs; ++i) {
        a.push_back(TimeRuns(1, A).Best);
        b.push_back(TimeRuns(1, B).Best);
    }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    MedianA = a[a.size() / 2];
    MedianB = b[b.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    TMediaStartup startup;
    const int runs = argc > 1 ? std::stoi(argv[1]) : 7;
    // Making the clip loads the libraries only when the clip is not there yet.
    if (!LoadBenchLibraries())
        return 2;
    const std::string& clip = BenchClip();
    TScratchDir dir("ondrix-bench");
    struct TCase {
        const char* Name;
        double Start, Duration;
    };
    const TCase cases[] = {{"copy span 10 s + 15 s", 10, 15}, {"copy whole file", 0, -1}};
    std::printf("60 s 1280x720 25 fps clip, median of %d runs each\n", runs);
    std::printf("%-24s %12s %12s %8s\n", "case", "floor (s)", "engine (s)", "ratio");
    for (const TCase& c : cases) {
        // One untimed pass each: the clip in the page cache, the libraries' tables built.
        CopyFloor(clip, dir.Path("floor.mp4"), c.Start, c.Duration);
        EngineCopy(clip, dir.Path("engine.mp4"), c.Start, c.Duration);
        double floor = 0, engine = 0;
        TimeAlternating(
            runs, [&] { CopyFloor(clip, dir.Path("floor.mp4"), c.Start, c.Duration); },
            [&] { EngineCopy(clip, dir.Path("engine.mp4"), c.Start, c.Duration); }, floor, engine);
        std::printf("%-24s %12.4f %12.4f %8.3f\n", c.Name, floor, engine, engine / floor);
    }
    std::printf("peak memory: %.1f MiB\n", PeakMemoryMiB());
    return 0;
}

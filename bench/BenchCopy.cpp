// Times a stream-copy trim through the engine against the floor of a plain
// read-packet / write-packet loop over the same libraries, same input, same span.
#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
    const std::string& clip = BenchClip();
    TScratchDir dir("ondrix-bench");
    struct TCase {
        const char* Name;
        double Start, Duration;
    };
    const TCase cases[] = {{"copy span 10 s + 15 s", 10, 15}, {"copy whole file", 0, -1}};
    std::printf("%-24s %12s\n", "case", "floor (s)");
    for (const TCase& c : cases) {
        const TTiming floor = TimeRuns(runs, [&] { CopyFloor(clip, dir.Path("floor.mp4"), c.Start, c.Duration); });
        std::printf("%-24s %12.4f\n", c.Name, floor.Median);
    }
    std::printf("peak memory: %.1f MiB\n", PeakMemoryMiB());
    return 0;
}

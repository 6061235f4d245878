// Times the smart cut of an H.264 span whose marks fall between key pictures against the
// floor of a plain read-packet / write-packet copy of the same span (which cannot cut
// there exactly). Runs alternate between the two.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "media/smartcut/SmartCut.h"
#include "media/startup/MediaStartup.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

int main(int argc, char** argv)
{
    TMediaStartup startup;
    const int runs = argc > 1 ? std::stoi(argv[1]) : 5;
    if (!LoadBenchLibraries())
        return 2;
    TScratchDir dir("ondrix-bench-smartcut");
    TMediaRecipe recipe = ClipRecipe(30, 1280, 720, 25, 25);
    recipe.VideoCodec = "libx264";
    recipe.BFrames = 2;
    recipe.VideoBitRate = 4000000;
    const std::string clip = MakeMedia(recipe, dir.Path("clip.mp4"));
    const double start = 5.1, end = 20.3;

    TSmartCutResult last;
    auto smart = [&] {
        TSmartCutRequest request;
        request.Source = Utf8ToWide(clip);
        request.Output = Utf8ToWide(dir.Path("smart.mp4"));
        request.StartMs = static_cast<int64_t>(start * 1000);
        request.EndMs = static_cast<int64_t>(end * 1000);
        TSmartCut cut;
        last = cut.Run(request);
        if (!last.Ok)
            throw std::runtime_error(last.Error);
    };
    auto floor = [&] { CopyFloor(clip, dir.Path("floor.mp4"), start, end - start); };
    smart();
    floor();
    std::vector<TSample> a, b;
    for (int i = 0; i < runs; ++i) {
        a.push_back(Measure(floor));
        b.push_back(Measure(smart));
    }
    const TSummary fa = Summarise(a), sb = Summarise(b);
    std::printf("30 s 1280x720 25 fps H.264 clip (key picture each second, 2 B), span %.1f s to %.1f s, median of %d runs\n",
                start, end, runs);
    std::printf("%-22s %10s %10s\n", "case", "wall (s)", "cpu (s)");
    std::printf("%-22s %10.4f %10.4f\n", "copy floor (inexact)", fa.Wall, fa.Cpu);
    std::printf("%-22s %10.4f %10.4f\n", "smart cut (exact)", sb.Wall, sb.Cpu);
    std::printf("pictures copied %lld, coded again %lld\n", static_cast<long long>(last.PicturesCopied),
                static_cast<long long>(last.PicturesReencoded));
    std::printf("peak memory: %.1f MiB\n", PeakMemoryMiB());
    return 0;
}

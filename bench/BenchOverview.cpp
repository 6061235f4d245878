// Times the overview reader on a long H.264 clip with long groups of pictures: the first
// complete strip of thumbnails (key-picture sketches), the strip of exact pictures, the
// whole waveform, and the waveform again from the cache. The ffmpeg command line doing
// the usual equivalents (key pictures only into a tile; one seek per thumbnail; the
// showwavespic filter) is a reference row when it is installed.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "media/overview/OverviewReader.h"
#include "media/startup/MediaStartup.h"
#include "platform/FileSystem.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int Thumbs = 10;

struct TMarks {
    double FirstStrip = -1;   // every place has its sketch
    double ExactStrip = -1;   // every place has its exact picture
    double Waveform = -1;     // the last peaks
    double Done = -1;
};

// The middle of each thumbnail's cell: half a group of pictures after a key picture here,
// where the cells' edges would fall on key pictures and leave nothing to decode.
std::vector<int64_t> Places(int Seconds)
{
    std::vector<int64_t> places;
    for (int k = 0; k < Thumbs; ++k)
        places.push_back((2 * k + 1) * int64_t{Seconds} * 1000000 / (2 * Thumbs));
    return places;
}

TMarks ReadOnce(const std::string& Clip, int Seconds)
{
    TMarks marks;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    int sketches = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(); };
    TOverviewRequest request;
    request.Places = Places(Seconds);
    request.ThumbHeight = 90;
    TOverviewReader reader;
    reader.Start(Utf8ToWide(Clip), request, [&](const TOverviewEvent& e) {
        std::lock_guard<std::mutex> hold(lock);
        switch (e.Kind) {
        case TOverviewEventKind::Thumbnail:
            if (!e.Thumb->Exact && ++sketches == Thumbs)
                marks.FirstStrip = since();
            break;
        case TOverviewEventKind::PicturesDone: marks.ExactStrip = since(); break;
        case TOverviewEventKind::Peaks:
            if (e.PeaksFinal)
                marks.Waveform = since();
            break;
        case TOverviewEventKind::Failed: std::fprintf(stderr, "%s\n", e.Error.c_str()); break;
        case TOverviewEventKind::Done:
            marks.Done = since();
            done = true;
            changed.notify_all();
            break;
        default: break;
        }
    });
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return done; });
    return marks;
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V.empty() ? -1 : V[V.size() / 2];
}

// A reference row: the median of Runs timings of Body, or why it failed; the rows after
// it still run.
void ReferenceRow(const char* Name, int Runs, const std::function<void()>& Body)
{
    std::vector<double> walls;
    try {
        for (int i = 0; i < Runs; ++i)
            walls.push_back(Measure(Body).Wall);
    } catch (const std::exception& e) {
        std::printf("%-44s %10s  (%s)\n", Name, "failed", e.what());
        return;
    }
    std::printf("%-44s %10.3f\n", Name, Median(walls));
}

int Run(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(std::stoi(argv[1]), 1) : 3;
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 300;
    const int height = argc > 3 ? std::stoi(argv[3]) : 720;
    if (!LoadBenchLibraries())
        return 2;
    const std::string clip = OverviewClip(seconds, height);
    std::printf("%d s %dx%d 25 fps H.264 (a key picture every 10 s, 2 B-pictures) + AAC, %d thumbnails, "
                "at the middle of their cells, 10 ms peaks; median of %d runs\n",
                seconds, height * 16 / 9, height, Thumbs, runs);

    std::vector<double> first, exact, wave, cached;
    for (int i = 0; i < runs; ++i) {
        TOverviewReader::ClearPeakCache();
        const TMarks m = ReadOnce(clip, seconds);
        first.push_back(m.FirstStrip);
        exact.push_back(m.ExactStrip);
        wave.push_back(m.Waveform);
        cached.push_back(ReadOnce(clip, seconds).Waveform);
    }
    std::printf("%-44s %10s\n", "case", "wall (s)");
    std::printf("%-44s %10.3f\n", "reader: first strip (key pictures)", Median(first));
    std::printf("%-44s %10.3f\n", "reader: exact strip (pictures on show)", Median(exact));
    std::printf("%-44s %10.3f\n", "reader: whole waveform", Median(wave));
    std::printf("%-44s %10.3f\n", "reader: waveform again (cache)", Median(cached));

    const std::string ffmpeg = FindProgram("ffmpeg");
    if (!ffmpeg.empty()) {
        TScratchDir dir("ondrix-bench-overview");
        // A cell of the tile for each key picture (one every 10 s, the first at 0): a clip
        // shorter than that still has one.
        const std::string tile = std::to_string(std::max((seconds + 9) / 10, 1)) + "x1";
        ReferenceRow("ffmpeg: every key picture into a tile", runs, [&] {
            RunProgram({ffmpeg, "-v", "error", "-y", "-skip_frame", "nokey", "-i", clip, "-an", "-vf",
                        "scale=-2:90,tile=" + tile, "-fps_mode", "vfr", "-frames:v", "1", dir.Path("keys.png")});
        });
        ReferenceRow("ffmpeg: one seek per thumbnail (exact)", runs, [&] {
            for (int64_t place : Places(seconds))
                RunProgram({ffmpeg, "-v", "error", "-y", "-ss", std::to_string(static_cast<double>(place) / 1e6), "-i",
                            clip, "-an", "-vf", "scale=-2:90", "-frames:v", "1",
                            dir.Path("seek" + std::to_string(place) + ".png")});
        });
        ReferenceRow("ffmpeg: showwavespic", runs, [&] {
            RunProgram({ffmpeg, "-v", "error", "-y", "-i", clip, "-filter_complex", "[0:a:0]showwavespic=s=1280x120",
                        "-frames:v", "1", dir.Path("wave.png")});
        });
    }
    std::printf("peak memory: %.1f MiB\n", PeakMemoryMiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    TMediaStartup startup;
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ondrix-bench-overview: %s\n", e.what());
        return 1;
    }
}

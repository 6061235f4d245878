// The smart cut of a long-group 1080p H.264 clip against the two things people do instead
// with the ffmpeg command line: code the span again with libx264 at its defaults (exact,
// slow), and copy its packets (fast, but it can only cut on key pictures). Every row is a
// program of its own (`ondrix-cli trim --format original` for the smart cut), waited for
// with wait4, so that wall time, CPU time and peak memory are measured alike.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "media/startup/MediaStartup.h"
#include "platform/FileSystem.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

// 60 s of 1080p at 25 pictures a second, a key picture every 5 s and three pictures out
// of order between references: a phone's or a camera's recording. Kept beside the
// program between runs (it takes a while to make).
std::string LongGopClip()
{
    const std::string dir = WideToUtf8(ExtractFilePath(ExecutableFileName())) + "bench-media";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/clip-60s-1920x1080-h264-gop125.mp4";
    if (!std::filesystem::exists(file)) {
        TMediaRecipe media = ClipRecipe(60, 1920, 1080, 25, 125);
        media.VideoCodec = "libx264";
        media.BFrames = 3;
        media.VideoBitRate = 8000000;
        media.VideoOptions = {{"preset", "veryfast"}, {"x264-params", "scenecut=0"}};
        media.AudioCodecs = {"aac"};
        media.DitherBits = 16;
        const std::string part = file + ".part.mp4";
        MakeMedia(media, part);
        std::filesystem::rename(part, file);
    }
    return file;
}

std::string Seconds(double S)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", S);
    return text;
}

std::string LastLine(const std::string& File)
{
    std::ifstream in(File);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty())
            last = line;
    return last;
}

struct TRow {
    const char* Name;
    std::vector<TChildRun> Runs;
    TChildRun Median() const
    {
        std::vector<TChildRun> r = Runs;
        std::sort(r.begin(), r.end(), [](const TChildRun& A, const TChildRun& B) { return A.Wall < B.Wall; });
        return r[r.size() / 2];
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (int status = 0; MeasuredChildMain(argc, argv, status))
        return status;
    TMediaStartup startup;
    const int runs = argc > 1 ? std::max(1, std::stoi(argv[1])) : 1;
    if (!LoadBenchLibraries())
        return 2;
    std::printf("making the clip (once)...\n");
    std::fflush(stdout);
    const std::string clip = LongGopClip();
    TScratchDir dir("ondrix-bench-smartcut");
    const std::string cli = BinPath("ondrix-cli");
    const std::string ffmpeg = FindProgram("ffmpeg");
    const struct {
        double Start, End;
    } spans[] = {{3.30, 13.70}, {21.14, 41.90}, {47.23, 58.61}, {2.10, 57.90}};

    std::printf("60 s 1920x1080 25 fps H.264 (key picture every 5 s, 3 B) + AAC; median of %d run(s) a row\n", runs);
    if (ffmpeg.empty())
        std::printf("ffmpeg is not on PATH: its rows are left out\n");
    std::printf("%-13s %-34s %9s %9s %10s\n", "span (s)", "row", "wall (s)", "cpu (s)", "peak (MiB)");
    double smartWall = 0, encodeWall = 0, copyWall = 0, smartPeak = 0, encodePeak = 0, copyPeak = 0;
    bool failed = false;
    for (const auto& span : spans) {
        const std::string s = Seconds(span.Start), e = Seconds(span.End);
        const std::string log = dir.Path("log.txt");
        TRow smart{"smart cut (exact)", {}}, encode{"ffmpeg -c:v libx264 -c:a aac", {}}, copy{"ffmpeg -c copy (inexact)", {}};
        std::string counts;
        for (int i = 0; i < runs; ++i) {
            // Alternating rows share the machine's state (caches, other load) alike.
            const std::string smartOut = dir.Path("smart.mp4");
            std::filesystem::remove(smartOut);
            smart.Runs.push_back(RunMeasured({cli, "trim", "--format", "original", "--start", s, "--end", e, "-o", smartOut, clip}, log));
            counts = LastLine(log);
            if (!smart.Runs.back().Ok) {
                std::printf("smart cut failed: %s\n", counts.c_str());
                failed = true;
            }
            if (ffmpeg.empty())
                continue;
            encode.Runs.push_back(RunMeasured({ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-ss", s, "-to", e, "-i", clip,
                                               "-c:v", "libx264", "-c:a", "aac", dir.Path("encode.mp4")},
                                              log));
            copy.Runs.push_back(RunMeasured({ffmpeg, "-nostdin", "-loglevel", "error", "-y", "-ss", s, "-to", e, "-i", clip,
                                             "-c", "copy", dir.Path("copy.mp4")},
                                            log));
        }
        const std::string label = s + "-" + e;
        bool first = true;
        for (TRow* row : {&smart, &encode, &copy}) {
            if (row->Runs.empty())
                continue;
            const TChildRun m = row->Median();
            std::printf("%-13s %-34s %9.3f %9.3f %10.1f\n", first ? label.c_str() : "", row->Name, m.Wall, m.Cpu, m.PeakMiB);
            first = false;
        }
        std::printf("%-13s   (%s)\n", "", counts.c_str());
        const TChildRun sm = smart.Median();
        if (!encode.Runs.empty())
            std::printf("%-13s   smart cut: %.3f x the re-encode's wall time, %.1f x the copy's\n", "",
                        sm.Wall / encode.Median().Wall, sm.Wall / copy.Median().Wall);
        smartWall += sm.Wall;
        smartPeak = std::max(smartPeak, sm.PeakMiB);
        if (!encode.Runs.empty()) {
            const TChildRun em = encode.Median(), cm = copy.Median();
            encodeWall += em.Wall;
            copyWall += cm.Wall;
            encodePeak = std::max(encodePeak, em.PeakMiB);
            copyPeak = std::max(copyPeak, cm.PeakMiB);
        }
    }
    if (encodeWall > 0) {
        std::printf("\nall spans: smart cut %.3f s, re-encode %.3f s, copy %.3f s (wall)\n", smartWall, encodeWall, copyWall);
        std::printf("smart / re-encode  %6.3f x   (target <= 0.1)  %s\n", smartWall / encodeWall,
                    smartWall <= 0.1 * encodeWall ? "met" : "MISSED");
        std::printf("smart / copy       %6.3f x   (target <= 3)    %s\n", smartWall / copyWall,
                    smartWall <= 3 * copyWall ? "met" : "MISSED");
        std::printf("peak memory: smart %.1f MiB, re-encode %.1f MiB, copy %.1f MiB (target <= the CLI's: %s than the re-encode, %s than the copy)\n",
                    smartPeak, encodePeak, copyPeak, smartPeak <= encodePeak ? "no more" : "MORE",
                    smartPeak <= copyPeak ? "no more" : "more");
    }
    return failed ? 1 : 0;
}

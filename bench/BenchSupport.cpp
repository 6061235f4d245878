/*
 * Shared helpers of the benchmark programs. Clips are made once into bench-media beside the
 * program and then reused. Timings are sorted to give the best run and the median, read at index
 * size/2. Measured runs take two hops: RunMeasured starts this same program with StarterSwitch; in
 * that copy, MeasuredChildMain starts the real program, waits for it with wait4 and writes a
 * figures file that RunMeasured then reads. CopyFloor is a bare packet copy through the same
 * loaded libraries, giving the lower bound for a trim.
 */
#include "bench/BenchSupport.h"

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/FFmpeg.h"
#include "platform/FileSystem.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

bool LoadBenchLibraries()
{
    TFFmpegLoader& loader = FFmpegLoader();
    // The libraries are looked for in the test library folder, so every bench program loads the
    // same builds as the tests.
    loader.SetLibraryPath(TestLibraryFolder());
    if (loader.LoadLibraries(ConverterLibraries))
        return true;
    std::fprintf(stderr, "%s\n", loader.LastErrorText().c_str());
    return false;
}

namespace {

std::string MakeBenchClip(int DitherBits, const char* Name)
{
    const std::string dir = WideToUtf8(ExtractFilePath(ExecutableFileName())) + "bench-media";
    std::filesystem::create_directories(dir);
    const std::string file = dir + "/" + Name;
    if (!std::filesystem::exists(file)) {
        TMediaRecipe media = ClipRecipe(60, 1280, 720, 25, 12);
        media.DitherBits = DitherBits;
        // Made under another name first: a run stopped half way leaves no clip that a
        // later run would take for a whole one.
        const std::string part = file + ".part.mp4";
        MakeMedia(media, part);
        // The rename happens only after MakeMedia returns, so the finished name appears once the
        // clip is whole.
        std::filesystem::rename(part, file);
    }
    return file;
}

} // namespace

const std::string& BenchClip(bool PureTone)
{
    if (PureTone) {
        // Each function-local static is built on the first call for its variant, and its clip is
        // made then if it is missing. Later calls return the same string without touching the
        // disk.
        static const std::string pure = MakeBenchClip(0, "clip-60s-1280x720-pure-tone.mp4");
        return pure;
    }
    static const std::string dithered = MakeBenchClip(16, "clip-60s-1280x720-dithered.mp4");
    return dithered;
}

// Runs must be at least 1, since the best and median are read from the sorted list. The median is
// the upper middle for an even count: sorted times {1, 2, 3, 4} give index 2, that is 3.
TTiming TimeRuns(int Runs, const std::function<void()>& Body)
{
    std::vector<double> times;
    for (int i = 0; i < Runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        Body();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

namespace {

double CpuSeconds()
{
    double total = 0;
    // RUSAGE_CHILDREN counts only children that have ended and been waited for. That is why
    // RunProgram's waitpid must return before Measure takes its second reading.
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u {};
        getrusage(who, &u);
        // Seconds and microseconds are summed apart. For example, user 1 s 400000 us plus system 0
        // s 800000 us gives 1 + 1.2 = 2.2 s.
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

} // namespace

TSample Measure(const std::function<void()>& Body)
{
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    Body();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // CPU time can exceed wall time when several threads or child programs work at once.
    return {wall, CpuSeconds() - cpu0};
}

// Wall and CPU are sorted separately, so the median CPU may come from a different sample than the
// median wall. An empty list gives all zeros.
TSummary Summarise(std::vector<TSample> Samples)
{
    if (Samples.empty())
        return {};
    std::vector<double> wall, cpu;
    for (const TSample& s : Samples) {
        wall.push_back(s.Wall);
        cpu.push_back(s.Cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], wall.front(), cpu[cpu.size() / 2]};
}

std::string FindProgram(const std::string& Name)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t colon = rest.find(':');
        const std::string dir = rest.substr(0, colon);
        // An empty PATH entry stands for the current folder. So "/usr/bin::/bin" tries
        // /usr/bin/NAME, then ./NAME, then /bin/NAME, and the first one that is executable wins.
        rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
        const std::string file = (dir.empty() ? "." : dir) + "/" + Name;
        if (access(file.c_str(), X_OK) == 0)
            return file;
    }
    return {};
}

void RunProgram(const std::vector<std::string>& Args)
{
    std::vector<char*> argv;
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so Args[0] must be a path, for instance one from
    // FindProgram. An empty Args makes at() throw.
    if (posix_spawn(&pid, Args.at(0).c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + Args[0]);
    int status = 0;
    // A wait broken by a signal is retried. Without the retry, status would be read before the
    // program had ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        throw std::runtime_error(Args[0] + " was ended by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(Args[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
}

namespace {

constexpr const char* StarterSwitch = "--bench-measured-child";

} // namespace

bool MeasuredChildMain(int Argc, char** Argv, int& Status)
{
    // The expected layout is self, StarterSwitch, figures file, log file, then the program and its
    // arguments. Fewer than five arguments means there is no program to run, so this is an
    // ordinary start.
    if (Argc < 5 || std::string(Argv[1]) != StarterSwitch)
        return false;
    const char* figures = Argv[2];
    const char* log = Argv[3];
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Standard output goes into the log, truncated each run. Standard error is then made a copy of
    // it, and standard input reads /dev/null so the program never waits on the terminal.
    posix_spawn_file_actions_addopen(&files, 1, log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // The program shares this small process's memory until its exec, so its peak starts
    // from this one's few MiB.
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, Argv[4], &files, nullptr, Argv + 4, environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        // No figures file is written here. RunMeasured then fails to open it and reports that the
        // program could not start.
        Status = 127;
        return true;
    }
    int status = 0;
    rusage usage {};
    // wait4 returns the usage of this one child. Its ru_maxrss is its own peak, not this
    // starter's.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (FILE* f = std::fopen(figures, "w")) {
        // ru_maxrss is in KiB on Linux. RunMeasured divides it by 1024.
        std::fprintf(f, "%.6f %.6f %ld\n", wall, cpu, static_cast<long>(usage.ru_maxrss));
        std::fclose(f);
    }
    // A program ended by a signal gives 128. The starter's own exit code passes the program's
    // status on to RunMeasured.
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    return true;
}

TChildRun RunMeasured(const std::vector<std::string>& Args, const std::string& LogFile)
{
    const std::string self = WideToUtf8(ExecutableFileName());
    const std::string figures = LogFile + ".figures";
    std::vector<std::string> all = {self, StarterSwitch, figures, LogFile};
    all.insert(all.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (const std::string& a : all)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The old figures are removed first, so figures left by an earlier row are never read as this
    // run's.
    std::filesystem::remove(figures);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + self);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    TChildRun run;
    long peakKiB = 0;
    FILE* f = std::fopen(figures.c_str(), "r");
    if (!f)
        throw std::runtime_error("cannot start " + Args.at(0));
    const int read = std::fscanf(f, "%lf %lf %ld", &run.Wall, &run.Cpu, &peakKiB);
    std::fclose(f);
    if (read != 3)
        throw std::runtime_error("no figures for " + Args.at(0));
    run.PeakMiB = static_cast<double>(peakKiB) / 1024.0;
    // Ok mirrors the measured program's exit code through the starter, since the starter exits
    // with that status.
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

double PeakMemoryMiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    // For example, a ru_maxrss of 204800 KiB reads as 200.0 MiB.
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void CopyFloor(const std::string& Input, const std::string& Output, double StartSec, double DurationSec)
{
    AVFormatContext* raw = nullptr;
    if (OpenMediaInput(&raw, Input.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + Input);
    TFormatInputPtr in(raw);
    av::avformat_find_stream_info(in.get(), nullptr);

    AVFormatContext* outRaw = nullptr;
    av::avformat_alloc_output_context2(&outRaw, nullptr, nullptr, Output.c_str());
    TFormatOutputPtr out(outRaw);
    if (!out)
        throw std::runtime_error("cannot create " + Output);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* os = av::avformat_new_stream(out.get(), nullptr);
        av::avcodec_parameters_copy(os->codecpar, in->streams[i]->codecpar);
        // A zero tag lets the output muxer choose the tag for its own container, rather than
        // keeping the input's.
        os->codecpar->codec_tag = 0;
        os->time_base = in->streams[i]->time_base;
    }
    if (OpenMediaOutput(&out->pb, Output.c_str(), AVIO_FLAG_WRITE) < 0)
        throw std::runtime_error("cannot open " + Output);
    if (av::avformat_write_header(out.get(), nullptr) < 0)
        throw std::runtime_error("cannot write the header of " + Output);

    const int64_t start = static_cast<int64_t>(StartSec * AV_TIME_BASE);
    if (start > 0)
        av::avformat_seek_file(in.get(), -1, INT64_MIN, start, start, 0);
    // For example, StartSec 3.3 and DurationSec 10.4 give start 3300000 and end 13700000
    // microseconds.
    const int64_t end = DurationSec < 0 ? INT64_MAX : start + static_cast<int64_t>(DurationSec * AV_TIME_BASE);
    std::vector<bool> done(in->nb_streams, false);
    size_t doneCount = 0;
    TPacketPtr pkt = MakePacket();
    while (doneCount < done.size() && av::av_read_frame(in.get(), pkt.get()) >= 0) {
        const unsigned s = static_cast<unsigned>(pkt->stream_index);
        const AVRational tb = in->streams[s]->time_base;
        const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        // A stream is finished by its first packet at or past end. Packets with neither pts nor
        // dts never finish one. The loop stops when every stream is finished or reading fails.
        if (!done[s] && ts != AV_NOPTS_VALUE && av::av_rescale_q(ts, tb, AV_TIME_BASE_Q) >= end) {
            done[s] = true;
            ++doneCount;
        }
        if (done[s]) {
            av::av_packet_unref(pkt.get());
            continue;
        }
        // Shift to the span's start, as a trim does.
        const int64_t shift = av::av_rescale_q(start, AV_TIME_BASE_Q, tb);
        if (pkt->pts != AV_NOPTS_VALUE)
            pkt->pts -= shift;
        if (pkt->dts != AV_NOPTS_VALUE)
            pkt->dts -= shift;
        av::av_packet_rescale_ts(pkt.get(), tb, out->streams[s]->time_base);
        // The input's byte positions mean nothing in the output, so -1 leaves the position to the
        // muxer.
        pkt->pos = -1;
        av::av_interleaved_write_frame(out.get(), pkt.get());
    }
    av::av_write_trailer(out.get());
}

void OpenBenchInput(TCustomFFmpeg& Engine, const std::string& Input, double StartSec)
{
    // Reset comes first so that options from an earlier run, such as a previous ss, do not carry
    // over.
    Engine.Reset();
    Engine.SetVerbose(-1);
    if (StartSec > 0)
        Engine.SetOption("ss", std::to_string(StartSec));
    if (!Engine.OpenInputFile(Utf8ToWide(Input)))
        throw std::runtime_error(Engine.LastErrorText());
}

std::string OverviewClip(int Seconds, int Height)
{
    const std::string dir = WideToUtf8(ExtractFilePath(ExecutableFileName())) + "bench-media";
    std::filesystem::create_directories(dir);
    // Integer division: a height of 720 gives a width of 1280, 1080 gives 1920, and 480 gives 853.
    const int width = Height * 16 / 9;
    // The length and size are in the name, so each combination is kept as a clip of its own.
    const std::string file = dir + "/overview-" + std::to_string(Seconds) + "s-" + std::to_string(width) + "x" +
                             std::to_string(Height) + "-h264.mp4";
    if (!std::filesystem::exists(file)) {
        TMediaRecipe media = ClipRecipe(Seconds, width, Height, 25, 250);
        media.VideoCodec = "libx264";
        media.BFrames = 2;
        // 1080 rows and more get 6 Mb/s; anything lower gets 3 Mb/s.
        media.VideoBitRate = Height >= 1080 ? 6000000 : 3000000;
        media.VideoOptions = {{"preset", "veryfast"}};
        media.AudioCodecs = {"aac"};
        media.DitherBits = 16;
        const std::string part = file + ".part.mp4";
        const auto t0 = std::chrono::steady_clock::now();
        MakeMedia(media, part);
        std::filesystem::rename(part, file);
        std::printf("made %s in %.1f s\n", file.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return file;
}

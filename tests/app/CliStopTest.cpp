// Ctrl+C to "ondrix-cli convert": honoured from the program's first instruction, while an
// input is awaited, and at any moment of a run. Every stop ends within a second, leaves
// a kept output that reads to its end or nothing, and no other file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Thread.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

std::string ReadFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts "ondrix-cli convert ARGS" with stderr into a file; its process id. posix_spawn
// returns once the program has replaced the child.
pid_t SpawnConvert(const std::vector<std::string>& Args, const std::string& ErrFile)
{
    std::vector<std::string> all = {BinPath("ondrix-cli"), "convert"};
    all.insert(all.end(), Args.begin(), Args.end());
    return SpawnProgram(all, ErrFile);
}

struct TEnd {
    bool Exited = false;   // ended by exit (not by a signal)
    int Status = -1;
    double Seconds = 0;    // from the moment asked for to the end
};

// Waits for the process; how it ended and how long it took from From.
TEnd WaitEnd(pid_t Pid, TClock::time_point From)
{
    int status = 0;
    while (waitpid(Pid, &status, WNOHANG) == 0)
        SleepMs(2);
    TEnd end;
    end.Seconds = std::chrono::duration<double>(TClock::now() - From).count();
    end.Exited = WIFEXITED(status);
    end.Status = end.Exited ? WEXITSTATUS(status) : -1;
    return end;
}

std::vector<std::string> FolderNames(const std::string& Folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class CliStop : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-cli-stop"};
};

// Whether the process catches SIGINT (its handler is in place), from the system's view.
bool CatchesInterrupt(pid_t Pid)
{
    std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
    return false;
}

// Whether the process has the format library mapped.
bool HasFormatLibrary(pid_t Pid)
{
    return ReadFile("/proc/" + std::to_string(Pid) + "/maps").find("libavformat") != std::string::npos;
}

TEST_F(CliStop, AnInterruptRightAfterTheStartIsAStop)
{
    // The handler comes before the libraries are loaded (tens of milliseconds that were
    // deaf before), and a Ctrl+C at any moment from then on is a stop.
    for (int delayMs : {0, 5, 20, 60}) {
        SCOPED_TRACE(delayMs);
        const std::string out = Dir.Path("early.mp4");
        const std::string err = Dir.Path("early.txt");
        const pid_t pid = SpawnConvert({"-i", Fixture(TFixtureId::VideoMp4), "-vcodec", "mpeg4", out}, err);
        ASSERT_GT(pid, 0);
        const TClock::time_point spawned = TClock::now();
        while (!CatchesInterrupt(pid) && TClock::now() - spawned < std::chrono::seconds(10))
            std::this_thread::yield();
        ASSERT_TRUE(CatchesInterrupt(pid));
        if (delayMs == 0) {
            EXPECT_FALSE(HasFormatLibrary(pid)) << "the handler came after the libraries";
        }
        SleepMs(delayMs);
        const TClock::time_point sent = TClock::now();
        ASSERT_EQ(kill(pid, SIGINT), 0);
        const TEnd end = WaitEnd(pid, sent);
        ASSERT_TRUE(end.Exited);
        const std::string text = ReadFile(err);
        EXPECT_LT(end.Seconds, 1.0);
        fs::remove(err);
        if (end.Status == 0)
            continue;   // the short job was over before the signal
        EXPECT_EQ(end.Status, 1);
        EXPECT_NE(text.find("Conversion stopped\n"), std::string::npos) << text;
        // Nothing, or a stopped output kept whole.
        if (fs::exists(out)) {
            const TDecodedMedia decoded = DecodeMedia(out);
            EXPECT_TRUE(decoded.Opened);
            EXPECT_EQ(decoded.Errors(), 0);
            fs::remove(out);
        }
        EXPECT_TRUE(FolderNames(Dir.Path()).empty());
    }
}

TEST_F(CliStop, AnInputPipeWithoutAWriterEndsOnInterrupt)
{
    const std::string fifo = Dir.Path("pipe.mkv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string out = Dir.Path("out.mkv");
    const std::string err = Dir.Path("err.txt");
    const pid_t pid = SpawnConvert({"-i", fifo, out}, err);
    ASSERT_GT(pid, 0);
    // Well into the wait for a writer that never comes.
    SleepMs(500);
    const TClock::time_point sent = TClock::now();
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const TEnd end = WaitEnd(pid, sent);
    ASSERT_TRUE(end.Exited);
    EXPECT_EQ(end.Status, 1);
    EXPECT_LT(end.Seconds, 1.0);
    EXPECT_NE(ReadFile(err).find("Conversion stopped\n"), std::string::npos) << ReadFile(err);
    fs::remove(err);
    EXPECT_EQ(FolderNames(Dir.Path()), std::vector<std::string>{"pipe.mkv"});
}

// Re-encodes and stream copies stopped at random moments (a fixed seed) from 0 to 5 s.
// ONDRIX_STOP_STORM=full runs 200 re-encodes and 100 copies of a 60 s clip; the default
// is a tenth of that on a 20 s clip. ONDRIX_STOP_STORM=threaded runs 50 re-encodes of a
// 60 s clip of 640x360, pictures large enough that the encoders' worker threads hold
// frames of their own at every moment a stop can fall on.
TEST_F(CliStop, EveryStopIsHonouredAndLeavesAReadableFileOrNothing)
{
    const char* size = std::getenv("ONDRIX_STOP_STORM");
    const std::string mode = size ? size : "";
    const bool full = mode == "full", threaded = mode == "threaded";
    const int encodes = full ? 200 : threaded ? 50 : 20, copies = full ? 100 : threaded ? 0 : 10;
    const double clipSeconds = full || threaded ? 60 : 20;
    const std::string clip = threaded ? MadeMedia("storm60-360p.mp4", ClipRecipe(clipSeconds, 640, 360))
                                      : MadeMedia(full ? "storm60.mp4" : "storm20.mp4", ClipRecipe(clipSeconds, 160, 120));
    const std::string clipBytes = ReadFile(clip);

    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> moment(0, 5000);
    int stopped = 0, finished = 0, nothingKept = 0;
    double slowest = 0;
    for (int run = 0; run < encodes + copies; ++run) {
        const bool copy = run >= encodes;
        const int delayMs = moment(random);
        SCOPED_TRACE(std::string(copy ? "copy" : "re-encode") + " run " + std::to_string(run) + ", Ctrl+C at " +
                     std::to_string(delayMs) + " ms");
        TScratchDir dir("ondrix-stop-storm");
        const std::string out = dir.Path("out.mp4");
        const std::string err = Dir.Path("storm.txt");
        std::vector<std::string> args = {"-i", clip};
        if (copy)
            args.insert(args.end(), {"-vcodec", "copy", "-acodec", "copy"});
        else
            args.insert(args.end(), {"-vcodec", "mpeg4", "-acodec", "libmp3lame"});
        args.push_back(out);

        const pid_t pid = SpawnConvert(args, err);
        ASSERT_GT(pid, 0);
        const TClock::time_point until = TClock::now() + std::chrono::milliseconds(delayMs);
        int status = 0;
        bool ended = false;
        while (TClock::now() < until && !ended) {
            ended = waitpid(pid, &status, WNOHANG) == pid;
            if (!ended)
                SleepMs(1);
        }
        TEnd end;
        if (ended) {
            end.Exited = WIFEXITED(status);
            end.Status = end.Exited ? WEXITSTATUS(status) : -1;
        } else {
            const TClock::time_point sent = TClock::now();
            ASSERT_EQ(kill(pid, SIGINT), 0);
            end = WaitEnd(pid, sent);
            slowest = std::max(slowest, end.Seconds);
            EXPECT_LT(end.Seconds, 1.0);
        }
        const std::string text = ReadFile(err);
        ASSERT_TRUE(end.Exited) << text;
        const std::vector<std::string> left = FolderNames(dir.Path());
        if (end.Status == 0) {
            ++finished;
        } else {
            EXPECT_EQ(end.Status, 1) << text;
            EXPECT_NE(text.find("Conversion stopped\n"), std::string::npos) << text;
            ++stopped;
        }
        // The output, whole, or nothing at all; never a work file.
        if (left.empty()) {
            EXPECT_NE(end.Status, 0);
            ++nothingKept;
        } else {
            ASSERT_EQ(left, std::vector<std::string>{"out.mp4"});
            const TDecodedMedia decoded = DecodeMedia(out);
            EXPECT_TRUE(decoded.Opened);
            EXPECT_EQ(decoded.Errors(), 0);
            const TDecodedStream* video = decoded.Find(AVMEDIA_TYPE_VIDEO);
            ASSERT_NE(video, nullptr);
            if (end.Status == 0) {
                EXPECT_EQ(video->Frames, static_cast<int>(clipSeconds * 25));
            }
        }
    }
    // The input is never touched.
    EXPECT_EQ(ReadFile(clip), clipBytes);
    std::cout << "stop storm: " << encodes << " re-encodes, " << copies << " copies; " << stopped << " stopped ("
              << nothingKept << " before any output was whole), " << finished << " finished; slowest stop "
              << slowest << " s\n";
}

} // namespace

#pragma once
// Shared pieces of the benchmark programs: the clip, timing, and the floor loops.
#include <functional>
#include <string>
#include <vector>

class TCustomFFmpeg;

// Loads the converter libraries from LibAV/ beside the program; false (with the loader's
// text on stderr) when they do not load.
bool LoadBenchLibraries();

// The 60 s 1280x720 25 fps clip, made once and kept in the build tree between runs. Its
// sound carries 16-bit dither, the noise floor of any sound mastered to 16 bits; with
// PureTone, the tone alone (no real recording is that clean).
const std::string& BenchClip(bool PureTone = false);

// Best and median wall time of Runs calls, in seconds.
struct TTiming {
    double Best = 0;
    double Median = 0;
};
TTiming TimeRuns(int Runs, const std::function<void()>& Body);

// Wall and CPU seconds of one call; CPU counts every thread of this process and any
// program it ran and waited for meanwhile.
struct TSample {
    double Wall = 0;
    double Cpu = 0;
};
TSample Measure(const std::function<void()>& Body);

// Median wall time, best wall time and median CPU time of a row's samples.
struct TSummary {
    double Wall = 0;
    double Best = 0;
    double Cpu = 0;
};
TSummary Summarise(std::vector<TSample> Samples);

// The path of a program on PATH; empty when there is none.
std::string FindProgram(const std::string& Name);
// Runs a program and waits for it; throws when it cannot start or does not exit with 0.
void RunProgram(const std::vector<std::string>& Args);

// One run of a program waited for with wait4: its wall time, its own CPU time (user and
// system, its threads and any children it waited for) and its peak resident memory.
struct TChildRun {
    double Wall = 0;
    double Cpu = 0;
    double PeakMiB = 0;
    bool Ok = false;       // exited with 0
};
// Runs Args (Args[0] a path) with its standard output and error into LogFile. A program
// started straight from this one would count this one's resident memory as its own peak
// (the kernel keeps the peak across the exec of a process that shares this one's memory
// until then), so it is started by a small copy of this program: the calling program's
// main must hand its arguments to MeasuredChildMain first.
TChildRun RunMeasured(const std::vector<std::string>& Args, const std::string& LogFile);
// When this process is such a starter: runs the program, writes its figures, returns the
// exit status (true and Status set); else false.
bool MeasuredChildMain(int Argc, char** Argv, int& Status);

// Peak resident memory of the process so far, in MiB.
double PeakMemoryMiB();

// The floor of a stream copy: read-packet / write-packet over the same libraries, from
// the key frame at or before StartSec, for DurationSec (whole file when negative).
void CopyFloor(const std::string& Input, const std::string& Output, double StartSec, double DurationSec);

// Readies a reset, quiet engine and opens Input from StartSec (from the start when 0);
// throws with the engine's text when the input does not open.
void OpenBenchInput(TCustomFFmpeg& Engine, const std::string& Input, double StartSec);

// The overview and timeline benchmarks' clip: Seconds of 16:9 H.264 (a key picture every
// 10 s, 2 B) with AAC, Height rows, made once beside the programs in bench-media/.
std::string OverviewClip(int Seconds, int Height);

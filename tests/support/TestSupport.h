#pragma once
// What every test needs: the libraries from LibAV/ beside the test executable, and a
// scratch folder of its own.
#include <cstdint>
#include <string>
#include <vector>

#include "media/binding/FFmpegLoader.h"

// Loads the converter and player sets from the executable's LibAV/ folder; fails the
// test with the loader's text when that does not work.
void LoadTestLibraries();
// The executable's LibAV folder (no trailing separator).
TPathFileName TestLibraryFolder();

struct TCommandResult {
    int Status = -1;      // the exit status, -1 when the command did not exit normally
    std::string Out;
    std::string Err;
};
// Runs a shell command line, capturing its standard output and error.
TCommandResult RunCommand(const std::string& CommandLine);
// Starts a program (Args[0], a full path) with its standard error into ErrFile and its
// standard output thrown away; its process id, -1 when it could not start. It returns
// once the child runs the program.
int SpawnProgram(const std::vector<std::string>& Args, const std::string& ErrFile);
// Waits until a file in Folder holds at least Bytes: a save under way has written a good
// part. False when none did within Seconds.
bool WaitForWrittenBytes(const std::string& Folder, std::uintmax_t Bytes, double Seconds = 60);
// Runs a program (Args[0], a full path) with its standard error on a pseudo-terminal of
// Columns x Rows cells (0: a terminal that tells no size) and its standard output thrown
// away; what the terminal got. Status is the exit status, -1 when it did not exit.
std::string RunOnTerminal(const std::vector<std::string>& Args, int& Status, int Columns = 0, int Rows = 0);
// Single-quotes a text for the shell.
std::string ShellQuote(const std::string& Text);
// A program beside the test executable (UTF-8 path).
std::string BinPath(const std::string& Program);

// The names of an MP4 file's top-level boxes, in file order.
std::vector<std::string> TopLevelBoxes(const std::string& Path);
// The place of Name among Names; Names.size() when it is not there.
size_t IndexOf(const std::vector<std::string>& Names, const std::string& Name);
// The same file or folder named relative to the current folder (UTF-8), so that a test
// can name things relatively without changing the current folder.
std::string RelativeToCurrentDir(const std::string& FullPath);

// A fresh, empty folder under the system's temporary folder, removed when the object goes.
class TScratchDir {
public:
    explicit TScratchDir(const std::string& Tag = "ondrix");
    ~TScratchDir();
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    // Full path of a name inside the folder (UTF-8).
    std::string Path(const std::string& Name = {}) const;

private:
    std::string FPath;
};

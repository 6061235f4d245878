#pragma once
// What every fuzz target shares: the media libraries loaded once from LibAV/ beside the
// executable and kept quiet, and a scratch folder for the files a run needs.
#include <cstddef>
#include <cstdint>
#include <string>

// True when ONDRIX_FUZZ_VERBOSE is set: a target then tells what its jobs did, for
// looking into one input by hand.
bool FuzzVerbose();
// Loads the converter libraries; ends the process with the loader's text when that fails.
void LoadFuzzLibraries();
// Stops the libraries' log lines (resetting an engine raises the level again); at the
// rates a fuzzer runs, writing them costs more than the work they describe.
void QuietLibraries();
// Prints a line on the standard error when FuzzVerbose.
void FuzzNote(const std::string& Line);
// A folder of this process for the files of a run: under /dev/shm when there is one, so
// inputs and outputs stay in memory, else under the temporary folder. Removed at exit, or
// by the next target when the fuzzer ended the process without it.
const std::string& FuzzScratchFolder();
// Writes the bytes to Name in the scratch folder and returns the file's path.
std::string WriteScratchFile(const std::string& Name, const uint8_t* Data, size_t Size);
// Removes a file of the scratch folder, if it is there.
void RemoveScratchFile(const std::string& Path);

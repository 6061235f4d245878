#pragma once
// What every test needs: the libraries from LibAV/ beside the test executable, and a
// scratch folder of its own.
#include <string>

#include "media/binding/FFmpegLoader.h"

// Loads the converter and player sets from the executable's LibAV/ folder; fails the
// test with the loader's text when that does not work.
void LoadTestLibraries();
// The executable's LibAV folder (no trailing separator).
TPathFileName TestLibraryFolder();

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

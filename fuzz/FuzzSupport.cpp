#include "media/startup/MediaStartup.h"
#include "fuzz/FuzzSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iostream>
#include <signal.h>
#include <unistd.h>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "tests/support/TestSupport.h"

bool FuzzVerbose()
{
    static const bool verbose = std::getenv("ONDRIX_FUZZ_VERBOSE") != nullptr;
    return verbose;
}

void FuzzNote(const std::string& Line)
{
    if (FuzzVerbose())
        std::cerr << Line << "\n";
}

void LoadFuzzLibraries()
{
    // A fuzz target has no main of its own: the process set-up lives as long as the
    // target, which libFuzzer ends without running destructors anyway.
    static TMediaStartup startup;
    TFFmpegLoader& loader = FFmpegLoader();
    if (loader.AllLoaded(ConverterLibraries))
        return;
    loader.SetLibraryPath(TestLibraryFolder());
    if (!loader.LoadLibraries(ConverterLibraries)) {
        std::cerr << loader.LastErrorText() << "\n";
        std::exit(1);
    }
    QuietLibraries();
}

void QuietLibraries()
{
    av::av_log_set_level(FuzzVerbose() ? AV_LOG_WARNING : AV_LOG_QUIET);
}

namespace {

constexpr const char* ScratchPrefix = "ondrix-fuzz-";

// The fuzzer ends its runs with _Exit when it finds something or runs out of time, which
// skips the removal at exit; each folder carries its process's id, so the next target
// removes the folders of processes that are gone.
void RemoveOrphanFolders(const std::filesystem::path& Base)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Base, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(ScratchPrefix, 0) != 0)
            continue;
        const long pid = std::strtol(name.c_str() + std::strlen(ScratchPrefix), nullptr, 10);
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ec);
    }
}

std::string MakeScratchFolder()
{
    std::error_code ec;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path();
    RemoveOrphanFolders(base);
    std::string templ = (base / (ScratchPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) {
        std::cerr << "cannot create a scratch folder under " << base << "\n";
        std::exit(1);
    }
    return templ;
}

} // namespace

const std::string& FuzzScratchFolder()
{
    // Never destroyed, so the removal at exit still knows the name.
    static const std::string* folder = [] {
        auto* f = new std::string(MakeScratchFolder());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(FuzzScratchFolder(), ec);
        });
        return f;
    }();
    return *folder;
}

std::string WriteScratchFile(const std::string& Name, const uint8_t* Data, size_t Size)
{
    const std::string path = FuzzScratchFolder() + "/" + Name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        std::exit(1);
    }
    return path;
}

void RemoveScratchFile(const std::string& Path)
{
    std::remove(Path.c_str());
}

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "platform/FileSystem.h"

TPathFileName TestLibraryFolder()
{
    return ExtractFilePath(ExecutableFileName()) + u"LibAV";
}

void LoadTestLibraries()
{
    TFFmpegLoader& loader = FFmpegLoader();
    loader.SetLibraryPath(TestLibraryFolder());
    ASSERT_TRUE(loader.LoadLibraries(ConverterLibraries)) << loader.LastErrorText();
    loader.SetLibraryPath(TestLibraryFolder());
    ASSERT_TRUE(loader.LoadLibraries(PlayerLibraries)) << loader.LastErrorText();
}

TScratchDir::TScratchDir(const std::string& Tag)
{
    std::string templ = (std::filesystem::temp_directory_path() / (Tag + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a scratch folder");
    FPath = templ;
}

TScratchDir::~TScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

std::string TScratchDir::Path(const std::string& Name) const
{
    return Name.empty() ? FPath : FPath + "/" + Name;
}

namespace {
std::string ReadWhole(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

std::string ShellQuote(const std::string& Text)
{
    std::string out = "'";
    for (char c : Text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string BinPath(const std::string& Program)
{
    return WideToUtf8(ExtractFilePath(ExecutableFileName())) + Program;
}

std::string RelativeToCurrentDir(const std::string& FullPath)
{
    const std::string cwd = WideToUtf8(IncludeTrailingBackslash(GetCurrentDir()));
    if (FullPath.rfind(cwd, 0) == 0)
        return FullPath.substr(cwd.size());
    std::string up;
    for (size_t i = 1; i < cwd.size(); ++i)
        if (cwd[i] == '/')
            up += "../";
    return up + FullPath.substr(1);
}

TCommandResult RunCommand(const std::string& CommandLine)
{
    TScratchDir dir("ondrix-cmd");
    const std::string out = dir.Path("out"), err = dir.Path("err");
    const int raw = std::system(("(" + CommandLine + ") >" + ShellQuote(out) + " 2>" + ShellQuote(err)).c_str());
    TCommandResult r;
    if (raw != -1 && WIFEXITED(raw))
        r.Status = WEXITSTATUS(raw);
    r.Out = ReadWhole(out);
    r.Err = ReadWhole(err);
    return r;
}

int SpawnProgram(const std::vector<std::string>& Args, const std::string& ErrFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, ErrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The names of an MP4 file's top-level boxes, in file order.
std::vector<std::string> TopLevelBoxes(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string data = text.str();
    std::vector<std::string> names;
    size_t at = 0;
    while (at + 8 <= data.size()) {
        const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(data[at + i])); };
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        names.push_back(data.substr(at + 4, 4));
        if (size == 1 && at + 16 <= data.size()) {
            size = 0;
            for (size_t i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        }
        if (size < 8)
            break;
        at += size;
    }
    return names;
}

size_t IndexOf(const std::vector<std::string>& Names, const std::string& Name)
{
    return static_cast<size_t>(std::find(Names.begin(), Names.end(), Name) - Names.begin());
}

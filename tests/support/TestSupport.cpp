/*
 * Helpers for test programs: they load the media libraries from a folder beside the executable,
 * work in temporary folders that are removed afterwards, and run other programs through the shell,
 * on a pseudo-terminal or in the background. RunCommand builds on TScratchDir and ShellQuote: the
 * command's output and error go to two files in a fresh scratch folder, which are read back before
 * that folder is removed. TopLevelBoxes walks an MP4 file's box headers, and IndexOf finds a name
 * in the list it returns.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <pty.h>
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
    // ASSERT_TRUE returns from this void function on failure, so the player set is not loaded when
    // the converter set fails.
    ASSERT_TRUE(loader.LoadLibraries(ConverterLibraries)) << loader.LastErrorText();
    loader.SetLibraryPath(TestLibraryFolder());
    ASSERT_TRUE(loader.LoadLibraries(PlayerLibraries)) << loader.LastErrorText();
}

TScratchDir::TScratchDir(const std::string& Tag)
{
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder; writing through data()
    // is allowed since C++17.
    std::string templ = (std::filesystem::temp_directory_path() / (Tag + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("cannot create a scratch folder");
    FPath = templ;
}

TScratchDir::~TScratchDir()
{
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, even when the folder is already
    // gone.
    std::filesystem::remove_all(FPath, ec);
}

std::string TScratchDir::Path(const std::string& Name) const
{
    // An empty name gives the folder itself.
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
    // Each single quote closes the quoted run, adds an escaped quote and reopens it, so it's
    // becomes 'it'\''s'.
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
    // rfind at position 0 is a prefix test.
    if (FullPath.rfind(cwd, 0) == 0)
        return FullPath.substr(cwd.size());
    std::string up;
    // Otherwise the path climbs to the root with one ../ per slash after the first character:
    // "/home/u/" gives "../../", so "/tmp/x" becomes "../../tmp/x".
    for (size_t i = 1; i < cwd.size(); ++i)
        if (cwd[i] == '/')
            up += "../";
    return up + FullPath.substr(1);
}

TCommandResult RunCommand(const std::string& CommandLine)
{
    TScratchDir dir("ondrix-cmd");
    const std::string out = dir.Path("out"), err = dir.Path("err");
    // The parentheses make both redirections cover the whole command line, lists and pipes
    // included. Status stays -1 when the shell could not start or the command ended by a signal.
    const int raw = std::system(("(" + CommandLine + ") >" + ShellQuote(out) + " 2>" + ShellQuote(err)).c_str());
    TCommandResult r;
    if (raw != -1 && WIFEXITED(raw))
        r.Status = WEXITSTATUS(raw);
    // The files are read before dir's destructor removes them.
    r.Out = ReadWhole(out);
    r.Err = ReadWhole(err);
    return r;
}

bool WaitForWrittenBytes(const std::string& Folder, std::uintmax_t Bytes, double Seconds)
{
    const auto written = [&] {
        std::error_code ec;
        // A missing folder sets ec and yields no entries, so the wait runs until the time is up.
        for (const auto& entry : std::filesystem::directory_iterator(Folder, ec)) {
            std::error_code sizeError;
            const std::uintmax_t size = std::filesystem::file_size(entry.path(), sizeError);
            if (!sizeError && size >= Bytes)
                return true;
        }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    // Polls every 2 ms until a file is large enough or the deadline passes.
    while (!written()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string RunOnTerminal(const std::vector<std::string>& Args, int& Status, int Columns, int Rows)
{
    Status = -1;
    winsize size{};
    size.ws_col = static_cast<unsigned short>(Columns);
    size.ws_row = static_cast<unsigned short>(Rows);
    int master = -1;
    // A null size leaves the terminal without a size, which Columns and Rows of 0 ask for.
    const pid_t pid = forkpty(&master, nullptr, nullptr, Columns > 0 || Rows > 0 ? &size : nullptr);
    if (pid < 0)
        return "forkpty failed";
    if (pid == 0) {
        // stdout away from the terminal: only stderr is the tool's progress.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        // A leak checker's list of the suppressions it used would follow the program's
        // own output on the same terminal.
        if (const char* lsan = getenv("LSAN_OPTIONS"))
            setenv("LSAN_OPTIONS", (std::string(lsan) + ":print_suppressions=0").c_str(), 1);
        std::vector<char*> argv;
        for (const std::string& a : Args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(Args[0].c_str(), argv.data());
        // Reached only when execv fails; _exit skips the exit handlers and buffers the child
        // copied from the test process.
        _exit(127);
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;   // EIO once the child has gone
        text.append(buffer, static_cast<size_t>(n));
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

int SpawnProgram(const std::vector<std::string>& Args, const std::string& ErrFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, before the program starts, descriptor 2 becomes ErrFile, created or truncated,
    // and descriptor 1 becomes /dev/null.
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
    // A header is a 4-byte big-endian size and a 4-character name; size 1 means a 64-bit size in
    // bytes 8 to 15. For 00 00 00 18 ftyp the next box starts 24 bytes on.
    while (at + 8 <= data.size()) {
        const auto byte = [&](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(data[at + i])); };
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        names.push_back(data.substr(at + 4, 4));
        if (size == 1 && at + 16 <= data.size()) {
            size = 0;
            for (size_t i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        }
        // A size of 0 or below 8 cannot move the walk forward, so it stops there, though that
        // box's name is already listed.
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

/*
 * Implements the wide-name file, folder, process and terminal functions on POSIX calls. Each name
 * is turned into bytes by Sys at the call, and results come back through Utf8ToWide. A directory
 * search keeps its DIR handle, folder, escaped pattern and exclusion mask in the caller's
 * TSearchRec: FindFirst fills them and reads the first match, FindNext continues through
 * FindMatching, and FindClose frees the handle. FileSize is built on such a search.
 */
#include "platform/FileSystem.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every system call gets its names through this one conversion.
std::string Sys(const TPathFileName& Name) { return WideToUtf8(Name); }

// Anything neither a directory nor a regular file counts as faSysFile. That covers devices, pipes,
// sockets and dangling links read by lstat. Dot-names other than "." and ".." count as hidden, and
// a mode without any write bit counts as read-only.
int AttrOf(const std::string& name, const struct stat& st)
{
    int a = 0;
    if (S_ISDIR(st.st_mode))
        a |= faDirectory;
    else if (S_ISREG(st.st_mode))
        a |= faArchive;
    else
        a |= faSysFile;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..")
        a |= faHidden;
    if ((st.st_mode & 0222) == 0)
        a |= faReadOnly;
    return a;
}

int32_t PackedTime(time_t t)
{
    struct tm lt {};
    localtime_r(&t, &lt);
    // Years count from 1980 in the bits from 9 up, months from 1 in bits 5-8, and days in the low
    // 5 bits.
    const unsigned date = static_cast<unsigned>(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    // Seconds are halved, so the resolution is 2 s: 13:45:30 gives (13 << 11) | (45 << 5) | 15 =
    // 28079.
    const unsigned tod = static_cast<unsigned>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    return static_cast<int32_t>((date << 16) | tod);
}

// Only "*" and "?" are wildcards of a search; brackets and backslashes are ordinary
// characters of a name here, so they are escaped for fnmatch.
std::string SearchPattern(const std::string& Name)
{
    // Example: a[1].mp4 becomes a\[1\].mp4, so fnmatch matches the brackets literally.
    std::string pattern;
    for (char c : Name) {
        if (c == '[' || c == ']' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Reads entries until one passes the exclusion mask; 0 or an error number.
int FindMatching(TSearchRec& F)
{
    DIR* dir = static_cast<DIR*>(F.FindHandle);
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart;
        // the end is reported as ENOENT.
        errno = 0;
        dirent* e = readdir(dir);
        if (!e)
            return errno ? errno : ENOENT;
        // Hidden entries are left out by the attribute mask alone, not by the pattern.
        if (fnmatch(F.Pattern.c_str(), e->d_name, 0) != 0)
            continue;
        struct stat st {};
        // stat follows links. A dangling link fails it, and lstat then describes the link itself.
        // An entry is skipped only when both calls fail.
        if (stat((F.Folder + e->d_name).c_str(), &st) != 0 && lstat((F.Folder + e->d_name).c_str(), &st) != 0)
            continue;
        const int attr = AttrOf(e->d_name, st);
        if (attr & F.ExcludeAttr)
            continue;
        F.Attr = attr;
        // A directory's size is reported as 0.
        F.Size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
        F.Time = PackedTime(st.st_mtime);
        F.Name = Utf8ToWide(e->d_name);
        return 0;
    }
}

} // namespace

std::string SystemFileName(const TPathFileName& Name)
{
    return Sys(Name);
}

TPathFileName SystemFileNameToWide(const std::string& Name)
{
    return Utf8ToWide(Name);
}

TPathFileName IncludeTrailingBackslash(const TPathFileName& Name)
{
    if (!Name.empty() && Name.back() == u'/')
        return Name;
    return Name + u"/";
}

TPathFileName ExtractFilePath(const TPathFileName& Name)
{
    auto pos = Name.rfind(u'/');
    return pos == TPathFileName::npos ? TPathFileName() : Name.substr(0, pos + 1);
}

TPathFileName ExtractFileName(const TPathFileName& Name)
{
    auto pos = Name.rfind(u'/');
    return pos == TPathFileName::npos ? Name : Name.substr(pos + 1);
}

std::string ExtractFilePath(const std::string& Name)
{
    auto pos = Name.rfind('/');
    return pos == std::string::npos ? std::string() : Name.substr(0, pos + 1);
}

bool FileExists(const TPathFileName& Name)
{
    struct stat st {};
    return !Name.empty() && stat(Sys(Name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsRegularFile(const TPathFileName& Name)
{
    struct stat st {};
    return !Name.empty() && stat(Sys(Name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFifo(const TPathFileName& Name)
{
    struct stat st {};
    return !Name.empty() && stat(Sys(Name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

int OpenFifoForReading(const TPathFileName& Name, bool (*Stopped)(void*), void* Context, int& Error)
{
    // A plain open of a FIFO waits in the system until a writer comes, deaf to any stop.
    const int fd = open(Sys(Name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Error = errno;
        return -1;
    }
    for (;;) {
        // The stop is asked before every poll, so it is noticed within about one 50 ms wait.
        if (Stopped && Stopped(Context)) {
            close(fd);
            Error = ECANCELED;
            return -1;
        }
        pollfd p {fd, POLLIN, 0};
        const int r = poll(&p, 1, 50);
        // Data, a hang-up or an error each ends the wait; the caller's first read then shows which
        // it was.
        if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
            break;
        // A timeout (0) and an interrupted poll both go round again.
        if (r < 0 && errno != EINTR) {
            Error = errno;
            close(fd);
            return -1;
        }
    }
    // Clears O_NONBLOCK, so reads block from here on as the declaration promises.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Error = 0;
    return fd;
}

void CloseDescriptor(int Descriptor)
{
    if (Descriptor >= 0)
        close(Descriptor);
}

bool SameFile(const TPathFileName& A, const TPathFileName& B)
{
    struct stat a {}, b {};
    // Two names are one file when device and inode agree.
    return !A.empty() && !B.empty() && stat(Sys(A).c_str(), &a) == 0 && stat(Sys(B).c_str(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool DirectoryExists(const TPathFileName& Name)
{
    struct stat st {};
    return !Name.empty() && stat(Sys(Name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const TPathFileName& Name)
{
    return unlink(Sys(Name).c_str()) == 0;
}

int ReplaceFile(const TPathFileName& From, const TPathFileName& To)
{
    struct stat st {};
    // From takes a regular To's permission bits before the rename, so the replacement keeps them.
    // Without such a To, From keeps its own mode.
    if (stat(Sys(To).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        chmod(Sys(From).c_str(), st.st_mode & 07777);
    return rename(Sys(From).c_str(), Sys(To).c_str()) == 0 ? 0 : errno;
}

intptr_t OpenFolder(const TPathFileName& Folder)
{
    // An empty name opens the current folder.
    const std::string name = Folder.empty() ? std::string(".") : Sys(Folder);
    return open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool FolderIsAt(intptr_t Folder, const TPathFileName& Name)
{
    struct stat held {}, named {};
    const std::string name = Name.empty() ? std::string(".") : Sys(Name);
    // Compares the held descriptor's device and inode with those the name leads to now.
    return Folder >= 0 && fstat(static_cast<int>(Folder), &held) == 0 && stat(name.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool DeleteFileIn(intptr_t Folder, const TPathFileName& Name)
{
    // unlinkat resolves Name against the held descriptor, so the deletion still finds the file
    // after the folder was renamed.
    return Folder >= 0 && unlinkat(static_cast<int>(Folder), Sys(Name).c_str(), 0) == 0;
}

void CloseFolder(intptr_t Folder)
{
    if (Folder >= 0)
        close(static_cast<int>(Folder));
}

int CurrentProcessId()
{
    return static_cast<int>(getpid());
}

// Signal 0 only checks that the process exists and may be signalled; nothing is sent.
bool ProcessIsRunning(int Pid)
{
    // Another user's process answers EPERM: it runs all the same.
    return Pid > 0 && (kill(static_cast<pid_t>(Pid), 0) == 0 || errno == EPERM);
}

std::string SystemErrorText(int Code)
{
    char buffer[256] = {};
    // The GNU form returns its text, which need not be the buffer.
    return strerror_r(Code, buffer, sizeof buffer);
}

TPathFileName GetCurrentDir()
{
    // getcwd fails when the path does not fit the buffer, and an empty name is returned then.
    std::vector<char> buf(PATH_MAX + 1);
    if (!getcwd(buf.data(), buf.size()))
        return {};
    return Utf8ToWide(buf.data());
}

TPathFileName GetEnvVar(const TPathFileName& Name)
{
    const char* v = getenv(Sys(Name).c_str());
    return v ? Utf8ToWide(v) : TPathFileName();
}

bool SetEnvVar(const TPathFileName& Name, const TPathFileName& Value)
{
    return setenv(Sys(Name).c_str(), Sys(Value).c_str(), 1) == 0;
}

bool UnsetEnvVar(const TPathFileName& Name)
{
    return unsetenv(Sys(Name).c_str()) == 0;
}

TPathFileName ResolvedFileName(const TPathFileName& Name)
{
    if (Name.empty())
        return {};
    // realpath with a null buffer allocates the result, which is freed once it is converted.
    char* resolved = realpath(Sys(Name).c_str(), nullptr);
    if (!resolved)
        return {};
    const TPathFileName result = Utf8ToWide(resolved);
    std::free(resolved);
    return result;
}

TPathFileName ExpandFileName(const TPathFileName& Name)
{
    if (Name.empty())
        return GetCurrentDir();
    std::string path = Sys(Name);
    // A relative name is joined to the current folder first.
    if (path[0] != '/')
        path = Sys(IncludeTrailingBackslash(GetCurrentDir())) + path;
    // Resolve "." and ".." lexically: the file need not exist.
    std::vector<std::string> parts;
    size_t i = 0;
    // The loop runs i up to the length itself, so the part after the last slash is handled too. A
    // ".." at the root is dropped. Example: /a/b/../c/. gives /a/c.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& p : parts)
        out += "/" + p;
    // An empty result is the root. A trailing slash of the input is kept: /a/b/ stays /a/b/. The
    // root itself is excluded here because it already got its slash.
    if (out.empty() || (path.size() > 1 && path.back() == '/'))
        out += "/";
    return Utf8ToWide(out);
}

TPathFileName ExecutableFileName()
{
    std::vector<char> buf(PATH_MAX + 1);
    // readlink writes no terminator, so only its returned count is used.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0)
        return {};
    return Utf8ToWide(std::string(buf.data(), static_cast<size_t>(n)));
}

int FindFirst(const TPathFileName& Path, int Attr, TSearchRec& F)
{
    // Hidden, system and directory entries are excluded unless Attr asks for them; read-only and
    // archive never exclude. Example: Attr = faDirectory excludes hidden and system entries.
    F.ExcludeAttr = ~Attr & (faHidden | faSysFile | faDirectory);
    const std::string full = Sys(Path);
    auto slash = full.rfind('/');
    // A name without a slash is searched in the current folder.
    F.Folder = slash == std::string::npos ? std::string("./") : full.substr(0, slash + 1);
    F.Pattern = SearchPattern(slash == std::string::npos ? full : full.substr(slash + 1));
    DIR* dir = opendir(F.Folder.c_str());
    if (!dir) {
        F.FindHandle = nullptr;
        return errno ? errno : ENOENT;
    }
    F.FindHandle = dir;
    int r = FindMatching(F);
    // A failed FindFirst closes the search itself, and a later FindClose then does nothing because
    // the handle is null.
    if (r != 0)
        FindClose(F);
    return r;
}

int FindNext(TSearchRec& F)
{
    // A closed or never opened search answers EBADF.
    if (!F.FindHandle)
        return EBADF;
    return FindMatching(F);
}

void FindClose(TSearchRec& F)
{
    if (F.FindHandle) {
        closedir(static_cast<DIR*>(F.FindHandle));
        F.FindHandle = nullptr;
    }
}

int64_t FileSize(const TPathFileName& Name)
{
    // FileExists rejects missing names and directories before any search starts.
    if (!FileExists(Name))
        return -1;
    // A search for the name itself, so that the size is the directory entry's. A name
    // may hold "*" or "?", which match other entries too: take the entry of that name.
    const TPathFileName full = ExpandFileName(Name);
    const TPathFileName bare = ExtractFileName(full);
    TSearchRec f;
    int64_t size = -1;
    // Continues until the entry with exactly the bare name is found or the search ends.
    for (int r = FindFirst(full, faAnyFile, f); r == 0; r = FindNext(f)) {
        if (f.Name == bare) {
            size = f.Size;
            break;
        }
    }
    FindClose(f);
    return size;
}

intptr_t FileOpen(const TPathFileName& Name, TFileOpenMode Mode)
{
    int flags = O_CLOEXEC;
    switch (Mode) {
    case TFileOpenMode::Read: flags |= O_RDONLY; break;
    // Write and ReadWrite both create and truncate; a new file gets 0666 less the umask.
    case TFileOpenMode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case TFileOpenMode::ReadWrite: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    int fd = open(Sys(Name).c_str(), flags, 0666);
    return fd < 0 ? InvalidFileHandle : fd;
}

int64_t FileRead(intptr_t Handle, void* Buffer, int64_t Count)
{
    ssize_t n;
    // Retries only on EINTR. Otherwise the result is -1 on an error or 0 at the end.
    do {
        n = read(static_cast<int>(Handle), Buffer, static_cast<size_t>(Count));
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t FileWrite(intptr_t Handle, const void* Buffer, int64_t Count)
{
    ssize_t n;
    do {
        n = write(static_cast<int>(Handle), Buffer, static_cast<size_t>(Count));
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t FileSeek(intptr_t Handle, int64_t Offset, int Whence)
{
    off_t r = lseek(static_cast<int>(Handle), static_cast<off_t>(Offset), Whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t FileHandleSize(intptr_t Handle)
{
    struct stat st {};
    if (fstat(static_cast<int>(Handle), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

int FileClose(intptr_t Handle)
{
    return close(static_cast<int>(Handle));
}

bool StdErrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool StdErrTerminalSize(int& Columns, int& Rows)
{
    winsize size{};
    // A size of zero columns or rows counts as unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return false;
    Columns = size.ws_col;
    Rows = size.ws_row;
    return true;
}

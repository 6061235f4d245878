#pragma once
// Wide-name file and process functions. Names are UTF-16 in the program and the
// file system's bytes (UTF-8) at the system call.
#include <cstdint>
#include <string>

#include "platform/WideText.h"

// Attribute bits of a directory search.
enum : int {
    faReadOnly = 1,
    faHidden = 2,
    faSysFile = 4,
    faDirectory = 16,
    faArchive = 32,
    faAnyFile = 63,
};

struct TSearchRec {
    int32_t Time = 0;      // packed local date and time, date in the high 16 bits
    int64_t Size = 0;
    int Attr = 0;
    TPathFileName Name;
    int ExcludeAttr = 0;
    void* FindHandle = nullptr;
    std::string Pattern;    // the search's name pattern
    std::string Folder;     // the searched folder, with a trailing separator
};

// The bytes of Name at the system call, and back: what a library that opens files itself
// (dlopen, a format reading one file per picture) must be handed. Lossless both ways,
// whatever the locale: bytes that are not UTF-8 travel as U+DC80..U+DCFF.
std::string SystemFileName(const TPathFileName& Name);
TPathFileName SystemFileNameToWide(const std::string& Name);

TPathFileName IncludeTrailingBackslash(const TPathFileName& Name);
TPathFileName ExtractFilePath(const TPathFileName& Name);
TPathFileName ExtractFileName(const TPathFileName& Name);
std::string ExtractFilePath(const std::string& Name);

bool FileExists(const TPathFileName& Name);
bool DirectoryExists(const TPathFileName& Name);
// A plain file (or a link to one): not a device, pipe or socket, which FileExists also
// accepts and whose size reads as 0.
bool IsRegularFile(const TPathFileName& Name);
// A named pipe (FIFO).
bool IsFifo(const TPathFileName& Name);
// Opens a named pipe for reading without waiting in the open for a writer, then waits
// until one has written or gone, asking Stopped every 50 ms. The descriptor (reading
// blocks from then on); or -1 with the system's error number in Error, ECANCELED when
// Stopped said so.
int OpenFifoForReading(const TPathFileName& Name, bool (*Stopped)(void*), void* Context, int& Error);
void CloseDescriptor(int Descriptor);
// Both names lead to one existing file (however spelt, through links or hard links).
bool SameFile(const TPathFileName& A, const TPathFileName& B);
bool DeleteFile(const TPathFileName& Name);
// Puts From in the place of To in one step (both in one folder); an existing To is
// replaced and lends its permission bits to the new file. 0, or the system's error number.
int ReplaceFile(const TPathFileName& From, const TPathFileName& To);
// A folder held open while a file in it is written, so that the file can still be found
// when the folder is renamed or removed meanwhile; -1 when it cannot be opened. An empty
// name is the current folder.
intptr_t OpenFolder(const TPathFileName& Folder);
// Whether the name still leads to the held folder.
bool FolderIsAt(intptr_t Folder, const TPathFileName& Name);
// Deletes the file Name (its own name, no folder) inside the held folder.
bool DeleteFileIn(intptr_t Folder, const TPathFileName& Name);
void CloseFolder(intptr_t Folder);
// The running process's number, and whether a process of that number is running.
int CurrentProcessId();
bool ProcessIsRunning(int Pid);
// The system's words for an error number.
std::string SystemErrorText(int Code);
TPathFileName GetCurrentDir();
TPathFileName GetEnvVar(const TPathFileName& Name);
bool SetEnvVar(const TPathFileName& Name, const TPathFileName& Value);
// Removes the variable from the environment.
bool UnsetEnvVar(const TPathFileName& Name);
TPathFileName ExpandFileName(const TPathFileName& Name);
// The full name of an existing file with every link and "."/".." resolved, as the
// system's case-sensitive names have it; empty when the file does not exist.
TPathFileName ResolvedFileName(const TPathFileName& Name);
// The running executable's full name.
TPathFileName ExecutableFileName();

// 0 on success, else the system's error number (the search is then closed).
int FindFirst(const TPathFileName& Path, int Attr, TSearchRec& F);
int FindNext(TSearchRec& F);
void FindClose(TSearchRec& F);

// -1 when the file does not exist or cannot be found.
int64_t FileSize(const TPathFileName& Name);

// Plain file handles (the "unicode" protocol's files).
enum class TFileOpenMode { Read, Write, ReadWrite };
constexpr intptr_t InvalidFileHandle = -1;
intptr_t FileOpen(const TPathFileName& Name, TFileOpenMode Mode);
int64_t FileRead(intptr_t Handle, void* Buffer, int64_t Count);
int64_t FileWrite(intptr_t Handle, const void* Buffer, int64_t Count);
// Whence as lseek: 0 start, 1 current, 2 end. -1 on failure.
int64_t FileSeek(intptr_t Handle, int64_t Offset, int Whence);
int64_t FileHandleSize(intptr_t Handle);
int FileClose(intptr_t Handle);

// Whether the process's standard error goes to a terminal (where a line can be rewritten
// in place).
bool StdErrIsTerminal();
// The size of that terminal in character cells; false when it is not a terminal or does
// not tell (a pseudo-terminal nobody sized reports 0 x 0).
bool StdErrTerminalSize(int& Columns, int& Rows);

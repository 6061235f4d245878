/*
 * Names, parses and removes hidden work files of the form ".NAME.PID-K.part". FreeWorkName first
 * clears the files of dead processes from the target folder. It then counts K upward until the
 * name is taken by no file or folder.
 */
#include "platform/WorkFile.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/FileSystem.h"

int WorkFileProcess(const TPathFileName& Name)
{
    const std::u16string suffix = u".part";
    // The name needs a leading dot and at least three characters before ".part".
    if (Name.size() < 3 + suffix.size() || Name[0] != u'.' ||
        Name.compare(Name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const TPathFileName stem = Name.substr(0, Name.size() - suffix.size());
    const size_t dot = stem.rfind(u'.');
    if (dot == TPathFileName::npos || dot == 0)
        return 0;
    const TPathFileName tag = stem.substr(dot + 1);
    const size_t dash = tag.find(u'-');
    // Each side is limited to at least one and at most nine digits, so stoi cannot overflow an
    // int. For example, ".a.b.123-4.part" gives the tag "123-4" and returns 123.
    const auto digits = [](const TPathFileName& Text) {
        return !Text.empty() && Text.size() <= 9 &&
               std::all_of(Text.begin(), Text.end(), [](char16_t C) { return C >= u'0' && C <= u'9'; });
    };
    if (dash == TPathFileName::npos || !digits(tag.substr(0, dash)) || !digits(tag.substr(dash + 1)))
        return 0;
    return std::stoi(WideToUtf8(tag.substr(0, dash)));
}

void RemoveAbandonedWorkFiles(const TPathFileName& Folder)
{
    TSearchRec found;
    if (FindFirst(Folder + u".*.part", faAnyFile & ~faDirectory, found) != 0)
        return;
    do {
        const int pid = WorkFileProcess(found.Name);
        // Files of this process or of a process still running are kept, and a result of 0 means
        // the name did not parse.
        if (pid > 0 && pid != CurrentProcessId() && !ProcessIsRunning(pid))
            DeleteFile(Folder + found.Name);
    } while (FindNext(found) == 0);
    FindClose(found);
}

TPathFileName FreeWorkName(const TPathFileName& FileName)
{
    // The counter is shared by all threads, so two saves in one process never get the same K.
    static std::atomic<unsigned> counter{0};
    const TPathFileName folder = ExtractFilePath(FileName);
    const TPathFileName name = ExtractFileName(FileName);
    RemoveAbandonedWorkFiles(folder);
    for (;;) {
        const std::string tag = "." + std::to_string(CurrentProcessId()) + "-" + std::to_string(++counter) + ".part";
        TPathFileName work = folder + u"." + name + Utf8ToWide(tag);
        if (!FileExists(work) && !DirectoryExists(work))
            return work;
    }
}

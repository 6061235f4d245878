/*
 * Checks the folder order used to look up a module file and the lookup itself: the given first
 * folder, then the current folder, then each PATH entry. FindModuleFile returns the file in the
 * first of those folders that holds it, or an empty name. PathEntries rebuilds the PATH part
 * independently so the expected list does not come from the code under test.
 */
#include "platform/ModuleSearch.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

namespace {

// PATH as the process has it, split the way a shell reads it.
std::vector<TPathFileName> PathEntries()
{
    std::vector<TPathFileName> entries;
    const char* raw = std::getenv("PATH");
    const std::string path = raw ? raw : "";
    size_t start = 0;
    // Using <= also visits the piece after a final colon; empty pieces are skipped by end > start,
    // so "a::b:" gives a and b.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            entries.push_back(IncludeTrailingBackslash(ExpandFileName(Utf8ToWide(path.substr(start, end - start)))));
        start = end + 1;
    }
    return entries;
}

TEST(ModuleSearch, FoldersInOrderFirstCurrentPath)
{
    TScratchDir dir("ondrix-search");
    const TPathFileName cwd = IncludeTrailingBackslash(GetCurrentDir());
    const std::vector<TPathFileName> path = PathEntries();
    const struct {
        const char* What;
        TPathFileName First;
        std::vector<TPathFileName> Leading;
    } cases[] = {
        {"no first folder", u"", {cwd}},
        {"full folder", Utf8ToWide(dir.Path()), {Utf8ToWide(dir.Path() + "/"), cwd}},
        {"with separator", Utf8ToWide(dir.Path() + "/"), {Utf8ToWide(dir.Path() + "/"), cwd}},
        {"relative folder", u"sub/../LibAV", {cwd + u"LibAV/", cwd}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<TPathFileName> want = c.Leading;
        want.insert(want.end(), path.begin(), path.end());
        // The expected list is the leading folders followed by PATH as it stands, so a folder that
        // appears twice is kept twice.
        EXPECT_EQ(ModuleSearchFolders(c.First), want);
    }
}

TEST(ModuleSearch, FirstFolderHoldingTheFileWins)
{
    TScratchDir dir("ondrix-search");
    std::ofstream(dir.Path("libhere.so")) << "x";
    // In the named folder; only in the current folder (the test program itself); only on
    // PATH (the shell); nowhere.
    const TPathFileName exe = ExtractFileName(ExecutableFileName());
    EXPECT_EQ(FindModuleFile(u"libhere.so", Utf8ToWide(dir.Path())), Utf8ToWide(dir.Path("libhere.so")));
    // The current-folder step is only visible when the test program sits in the current folder.
    if (ExtractFilePath(ExecutableFileName()) == IncludeTrailingBackslash(GetCurrentDir())) {
        EXPECT_EQ(FindModuleFile(exe, Utf8ToWide(dir.Path())), ExecutableFileName());
    }
    const TPathFileName sh = FindModuleFile(u"sh", Utf8ToWide(dir.Path()));
    ASSERT_FALSE(sh.empty());
    TPathFileName firstOnPath;
    for (const TPathFileName& folder : PathEntries())
        if (FileExists(folder + u"sh")) {
            firstOnPath = folder + u"sh";
            break;
        }
    // The result must be the first PATH entry holding sh.
    EXPECT_EQ(sh, firstOnPath);
    EXPECT_EQ(FindModuleFile(u"libnowhere-ondrix.so", Utf8ToWide(dir.Path())), u"");
    // With an empty first folder the scratch folder is not searched, so the file placed there is
    // not found.
    EXPECT_EQ(FindModuleFile(u"libhere.so", u""), u"");
}

} // namespace

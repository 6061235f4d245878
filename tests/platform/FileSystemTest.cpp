/*
 * Exercises path splitting and normalising, file size and existence queries, and the
 * FindFirst/FindNext/FindClose search, all inside scratch folders. Names are UTF-16 at this API
 * and are converted to and from UTF-8 for the real file calls. Each test makes its own
 * TScratchDir, fills it with WriteFile or mkdir, and compares what the queries report against a
 * table. A search is started with FindFirst, advanced with FindNext while it returns 0, and ended
 * with FindClose.
 */
#include "platform/FileSystem.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

void WriteFile(const std::string& Path, size_t Bytes)
{
    // Binary mode, so the file holds exactly Bytes bytes of 'x'; the stream closes when out leaves
    // scope, before the size is read.
    std::ofstream out(Path, std::ios::binary);
    out << std::string(Bytes, 'x');
}

TEST(FileSystem, PathParts)
{
    const struct {
        std::u16string Name, Path, File;
    } cases[] = {
        {u"/a/b/c.txt", u"/a/b/", u"c.txt"},
        {u"c.txt", u"", u"c.txt"},
        {u"/a/b/", u"/a/b/", u""},
        {u"/", u"/", u""},
        {u"", u"", u""},
        // A colon is an ordinary character in a name here, not a drive separator.
        {u"/clips/a:b.avi", u"/clips/", u"a:b.avi"},
        {u"/\u0417\u0432/\u0443\u043A.wav", u"/\u0417\u0432/", u"\u0443\u043A.wav"},
    };
    for (const auto& c : cases) {
        // Traced as UTF-8, since gtest prints narrow text.
        SCOPED_TRACE(WideToUtf8(c.Name));
        EXPECT_EQ(ExtractFilePath(c.Name), c.Path);
        EXPECT_EQ(ExtractFileName(c.Name), c.File);
        // The UTF-8 overload must split at the same place.
        EXPECT_EQ(ExtractFilePath(WideToUtf8(c.Name)), WideToUtf8(c.Path));
        // Path and name are split at the last slash and together give back the whole name, also
        // for "/" and the empty name.
        EXPECT_EQ(ExtractFilePath(c.Name) + ExtractFileName(c.Name), c.Name);
    }
    // A slash is added only when the name lacks one.
    EXPECT_EQ(IncludeTrailingBackslash(u"/a"), u"/a/");
    EXPECT_EQ(IncludeTrailingBackslash(u"/a/"), u"/a/");
}

TEST(FileSystem, ExpandFileName)
{
    // Relative names are taken from the current folder, whatever it is.
    const TPathFileName cwd = GetCurrentDir();
    // The expected full names are built from the current folder, so the test cannot go on without
    // it.
    ASSERT_FALSE(cwd.empty());
    const struct {
        std::u16string Name, Full;
    } cases[] = {
        {u"a.wav", cwd + u"/a.wav"},
        {u"./sub/../a.wav", cwd + u"/a.wav"},
        {u".", cwd},
        {u"/x/./y/../z.wav", u"/x/z.wav"},
        {u"/x//y", u"/x/y"},
        {u"/x/y/", u"/x/y/"},
        {u"/..", u"/"},
        {u"/", u"/"},
        {u"/\u0417\u0432/../\u0443\u043A.wav", u"/\u0443\u043A.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.Name));
        // Single and double dots are resolved, doubled slashes collapse, a trailing slash stays,
        // and ".." above the root stops at "/".
        EXPECT_EQ(ExpandFileName(c.Name), c.Full);
    }
}

TEST(FileSystem, FileSizeAndExistence)
{
    TScratchDir dir("ondrix-size");
    WriteFile(dir.Path("empty.bin"), 0);
    WriteFile(dir.Path("five.bin"), 5);
    WriteFile(dir.Path("\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA.wav"), 1234);
    // Names that look like search patterns must still give the size of that very file.
    WriteFile(dir.Path("a[1].bin"), 7);
    // These are the names "a[1]" and "b?" would match as patterns; their sizes differ (70, 80) so
    // reporting them instead would show.
    WriteFile(dir.Path("a1.bin"), 70);
    WriteFile(dir.Path("b?.bin"), 8);
    WriteFile(dir.Path("bb.bin"), 80);
    // A folder must report size -1 and not count as an existing file.
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    const struct {
        const char* Name;
        int64_t Size;
    } cases[] = {
        {"empty.bin", 0},
        {"five.bin", 5},
        {"\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA.wav", 1234},
        {"a[1].bin", 7},
        {"b?.bin", 8},
        {"missing.bin", -1},
        {"sub", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TPathFileName name = Utf8ToWide(dir.Path(c.Name));
        EXPECT_EQ(FileSize(name), c.Size);
        // FileExists is true exactly where a size of zero or more is expected.
        EXPECT_EQ(FileExists(name), c.Size >= 0);
    }
    EXPECT_TRUE(DirectoryExists(Utf8ToWide(dir.Path("sub"))));
}

// Collects the names of a whole search.
std::set<std::string> Search(const std::string& Pattern, int Attr)
{
    std::set<std::string> names;
    TSearchRec f;
    // FindFirst returns 0 when it fills f with a match; the loop goes on while FindNext also
    // returns 0.
    int r = FindFirst(Utf8ToWide(Pattern), Attr, f);
    while (r == 0) {
        // insert returns false in second when the name is already in the set, which marks a
        // repeat.
        EXPECT_TRUE(names.insert(WideToUtf8(f.Name)).second) << "reported twice";
        r = FindNext(f);
    }
    FindClose(f);
    FindClose(f);  // closing twice is harmless
    return names;
}

TEST(FileSystem, FindWithPatternsAndExcludedAttributes)
{
    TScratchDir dir("ondrix-find");
    WriteFile(dir.Path("a.txt"), 1);
    WriteFile(dir.Path("b.txt"), 2);
    WriteFile(dir.Path("c.dat"), 3);
    WriteFile(dir.Path(".hidden"), 4);
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    const std::string all = dir.Path("*");
    using S = std::set<std::string>;
    const struct {
        const char* What;
        std::string Pattern;
        int Attr;
        S Names;
    } cases[] = {
        {"plain files", all, 0, S{"a.txt", "b.txt", "c.dat"}},
        {"extension", dir.Path("*.txt"), 0, S{"a.txt", "b.txt"}},
        {"one character", dir.Path("?.dat"), 0, S{"c.dat"}},
        {"exact name", dir.Path("b.txt"), 0, S{"b.txt"}},
        {"hidden included", all, faHidden, S{"a.txt", "b.txt", "c.dat", ".hidden"}},
        {"folders included", all, faDirectory, S{"a.txt", "b.txt", "c.dat", "sub", ".", ".."}},
        {"any file", all, faAnyFile, S{"a.txt", "b.txt", "c.dat", ".hidden", "sub", ".", ".."}},
        {"only hidden by name", dir.Path(".h*"), faHidden, S{".hidden"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Attr adds kinds of entries to the plain ones: 0 lists visible files only, faHidden adds
        // dot-names, faDirectory adds sub and the "." and ".." entries, faAnyFile adds all of
        // them.
        EXPECT_EQ(Search(c.Pattern, c.Attr), c.Names);
    }
}

TEST(FileSystem, FindReportsEntryDetails)
{
    TScratchDir dir("ondrix-findrec");
    WriteFile(dir.Path("clip.wav"), 321);
    // Mode 0444 leaves no write permission, so the entry's Attr should carry faReadOnly.
    ASSERT_EQ(chmod(dir.Path("clip.wav").c_str(), 0444), 0);
    ASSERT_EQ(mkdir(dir.Path("sub").c_str(), 0755), 0);
    // 2021-03-04 05:06:08 local time; the packed form keeps seconds in steps of two.
    std::tm lt{};
    lt.tm_year = 121;
    lt.tm_mon = 2;
    lt.tm_mday = 4;
    lt.tm_hour = 5;
    lt.tm_min = 6;
    lt.tm_sec = 8;
    lt.tm_isdst = -1;
    // tm_isdst -1 lets mktime decide on daylight time; the same time goes to access and
    // modification.
    const timespec times[2] = {{std::mktime(&lt), 0}, {std::mktime(&lt), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Path("clip.wav").c_str(), times, 0), 0);

    TSearchRec f;
    ASSERT_EQ(FindFirst(Utf8ToWide(dir.Path("clip.wav")), faAnyFile, f), 0);
    EXPECT_EQ(f.Name, u"clip.wav");
    EXPECT_EQ(f.Size, 321);
    EXPECT_EQ(f.Attr & (faDirectory | faReadOnly), faReadOnly);
    // Years since 1980 go in bits 9 and up, month in bits 5..8, day in bits 0..4; the time holds
    // hour<<11, minute<<5 and seconds halved, so 8 seconds stores 4; the date fills the high 16
    // bits.
    const uint32_t date = ((2021 - 1980) << 9) | (3 << 5) | 4;
    const uint32_t time = (5 << 11) | (6 << 5) | (8 / 2);
    EXPECT_EQ(static_cast<uint32_t>(f.Time), (date << 16) | time);
    // An exact name matches a single entry, so the next step finds nothing.
    EXPECT_NE(FindNext(f), 0);
    FindClose(f);

    // A folder is reported when faDirectory is asked for.
    ASSERT_EQ(FindFirst(Utf8ToWide(dir.Path("sub")), faDirectory, f), 0);
    EXPECT_NE(f.Attr & faDirectory, 0);
    FindClose(f);
}

TEST(FileSystem, FindFailuresCloseTheSearch)
{
    TScratchDir dir("ondrix-findfail");
    // One pattern matches nothing in a folder that exists; the other names a folder that does not
    // exist.
    const std::string cases[] = {dir.Path("nothing*"), dir.Path("no-folder/*")};
    for (const auto& pattern : cases) {
        SCOPED_TRACE(pattern);
        TSearchRec f;
        EXPECT_NE(FindFirst(Utf8ToWide(pattern), faAnyFile, f), 0);
        // A failed start leaves the handle null, so FindNext fails too and FindClose can still be
        // called.
        EXPECT_EQ(f.FindHandle, nullptr);
        EXPECT_NE(FindNext(f), 0);
        FindClose(f);
    }
}

} // namespace

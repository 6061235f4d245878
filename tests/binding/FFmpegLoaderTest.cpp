#include "media/binding/FFmpegLoader.h"

#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

// Unmapping the system's media libraries for real drops what the constructors of their
// own dependencies allocated, and the leak checker then blames libraries that are gone.
// What these tests check is the loader's bookkeeping (handles, binding, texts, folders),
// so here an unloaded library stays mapped, as one still used elsewhere in a process would.
extern "C" int dlclose(void*)
{
    return 0;
}

namespace {

const TLibrarySet AllLibraries{libAVCodec, libAVDevice, libAVFilter, libAVFormat, libAVUtil,
                               libSwScale, libSwResample, libMyUtil, libSDL};

std::string FileNameOf(TLibraryId Id)
{
    return WideToUtf8(TFFmpegLoader::LibraryFileName(Id));
}

// Fills a folder like LibAV/ with links to the real libraries; the support library can
// be the one that lacks entry points.
void LinkLibraries(const std::string& Folder, bool FakeMyUtil)
{
    const std::string real = WideToUtf8(TestLibraryFolder()) + "/";
    for (int i = 0; i < LibraryCount; ++i) {
        const std::string name = FileNameOf(TLibraryId(i));
        const std::string target = (i == libMyUtil && FakeMyUtil) ? std::string(ONDRIX_FAKE_MYUTIL) : real + name;
        ASSERT_EQ(symlink(target.c_str(), (Folder + "/" + name).c_str()), 0) << name;
    }
}

std::string Upper(std::string S)
{
    for (auto& c : S)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return S;
}

// Each test starts with nothing loaded and leaves the libraries loaded from the real
// folder. Whatever a test loads, the current folder and PATH stay as they were.
class FFmpegLoaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FSavedDir = GetCurrentDir();
        FSavedPath = GetEnvVar(u"PATH");
        Loader().UnloadLibraries(AllLibraries);
    }
    void TearDown() override
    {
        Loader().OnModuleLoad = nullptr;
        EXPECT_EQ(GetCurrentDir(), FSavedDir);
        EXPECT_EQ(GetEnvVar(u"PATH"), FSavedPath);
        LoadTestLibraries();
    }
    static TFFmpegLoader& Loader() { return FFmpegLoader(); }
    static void ExpectNothingLoaded()
    {
        for (int i = 0; i < LibraryCount; ++i)
            EXPECT_FALSE(Loader().IsLoaded(TLibraryId(i))) << FileNameOf(TLibraryId(i));
    }

private:
    TPathFileName FSavedDir, FSavedPath;
};

TEST_F(FFmpegLoaderTest, FolderWithoutLibrariesNamesTheFirstMember)
{
    TScratchDir dir("ondrix-empty");
    const std::string expected = "Load library " + dir.Path() + "/libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR) +
                                 " error: cannot open shared object file: No such file or directory";
    // The folder is named with or without a trailing separator.
    for (const std::string& folder : {dir.Path(), dir.Path() + "/"}) {
        SCOPED_TRACE(folder);
        Loader().SetLibraryPath(Utf8ToWide(folder));
        EXPECT_FALSE(Loader().LoadLibraries(ConverterLibraries));
        EXPECT_EQ(Loader().LastErrorText(), expected);
        ExpectNothingLoaded();
    }
}

TEST_F(FFmpegLoaderTest, FailedRequestKeepsWhatAnEarlierRequestLoaded)
{
    // Live objects of the earlier request (a probe holding a file) still use its
    // libraries; the failed one takes back only what it loaded itself.
    const struct {
        const char* Name;
        TLibrarySet Earlier, Failing;
        TLibraryId Missing;   // the first file the failing request looks for
    } cases[] = {
        {"player, then converter", PlayerLibraries, ConverterLibraries, libAVFilter},
        {"converter, then player", ConverterLibraries, PlayerLibraries, libSDL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loader().UnloadLibraries(AllLibraries);
        TScratchDir dir("ondrix-empty");
        Loader().SetLibraryPath(TestLibraryFolder());
        ASSERT_TRUE(Loader().LoadLibraries(c.Earlier)) << Loader().LastErrorText();

        Loader().SetLibraryPath(Utf8ToWide(dir.Path()));
        EXPECT_FALSE(Loader().LoadLibraries(c.Failing));
        EXPECT_EQ(Loader().LastErrorText().rfind("Load library " + dir.Path() + "/" + FileNameOf(c.Missing) + " error: ", 0), 0u)
            << Loader().LastErrorText();
        for (int i = 0; i < LibraryCount; ++i)
            EXPECT_EQ(Loader().IsLoaded(TLibraryId(i)), c.Earlier.Contains(TLibraryId(i))) << FileNameOf(TLibraryId(i));
        EXPECT_TRUE(Loader().AllLoaded(c.Earlier));
        EXPECT_FALSE(Loader().AllLoaded(c.Failing));
    }
}

TEST_F(FFmpegLoaderTest, MissingEntryPointNamesTheFirstMissingName)
{
    TScratchDir dir("ondrix-fake");
    ASSERT_NO_FATAL_FAILURE(LinkLibraries(dir.Path(), true));
    Loader().SetLibraryPath(Utf8ToWide(dir.Path()));
    EXPECT_FALSE(Loader().LoadLibraries(ConverterLibraries));
    EXPECT_EQ(Loader().LastErrorText(), "Load function my_fseek@libmyutil.so error: undefined symbol: my_fseek");
    ExpectNothingLoaded();
}

TEST_F(FFmpegLoaderTest, SecondSetLoadsOnlyWhatIsMissing)
{
    const TPathFileName folder = TestLibraryFolder();
    std::vector<std::pair<TLibraryId, TPathFileName>> loads;
    Loader().OnModuleLoad = [&](TLibraryId Library, const TPathFileName& FileName) { loads.emplace_back(Library, FileName); };
    auto expectLoads = [&](std::vector<TLibraryId> Ids) {
        std::vector<std::pair<TLibraryId, TPathFileName>> expected;
        for (TLibraryId id : Ids)
            expected.emplace_back(id, folder + u"/" + TFFmpegLoader::LibraryFileName(id));
        EXPECT_EQ(loads, expected);
        loads.clear();
    };

    Loader().SetLibraryPath(folder);
    ASSERT_TRUE(Loader().LoadLibraries(PlayerLibraries)) << Loader().LastErrorText();
    expectLoads({libAVCodec, libAVFormat, libAVUtil, libSwScale, libSwResample, libMyUtil, libSDL});

    Loader().SetLibraryPath(folder);
    ASSERT_TRUE(Loader().LoadLibraries(ConverterLibraries)) << Loader().LastErrorText();
    expectLoads({libAVFilter});

    Loader().SetLibraryPath(folder);
    ASSERT_TRUE(Loader().LoadLibraries(PlayerLibraries));
    expectLoads({});

    EXPECT_TRUE(Loader().AllLoaded(ConverterLibraries));
    EXPECT_TRUE(Loader().AllLoaded(PlayerLibraries));
    EXPECT_FALSE(Loader().IsLoaded(libAVDevice));
}

TEST_F(FFmpegLoaderTest, CurrentFolderAndPathAreKeptWhateverTheOutcome)
{
    const struct {
        const char* What;
        std::function<void(const std::string& Folder)> Prepare;
        bool Loads;
        std::string TextStart;
    } cases[] = {
        {"loads", [](const std::string& F) { LinkLibraries(F, false); }, true, ""},
        {"no files", [](const std::string&) {}, false, "Load library "},
        {"file is no library",
         [](const std::string& F) { std::ofstream(F + "/" + FileNameOf(libAVCodec)) << "not a library"; }, false,
         "Load library "},
        {"missing entry point", [](const std::string& F) { LinkLibraries(F, true); }, false, "Load function my_fseek@"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TScratchDir dir("ondrix-lib");
        ASSERT_NO_FATAL_FAILURE(c.Prepare(dir.Path()));
        const TPathFileName before = GetCurrentDir();
        const TPathFileName pathBefore = GetEnvVar(u"PATH");
        Loader().UnloadLibraries(AllLibraries);
        Loader().SetLibraryPath(Utf8ToWide(dir.Path()));
        EXPECT_EQ(Loader().LoadLibraries(ConverterLibraries), c.Loads);
        EXPECT_EQ(GetCurrentDir(), before);
        EXPECT_EQ(GetEnvVar(u"PATH"), pathBefore);
        if (!c.Loads) {
            EXPECT_EQ(Loader().LastErrorText().rfind(c.TextStart, 0), 0u) << Loader().LastErrorText();
        }
    }
}

TEST_F(FFmpegLoaderTest, RelativeFolderIsTheCurrentFolders)
{
    const TPathFileName before = GetCurrentDir();
    const TPathFileName folder = TestLibraryFolder();
    std::vector<std::pair<TLibraryId, TPathFileName>> loads;
    Loader().OnModuleLoad = [&](TLibraryId Library, const TPathFileName& FileName) { loads.emplace_back(Library, FileName); };
    Loader().SetLibraryPath(Utf8ToWide(RelativeToCurrentDir(WideToUtf8(folder))));
    EXPECT_TRUE(Loader().LoadLibraries(ConverterLibraries)) << Loader().LastErrorText();
    EXPECT_EQ(GetCurrentDir(), before);
    // Loaded by full name, from the folder named.
    ASSERT_FALSE(loads.empty());
    for (const auto& load : loads)
        EXPECT_EQ(load.second, folder + u"/" + TFFmpegLoader::LibraryFileName(load.first));
}

TEST_F(FFmpegLoaderTest, PathIsLeftAloneWithOrWithoutSeparator)
{
    TScratchDir dir("ondrix-path");
    ASSERT_NO_FATAL_FAILURE(LinkLibraries(dir.Path(), false));
    const TPathFileName path = GetEnvVar(u"PATH");
    for (const std::string& folder : {dir.Path(), dir.Path() + "/", Upper(dir.Path())}) {
        SCOPED_TRACE(folder);
        Loader().UnloadLibraries(AllLibraries);
        Loader().SetLibraryPath(Utf8ToWide(folder));
        // The upper-case spelling names no folder on this file system.
        EXPECT_EQ(Loader().LoadLibraries(ConverterLibraries), folder != Upper(dir.Path())) << Loader().LastErrorText();
        EXPECT_EQ(GetEnvVar(u"PATH"), path);
    }
}

// The loader builds full names instead of moving the process's current folder or
// extending PATH, so a thread that reads them while libraries load sees them unchanged.
TEST_F(FFmpegLoaderTest, OtherThreadsSeeFolderAndPathUnchangedWhileLoading)
{
    TScratchDir dir("ondrix-race");
    ASSERT_NO_FATAL_FAILURE(LinkLibraries(dir.Path(), false));
    const TPathFileName cwd = GetCurrentDir();
    const TPathFileName path = GetEnvVar(u"PATH");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, changed{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (GetCurrentDir() != cwd || GetEnvVar(u"PATH") != path)
                ++changed;
            ++reads;
        }
    });
    for (int i = 0; i < 5; ++i) {
        Loader().UnloadLibraries(AllLibraries);
        Loader().SetLibraryPath(Utf8ToWide(dir.Path()));
        EXPECT_TRUE(Loader().LoadLibraries(ConverterLibraries)) << Loader().LastErrorText();
    }
    // At least one read after the last load.
    const int after = reads.load();
    while (reads.load() < after + 2)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(changed.load(), 0);
}

TEST_F(FFmpegLoaderTest, LastErrorTextOutlivesALaterSuccess)
{
    TScratchDir dir("ondrix-empty");
    Loader().SetLibraryPath(Utf8ToWide(dir.Path()));
    ASSERT_FALSE(Loader().LoadLibraries(PlayerLibraries));
    const std::string failure = Loader().LastErrorText();
    ASSERT_FALSE(failure.empty());

    Loader().SetLibraryPath(TestLibraryFolder());
    ASSERT_TRUE(Loader().LoadLibraries(PlayerLibraries));
    EXPECT_EQ(Loader().LastErrorText(), failure);
}

} // namespace

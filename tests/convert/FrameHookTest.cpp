// Video hook plug-ins: real shared libraries built beside the tests (TestHookPlugin.c),
// loaded, configured, run over pictures and released, alone and through the engine's
// "vhook" option.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLogger.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/FrameHook.h"
#include "platform/DynLib.h"
#include "platform/FileSystem.h"
#include "tests/convert/TestHookPlugin.h"
#include "tests/platform/CtypeLocale.h"
#include "tests/support/TestSupport.h"

namespace {

// Variant picks the library, so "Add" gives testhooks/libTestHookAdd.so under the test binaries'
// folder.
std::string HookPath(const std::string& Variant)
{
    return BinPath("testhooks/libTestHook" + Variant + ".so");
}

std::string Upper(std::string S)
{
    // Each char is cast to unsigned char before std::toupper, because a byte above 127 held in a
    // signed char would be a negative value, and toupper is undefined for those.
    for (auto& c : S)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return S;
}

// What a plug-in library has recorded so far.
TestHookStats Stats(const std::string& Variant)
{
    // The library is opened here and freed again below, so its load count is left as it was. Its
    // counters are read through the GetTestHookStats export.
    std::string error;
    TModuleHandle h = LoadModule(HookPath(Variant), error);
    EXPECT_NE(h, nullptr) << error;
    if (!h)
        return {};
    auto get = reinterpret_cast<GetTestHookStatsFn>(ModuleSymbol(h, "GetTestHookStats", error));
    // A missing export yields zeroed stats. The struct is copied before FreeModule because the
    // returned pointer points into the library.
    TestHookStats s = get ? *get() : TestHookStats{};
    FreeModule(h);
    return s;
}

// Collects the library's log lines while it exists.
class TLogCapture : public TLogReceiver {
public:
    // Registering in the constructor and removing in the destructor limits the capture to the
    // object's scope. Each test case therefore sees only the lines logged while its capture lives.
    TLogCapture() { LogReceivers().Add(this); }
    ~TLogCapture() override { LogReceivers().Remove(this); }
    void LibraryLog(unsigned, int, const std::string& AMsg) override
    {
        std::lock_guard<std::mutex> lock(FLock);
        std::string line = AMsg;
        // Trailing newlines and carriage returns are stripped, so a logged message compares as one
        // bare line.
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        FLines.push_back(line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Returns a copy taken under the lock, so the caller never reads FLines while LibraryLog
        // appends to it.
        return FLines;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

// A hook command as the option handler hands it over: 64 slots, null after the last word.
class THookArgs {
public:
    explicit THookArgs(std::vector<std::string> Words) : FWords(std::move(Words))
    {
        // Each slot points into the matching string's own buffer, so FWords must stay unchanged
        // while the slots are in use. Slots past the last word keep the null from FSlots' value
        // initialisation.
        for (size_t i = 0; i < FWords.size(); ++i)
            FSlots[i] = FWords[i].data();
    }
    int Count() const { return static_cast<int>(FWords.size()); }
    char** Slots() { return FSlots.data(); }

private:
    std::vector<std::string> FWords;
    std::array<char*, 64> FSlots{};
};

int Add(THookChain& Chain, std::vector<std::string> Words)
{
    THookArgs args(std::move(Words));
    // args lives until FrameHookAdd returns. The result is FrameHookAdd's code, which the tests
    // expect to be 0 on success.
    return FrameHookAdd(Chain, args.Count(), args.Slots());
}

// A small grey picture whose samples are x + 10 * y, on rows wider than the picture.
struct TGreyPicture {
    // Stride 8 is wider than Width 6, so each row ends in two padding bytes that keep 0xEE. The
    // largest sample is 5 + 10 * 3 = 35.
    static constexpr int Width = 6, Height = 4, Stride = 8;
    std::vector<uint8_t> Pixels = std::vector<uint8_t>(Stride * Height, 0xEE);
    uint8_t* Data[4] = {};
    int LineSize[4] = {Stride, 0, 0, 0};
    TGreyPicture()
    {
        Data[0] = Pixels.data();
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                Pixels[y * Stride + x] = static_cast<uint8_t>(x + 10 * y);
    }
    uint8_t At(int X, int Y) const { return Pixels[Y * Stride + X]; }
    void Run(const THookChain& Chain, int64_t Pts = 0)
    {
        // Every hook in the chain receives the GRAY8 format, the 6x4 size and Pts.
        FrameHookProcess(Chain, Data, LineSize, AV_PIX_FMT_GRAY8, Width, Height, Pts);
    }
};

class FrameHook : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
};

// Each case builds a fresh chain and checks every sample against the case's formula. Sample (2,3)
// is 32: add then invert gives 255 - 42 = 213. Invert then add gives 223 + 10 = 233, and a sample
// of 0 wraps to 265 & 255 = 9. With no argument the Add plug-in adds 1.
TEST_F(FrameHook, PluginsRunInTheOrderAddedEachOnThePreviousResult)
{
    const struct {
        const char* Name;
        std::vector<std::vector<std::string>> Hooks;
        int (*Expected)(int Sample);
    } cases[] = {
        {"add then invert", {{HookPath("Add"), "10"}, {HookPath("Invert")}}, [](int v) { return 255 - (v + 10); }},
        {"invert then add", {{HookPath("Invert")}, {HookPath("Add"), "10"}}, [](int v) { return (255 - v + 10) & 255; }},
        {"add without arguments", {{HookPath("Add")}}, [](int v) { return v + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THookChain chain;
        for (const auto& hook : c.Hooks)
            ASSERT_EQ(Add(chain, hook), 0);
        EXPECT_EQ(chain.Count(), static_cast<int>(c.Hooks.size()));
        TGreyPicture pic;
        const TGreyPicture original;
        pic.Run(chain, 1234567);
        for (int y = 0; y < TGreyPicture::Height; ++y)
            for (int x = 0; x < TGreyPicture::Width; ++x)
                ASSERT_EQ(pic.At(x, y), c.Expected(original.At(x, y))) << x << "," << y;
        // The padding past the picture's width is not the plug-ins' to touch.
        EXPECT_EQ(pic.At(TGreyPicture::Width, 0), 0xEE);
    }
    // Invert last ran in the second case, so its recorded format, size and Pts come from that
    // picture.
    const TestHookStats s = Stats("Invert");
    EXPECT_EQ(s.LastPixelFormat, AV_PIX_FMT_GRAY8);
    EXPECT_EQ(s.LastWidth, TGreyPicture::Width);
    EXPECT_EQ(s.LastHeight, TGreyPicture::Height);
    EXPECT_EQ(s.LastPts, 1234567);
}

// Stats before the test lets the later checks count only the configures and releases done here.
TEST_F(FrameHook, SameFileByAnotherNameReusesTheLibraryWithItsOwnContext)
{
    const TestHookStats before = Stats("Add");
    THookChain chain;
    ASSERT_EQ(Add(chain, {HookPath("Add"), "5"}), 0);
    // The same file through its folder's parent: one library, two contexts.
    const std::string roundabout = BinPath("testhooks/../testhooks/libTestHookAdd.so");
    // The path is the same file reached through "..", so the same Process pointer with a different
    // Context shows one library with two configured instances.
    ASSERT_EQ(Add(chain, {roundabout, "20"}), 0);
    ASSERT_EQ(chain.Count(), 2);
    EXPECT_NE(chain.First->Context, nullptr);
    EXPECT_NE(chain.First->Context, chain.First->Next->Context);
    EXPECT_EQ(chain.First->Process, chain.First->Next->Process);

    TestHookStats s = Stats("Add");
    EXPECT_EQ(s.Configured, before.Configured + 2);
    EXPECT_EQ(s.LastArgCount, 2);
    EXPECT_EQ(s.LastSlot, 63);
    EXPECT_TRUE(s.ArgsEndWithNull);
    // FirstArg holds the path exactly as given, without normalisation.
    EXPECT_STREQ(s.FirstArg, roundabout.c_str());

    TGreyPicture pic;
    pic.Run(chain);
    // Sample (2,3) is 32, and the two hooks add 5 and 20, giving 57.
    EXPECT_EQ(pic.At(2, 3), 32 + 25);

    FrameHookRelease(chain);
    EXPECT_TRUE(chain.Empty());
    // Release is counted once per context, so two contexts give two releases.
    EXPECT_EQ(Stats("Add").Released, before.Released + 2);
}

TEST_F(FrameHook, NamesThatDifferByCaseAreDifferentPlugIns)
{
    // Two libraries in one folder whose names differ only by case.
    TScratchDir dir("ondrix-hookcase");
    // The two names differ only in case. On a case-sensitive file system they are two files:
    // Hook.so holds the Add plug-in and hook.so holds Invert.
    const std::string upper = dir.Path() + "/Hook.so", lower = dir.Path() + "/hook.so";
    std::filesystem::copy_file(HookPath("Add"), upper);
    std::filesystem::copy_file(HookPath("Invert"), lower);
    const struct {
        const char* Name;
        std::vector<std::vector<std::string>> Hooks;
        int Result;                    // of the last add
        int (*Expected)(int Sample);   // with every add done
    } cases[] = {
        {"upper then lower", {{upper, "10"}, {lower}}, 0, [](int v) { return 255 - (v + 10); }},
        {"lower then upper", {{lower}, {upper, "10"}}, 0, [](int v) { return (255 - v + 10) & 255; }},
        // Only the list of loaded libraries could supply a name in another case.
        {"a case no file has", {{upper, "10"}, {Upper(upper), "10"}}, -1, [](int v) { return v + 10; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THookChain chain;
        int result = 0;
        for (const auto& hook : c.Hooks)
            result = Add(chain, hook);
        EXPECT_EQ(result, c.Result);
        TGreyPicture pic;
        const TGreyPicture original;
        pic.Run(chain);
        for (int y = 0; y < TGreyPicture::Height; ++y)
            for (int x = 0; x < TGreyPicture::Width; ++x)
                ASSERT_EQ(pic.At(x, y), c.Expected(original.At(x, y))) << x << "," << y;
    }
}

TEST_F(FrameHook, NonAsciiPathLoadsWhateverTheCharacterSet)
{
    TScratchDir dir("ondrix-hookname");
    const std::string path = dir.Path() + "/ho\xC3\xB6k caf\xE9.so";   // UTF-8, then one Latin-1 byte
    std::filesystem::copy_file(HookPath("Add"), path);
    // The same byte path must load both under the plain C character type and under UTF-8. Each run
    // adds 3 to sample 32, giving 35.
    for (const char* ctype : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(ctype);
        const TCtypeLocale locale(ctype);
        ASSERT_TRUE(locale.Ok());
        THookChain chain;
        ASSERT_EQ(Add(chain, {path, "3"}), 0);
        TGreyPicture pic;
        pic.Run(chain);
        EXPECT_EQ(pic.At(2, 3), 32 + 3);
    }
}

// Each case starts from a chain holding one Invert hook, so a Count still equal to 1 afterwards
// shows that the refused plug-in was not appended.
TEST_F(FrameHook, RefusedPluginsLeaveTheChainAsItWasAndSayWhy)
{
    // libmyutil.so is a library with no Process export.
    const std::string myutil = WideToUtf8(TestLibraryFolder()) + "/libmyutil.so";
    const struct {
        const char* Name;
        std::vector<std::string> Words;
        int Result;
        std::string Log;   // empty: nothing logged
    } cases[] = {
        {"no arguments", {}, -2, ""},
        {"library missing", {"/no/such/folder/libNoHook.so"}, -1, "cannot open shared object file"},
        {"no Process", {myutil}, -2, "Failed to find Process entrypoint in " + myutil},
        {"Process only, with arguments", {HookPath("Invert"), "-x"}, -2,
         "Failed to find Configure entrypoint in " + HookPath("Invert")},
        {"Configure refuses", {HookPath("Refuse")}, -22, "Failed to Configure " + HookPath("Refuse")},
        {"Configure refuses the arguments", {HookPath("Add"), "1", "2"}, -22, "Failed to Configure " + HookPath("Add")},
    };
    const int refusedBefore = Stats("Refuse").Configured;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THookChain chain;
        ASSERT_EQ(Add(chain, {HookPath("Invert")}), 0);
        // The capture is made after the Invert hook is added, so only the refused add's log lines
        // are seen.
        TLogCapture log;
        EXPECT_EQ(Add(chain, c.Words), c.Result);
        EXPECT_EQ(chain.Count(), 1);
        const auto lines = log.Lines();
        if (c.Log.empty()) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.Log), std::string::npos) << lines[0];
        }
    }
    // Refuse's Configure ran once, in its own case, and no picture ever reached it.
    EXPECT_EQ(Stats("Refuse").Configured, refusedBefore + 1);
    EXPECT_EQ(Stats("Refuse").Processed, 0);
}

TEST_F(FrameHook, PlugInsLoadByFullNameLeavingFolderAndPathAlone)
{
    // The current folder and PATH are saved so that the end of the test can check that no load
    // changed either.
    const TPathFileName savedDir = GetCurrentDir();
    const TPathFileName pathBefore = GetEnvVar(u"PATH");
    THookChain chain;

    // A bare name is looked for in the current folder and on PATH, neither of which
    // holds testhooks/, and then by the system's search.
    EXPECT_EQ(Add(chain, {"libTestHookInvert.so"}), -1);

    // A relative folder is taken from the current one.
    const std::string relative = RelativeToCurrentDir(HookPath("Invert"));
    EXPECT_EQ(Add(chain, {relative}), 0);
    // A relative name of a file that does not exist fails with -1 and adds nothing.
    EXPECT_EQ(Add(chain, {RelativeToCurrentDir(BinPath("testhooks/libNoSuchHook.so"))}), -1);
    EXPECT_EQ(Add(chain, {HookPath("Invert")}), 0);
    // Two hooks remain: the relative and the full path to Invert.
    EXPECT_EQ(chain.Count(), 2);
    EXPECT_EQ(GetCurrentDir(), savedDir);
    EXPECT_EQ(GetEnvVar(u"PATH"), pathBefore);
}

TEST_F(FrameHook, VhookOptionFillsTheJobsChainAndCleanupReleasesIt)
{
    TCustomFFmpeg engine;
    // Reset is called first, so the job's chain starts empty.
    engine.Reset();
    const TestHookStats before = Stats("Add");

    // The two options are split into words at a space and at a bar. Both are accepted, adding 7
    // and then 3.
    engine.SetOption("vhook", HookPath("Add") + " 7");
    engine.SetOption("vhook", HookPath("Add") + "|3");
    EXPECT_TRUE(engine.HookPluginsActive());
    ASSERT_EQ(engine.FrameHooks().Count(), 2);

    // A refused plug-in surfaces as an FFmpegException naming the path, and the chain keeps its
    // two hooks.
    try {
        engine.SetOption("vhook", HookPath("Refuse"));
        ADD_FAILURE() << "a refusing plug-in was accepted";
    } catch (const FFmpegException& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to add video hook function: " + HookPath("Refuse"));
    }
    EXPECT_EQ(engine.FrameHooks().Count(), 2);

    TGreyPicture pic;
    pic.Run(engine.FrameHooks());
    // Sample (5,1) is 15, and adding 7 and 3 gives 25.
    EXPECT_EQ(pic.At(5, 1), 15 + 10);

    // Cleanup releases both Add contexts and empties the chain.
    engine.Cleanup();
    EXPECT_TRUE(engine.FrameHooks().Empty());
    EXPECT_EQ(Stats("Add").Released, before.Released + 2);
}

} // namespace

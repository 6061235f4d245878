// Library log forwarding: lines as receivers see them, both when the log function is
// called directly and when the message goes through the library's own log entry.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <semaphore>
#include <thread>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLogger.h"
#include "media/binding/LibAVPtr.h"
#include "platform/Thread.h"
#include "tests/support/TestSupport.h"

namespace {

// One forwarded line as a receiver got it: the id of the logging thread, the level on the
// program's scale (0 for errors up to 3 for debug, as the level tests show), and the text.
struct TLine {
    unsigned ThreadId;
    int Level;
    std::string Text;
};

// Joins the shared receiver list for its whole lifetime, so each fixture collects lines with no
// further setup; a second instance, as in the receiver tests, gets the same lines on its own.
class TRecorder : public TLogReceiver {
public:
    TRecorder() { LogReceivers().Add(this); }
    ~TRecorder() override { LogReceivers().Remove(this); }
    void LibraryLog(unsigned AThreadId, int ALevel, const std::string& AMsg) override
    {
        // No lock of its own; the comment on Lines places these writes under the receivers' lock.
        Lines.push_back({AThreadId, ALevel, AMsg});
    }
    // Drops thread id and level so a case can compare only the texts, in order.
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const TLine& line : Lines)
            texts.push_back(line.Text);
        return texts;
    }
    // Written under the receivers' lock; read once the logging threads have ended.
    std::vector<TLine> Lines;
};

// The two ways each parameterised test reaches the forwarding: calling the callback directly, or
// going through the library's av_vlog.
enum class TPath { Callback, Library };

// Builds the argument list the way the library hands it over.
__attribute__((format(printf, 4, 5))) void Send(TPath Path, void* Obj, int Level, const char* Fmt, ...)
{
    // The format attribute lets the compiler check every call's arguments against Fmt; the list is
    // started and ended around exactly one consumer.
    va_list args;
    va_start(args, Fmt);
    if (Path == TPath::Callback)
        LibraryLogCallback(Obj, Level, Fmt, args);
    else
        av::av_vlog(Obj, Level, Fmt, args);
    va_end(args);
}

class FFmpegLoggerLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Nothing in this process sets a level before the tests do, and each test puts
        // the library's default back.
        EXPECT_EQ(LogThreshold.load(), 1);
        // Loads the libraries before any library call below; the clear after it drops unfinished
        // per-thread text so the first piece of a test starts a fresh, prefixed line.
        LoadTestLibraries();
        LogList().ClearLocked();
        // An mpeg4 encoder context is a real object with a class, so lines logged with it get a
        // prefix naming "mpeg4" and its class address.
        Codec.reset(av::avcodec_alloc_context3(av::avcodec_find_encoder_by_name("mpeg4")));
        ASSERT_TRUE(Codec);
    }
    void TearDown() override
    {
        // Puts back the threshold of 1 that the next SetUp checks for.
        SetLibraryLogLevel(1);
        LogList().ClearLocked();
    }
    std::string Prefix() const
    {
        char text[64];
        // The address is printed as 16 upper-case hex digits, so the prefix is "[mpeg4 @ ", those
        // digits and "]".
        std::snprintf(text, sizeof text, "[mpeg4 @ %016" PRIXPTR "]", reinterpret_cast<uintptr_t>(Codec->av_class));
        return text;
    }
    // "{P}" stands for the object prefix; a receiver never gets more than the line limit.
    std::string Expand(std::string Text) const
    {
        // Only a leading "{P}" is replaced: "{P}one" becomes the prefix followed by "one", while
        // "two" stays as it is.
        if (Text.rfind("{P}", 0) == 0)
            Text = Prefix() + Text.substr(3);
        // The cut is applied after the prefix is added, so for prefixed long lines the prefix
        // counts toward the limit.
        return Text.substr(0, MaxLogLineLength);
    }

    TRecorder Recorder;
    TCodecContextPtr Codec;
};

// Runs each parameterised test once per path, so both paths must give identical lines.
class FFmpegLoggerTest : public FFmpegLoggerLibraryTest, public ::testing::WithParamInterface<TPath> {
protected:
    void Log(bool WithObject, int Level, const std::string& Text)
    {
        // The text goes in through "%s", so a percent sign in a case's text is never read as a
        // directive.
        Send(GetParam(), WithObject ? Codec.get() : nullptr, Level, "%s", Text.c_str());
    }
};

struct TStep {
    bool WithObject;
    int Level;
    std::string Text;
};

// Steps are logged in order on one thread; "{P}" in an expected line marks the object prefix.
struct TLineCase {
    const char* Name;
    std::vector<TStep> Steps;
    std::vector<std::string> Lines;
};

std::vector<TLineCase> LineCases()
{
    // Shared by the two long-line cases; x3000 is longer than the line limit.
    const std::string x3000(3000, 'x');
    // For instance "RestKeptForNextCall": "a\nb" sends "a" and keeps "b", which "c\n" finishes as
    // "bc"; in "ContinuationTakesNoPrefix" only a line's first piece decides its prefix.
    return {
        {"PiecesJoinedPrefixOnce", {{true, AV_LOG_INFO, "opening "}, {true, AV_LOG_INFO, "file\n"}}, {"{P}opening file"}},
        {"TwoLineFeedsTwoLines", {{true, AV_LOG_INFO, "one\ntwo\n"}}, {"{P}one", "two"}},
        {"RestKeptForNextCall", {{false, AV_LOG_INFO, "a\nb"}, {false, AV_LOG_INFO, "c\n"}}, {"a", "bc"}},
        {"ContinuationTakesNoPrefix", {{false, AV_LOG_INFO, "x "}, {true, AV_LOG_INFO, "y\n"}}, {"x y"}},
        {"EmptyLines", {{true, AV_LOG_ERROR, "\n"}, {false, AV_LOG_ERROR, "\n"}}, {"{P}", ""}},
        {"AboveThresholdChangesNothing",
         {{true, AV_LOG_INFO, "start "}, {true, AV_LOG_VERBOSE, "hidden\n"}, {false, AV_LOG_DEBUG, "x"}, {true, AV_LOG_INFO, "end\n"}},
         {"{P}start end"}},
        {"DefaultThresholdForwardsZeroAndOne",
         {{false, AV_LOG_ERROR, "e\n"}, {false, AV_LOG_WARNING, "w\n"}, {false, AV_LOG_INFO, "i\n"},
          {false, AV_LOG_VERBOSE, "v\n"}, {false, AV_LOG_DEBUG, "d\n"}},
         {"e", "w", "i"}},
        // Over-long lines are cut at the limit; the lines after them are untouched.
        {"LongLineCut", {{false, AV_LOG_INFO, x3000 + "\nnext\n"}}, {x3000, "next"}},
        {"LongLineWithPrefixCut", {{true, AV_LOG_INFO, x3000 + "\n"}}, {"{P}" + x3000}},
        {"LineOfExactlyTheLimit", {{false, AV_LOG_INFO, std::string(MaxLogLineLength, 'b') + "\n"}}, {std::string(MaxLogLineLength, 'b')}},
        {"JoinedPiecesCut", {{false, AV_LOG_INFO, std::string(2000, 'z')}, {false, AV_LOG_INFO, std::string(100, 'z') + "\n"}, {false, AV_LOG_INFO, "after\n"}},
         {std::string(3000, 'z'), "after"}},
        {"UnfinishedLongTextDropsUntilLineFeed",
         {{false, AV_LOG_INFO, std::string(2500, 'w')}, {false, AV_LOG_INFO, "more"}, {false, AV_LOG_INFO, "\nnext\n"}},
         {std::string(2500, 'w'), "next"}},
        {"CutNeverSplitsACharacter", {{false, AV_LOG_INFO, std::string(MaxLogLineLength - 1, 'a') + "\xC3\xA9\n"}},
         {std::string(MaxLogLineLength - 1, 'a')}},
    };
}

TEST_P(FFmpegLoggerTest, LinesAsReceiversSeeThem)
{
    // All cases run on this thread, so every recorded line must carry this thread's id.
    for (const TLineCase& c : LineCases()) {
        SCOPED_TRACE(c.Name);
        Recorder.Lines.clear();
        for (const TStep& step : c.Steps)
            Log(step.WithObject, step.Level, step.Text);
        std::vector<std::string> expected;
        for (const std::string& line : c.Lines)
            expected.push_back(Expand(line));
        EXPECT_EQ(Recorder.Texts(), expected);
        for (const TLine& line : Recorder.Lines)
            EXPECT_EQ(line.ThreadId, CurrentThreadId());
        // Every case ends its lines, so nothing of it may leak into the next one.
        LogList().ClearLocked();
    }
}

TEST_P(FFmpegLoggerTest, MessageArgumentsFormatted)
{
    // "%05.1f" turns 3.5 into "003.5" (width 5, zero-padded, one decimal) and "%%" gives a literal
    // percent; a warning arrives as level 1.
    Send(GetParam(), Codec.get(), AV_LOG_WARNING, "%s=%d %05.1f%% %c\n", "rate", 42, 3.5, 'k');
    ASSERT_EQ(Recorder.Lines.size(), 1u);
    EXPECT_EQ(Recorder.Lines[0].Text, Prefix() + "rate=42 003.5% k");
    EXPECT_EQ(Recorder.Lines[0].Level, 1);
}

TEST_P(FFmpegLoggerTest, LevelsReachReceiversOnProgramScale)
{
    // Level 3 lets verbose, debug and trace through, so every case below reaches the receiver.
    SetLibraryLogLevel(3);
    const struct {
        int LibraryLevel;
        int Level;
    } cases[] = {
        {AV_LOG_PANIC, 0}, {AV_LOG_FATAL, 0}, {AV_LOG_ERROR, 0}, {AV_LOG_WARNING, 1}, {AV_LOG_INFO, 1},
        {AV_LOG_INFO | AV_LOG_C(134), 1}, {AV_LOG_VERBOSE, 2}, {AV_LOG_DEBUG, 3}, {AV_LOG_TRACE, 3},
    };
    // AV_LOG_C(134) sets bits above the level; info with them still maps to 1, so only the level
    // bits decide the mapping.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.LibraryLevel);
        Recorder.Lines.clear();
        Send(GetParam(), Codec.get(), c.LibraryLevel, "line\n");
        ASSERT_EQ(Recorder.Lines.size(), 1u);
        EXPECT_EQ(Recorder.Lines[0].Level, c.Level);
    }
}

TEST_P(FFmpegLoggerTest, ThreadsWritingAlternatelyAreNotMixed)
{
    // turnA starts at 1, so A goes first and each writer hands the turn over after one piece: A1
    // B1 A2 B2 A3 B3. The two whole lines show that unfinished text is kept apart per thread.
    std::binary_semaphore turnA{1}, turnB{0};
    unsigned idA = 0, idB = 0;
    auto writer = [&](const char* Name, std::binary_semaphore& Mine, std::binary_semaphore& Other, unsigned& Id) {
        Id = CurrentThreadId();
        for (int piece = 1; piece <= 3; ++piece) {
            Mine.acquire();
            // Pieces 1 and 2 end in a space and piece 3 in a line feed, so each thread finishes
            // exactly one line, A's first.
            Send(GetParam(), Codec.get(), AV_LOG_INFO, piece < 3 ? "%s%d " : "%s%d\n", Name, piece);
            Other.release();
        }
    };
    std::thread a(writer, "A", std::ref(turnA), std::ref(turnB), std::ref(idA));
    std::thread b(writer, "B", std::ref(turnB), std::ref(turnA), std::ref(idB));
    a.join();
    b.join();
    ASSERT_EQ(Recorder.Lines.size(), 2u);
    EXPECT_EQ(Recorder.Lines[0].Text, Prefix() + "A1 A2 A3");
    EXPECT_EQ(Recorder.Lines[0].ThreadId, idA);
    EXPECT_EQ(Recorder.Lines[1].Text, Prefix() + "B1 B2 B3");
    EXPECT_EQ(Recorder.Lines[1].ThreadId, idB);
}

TEST_P(FFmpegLoggerTest, ClearForgetsUnfinishedLinesWhileThreadsLog)
{
    Log(true, AV_LOG_INFO, "dropped ");
    // Drops the pending "dropped ", so "kept\n" starts a new line and takes the prefix.
    LogList().ClearLocked();
    Log(true, AV_LOG_INFO, "kept\n");
    EXPECT_EQ(Recorder.Texts(), std::vector<std::string>{Prefix() + "kept"});

    // Clearing while two threads build lines must neither mix their texts nor touch
    // an item the callback is working on.
    Recorder.Lines.clear();
    // Each thread sends 300 whole lines and 300 lines split in two pieces; clearing between the
    // pieces can only shorten a line to "aaa", never remove it, since the line feed is in the
    // second piece.
    auto writer = [&](char Letter) {
        const std::string piece(3, Letter);
        for (int line = 0; line < 300; ++line)
            Send(GetParam(), nullptr, AV_LOG_INFO, "%s%s%s\n", piece.c_str(), piece.c_str(), piece.c_str());
        for (int line = 0; line < 300; ++line) {
            Send(GetParam(), nullptr, AV_LOG_INFO, "%s", piece.c_str());
            Send(GetParam(), nullptr, AV_LOG_INFO, "%s\n", piece.c_str());
        }
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    for (int i = 0; i < 300; ++i)
        LogList().ClearLocked();
    a.join();
    b.join();
    // 2 threads × (300 + 300) lines = 1200, and each line must be one letter throughout.
    EXPECT_EQ(Recorder.Lines.size(), 1200u);
    for (const TLine& line : Recorder.Lines) {
        ASSERT_FALSE(line.Text.empty());
        EXPECT_EQ(line.Text.find_first_not_of(line.Text[0]), std::string::npos) << line.Text;
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, FFmpegLoggerTest, ::testing::Values(TPath::Callback, TPath::Library),
                         [](const auto& Info) { return Info.param == TPath::Callback ? "Callback" : "Library"; });

TEST_F(FFmpegLoggerLibraryTest, SettingTheLevelMapsBothWays)
{
    // Each case gives the level set, the library level that results and the forwarding threshold;
    // -7 is clamped to quiet (-1) and 9 to debug (3).
    const struct {
        int32_t Level;
        int LibraryLevel;
        int32_t Threshold;
    } cases[] = {
        {-1, AV_LOG_QUIET, -1}, {0, AV_LOG_ERROR, 0}, {1, AV_LOG_INFO, 1}, {2, AV_LOG_VERBOSE, 2},
        {3, AV_LOG_DEBUG, 3}, {-7, AV_LOG_QUIET, -1}, {9, AV_LOG_DEBUG, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Level);
        SetLibraryLogLevel(c.Level);
        EXPECT_EQ(av::av_log_get_level(), c.LibraryLevel);
        EXPECT_EQ(LogThreshold.load(), c.Threshold);
    }
    EXPECT_EQ(LogLevelValue(llQuiet), -1);
    EXPECT_EQ(LogLevelValue(llAll), 3);

    // Quiet forwards nothing, not even errors.
    SetLibraryLogLevel(LogLevelValue(llQuiet));
    // Panic is the most severe level, and even it yields nothing at quiet.
    av::av_log(Codec.get(), AV_LOG_PANIC, "panic\n");
    EXPECT_TRUE(Recorder.Lines.empty());
}

TEST_F(FFmpegLoggerLibraryTest, MessagesThroughTheLibraryLogEntry)
{
    av::av_log(Codec.get(), AV_LOG_INFO, "encoder %s ", "ready");
    // Below the threshold of 1, "hidden\n" is dropped without ending the pending "encoder ready "
    // line.
    av::av_log(Codec.get(), AV_LOG_VERBOSE, "hidden\n");
    av::av_log(Codec.get(), AV_LOG_INFO, "at %d kb/s\n", 128);
    av::av_log(nullptr, AV_LOG_ERROR, "first\nsecond\n");
    // Raising the level to 2 lets the verbose line through with its prefix.
    SetLibraryLogLevel(2);
    av::av_log(Codec.get(), AV_LOG_VERBOSE, "shown\n");
    std::vector<std::string> expected{Prefix() + "encoder ready at 128 kb/s", "first", "second", Prefix() + "shown"};
    EXPECT_EQ(Recorder.Texts(), expected);

    // A message the library writes on its own: opening an encoder without a picture size.
    Recorder.Lines.clear();
    {
        std::lock_guard<std::recursive_mutex> hold(LibraryLock());
        // Opening an encoder with no picture size fails with a negative result, and the library's
        // own error line reaches receivers prefixed, at level 0.
        EXPECT_LT(av::avcodec_open2(Codec.get(), Codec->codec, nullptr), 0);
    }
    ASSERT_FALSE(Recorder.Lines.empty());
    EXPECT_EQ(Recorder.Lines[0].Text.rfind(Prefix(), 0), 0u) << Recorder.Lines[0].Text;
    EXPECT_EQ(Recorder.Lines[0].Level, 0);
}

// A receiver that leaves the list while it is being called.
class TLeavingReceiver : public TLogReceiver {
public:
    void LibraryLog(unsigned, int, const std::string&) override
    {
        ++Calls;
        // Leaving during dispatch must not disturb the others: the test sends two lines, yet this
        // receiver is called once and the receivers after it still get both.
        LogReceivers().Remove(this);
    }
    int Calls = 0;
};

TEST_F(FFmpegLoggerLibraryTest, ReceiversAddedOnceAndMayLeaveWhileCalled)
{
    TLeavingReceiver leaving;
    LogReceivers().Remove(&Recorder);
    LogReceivers().Add(&leaving);
    LogReceivers().Add(&Recorder);
    // A duplicate Add; Recorder getting each line exactly once shows it is ignored.
    LogReceivers().Add(&Recorder);
    TRecorder last;
    av::av_log(nullptr, AV_LOG_INFO, "one\ntwo\n");
    // The receiver has already removed itself, so this is a second removal of one no longer
    // listed.
    LogReceivers().Remove(&leaving);
    EXPECT_EQ(leaving.Calls, 1);
    EXPECT_EQ(Recorder.Texts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(last.Texts(), (std::vector<std::string>{"one", "two"}));
}

// A receiver whose handling logs again on the same thread.
class TEchoingReceiver : public TRecorder {
public:
    void LibraryLog(unsigned AThreadId, int ALevel, const std::string& AMsg) override
    {
        TRecorder::LibraryLog(AThreadId, ALevel, AMsg);
        // Only an outer line logs "inner", so the echo does not recurse.
        if (AMsg != "inner")
            av::av_log(nullptr, AV_LOG_INFO, "inner\n");
    }
};

TEST_F(FFmpegLoggerLibraryTest, ReceiverMayLogWhileCalled)
{
    TEchoingReceiver echoing;
    av::av_log(nullptr, AV_LOG_INFO, "outer ");
    av::av_log(nullptr, AV_LOG_INFO, "line\nrest");
    av::av_log(nullptr, AV_LOG_INFO, "\n");
    // Trace: "outer " waits; "line\nrest" completes "outer line", whose handling logs "inner" as a
    // line of its own, not joined to "rest"; the last line feed then finishes "rest", which is
    // echoed too.
    EXPECT_EQ(echoing.Texts(), (std::vector<std::string>{"outer line", "inner", "rest", "inner"}));
}

} // namespace

// The engine on today's libraries: option meanings the libraries changed under it, numbers
// under a decimal-comma locale, the sound's level through a channel change, and the
// hand-over of a threaded job to an owner that frees it at once.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "media/binding/AVUtilStubs.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/platform/CtypeLocale.h"

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

class EngineToday : public EngineTest {
protected:
    // Reads an integer option from the engine's default codec context for a media type; a failed
    // read is reported as a test failure and leaves -1.
    int64_t CodecOption(AVMediaType Type, const char* Name)
    {
        int64_t v = -1;
        EXPECT_GE(av::av_opt_get_int(Engine.CodecDefaults(Type), Name, 0, &v), 0) << Name;
        return v;
    }
};

// A one-second AVI with 16-bit PCM sound, built on first call and shared by the tests below under
// one file name.
const TMediaRecipe& SmallClip()
{
    static const TMediaRecipe recipe = [] {
        TMediaRecipe s;
        s.Format = "avi";
        s.AudioCodecs = {"pcm_s16le"};
        s.Duration = 1.0;
        return s;
    }();
    return recipe;
}

// ---- "-b" is the video rate -----------------------------------------------------------

struct TBitRateCase {
    const char* Name;
    TOptions Options;
    int64_t Video;
    int64_t Audio;   // -1: the library's default, untouched
};

// Every case starts from a reset engine, so the audio default read before the loop is what the
// untouched case expects. The first two cases give ab before and after b, so plain b must never
// overwrite the sound rate in either order.
TEST_F(EngineToday, PlainBitRateSetsTheVideoRateOnly)
{
    const int64_t audioDefault = CodecOption(AVMEDIA_TYPE_AUDIO, "b");
    const std::vector<TBitRateCase> cases = {
        {"sound rate first", {{"ab", "192000"}, {"b", "1300000"}}, 1300000, 192000},
        {"sound rate after", {{"b", "1300000"}, {"ab", "192000"}}, 1300000, 192000},
        {"picture rate alone", {{"b", "900000"}}, 900000, -1},
        {"typed names", {{"vb", "700000"}, {"ab", "64000"}}, 700000, 64000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Engine.Reset();
        SetAll(c.Options);
        EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b"), c.Video);
        EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "b"), c.Audio < 0 ? audioDefault : c.Audio);
    }
}

// Looks at the encoder contexts Create builds rather than the defaults; the job is never run.
TEST_F(EngineToday, SoundRateGivenBeforeThePictureRateReachesTheEncoder)
{
    Open(MadeMedia("today-clip.avi", SmallClip()));
    SetAll({{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"ab", "192000"}, {"b", "1300000"}});
    Create("rates.avi");
    ASSERT_NE(Encoder(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_NE(Encoder(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(Encoder(AVMEDIA_TYPE_VIDEO)->bit_rate, 1300000);
    EXPECT_EQ(Encoder(AVMEDIA_TYPE_AUDIO)->bit_rate, 192000);
}

} // namespace

namespace {

// ---- Numbers under a decimal-comma locale ---------------------------------------------

// A German locale compiled into a scratch folder (the machine need not have it generated);
// set for the whole process while the object lives.
class TCommaLocale {
public:
    TCommaLocale()
    {
        // Both statics make the locale compile at most once per process. std::system is negative
        // only when no shell could be started, so a failing localedef still counts as made and is
        // caught by the setlocale check.
        static TScratchDir dir("ondrix-locale");
        static const bool made = [] {
            const std::string cmd = "localedef -c -i de_DE -f UTF-8 " + dir.Path() + "/de_DE.UTF-8 >/dev/null 2>&1";
            return std::system(cmd.c_str()) >= 0;
        }();
        if (!made)
            return;
        const char* old = std::getenv("LOCPATH");
        FHadLocPath = old != nullptr;
        if (old)
            FOldLocPath = old;
        setenv("LOCPATH", dir.Path().c_str(), 1);
        // setlocale returns a name it may overwrite on the next call, so it is copied into a
        // string before switching.
        FOld = std::setlocale(LC_ALL, nullptr);
        // Ok needs both the switch and a comma decimal point; a locale that loads with any other
        // point still makes the tests skip.
        FOk = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::string(std::localeconv()->decimal_point) == ",";
    }
    ~TCommaLocale()
    {
        std::setlocale(LC_ALL, FOld.c_str());
        if (FHadLocPath)
            setenv("LOCPATH", FOldLocPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    bool Ok() const { return FOk; }

private:
    bool FOk = false;
    bool FHadLocPath = false;
    std::string FOld = "C", FOldLocPath;
};

// The comma locale is active during every SetOption. A parser that followed it would stop at the
// point and read 29.97 as 29, so each expected value holds only if the engine reads numbers with a
// point.
TEST_F(EngineToday, NumbersAreReadWithAPointWhateverTheLocale)
{
    const TCommaLocale locale;
    if (!locale.Ok())
        GTEST_SKIP() << "no decimal-comma locale could be made";
    struct TCase {
        const char* Name;
        const char* Value;
        std::function<double(TCustomFFmpeg&)> Read;
        double Expected;
    };
    const std::vector<TCase> cases = {
        {"r", "29.97", [](TCustomFFmpeg& E) { return RationalAsDouble(E.Settings.FrameRate); }, 29.97},
        {"qcomp", "0.7", [](TCustomFFmpeg& E) { return double(E.CodecDefaults(AVMEDIA_TYPE_VIDEO)->qcompress); }, 0.7},
        {"itsscale", "0:1.5", [](TCustomFFmpeg& E) { return E.Settings.InputTsScales[0]; }, 1.5},
        {"qscale", "6.4", [](TCustomFFmpeg& E) { return double(E.Settings.VideoQScale); }, 6.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Engine.Reset();
        std::string failure;
        // The exception is kept as text so a failing case shows its message and the loop goes on
        // to the next option.
        try {
            Engine.SetOption(c.Name, c.Value);
        } catch (const FFmpegException& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "");
        EXPECT_NEAR(c.Read(Engine), c.Expected, 1e-4);
    }
    // Still the locale's own convention outside the engine.
    EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

// Only Run happens inside the locale's lifetime, so just the progress output is written under the
// comma convention.
TEST_F(EngineToday, ProgressLineWritesAPointWhateverTheLocale)
{
    // Set up first: only the run sees the locale.
    Open(MadeMedia("today-clip.avi", SmallClip()));
    Set("vcodec", "mpeg4");
    Set("qscale", "6.4");
    Set("acodec", "mp2");
    Create("progress.avi");
    const TCommaLocale locale;
    if (!locale.Ok())
        GTEST_SKIP() << "no decimal-comma locale could be made";
    ASSERT_TRUE(Run()) << Messages();
    const std::string text = Messages();
    // q must show one digit after a point and time two. The last pattern fails on any
    // comma-decimal number after q, time or bitrate.
    EXPECT_TRUE(std::regex_search(text, std::regex("q=\\s*[0-9]+\\.[0-9] "))) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("time=[0-9]+\\.[0-9][0-9] "))) << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("(q|time|bitrate)=\\s*[0-9]+,[0-9]"))) << text;
}

// ---- The sound's level from one channel to two ----------------------------------------

double Rms(const std::vector<float>& Samples, size_t Skip)
{
    // Root mean square of the samples from index Skip on; zero when Skip is at or past the end.
    // For example, samples 0.5 and -0.5 give 0.5.
    double sum = 0;
    size_t n = 0;
    for (size_t i = Skip; i < Samples.size(); ++i, ++n)
        sum += double(Samples[i]) * Samples[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

TEST_F(EngineToday, MonoBecomesStereoAtItsOwnLevel)
{
    TMediaRecipe mono;
    mono.Format = "wav";
    // An empty video codec makes the recipe sound-only.
    mono.VideoCodec.clear();
    mono.AudioCodecs = {"pcm_s16le"};
    mono.Channels = 1;
    mono.Duration = 1.0;
    const std::string input = MadeMedia("today-mono.wav", mono);
    const TDecodedMedia source = DecodeMedia(input);
    ASSERT_NE(source.Find(AVMEDIA_TYPE_AUDIO), nullptr);
    const double sourceLevel = Rms(source.Find(AVMEDIA_TYPE_AUDIO)->Samples, 0);
    // A silent source would leave nothing to compare and make the decibel ratio below meaningless.
    ASSERT_GT(sourceLevel, 0.01);

    // Same rate (a pure remix) and another rate (remix inside the resampling).
    for (const char* rate : {"44100", "48000"}) {
        SCOPED_TRACE(rate);
        Engine.Reset();
        // The count is the fixture's own, so each case zeroes it for Run's exactly-once check.
        TerminateCount = 0;
        Open(input);
        Set("acodec", "pcm_s16le");
        Set("ac", "2");
        Set("ar", rate);
        const std::string out = Create(std::string("stereo-") + rate + ".wav");
        ASSERT_TRUE(Run()) << Messages();
        const TDecodedMedia written = DecodeMedia(out);
        const TDecodedStream* audio = written.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        // The resampler's filter settles within its first few hundred samples.
        const double gainDb = 20 * std::log10(Rms(audio->Samples, 1000) / sourceLevel);
        EXPECT_NEAR(gainDb, 0.0, 0.2);
    }
}

// ---- Names that are not UTF-8 ------------------------------------------------------

TEST_F(EngineToday, LatinOneNamesOpenAndAreWrittenUnderTheirOwnBytes)
{
    const std::string source = MadeMedia("today-clip.avi", SmallClip());
    for (const char* ctype : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(ctype);
        // The same names are tried under a byte-oriented and a UTF-8 character type, which must
        // both leave the names' bytes as they are.
        const TCtypeLocale locale(ctype);
        ASSERT_TRUE(locale.Ok());
        Engine.Reset();
        TerminateCount = 0;
        // Each byte above 0x7F here stands alone, so these names are not valid UTF-8.
        const std::string input = Dir.Path() + "/caf\xE9 " + ctype + ".avi";
        const std::string output = Dir.Path() + "/cr\xE8me " + ctype + ".avi";
        std::filesystem::copy_file(source, input, std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(Engine.OpenInputFile(Utf8ToWide(input))) << Engine.LastErrorText();
        Set("vcodec", "mpeg4");
        Set("acodec", "mp2");
        // Any index from zero passes here, where Create requires one above zero.
        ASSERT_GE(Engine.OpenOutputFile(Utf8ToWide(output), false), 0) << Engine.LastErrorText();
        ASSERT_TRUE(Run()) << Messages();
        ASSERT_TRUE(std::filesystem::exists(output));
        EXPECT_GT(std::filesystem::file_size(output), 0u);
        const TDecodedMedia written = DecodeMedia(output);
        ASSERT_NE(written.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(written.Find(AVMEDIA_TYPE_VIDEO)->Frames, 25);
    }
}

} // namespace

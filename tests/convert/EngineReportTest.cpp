// Progress of a running job: the progress hook's values over a trimmed span, the report
// line as it is logged without a hook (byte for byte), the figures of an audio-only job
// and of a copied picture stream, PSNR and the quantiser histogram, the end-of-run
// summary, and the per-frame statistics file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "media/convert/FFmpeg.h"
#include "platform/FileSystem.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

struct TProgress {
    int FrameNumber, Fps, CurrentDurationMs;
    float Quality, BitRate;
    int64_t CurrentSize;
    int TotalDurationMs;
};

class EngineReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadTestLibraries();
        Engine.Reset();
        Engine.OnLog = [this](TCustomFFmpeg*, int Level, const std::string& Msg) {
            if (Level == 1)
                Lines.push_back(Msg);
        };
    }
    void Set(const std::string& Name, const std::string& Value = {}) { Engine.SetOption(Name, Value); }
    void Open(const std::string& Path) { ASSERT_TRUE(Engine.OpenInputFile(Utf8ToWide(Path))) << Engine.LastErrorText; }
    std::string Create(const std::string& Name)
    {
        const std::string path = Dir.Path(Name);
        EXPECT_GT(Engine.OpenOutputFile(Utf8ToWide(path), false), 0) << Engine.LastErrorText;
        return path;
    }
    void CollectProgress()
    {
        Engine.OnProgress = [this](TCustomFFmpeg*, int FrameNumber, int Fps, int CurrentDurationMs, float Quality,
                                   float BitRate, int64_t CurrentSize, int TotalDurationMs) {
            Progress.push_back({FrameNumber, Fps, CurrentDurationMs, Quality, BitRate, CurrentSize, TotalDurationMs});
        };
    }
    bool Run()
    {
        Engine.Start(false);
        return Engine.Finished && !Engine.Failed;
    }
    std::vector<std::string> LinesStartingWith(const std::string& Prefix) const
    {
        std::vector<std::string> found;
        for (const auto& l : Lines)
            if (l.rfind(Prefix, 0) == 0)
                found.push_back(l);
        return found;
    }

    TCustomFFmpeg Engine;
    std::vector<std::string> Lines;
    std::vector<TProgress> Progress;
    TScratchDir Dir{"ondrix-report"};
};

const std::string& Clip20()
{
    static TScratchDir dir("ondrix-report-media");
    static const std::string path = MakeMedia(ClipSpec(20, 160, 120), dir.Path("clip20.mp4"));
    return path;
}

// The summary's form; its numbers are the job's.
const std::regex SummaryLine(R"(video:\d+kB audio:\d+kB global headers:\d+kB muxing overhead -?\d+\.\d\d%\r\n)");

TEST_F(EngineReport, ProgressHookFollowsTheSpanToItsLength)
{
    Set("ss", "4");
    Open(Clip20());
    Set("t", "10");   // the window gives the span's length with the output
    Set("vcodec", "mpeg4");
    Set("b", "1300000");
    Set("acodec", "libmp3lame");
    Set("ab", "192000");
    Set("ar", "48000");
    Set("ac", "2");
    const std::string output = Create("span.mp4");
    CollectProgress();
    Engine.ProgressInterval = 0;   // a report after every packet
    ASSERT_TRUE(Run()) << Engine.FailMessage;

    ASSERT_GT(Progress.size(), 10u);
    for (size_t i = 0; i < Progress.size(); ++i) {
        const TProgress& p = Progress[i];
        EXPECT_EQ(p.TotalDurationMs, 10000);
        EXPECT_GE(p.FrameNumber, 1);
        EXPECT_GE(p.Fps, 0);
        EXPECT_GT(p.Quality, 1.0f);
        EXPECT_GE(p.CurrentDurationMs, 10);
        if (i > 0) {
            EXPECT_GE(p.FrameNumber, Progress[i - 1].FrameNumber) << "report " << i;
            // The output's time is its shortest stream's: until the sound's first packet
            // it is the pictures' alone, so only from then on it only grows.
            if (Progress[i - 1].CurrentDurationMs >= 1000) {
                EXPECT_GE(p.CurrentDurationMs, Progress[i - 1].CurrentDurationMs) << "report " << i;
            }
        }
    }
    const TProgress& last = Progress.back();
    EXPECT_EQ(last.FrameNumber, 250);
    EXPECT_NEAR(last.CurrentDurationMs, 10000, 30);
    EXPECT_EQ(last.CurrentSize, FileSize(Utf8ToWide(output)));
    EXPECT_NEAR(last.BitRate, static_cast<double>(last.CurrentSize) * 8 / last.CurrentDurationMs, 5.0);
    // With a hook no report text is logged; the summary still is.
    EXPECT_TRUE(LinesStartingWith("frame=").empty());
    const auto summary = LinesStartingWith("video:");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_TRUE(std::regex_match(summary[0], SummaryLine)) << summary[0];
}

TEST_F(EngineReport, ReportLineWithoutAHookReadsAsDesigned)
{
    for (int verbose : {1, 2}) {
        SCOPED_TRACE(verbose);
        SetUp();
        Lines.clear();
        Open(Fixture(TFixtureId::NumberedClip));
        Set("vcodec", "mpeg4");
        Set("acodec", "libmp3lame");
        const std::string output = Create("line.mp4");
        Engine.SetVerbose(verbose);
        ASSERT_TRUE(Run()) << Engine.FailMessage;

        const auto reports = LinesStartingWith("frame=");
        ASSERT_FALSE(reports.empty());
        const std::string& line = reports.back();
        // Rebuilt from its own varying figures (rate and quantiser) and the known ones.
        int fps = 0;
        double q = 0, time = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "frame=%*d fps=%d q=%lf Lsize=%*dkB time=%lf", &fps, &q, &time), 3) << line;
        EXPECT_NEAR(time, 5.0, 0.05);
        const int64_t size = FileSize(Utf8ToWide(output));
        char expected[512];
        std::snprintf(expected, sizeof expected, "frame=%5d fps=%3d q=%3.1f Lsize=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s%s",
                      125, fps, q, static_cast<double>(size) / 1024, time, static_cast<double>(size) * 8 / time / 1000,
                      verbose > 1 ? " dup=0 drop=0" : "");
        EXPECT_EQ(line, expected);
        ASSERT_EQ(LinesStartingWith("video:").size(), 1u);
        EXPECT_TRUE(std::regex_match(LinesStartingWith("video:")[0], SummaryLine));
    }
}

TEST_F(EngineReport, AudioOnlyJobsReportNoFrames)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vn");
    Set("acodec", "libmp3lame");
    Create("sound.mp3");
    CollectProgress();
    Engine.ProgressInterval = 0;
    ASSERT_TRUE(Run()) << Engine.FailMessage;
    ASSERT_FALSE(Progress.empty());
    for (const TProgress& p : Progress) {
        EXPECT_EQ(p.FrameNumber, -1);
        EXPECT_EQ(p.Fps, -1);
        EXPECT_EQ(p.Quality, -1.0f);
    }
    EXPECT_NEAR(Progress.back().CurrentDurationMs, 5000, 60);

    // Without a hook the line has no "frame=" part.
    SetUp();
    Engine.OnProgress = nullptr;
    Lines.clear();
    Progress.clear();
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vn");
    Set("acodec", "libmp3lame");
    Create("sound2.mp3");
    ASSERT_TRUE(Run()) << Engine.FailMessage;
    const auto reports = LinesStartingWith("size=");
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::regex_match(reports.back(), std::regex(R"(size= +\d+kB time=\d+\.\d\d bitrate= *\d+\.\dkbits/s)")))
        << reports.back();
}

TEST_F(EngineReport, NothingIsReportedBeforeTheFirstPicture)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "mpeg4");
    Set("an");
    Create("first.mp4");
    CollectProgress();
    size_t reportsAtFirstPicture = 99;
    size_t linesAtFirstPicture = 99;
    Engine.OnCustomHook = [&](TCustomFFmpeg* Sender, TBitmap*, int FrameNumber, int64_t, bool&, bool& StopHook) {
        // The first picture has not been written yet: a periodic report gives nothing.
        const size_t lines = Lines.size();
        Sender->PrintReport(false);
        reportsAtFirstPicture = Progress.size();
        linesAtFirstPicture = Lines.size() - lines;
        StopHook = FrameNumber == 1;
    };
    ASSERT_TRUE(Run()) << Engine.FailMessage;
    EXPECT_EQ(reportsAtFirstPicture, 0u);
    EXPECT_EQ(linesAtFirstPicture, 0u);
    ASSERT_FALSE(Progress.empty());   // the final report
}

TEST_F(EngineReport, CopiedPicturesHaveNoQuality)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "copy");
    Set("acodec", "libmp3lame");
    Create("copy.mp4");
    CollectProgress();
    ASSERT_TRUE(Run()) << Engine.FailMessage;
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back().Quality, -1.0f);
    EXPECT_EQ(Progress.back().FrameNumber, 125);
}

TEST_F(EngineReport, PsnrAndHistogramJoinTheLastLine)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "mpeg4");
    Set("qscale", "3");
    Set("psnr");
    Set("qphist");
    Set("an");
    Create("psnr.mp4");
    ASSERT_TRUE(Run()) << Engine.FailMessage;
    const auto reports = LinesStartingWith("frame=");
    ASSERT_FALSE(reports.empty());
    std::smatch m;
    const std::string line = reports.back();
    // "L", 32 hexadecimal histogram digits, then the PSNR of each plane and of all.
    ASSERT_TRUE(std::regex_search(line, m,
                                  std::regex(R"(q=3\.0 L([0-9A-F]{32})PSNR=Y:(\d+\.\d\d) U:(\d+\.\d\d) V:(\d+\.\d\d) \*:(\d+\.\d\d) size=)")))
        << line;
    EXPECT_NE(m[1].str()[3], '0');   // every picture was coded at quantiser 3
    for (int i = 2; i <= 5; ++i)
        EXPECT_GT(std::stod(m[i].str()), 25.0) << line;
}

TEST_F(EngineReport, StatisticsFileHasALinePerPicture)
{
    const std::string stats = Dir.Path("vstats.log");
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "mpeg4");
    Set("vstats_file", stats);
    Set("an");
    Create("stats.mp4");
    ASSERT_TRUE(Run()) << Engine.FailMessage;
    std::ifstream in(stats);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 125u);
    const std::regex form(R"(frame= +(\d+) q= *\d+\.\d f_size= +\d+ s_size= +\d+kB time= \d+\.\d{3} br= +\d+\.\dkbits/s avg_br= +\d+\.\dkbits/s type= ([IPB]))");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, form)) << lines[i];
        EXPECT_EQ(std::stoi(m[1].str()), static_cast<int>(i + 1));
        if (i == 0) {
            EXPECT_EQ(m[2].str(), "I");
        }
    }
}

TEST_F(EngineReport, StatisticsFileThatCannotBeMadeEndsTheRun)
{
    const std::string stats = Dir.Path("no/such/folder/vstats.log");
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "mpeg4");
    Set("vstats_file", stats);
    Set("an");
    Create("stats.mp4");
    EXPECT_FALSE(Run());
    EXPECT_EQ(Engine.FailMessage, "fopen fail: " + stats);
}

} // namespace

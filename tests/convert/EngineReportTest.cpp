// Progress of a running job: the progress hook's values over a trimmed span, the report
// line as it is logged without a hook (byte for byte), the figures of an audio-only job
// and of a copied picture stream, PSNR and the quantiser histogram, the end-of-run
// summary, and the per-frame statistics file.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media/convert/FFmpeg.h"
#include "platform/FileSystem.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

struct TProgress {
    int FrameNumber, Fps, CurrentDurationMs;
    float Quality, BitRate;
    int64_t CurrentSize;
    int TotalDurationMs;
};

class EngineReport : public EngineTest {
protected:
    // Only the report's own lines.
    void SetUp() override
    {
        EngineTest::SetUp();
        Engine.SetOnLog([this](TCustomFFmpeg*, int Level, const std::string& Msg) {
            if (Level == 1)
                Lines.push_back(Msg);
        });
    }
    void CollectProgress()
    {
        Engine.SetOnProgress([this](TCustomFFmpeg*, int FrameNumber, int Fps, int CurrentDurationMs, float Quality,
                                    float BitRate, int64_t CurrentSize, int TotalDurationMs) {
            Progress.push_back({FrameNumber, Fps, CurrentDurationMs, Quality, BitRate, CurrentSize, TotalDurationMs});
        });
    }
    // Jobs here may run more than once.
    bool Run() { return RunJob(Engine); }
    std::vector<std::string> LinesStartingWith(const std::string& Prefix) const
    {
        std::vector<std::string> found;
        for (const auto& l : Lines)
            if (l.rfind(Prefix, 0) == 0)
                found.push_back(l);
        return found;
    }

    std::vector<std::string> Lines;
    std::vector<TProgress> Progress;
};

const std::string& Clip20()
{
    return MadeMedia("clip20.mp4", ClipRecipe(20, 160, 120));
}

// Whether a line has the summary's form: read back its numbers and print them again.
bool IsSummaryLine(const std::string& Line)
{
    int video = 0, audio = 0, headers = 0;
    double overhead = 0;
    if (std::sscanf(Line.c_str(), "video:%dkB audio:%dkB global headers:%dkB muxing overhead %lf%%", &video, &audio,
                    &headers, &overhead) != 4)
        return false;
    char again[256];
    std::snprintf(again, sizeof again, "video:%dkB audio:%dkB global headers:%dkB muxing overhead %.2f%%\r\n", video,
                  audio, headers, overhead);
    return Line == again;
}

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
    Engine.Settings.ProgressInterval = 0;   // a report after every packet
    ASSERT_TRUE(Run()) << Engine.FailMessage();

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
    EXPECT_TRUE(IsSummaryLine(summary[0])) << summary[0];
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
        ASSERT_TRUE(Run()) << Engine.FailMessage();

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
        EXPECT_TRUE(IsSummaryLine(LinesStartingWith("video:")[0]));
    }
}

TEST_F(EngineReport, ProgressFollowsWhatWasWritten)
{
    // Every report: a time within the output (none yet is no time, not an overflow), the
    // bytes written so far (the muxer's buffer too), and a join reported to its end.
    struct TCase {
        const char* Label;
        int Inputs;
        std::vector<std::pair<std::string, std::string>> Options;
        int LastMs;   // the last report's output time
    } cases[] = {
        // Encoders that hold pictures back give frames before the muxer has a time.
        {"pictures held back", 1, {{"vcodec", "mpeg4"}, {"bf", "2"}, {"an", ""}}, 5000},
        {"joined", 2, {{"vcodec", "mpeg4"}, {"an", ""}}, 10000},
        {"sound joined", 2, {{"vn", ""}, {"acodec", "libmp3lame"}}, 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        SetUp();
        Progress.clear();
        for (int i = 0; i < c.Inputs; ++i)
            Open(Fixture(TFixtureId::NumberedClip));
        for (const auto& [name, value] : c.Options)
            Set(name, value);
        const std::string output = Create("progress.mp4", c.Inputs > 1);
        CollectProgress();
        Engine.Settings.ProgressInterval = 0;
        ASSERT_TRUE(Run()) << Engine.FailMessage();
        ASSERT_GT(Progress.size(), 10u);
        int latest = 0;
        size_t grew = 0;
        for (size_t i = 0; i < Progress.size(); ++i) {
            if (i > 0 && Progress[i].CurrentSize > Progress[i - 1].CurrentSize)
                ++grew;
            const TProgress& p = Progress[i];
            ASSERT_GE(p.CurrentDurationMs, 0) << "report " << i;
            ASSERT_LE(p.CurrentDurationMs, c.LastMs + 100) << "report " << i;
            // The header at least, before anything reached the disk.
            ASSERT_GT(p.CurrentSize, 0) << "report " << i;
            if (i + 1 < Progress.size())
                latest = std::max(latest, p.CurrentDurationMs);
        }
        EXPECT_NEAR(Progress.back().CurrentDurationMs, c.LastMs, 100);
        // The reports before the last one kept moving into the last input.
        EXPECT_GT(latest, c.LastMs - 1000);
        // A report follows each packet read: the size grows with most of the 125 or
        // more pictures, not only with each buffer that went to the disk.
        EXPECT_GT(grew, 60u) << grew << " of " << Progress.size();
    }
}

TEST_F(EngineReport, AJobThatWritesNothingReportsNoOverflow)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vn");
    Set("acodec", "libmp3lame");
    Set("fs", "1");   // the header alone passes the limit: the run ends before any sound
    Create("nothing.mp3");
    CollectProgress();
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    ASSERT_FALSE(Progress.empty());
    EXPECT_EQ(Progress.back().CurrentDurationMs, 0);
    const auto summary = LinesStartingWith("video:");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].find("inf"), std::string::npos) << summary[0];
    EXPECT_EQ(summary[0].find("nan"), std::string::npos) << summary[0];
}

TEST_F(EngineReport, AudioOnlyJobsReportNoFrames)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vn");
    Set("acodec", "libmp3lame");
    Create("sound.mp3");
    CollectProgress();
    Engine.Settings.ProgressInterval = 0;
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    ASSERT_FALSE(Progress.empty());
    for (const TProgress& p : Progress) {
        EXPECT_EQ(p.FrameNumber, -1);
        EXPECT_EQ(p.Fps, -1);
        EXPECT_EQ(p.Quality, -1.0f);
    }
    EXPECT_NEAR(Progress.back().CurrentDurationMs, 5000, 60);

    // Without a hook the line has no "frame=" part.
    SetUp();
    Engine.SetOnProgress(nullptr);
    Lines.clear();
    Progress.clear();
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vn");
    Set("acodec", "libmp3lame");
    Create("sound2.mp3");
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    const auto reports = LinesStartingWith("size=");
    ASSERT_FALSE(reports.empty());
    double size = 0, time = 0, rate = 0;
    ASSERT_EQ(std::sscanf(reports.back().c_str(), "size=%lfkB time=%lf bitrate=%lfkbits/s", &size, &time, &rate), 3)
        << reports.back();
    char again[256];
    std::snprintf(again, sizeof again, "size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", size, time, rate);
    EXPECT_EQ(reports.back(), again);
}

TEST_F(EngineReport, NothingIsReportedBeforeTheFirstPicture)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "mpeg4");
    Set("an");
    // The output starts one second in: the pictures of that second are decoded, none written.
    Set("ss", "1");
    Create("first.mp4");
    CollectProgress();
    Engine.Settings.ProgressInterval = -1;   // a report is due after every packet
    size_t reportsBeforeTheStart = 99;
    size_t linesBeforeTheStart = 99;
    int pictures = 0;
    Engine.SetOnCustomHook([&](TCustomFFmpeg*, TBitmap*, int FrameNumber, int64_t Pts, bool& Update, bool&) {
        Update = false;
        ++pictures;
        // The last picture before the start: reports were due after each of the 24
        // packets before it, and none of them gave anything.
        if (FrameNumber == 25) {
            EXPECT_LT(Pts, 1000000);
            reportsBeforeTheStart = Progress.size();
            linesBeforeTheStart = LinesStartingWith("size=").size() + LinesStartingWith("frame=").size();
        }
    });
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    EXPECT_EQ(pictures, 125);
    EXPECT_EQ(reportsBeforeTheStart, 0u);
    EXPECT_EQ(linesBeforeTheStart, 0u);
    // From the first written picture on, every packet brought a report.
    ASSERT_GE(Progress.size(), 90u);
    for (const TProgress& p : Progress)
        EXPECT_GE(p.FrameNumber, 1);
    EXPECT_EQ(Progress.back().FrameNumber, 100);
}

// Encoders on threads of their own: the pictures handed over are counted only once the
// first of them reached the muxer, so no report tells of frames with nothing written.
TEST_F(EngineReport, EncoderWorkersReportNothingBeforeAPictureIsWritten)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "mpeg4");
    Set("an");
    Create("workers.mp4");
    CollectProgress();
    Engine.Settings.ThreadCount = 2;
    Engine.Settings.ProgressInterval = 0;
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    ASSERT_EQ(Engine.LastRun().Streams.size(), 1u);
    ASSERT_TRUE(Engine.LastRun().Streams[0].OnWorker);
    ASSERT_GT(Progress.size(), 10u);
    for (size_t i = 0; i < Progress.size(); ++i) {
        ASSERT_GE(Progress[i].FrameNumber, 1) << "report " << i;
        // A picture lasts 40 ms: one written gives the output a time.
        ASSERT_GE(Progress[i].CurrentDurationMs, 40) << "report " << i << " of frame " << Progress[i].FrameNumber;
    }
}

TEST_F(EngineReport, CopiedPicturesHaveNoQuality)
{
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "copy");
    Set("acodec", "libmp3lame");
    Create("copy.mp4");
    CollectProgress();
    ASSERT_TRUE(Run()) << Engine.FailMessage();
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
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    const auto reports = LinesStartingWith("frame=");
    ASSERT_FALSE(reports.empty());
    const std::string line = reports.back();
    // "L", 32 hexadecimal histogram digits, then the PSNR of each plane and of all.
    const size_t at = line.find("q=3.0 L");
    ASSERT_NE(at, std::string::npos) << line;
    const std::string histogram = line.substr(at + 7, 32);
    EXPECT_EQ(histogram.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
    EXPECT_NE(histogram[3], '0');   // every picture was coded at quantiser 3
    double y = 0, u = 0, v = 0, all = 0;
    const std::string psnr = line.substr(at + 7 + 32);
    ASSERT_EQ(std::sscanf(psnr.c_str(), "PSNR=Y:%lf U:%lf V:%lf *:%lf ", &y, &u, &v, &all), 4) << line;
    char again[256];
    std::snprintf(again, sizeof again, "PSNR=Y:%2.2f U:%2.2f V:%2.2f *:%2.2f size=", y, u, v, all);
    EXPECT_EQ(psnr.substr(0, std::strlen(again)), again);
    for (double db : {y, u, v, all})
        EXPECT_GT(db, 25.0) << line;
}

TEST_F(EngineReport, StatisticsFileHasALinePerPicture)
{
    const std::string stats = Dir.Path("vstats.log");
    Open(Fixture(TFixtureId::NumberedClip));
    Set("vcodec", "mpeg4");
    Set("vstats_file", stats);
    Set("an");
    Create("stats.mp4");
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    std::ifstream in(stats);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 125u);
    for (size_t i = 0; i < lines.size(); ++i) {
        // Read back and printed again in the file's own form.
        int frame = 0, frameSize = 0;
        double q = 0, size = 0, time = 0, rate = 0, average = 0;
        char type = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(),
                              "frame= %d q= %lf f_size= %d s_size= %lfkB time= %lf br= %lfkbits/s avg_br= %lfkbits/s "
                              "type= %c",
                              &frame, &q, &frameSize, &size, &time, &rate, &average, &type),
                  8)
            << lines[i];
        char again[512];
        std::snprintf(again, sizeof again,
                      "frame= %5d q= %2.1f f_size= %6d s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s "
                      "type= %c",
                      frame, q, frameSize, size, time, rate, average, type);
        EXPECT_EQ(lines[i], again);
        EXPECT_EQ(frame, static_cast<int>(i + 1));
        EXPECT_TRUE(type == 'I' || type == 'P') << lines[i];
        if (i == 0) {
            EXPECT_EQ(type, 'I');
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
    EXPECT_EQ(Engine.FailMessage(), "fopen fail: " + stats);
}

} // namespace

// The engine's lifecycle without a run: refused and failed starts, the terminate
// notification of a job that never ran, and the release of output files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/Previewer.h"
#include "platform/Thread.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

class EngineLifecycle : public EngineTest {
protected:
    // The notification also names its engine.
    void SetUp() override
    {
        EngineTest::SetUp();
        Engine.SetOnTerminate([this](TCustomFFmpeg* Sender) {
            EXPECT_EQ(Sender, &Engine);
            NoteTerminate();
        });
    }

    // The names the scratch folder holds, sorted.
    std::vector<std::string> FilesInDir() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(EngineLifecycle, StartWithoutFilesFailsOnTheOutputCheckFirst)
{
    EXPECT_EQ(Engine.Start(true), nullptr);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].Level, -1);
    EXPECT_EQ(Log[0].Msg, "At least one output file must be specified");
    EXPECT_TRUE(Engine.Failed());
    EXPECT_EQ(Engine.FailMessage(), "At least one output file must be specified");
    EXPECT_EQ(TerminateCount, 1);
    EXPECT_EQ(TerminateThread, CurrentThreadId());
    EXPECT_TRUE(Engine.Terminated());
    EXPECT_FALSE(Engine.Running());
    EXPECT_EQ(Engine.Worker(), nullptr);

    // Terminated: a second start, and a terminate, change nothing (a failing start
    // would log and notify again).
    EXPECT_EQ(Engine.Start(false), nullptr);
    Engine.Terminate();
    EXPECT_EQ(TerminateCount, 1);
    EXPECT_EQ(Log.size(), 1u);
    EXPECT_EQ(Engine.FailMessage(), "At least one output file must be specified");
}

TEST_F(EngineLifecycle, StartWithAnOutputButNoInputFailsAndReleasesTheOutput)
{
    const std::string name = Create("out.mp4");
    // The output's file exists from its opening on (under its work name).
    ASSERT_EQ(FilesInDir().size(), 1u);
    EXPECT_EQ(Engine.Start(false), nullptr);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].Msg, "At least one input file must be specified");
    EXPECT_EQ(TerminateCount, 1);
    EXPECT_EQ(Engine.OutputCount(), 0);
    EXPECT_FALSE(fs::exists(name));
    EXPECT_TRUE(FilesInDir().empty()) << "the empty output stays behind";
}

TEST_F(EngineLifecycle, StartOnARunningJobIsRefused)
{
    Open(Fixture(TFixtureId::VideoMp4));
    Set("vcodec", "mpeg4");
    Set("an");
    Create("running.mp4");
    // A threaded start keeps its worker suspended until it is resumed: the job runs.
    ASSERT_NE(Engine.Start(true), nullptr);
    ASSERT_TRUE(Engine.Running());
    const size_t logged = Log.size();
    EXPECT_EQ(Engine.Start(true), nullptr);
    EXPECT_FALSE(Engine.Failed());
    EXPECT_EQ(TerminateCount, 0);
    EXPECT_EQ(Log.size(), logged);
    Engine.Stop();   // resumes the worker and waits for its end
    EXPECT_EQ(TerminateCount, 1);
}

TEST_F(EngineLifecycle, TerminateOfAJobThatNeverRanNotifiesOnceFromAnotherThread)
{
    Engine.SetOption("ac", "1");   // configured, never started
    std::atomic<bool> returned{false};
    Engine.SetOnTerminate([&](TCustomFFmpeg*) {
        TerminateThread = CurrentThreadId();
        SleepMs(30);   // the caller must still be waiting
        EXPECT_FALSE(returned);
        ++TerminateCount;
    });
    Engine.Terminate();
    returned = true;
    EXPECT_EQ(TerminateCount, 1);
    EXPECT_NE(TerminateThread, 0u);
    EXPECT_NE(TerminateThread, CurrentThreadId());
    EXPECT_TRUE(Engine.Terminated());
    EXPECT_FALSE(Engine.Failed());

    Engine.Terminate();
    EXPECT_EQ(TerminateCount, 1);
    // A terminated job needs a reset before it can start again.
    EXPECT_EQ(Engine.Start(false), nullptr);
    EXPECT_EQ(TerminateCount, 1);
}

// Released outputs that never received their trailer leave nothing of their own: a file
// the name held before stays as it was, and a named pipe (which reads as empty, as a
// device does) is not unlinked.
TEST_F(EngineLifecycle, CleanupDeletesOnlyEmptyOutputs)
{
    struct TOutputCase {
        std::string Name;
        std::string Before;   // content the name held before; "-": nothing, "|": a named pipe
        bool Kept;
    };
    const std::vector<TOutputCase> cases = {
        {"opened.mp4", "-", false},
        {"empty.mp3", "", true},
        {"written.mp4", "data", true},
        {"pipe.mp3", "|", true},
    };
    // A reader keeps the pipe open, so that opening it for writing does not wait.
    int reader = -1;
    for (const auto& c : cases) {
        const std::string path = Dir.Path(c.Name);
        if (c.Before == "|") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        } else if (c.Before != "-") {
            std::ofstream(path) << c.Before;
        }
        Create(c.Name);
    }
    ASSERT_EQ(Engine.OutputCount(), static_cast<int>(cases.size()));
    // Three work files beside the earlier names; the pipe is written in place.
    EXPECT_EQ(FilesInDir().size(), cases.size() - 1 + 3);
    Engine.Cleanup();
    close(reader);
    EXPECT_EQ(Engine.OutputCount(), 0);
    std::vector<std::string> left;
    for (const auto& c : cases) {
        EXPECT_EQ(fs::exists(Dir.Path(c.Name)), c.Kept) << c.Name;
        if (c.Kept)
            left.push_back(c.Name);
        if (c.Kept && c.Before != "|") {
            std::ifstream in(Dir.Path(c.Name), std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(content, c.Before) << c.Name;
        }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(FilesInDir(), left) << "a work file stays behind";
}

// A stopped job's output takes the place of an earlier file of its name only when the
// owner keeps what a stop leaves; dropped, the earlier file stays exactly as it was, and
// no work file is left either way.
TEST_F(EngineLifecycle, AStoppedJobKeepsOrDropsItsOutputAsItsOwnerAsks)
{
    const std::string clip = MadeMedia("stop20.mp4", ClipRecipe(20, 160, 120));
    const std::string earlier = "an earlier file";
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "dropped");
        TScratchDir dir("ondrix-stopped-output");
        const std::string out = dir.Path("out.mp4");
        std::ofstream(out) << earlier;
        Engine.Reset();
        Engine.SetKeepStoppedOutput(keep);
        Open(clip);
        Set("vcodec", "mpeg4");
        Set("acodec", "libmp3lame");
        ASSERT_EQ(Engine.OpenOutputFile(Utf8ToWide(out), false), 1) << Engine.LastErrorText();
        // The first report comes from well inside the run.
        Engine.SetOnProgress([this](TCustomFFmpeg*, int, int, int, float, float, int64_t, int) { Engine.Stop(); });
        Engine.Start(false);
        Engine.SetOnProgress(nullptr);
        EXPECT_FALSE(Engine.Failed()) << Engine.FailMessage();
        EXPECT_FALSE(Engine.Finished());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"out.mp4"});
        std::ifstream in(out, std::ios::binary);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (keep) {
            EXPECT_NE(content, earlier);
            const TDecodedMedia decoded = DecodeMedia(out);
            EXPECT_TRUE(decoded.Opened);
            EXPECT_EQ(decoded.Errors(), 0);
            ASSERT_NE(decoded.Find(AVMEDIA_TYPE_VIDEO), nullptr);
            EXPECT_GT(decoded.Find(AVMEDIA_TYPE_VIDEO)->Frames, 0);
        } else {
            EXPECT_EQ(content, earlier);
        }
    }
}

TEST_F(EngineLifecycle, JoinedSlotsReleaseTheirSharedContextOnce)
{
    for (int i = 0; i < 3; ++i)
        Open(Fixture(TFixtureId::VideoMp4));
    const std::string name = Create("joined.mp4", true);
    // One record per input, all on the file of the first.
    ASSERT_EQ(Engine.OutputCount(), 3);
    for (const TOutputFile& output : Engine.OutputFiles()) {
        EXPECT_EQ(output.Context, Engine.OutputFiles()[0].Context);
        EXPECT_EQ(output.Owner, 0);
    }
    // One file for the three records: the work file the output is written under.
    const fs::path folder = fs::path(name).parent_path();
    const auto filesIn = [&] { return std::distance(fs::directory_iterator(folder), fs::directory_iterator{}); };
    ASSERT_EQ(filesIn(), 1);
    Engine.Cleanup();   // a second release would be a double free
    EXPECT_EQ(Engine.OutputCount(), 0);
    EXPECT_TRUE(Engine.OutputFiles().empty());
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(filesIn(), 0);
}

TEST_F(EngineLifecycle, ResetRestoresDefaultsAndAllowsANewStart)
{
    Engine.SetOption("s", "320x240");
    Engine.SetOption("vcodec", "mpeg4");
    Engine.AddMetadata("title", "x");
    EXPECT_EQ(Engine.Start(false), nullptr);
    ASSERT_TRUE(Engine.Terminated());

    Engine.Reset();
    EXPECT_FALSE(Engine.Terminated());
    EXPECT_FALSE(Engine.Failed());
    EXPECT_EQ(Engine.Settings.FrameWidth, 0);
    EXPECT_EQ(Engine.Settings.VideoCodecName, nullptr);
    EXPECT_EQ(Engine.MetadataCount(), 0);
    EXPECT_EQ(Engine.Settings.TotalDurationMs, -1);
    EXPECT_EQ(Engine.Settings.RecordingTime, NoRecordingLimit);
    EXPECT_EQ(Engine.Settings.AudioQScale, AudioQScaleUnset);
    EXPECT_EQ(Engine.Settings.PadColor, (std::array<int, 3>{16, 128, 128}));
    ASSERT_NE(Engine.CodecDefaults(AVMEDIA_TYPE_ATTACHMENT), nullptr);
    EXPECT_EQ(Engine.CodecDefaults(AVMEDIA_TYPE_AUDIO)->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_NE(Engine.ScalerDefaults(), nullptr);
    EXPECT_EQ(Engine.Start(false), nullptr);
    EXPECT_EQ(TerminateCount, 2);
}

TEST_F(EngineLifecycle, CutRangesAreSortedByTheirEnd)
{
    Engine.SetCutRanges({{0, 9000}, {-1000, 300}, {5000, 6000}});
    ASSERT_EQ(Engine.CutRangeList().size(), 3u);
    EXPECT_EQ(Engine.CutRangeList()[0].Stop, 300);
    EXPECT_EQ(Engine.CutRangeList()[1].Stop, 6000);
    EXPECT_EQ(Engine.CutRangeList()[2].Stop, 9000);
    Engine.SetCutRanges({});
    EXPECT_TRUE(Engine.CutRangeList().empty());
}

// A previewer that counts its pictures and its end.
class TCountingPreviewer : public TPreviewer {
public:
    TCountingPreviewer(std::atomic<int>& AShown, std::atomic<int>& AFreed) : FShown(AShown), FFreed(AFreed) {}
    ~TCountingPreviewer() override { ++FFreed; }
    bool Preview(const TBitmap*, int, int64_t) override
    {
        ++FShown;
        return true;
    }

private:
    std::atomic<int>& FShown;
    std::atomic<int>& FFreed;
};

TEST_F(EngineLifecycle, ClearingThePreviewWindowBitFreesThePreviewer)
{
    std::atomic<int> made{0}, shown{0}, freed{0};
    SetPreviewerMaker([&] {
        ++made;
        return std::make_shared<TCountingPreviewer>(shown, freed);
    });
    Open(Fixture(TFixtureId::VideoMp4));
    Set("vcodec", "mpeg4");
    Set("an");
    Create("preview.mp4");
    Engine.Settings.PreviewInterval = -1;   // every picture
    Engine.SetPreviewFlags(3);
    // The bitmap event comes before the window's picture; the run holds the window only
    // while it hands a picture over.
    int bitmaps = 0;
    int freedOnSameFlags = -1, freedAfterClearing = -1;
    Engine.SetOnPreviewBitmap([&](TCustomFFmpeg* Sender, TBitmap*, int, int64_t) {
        ++bitmaps;
        if (bitmaps == 3) {
            Sender->SetPreviewFlags(3);
            freedOnSameFlags = freed;
            Sender->SetPreviewFlags(2);
        } else if (bitmaps == 4) {
            freedAfterClearing = freed;
        }
    });
    const bool ok = Run();
    SetPreviewerMaker({});
    ASSERT_TRUE(ok) << Engine.FailMessage();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(freedOnSameFlags, 0);
    EXPECT_EQ(freedAfterClearing, 1);
    EXPECT_EQ(shown, 3);   // the third picture was already on its way to the window
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(bitmaps, 75);
    EXPECT_EQ(Engine.PreviewFlagBits(), 2);
}

// The sink that ends a video filter graph hands out pictures in the encoder's format only.
TEST_F(EngineLifecycle, VideoSinkDeliversPicturesInTheEncodersFormat)
{
    TFilterGraphPtr graph(av::avfilter_graph_alloc());
    ASSERT_NE(graph, nullptr);
    AVFilterContext* source = nullptr;
    ASSERT_GE(av::avfilter_graph_create_filter(&source, av::avfilter_get_by_name("buffer"), "in",
                                               "video_size=16x16:pix_fmt=0:time_base=1/25:pixel_aspect=1/1", nullptr,
                                               graph.get()),
              0);
    AVFilterContext* sink = nullptr;
    EXPECT_EQ(Engine.CreateVideoSink(graph.get(), "out", AV_PIX_FMT_NONE, sink), -1);
    ASSERT_GE(Engine.CreateVideoSink(graph.get(), "out", AV_PIX_FMT_RGB24, sink), 0);
    ASSERT_GE(av::avfilter_link(source, 0, sink, 0), 0);
    ASSERT_GE(av::avfilter_graph_config(graph.get(), nullptr), 0);

    TFramePtr ref;
    TPicture picture;
    int64_t pts = -1;
    EXPECT_EQ(Engine.GetFilteredPicture(sink, ref, picture, pts), -1);   // nothing fed yet

    TFramePtr frame = MakeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 16;
    frame->height = 16;
    frame->pts = 42;
    ASSERT_GE(av::av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane)
        for (int row = 0; row < (plane ? 8 : 16); ++row)
            std::fill_n(frame->data[plane] + row * frame->linesize[plane], plane ? 8 : 16, plane ? 128 : 200);
    ASSERT_GE(av::av_buffersrc_add_frame_flags(source, frame.get(), 0), 0);

    ASSERT_EQ(Engine.GetFilteredPicture(sink, ref, picture, pts), 1);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->format, AV_PIX_FMT_RGB24);
    EXPECT_EQ(pts, 42);
    EXPECT_EQ(picture.Data[0], ref->data[0]);
    EXPECT_EQ(picture.LineSize[0], ref->linesize[0]);
    EXPECT_GE(picture.LineSize[0], 16 * 3);
    // A light grey source stays a light grey picture after the conversion.
    EXPECT_NEAR(picture.Data[0][0], 200 * 255 / 219 - 16 * 255 / 219, 4);
}

} // namespace

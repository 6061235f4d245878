// The engine's lifecycle without a run: refused and failed starts, the terminate
// notification of a job that never ran, and the release of output files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "media/binding/AVFilterStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/convert/FFmpeg.h"
#include "platform/Thread.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestAccess.h"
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

    // An output context of the muxer for Name, as the output step leaves it; with Open
    // its file is created (0 bytes) through the program's output routine.
    AVFormatContext* MakeOutput(const std::string& Name, bool Open)
    {
        AVFormatContext* ctx = nullptr;
        EXPECT_GE(av::avformat_alloc_output_context2(&ctx, nullptr, nullptr, Name.c_str()), 0);
        if (ctx && Open) {
            EXPECT_GE(OpenMediaOutput(&ctx->pb, Name.c_str(), AVIO_FLAG_WRITE), 0);
        }
        return ctx;
    }

    // A context already in the output before is a joined output: it shares that one's file.
    void AddOutput(AVFormatContext* Ctx)
    {
        const int index = Engine.OutputCount();
        TOutputFile output;
        output.Owner = index;
        if (index > 0 && Engine.OutputFiles()[index - 1].Context.get() == Ctx) {
            output.Context = Engine.OutputFiles()[index - 1].Context;
            output.Owner = Engine.OutputFiles()[index - 1].Owner;
        } else {
            output.Context = OwnOutputFile(Ctx);
        }
        Stages(Engine).Outputs().push_back(std::move(output));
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
    const std::string name = Dir.Path("out.mp4");
    AddOutput(MakeOutput(name, true));
    ASSERT_TRUE(fs::exists(name));
    EXPECT_EQ(Engine.Start(false), nullptr);
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].Msg, "At least one input file must be specified");
    EXPECT_EQ(TerminateCount, 1);
    EXPECT_EQ(Engine.OutputCount(), 0);
    EXPECT_FALSE(fs::exists(name)) << "the empty output stays behind";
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

TEST_F(EngineLifecycle, CleanupDeletesOnlyEmptyOutputs)
{
    struct TOutputCase {
        std::string Name;
        bool OpenThroughLibrary;   // else written here beforehand
        std::string Content;
        bool Kept;
    };
    const std::vector<TOutputCase> cases = {
        {"opened.mp4", true, "", false},
        {"empty.mp3", false, "", false},
        {"written.mp4", false, "data", true},
        {"missing.mp4", false, "-", false},   // "-": the file is never created
        // "|": a named pipe, which reads as empty as a device does (/dev/null as root).
        {"pipe.mp3", false, "|", true},
    };
    for (const auto& c : cases) {
        const std::string path = Dir.Path(c.Name);
        if (c.Content == "|")
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        else if (!c.OpenThroughLibrary && c.Content != "-")
            std::ofstream(path) << c.Content;
        AddOutput(MakeOutput(path, c.OpenThroughLibrary));
    }
    Engine.Cleanup();
    EXPECT_EQ(Engine.OutputCount(), 0);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(Dir.Path(c.Name)), c.Kept) << c.Name;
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

TEST_F(EngineLifecycle, ClearingThePreviewWindowBitFreesThePreviewer)
{
    int freed = 0;
    static int token;
    Stages(Engine).ActivePreviewer() = std::shared_ptr<TPreviewer>(reinterpret_cast<TPreviewer*>(&token),
                                                         [&freed](TPreviewer*) { ++freed; });
    Engine.SetPreviewFlags(3);
    Engine.SetPreviewFlags(3);
    EXPECT_EQ(freed, 0);
    Engine.SetPreviewFlags(2);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(Stages(Engine).ActivePreviewer(), nullptr);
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

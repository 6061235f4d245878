// Disc and camcorder presets given to the component: the outputs carry what the format
// asks for and decode in full; "auto" takes the norm from the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "media/convert/component/ConvertComponent.h"
#include "media/probe/AVProbe.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"

namespace {

// The 3 s fixture at 29.97 pictures a second, made by the engine itself once, in a
// folder of its own that lives as long as the process (the tests' folders go with them).
const std::string& NtscSource()
{
    // Being static, one folder and one generated file serve every test in the process.
    static TScratchDir folder("ondrix-ntsc");
    static std::string path;
    // A non-empty path means the clip was already made, so each later call returns it without
    // running the engine again.
    if (!path.empty())
        return path;
    TCustomFFmpeg engine;
    engine.Reset();
    EXPECT_TRUE(engine.OpenInputFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4))));
    // 30000/1001 is the same fraction as the Ntsc constant below, so presets that follow the
    // source see 29.97 pictures a second.
    engine.SetOption("r", "30000/1001");
    engine.SetOption("vcodec", "mpeg4");
    engine.SetOption("b", "800000");
    path = folder.Path("ntsc.mp4");
    // The path is stored before the job runs. The test expects OpenOutputFile to report 1 for an
    // opened output.
    EXPECT_EQ(engine.OpenOutputFile(Utf8ToWide(path), false), 1) << engine.LastErrorText();
    EXPECT_TRUE(RunJob(engine)) << engine.FailMessage();
    return path;
}

// One row of the table: a target name, which of the two sources feeds it, and what the probe and
// the decoder must then find in the output.
struct TPresetCase {
    const char* Target;        // as the "target" option takes it
    bool Ntsc;                 // the 29.97 source instead of the 25 one
    const char* Format;        // the demuxer that reads the output
    // Expected fields of the first video stream. Rate is compared as a ratio, so an equal fraction
    // written with other terms also passes.
    AVCodecID Video;
    int Width, Height;
    AVRational Rate;
    AVPixelFormat PixFmt;
    // Expected codec and sample rate of the first audio stream; two channels are checked for every
    // row.
    AVCodecID Audio;
    int SampleRate;
};

// GoogleTest finds this printer by argument-dependent lookup and uses it to name a failing
// parameter, for example "pal-dvd from 29.97".
void PrintTo(const TPresetCase& C, std::ostream* Out)
{
    *Out << C.Target << (C.Ntsc ? " from 29.97" : " from 25");
}

const AVRational Pal{25, 1};
const AVRational Ntsc{30000, 1001};

// Each named norm is tried from both sources. A prefixed target keeps its own size and rate, so
// "pal-vcd" from the 29.97 source still expects 352 × 288 at 25. Unprefixed rows expect the
// source's norm, and for "dv" that also switches the picture format between 4:2:0 at 576 lines and
// 4:1:1 at 480.
const TPresetCase PresetCases[] = {
    {"pal-vcd", false, "mpeg", AV_CODEC_ID_MPEG1VIDEO, 352, 288, Pal, AV_PIX_FMT_YUV420P, AV_CODEC_ID_MP2, 44100},
    {"pal-vcd", true, "mpeg", AV_CODEC_ID_MPEG1VIDEO, 352, 288, Pal, AV_PIX_FMT_YUV420P, AV_CODEC_ID_MP2, 44100},
    {"ntsc-svcd", false, "mpeg", AV_CODEC_ID_MPEG2VIDEO, 480, 480, Ntsc, AV_PIX_FMT_YUV420P, AV_CODEC_ID_MP2, 44100},
    {"ntsc-svcd", true, "mpeg", AV_CODEC_ID_MPEG2VIDEO, 480, 480, Ntsc, AV_PIX_FMT_YUV420P, AV_CODEC_ID_MP2, 44100},
    {"pal-dvd", false, "mpeg", AV_CODEC_ID_MPEG2VIDEO, 720, 576, Pal, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AC3, 48000},
    {"pal-dvd", true, "mpeg", AV_CODEC_ID_MPEG2VIDEO, 720, 576, Pal, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AC3, 48000},
    {"ntsc-dvd", false, "mpeg", AV_CODEC_ID_MPEG2VIDEO, 720, 480, Ntsc, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AC3, 48000},
    {"ntsc-dvd", true, "mpeg", AV_CODEC_ID_MPEG2VIDEO, 720, 480, Ntsc, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AC3, 48000},
    // No prefix: the norm comes from the source.
    {"dv", false, "dv", AV_CODEC_ID_DVVIDEO, 720, 576, Pal, AV_PIX_FMT_YUV420P, AV_CODEC_ID_PCM_S16LE, 48000},
    {"dv", true, "dv", AV_CODEC_ID_DVVIDEO, 720, 480, Ntsc, AV_PIX_FMT_YUV411P, AV_CODEC_ID_PCM_S16LE, 48000},
    {"dv50", false, "dv", AV_CODEC_ID_DVVIDEO, 720, 576, Pal, AV_PIX_FMT_YUV422P, AV_CODEC_ID_PCM_S16LE, 48000},
    {"dv50", true, "dv", AV_CODEC_ID_DVVIDEO, 720, 480, Ntsc, AV_PIX_FMT_YUV422P, AV_CODEC_ID_PCM_S16LE, 48000},
    {"dvd", false, "mpeg", AV_CODEC_ID_MPEG2VIDEO, 720, 576, Pal, AV_PIX_FMT_YUV420P, AV_CODEC_ID_AC3, 48000},
    {"vcd", true, "mpeg", AV_CODEC_ID_MPEG1VIDEO, 352, 240, Ntsc, AV_PIX_FMT_YUV420P, AV_CODEC_ID_MP2, 44100},
};

// Libraries are loaded before each case, and each test object gets its own scratch folder for the
// output.
class TargetPreset : public ::testing::TestWithParam<TPresetCase> {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-target"};
};

TEST_P(TargetPreset, OutputCarriesThePresetAndDecodes)
{
    const TPresetCase& c = GetParam();
    // Rows with Ntsc set read the engine-made 29.97 clip; the rest read the 25 fixture.
    const std::string source = c.Ntsc ? NtscSource() : Fixture(TFixtureId::VideoMp4);
    TMediaConverter converter;
    // A fresh converter gives its first task index 0, which the callback below filters on.
    const int index = converter.AddTask(Utf8ToWide(source));
    ASSERT_EQ(index, 0) << converter.LastErrMsg();
    TOutputOptions output;
    output.OptionText = std::string("target=") + c.Target;
    // The file is named after the target, with .dv for the DV demuxer and .mpg otherwise, for
    // example "ntsc-svcd.mpg".
    const std::string path = Dir.Path(std::string(c.Target) + (c.Format == std::string("dv") ? ".dv" : ".mpg"));
    ASSERT_TRUE(converter.AddOutput(index, Utf8ToWide(path), &output)) << converter.LastErrMsg();
    bool finished = false;
    std::string message;
    // Only task 0's result is kept; the third flag is ignored.
    converter.OnTerminate = [&](int AIndex, bool AFinished, bool, const std::string& AMessage) {
        if (AIndex == 0) {
            finished = AFinished;
            message = AMessage;
        }
    };
    // The assertion below reads finished right after this call, so the test relies on the callback
    // having run before StartTasks returns.
    converter.StartTasks(0);
    ASSERT_TRUE(finished) << message;

    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(path))) << probe.LastError();
    const AVFormatContext* ctx = probe.FormatContext();
    // The name of the demuxer that opened the file must match the row's Format.
    EXPECT_EQ(std::string(ctx->iformat->name), c.Format);
    const AVStream* video = nullptr;
    const AVStream* audio = nullptr;
    // The first video and the first audio stream are taken; any further streams are passed over.
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !video)
            video = st;
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !audio)
            audio = st;
    }
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codecpar->codec_id, c.Video);
    EXPECT_EQ(video->codecpar->width, c.Width);
    EXPECT_EQ(video->codecpar->height, c.Height);
    EXPECT_EQ(video->codecpar->format, c.PixFmt);
    // Cross-multiplying compares the fractions without dividing: 30000/1001 against Ntsc gives
    // 30000 × 1001 on both sides, and 60000/2002 would pass too.
    EXPECT_EQ(video->r_frame_rate.num * c.Rate.den, c.Rate.num * video->r_frame_rate.den)
        << video->r_frame_rate.num << "/" << video->r_frame_rate.den;
    EXPECT_EQ(audio->codecpar->codec_id, c.Audio);
    EXPECT_EQ(audio->codecpar->sample_rate, c.SampleRate);
    EXPECT_EQ(audio->codecpar->ch_layout.nb_channels, 2);
    // The probe is closed before the same file is opened again for decoding.
    probe.Close();

    const TDecodedMedia decoded = DecodeMedia(path);
    ASSERT_TRUE(decoded.Opened);
    // The DVD muxer's navigation packets form a data stream that nothing decodes.
    for (const TDecodedStream& s : decoded.Streams)
        if (s.Type != AVMEDIA_TYPE_DATA) {
            // Every decoded stream other than data must come through with no decode errors.
            EXPECT_EQ(s.Errors, 0) << "stream of type " << s.Type;
        }
    // The picture count is held to 3 × Rate within 2: 75 for PAL, about 89.9 for 30000/1001.
    const TDecodedStream* pictures = decoded.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(pictures, nullptr);
    // Three seconds of pictures at the preset's rate, give or take one.
    EXPECT_NEAR(pictures->Frames, 3.0 * c.Rate.num / c.Rate.den, 2.0);
    const TDecodedStream* sound = decoded.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(sound, nullptr);
    // The sound's length is its sample count over its decoded rate, and it must come to 3 s within
    // 0.1 s.
    EXPECT_NEAR(static_cast<double>(sound->Samples.size()) / sound->SampleRate, 3.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Presets, TargetPreset, ::testing::ValuesIn(PresetCases));

class TargetRecord : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-target"};
};

// The record's own target fields: type, norm and the norm used when "auto" cannot tell.
TEST_F(TargetRecord, AutoTakesTheNormFromTheSource)
{
    // Norm 0 asks for auto. The expected sizes show that 1 gives 576 lines and 2 gives 480,
    // whatever the source.
    struct TCase {
        bool Ntsc;
        int Norm;
        int Width, Height;
    } cases[] = {{false, 0, 720, 576}, {true, 0, 720, 480}, {false, 2, 720, 480}, {true, 1, 720, 576}};
    for (const TCase& c : cases) {
        // Failure output labels each pass with its source flag and norm, for example "1 0".
        SCOPED_TRACE(std::to_string(c.Ntsc) + " " + std::to_string(c.Norm));
        TMediaConverter converter;
        std::vector<std::string> lines;
        // Collects log lines that begin with "Assuming"; rfind at position 0 is a prefix test.
        converter.OnLog = [&](int, TLogLevel, const std::string& AMsg) {
            if (AMsg.rfind("Assuming", 0) == 0)
                lines.push_back(AMsg);
        };
        const int index =
            converter.AddTask(Utf8ToWide(c.Ntsc ? NtscSource() : Fixture(TFixtureId::VideoMp4)));
        ASSERT_EQ(index, 0);
        TOutputOptions output;
        output.TargetType = 3;
        output.TargetNorm = c.Norm;
        // The fallback would give 480 lines, yet auto from the 25 source expects 576, so a
        // readable source rate wins over this fallback.
        output.TargetDefaultNorm = 2;
        ASSERT_TRUE(converter.AddOutput(index, Utf8ToWide(Dir.Path("record.mpg")), &output)) << converter.LastErrMsg();
        // The settings are read straight after AddOutput, without starting the task, so the target
        // takes effect when the output is added.
        const TFFmpeg& task = *converter.Tasks().Items(0);
        EXPECT_EQ(task.Settings.FrameWidth, c.Width);
        EXPECT_EQ(task.Settings.FrameHeight, c.Height);
        // Auto must log which norm it picked, "Assuming PAL for target." or the NTSC form. An
        // explicit norm must log no such line.
        if (c.Norm == 0) {
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                std::string("Assuming ") + (c.Ntsc ? "NTSC" : "PAL") + " for target."),
                      lines.end());
        } else {
            EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                     [](const std::string& L) { return L.find("for target") != std::string::npos; }));
        }
    }
}

TEST_F(TargetRecord, Messages)
{
    TMediaConverter converter;
    // Before any input there is no frame rate to derive a norm from.
    TInputOptions input;
    input.OptionText = "target=dvd";
    // A failed AddTask returns -1 and leaves its reason in LastErrMsg.
    EXPECT_EQ(converter.AddTask(Utf8ToWide(Fixture(TFixtureId::VideoMp4)), &input), -1);
    EXPECT_EQ(converter.LastErrMsg(), "frame_rate is invalid.");
    // The failed call left no task behind: the next one still gets index 0.
    const int index = converter.AddTask(Utf8ToWide(Fixture(TFixtureId::VideoMp4)));
    ASSERT_EQ(index, 0);
    TOutputOptions output;
    output.OptionText = "target=pal-bluray";
    // A target name outside the known presets makes AddOutput fail with the message below.
    EXPECT_FALSE(converter.AddOutput(index, Utf8ToWide(Dir.Path("x.mpg")), &output));
    EXPECT_EQ(converter.LastErrMsg(), "Unknown target type");
}

} // namespace

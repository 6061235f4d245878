// "ondrix-cli trim" with several spans: joined, each span's pictures follow one another
// exactly and the sound runs on without a gap or a doubled sample; apart, one file per
// span; --cut keeps the rest; --cuts reads a cut list. Plus the span options' own rules.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/cli/CliSpans.h"
#include "tests/app/SpanChecks.h"
#include "media/span/CutList.h"
#include "platform/FileSystem.h"
#include "platform/Thread.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int Fps = SpanClipFps;
// Where a step of the tone is found, against the picture it belongs to; a join that lost
// or doubled even a millisecond of sound moves every step after it by more.
constexpr double StepPrecision = SpanStepPrecision;
constexpr double OneAudioFrame = OneMp3Frame;

std::string Cli() { return ShellQuote(BinPath("ondrix-cli")); }

std::string ReadFileText(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 20 s of frame-numbered pictures and a tone that steps each second.
const std::string& Clip20()
{
    return MadeMedia("clip20.mp4", ClipRecipe(20, 160, 120));
}

class CliSpans : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-cli-spans"};
};

// The pictures of spans in order, and the sound of joined spans against them.
void ExpectPictures(const TPlayedStream& Video, const std::vector<TPictureSpan>& Spans)
{
    const std::string fault = PicturesFault(Video, Spans);
    ASSERT_TRUE(fault.empty()) << fault;
}

void ExpectContinuousSound(const TPlayedMedia& Played, const std::vector<TPictureSpan>& Spans)
{
    const std::string fault = ContinuousSoundFault(Played, Spans);
    EXPECT_TRUE(fault.empty()) << fault;
}

TEST_F(CliSpans, JoinedSpansHoldEachSpansPicturesInTheOrderGivenAndContinuousSound)
{
    const std::string out = Dir.Path("joined.mp4");
    // Marks on pictures and inside them: 10.5 s lies inside picture 262, 4.5 s inside
    // picture 112, which is the first one left out.
    const TCommandResult r = RunCommand(Cli() + " trim --span 10.5-11.5 --span 2-4.5 --span 6.52-8 --join -o " +
                                        ShellQuote(out) + " " + ShellQuote(Clip20()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<TPictureSpan> spans = {{262, 25}, {50, 62}, {163, 37}};
    const TPlayedMedia played = PlayMedia(out);
    ASSERT_TRUE(played.Opened);
    EXPECT_EQ(played.Errors(), 0);
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->CodecId, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(played.Find(AVMEDIA_TYPE_AUDIO)->CodecId, AV_CODEC_ID_MP3);
    ExpectPictures(*video, spans);
    ExpectContinuousSound(played, spans);
    // No work file is left beside the output.
    for (const auto& entry : fs::directory_iterator(Dir.Path()))
        EXPECT_EQ(entry.path().filename(), "joined.mp4");
}

// In the source's own codecs: the spans cut by the smart cut and joined by it into the
// one output, each span's pictures exact (marks off key pictures, pictures out of order),
// every picture decodable across the joins and the sound kept with the pictures; a
// cut-out keeps what is around it so; apart, each span is a file of its own.
TEST_F(CliSpans, OriginalFormatCutsEverySpanExactlyJoinedOrApart)
{
    TMediaRecipe recipe = ClipRecipe(6, 160, 120, Fps, 25);
    recipe.VideoCodec = "libx264";
    recipe.BFrames = 2;
    const std::string& clip = MadeMedia("h264-gop25.mp4", recipe);
    const struct {
        std::string Args;
        std::vector<TPictureSpan> Spans;
    } cases[] = {
        {"--format original --span 3.3-4.42 --span 0.3-1.1 --span 1.5-2.5 --join", {{82, 28}, {7, 20}, {37, 25}}},
        {"--keep-codecs --cut 2.1-3.3", {{0, 52}, {82, 68}}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = Dir.Path("joined-" + std::to_string(++n) + ".mp4");
        const TCommandResult r = RunCommand(Cli() + " trim " + c.Args + " -o " + ShellQuote(out) + " " + ShellQuote(clip));
        ASSERT_EQ(r.Status, 0) << c.Args << "\n" << r.Err;
        EXPECT_NE(r.Err.find("pictures copied"), std::string::npos) << r.Err;
        EXPECT_EQ(r.Err.find(" 0 pictures copied"), std::string::npos) << r.Err;
        const TPlayedMedia played = PlayMedia(out);
        ASSERT_TRUE(played.Opened) << c.Args;
        EXPECT_EQ(played.Errors(), 0) << c.Args;
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(video && audio) << c.Args;
        EXPECT_EQ(video->CodecId, AV_CODEC_ID_H264);
        ExpectPictures(*video, c.Spans);
        int pictures = 0;
        for (const TPictureSpan& s : c.Spans)
            pictures += s.Count;
        const double oneAudioFrame = (audio->CodecId == AV_CODEC_ID_AAC ? 1024.0 : 1152.0) / audio->SampleRate;
        EXPECT_NEAR(audio->SoundSeconds(), pictures / static_cast<double>(Fps),
                    1e-3 + static_cast<double>(c.Spans.size()) * oneAudioFrame)
            << c.Args;
    }
    // No work file beside the outputs.
    for (const auto& entry : fs::directory_iterator(Dir.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind("joined-", 0), 0u) << entry.path();

    // Apart, one exact cut per span, each in a file of its own.
    const TCommandResult apart = RunCommand(Cli() + " trim --format original --span 0.3-1.1 --span 3.3-end -o " +
                                            ShellQuote(Dir.Path("part.mp4")) + " " + ShellQuote(clip));
    ASSERT_EQ(apart.Status, 0) << apart.Err;
    EXPECT_FALSE(fs::exists(Dir.Path("part.mp4")));
    const struct {
        const char* Name;
        TPictureSpan Pictures;
    } parts[] = {{"part-1.mp4", {7, 20}}, {"part-2.mp4", {82, 68}}};
    for (const auto& p : parts) {
        const TPlayedMedia played = PlayMedia(Dir.Path(p.Name));
        ASSERT_TRUE(played.Opened) << p.Name;
        EXPECT_EQ(played.Errors(), 0) << p.Name;
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr) << p.Name;
        EXPECT_EQ(video->CodecId, AV_CODEC_ID_H264);
        ExpectPictures(*video, {p.Pictures});
    }
}

TEST_F(CliSpans, JoinedSoundAloneAsMp3)
{
    const TCommandResult r = RunCommand(Cli() + " trim --mp3 --span 2-4.5 --span 6.52-8 --join -o " +
                                        ShellQuote(Dir.Path("joined.mp4")) + " " + ShellQuote(Clip20()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TPlayedMedia played = PlayMedia(Dir.Path("joined.mp3"));
    ASSERT_TRUE(played.Opened);
    EXPECT_EQ(played.FormatName, "mp3");
    EXPECT_EQ(played.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    // The sound of the pictures the marks select, as a single span's MP3 has it:
    // 2 s to 4.48 s (4.5 s lies inside the picture from 4.48 s) and 6.52 s to 8 s.
    EXPECT_GE(audio->SoundSeconds(), 3.96 - 0.001);
    EXPECT_LE(audio->SoundSeconds(), 3.96 + OneAudioFrame);
    EXPECT_NEAR(ToneStepTime(audio->Samples, audio->SampleRate, ToneFrequency(2), ToneFrequency(3), 1.0), 1.0,
                StepPrecision);
    EXPECT_NEAR(ToneStepTime(audio->Samples, audio->SampleRate, ToneFrequency(6), ToneFrequency(7), 2.48 + 0.48), 2.96,
                StepPrecision);
}

// Sources of other rates and codecs: pictures out of order, sound that starts before the
// pictures, Opus. Each joined span holds its pictures, and the sound keeps to them as in
// the source across every join.
struct TJoinSource {
    const char* Label;
    int Fps;
    int FpsDenominator;
    const char* Format;
    const char* Name;
    const char* VideoCodec;
    int BFrames;
    const char* AudioCodec;
};

const TJoinSource JoinSources[] = {
    {"Mpeg4Fps2997", 30000, 1001, "mp4", "join-2997.mp4", "mpeg4", 0, "libmp3lame"},
    {"H264BFrames2997", 30000, 1001, "mp4", "join-h264-2997.mp4", "libx264", 2, "aac"},
    {"WebmOpus25", 25, 1, "webm", "join-opus25.webm", "libvpx", 0, "libopus"},
};

class CliSpansJoin : public CliSpans, public ::testing::WithParamInterface<TJoinSource> {};

std::string MarkOf(double Seconds)
{
    // The mark the window keeps for a picture: its time cut to the millisecond.
    const auto ms = static_cast<int64_t>(std::floor(Seconds * 1000 + 1e-6));
    return std::to_string(ms / 1000) + "." + std::to_string(1000 + ms % 1000).substr(1);
}

TEST_P(CliSpansJoin, EachSpansPicturesAndTheSoundWithThem)
{
    const TJoinSource& source = GetParam();
    TMediaRecipe recipe = ClipRecipe(12, 160, 120, source.Fps);
    recipe.FpsDenominator = source.FpsDenominator;
    recipe.Format = source.Format;
    recipe.VideoCodec = source.VideoCodec;
    recipe.BFrames = source.BFrames;
    recipe.AudioCodecs = {source.AudioCodec};
    if (std::string(source.AudioCodec) == "libopus")
        recipe.SampleRate = 48000;
    const std::string& clip = MadeMedia(source.Name, recipe);
    const TPlayedMedia src = PlayMedia(clip);
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* srcAudio = src.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(srcVideo && srcAudio);
    const double frame = static_cast<double>(source.FpsDenominator) / source.Fps;
    // Spans in pictures [first, end), the later one first.
    const std::vector<std::pair<int, int>> spans = {{static_cast<int>(6.3 / frame), static_cast<int>(8.6 / frame)},
                                                    {static_cast<int>(1.7 / frame), static_cast<int>(3.4 / frame)}};
    std::string args;
    for (const auto& [first, end] : spans)
        args += " --span " + MarkOf(PictureTime(*srcVideo, first) - src.StartTime) + "-" +
                MarkOf(PictureTime(*srcVideo, end) - src.StartTime);
    const std::string out = Dir.Path("joined.mp4");
    const TCommandResult r = RunCommand(Cli() + " trim --join" + args + " -o " + ShellQuote(out) + " " + ShellQuote(clip));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TPlayedMedia played = PlayMedia(out);
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    std::vector<int> want;
    for (const auto& [first, end] : spans)
        for (int n = first; n < end; ++n)
            want.push_back(n);
    ASSERT_EQ(video->FrameNumbers, want) << args;
    for (size_t i = 0; i < video->PictureTimes.size(); ++i)
        ASSERT_NEAR(video->PictureTimes[i] - video->PictureTimes[0], static_cast<double>(i) * frame, 1e-3) << i;
    EXPECT_NEAR(played.Duration, static_cast<double>(want.size()) * frame, 0.002);
    // Each step of the tone inside a span lies against its pictures as in the source.
    int steps = 0;
    for (const auto& [first, end] : spans)
        for (int second = static_cast<int>(std::ceil(first * frame)); second * 1.0 < (end - 1) * frame; ++second) {
            const int picture = static_cast<int>(std::ceil(second / frame - 1e-9));
            if (picture <= first || picture >= end)
                continue;
            const double inSource =
                StepInto(*srcAudio, second, src.StartTime + second) - PictureTime(*srcVideo, picture);
            const double at = StepInto(*audio, second, PictureTime(*video, picture));
            ASSERT_GE(at, 0.0) << "no step into second " << second;
            EXPECT_NEAR(at - PictureTime(*video, picture), inSource, StepPrecision) << "second " << second;
            ++steps;
        }
    EXPECT_GE(steps, 3);
}

INSTANTIATE_TEST_SUITE_P(Sources, CliSpansJoin, ::testing::ValuesIn(JoinSources),
                         [](const ::testing::TestParamInfo<TJoinSource>& Info) { return std::string(Info.param.Label); });

TEST_F(CliSpans, EachSpanApartInAFileOfItsOwn)
{
    const TCommandResult r = RunCommand(Cli() + " trim --span 2-3 --span 5-end --span 0.5-1 -o " +
                                        ShellQuote(Dir.Path("part.mp4")) + " " + ShellQuote(Clip20()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(fs::exists(Dir.Path("part.mp4")));
    const struct {
        const char* Name;
        TPictureSpan Pictures;
    } files[] = {{"part-1.mp4", {50, 25}}, {"part-2.mp4", {125, 375}}, {"part-3.mp4", {12, 13}}};
    for (const auto& f : files) {
        const TPlayedMedia played = PlayMedia(Dir.Path(f.Name));
        ASSERT_TRUE(played.Opened) << f.Name;
        const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr) << f.Name;
        ExpectPictures(*video, {f.Pictures});
    }
    // An existing numbered output is refused before anything is written.
    const TCommandResult again = RunCommand(Cli() + " trim --span 2-3 --span 5-6 -o " +
                                            ShellQuote(Dir.Path("part.mp4")) + " " + ShellQuote(Clip20()));
    EXPECT_EQ(again.Status, 1);
    EXPECT_NE(again.Err.find("File '" + Dir.Path("part-1.mp4") + "' already exists; give -y to overwrite it"),
              std::string::npos)
        << again.Err;
}

TEST_F(CliSpans, CutsKeepTheRestJoined)
{
    const std::string out = Dir.Path("kept.mp4");
    const TCommandResult r = RunCommand(Cli() + " trim --cut 14-end --cut 3-12.5 --cut 0-1 -o " + ShellQuote(out) + " " +
                                        ShellQuote(Clip20()));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<TPictureSpan> spans = {{25, 50}, {312, 38}};
    const TPlayedMedia played = PlayMedia(out);
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ExpectPictures(*video, spans);
    ExpectContinuousSound(played, spans);
}

TEST_F(CliSpans, ACutListNamesTheFilesTheirSpansAndTheChoices)
{
    // The list beside the clip names it relatively.
    fs::copy_file(Clip20(), Dir.Path("clip.mp4"));
    TCutList list;
    list.Joined = true;
    list.Files.push_back({Dir.Path("clip.mp4"), {{10500, 11500, "b"}, {2000, 4500, "a"}}});
    std::string error;
    ASSERT_TRUE(SaveCutList(Dir.Path("cuts.json"), list, error)) << error;
    ASSERT_NE(ReadFileText(Dir.Path("cuts.json")).find("\"path\": \"clip.mp4\""), std::string::npos);

    const std::string out = Dir.Path("out/listed.mp4");
    fs::create_directories(Dir.Path("out"));
    TCommandResult r = RunCommand("cd / && " + Cli() + " trim --cuts " + ShellQuote(Dir.Path("cuts.json")) + " -o " +
                                  ShellQuote(out));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::vector<TPictureSpan> spans = {{262, 25}, {50, 62}};
    const TPlayedMedia played = PlayMedia(out);
    const TPlayedStream* video = played.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ExpectPictures(*video, spans);

    // A list that is not one is refused with where and why, and writes nothing.
    std::ofstream(Dir.Path("bad.json")) << "{\n  \"ondrix-cuts\": 1,\n  \"format\": \"avi\",\n  \"files\": []\n}\n";
    r = RunCommand(Cli() + " trim --cuts " + ShellQuote(Dir.Path("bad.json")) + " -d " + ShellQuote(Dir.Path("out")));
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "ondrix-cli trim: " + Dir.Path("bad.json") + ": line 3, column 13: \"format\" is \"mp4\" or \"mp3\"\n");
    // Overlapping spans in a list are a usage error like those of --span.
    list.Files[0].Spans.push_back({4000, 5000, ""});
    ASSERT_TRUE(SaveCutList(Dir.Path("overlap.json"), list, error)) << error;
    r = RunCommand(Cli() + " trim --cuts " + ShellQuote(Dir.Path("overlap.json")) + " -d " + ShellQuote(Dir.Path("out")));
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("the spans 2-4.5 and 4-5 overlap"), std::string::npos) << r.Err;
}

TEST_F(CliSpans, SpanUsageErrors)
{
    const std::string clip = ShellQuote(Clip20());
    const std::string out = " -o " + ShellQuote(Dir.Path("x.mp4")) + " ";
    const struct {
        std::string Args;
        std::string Message;
    } cases[] = {
        {"--span 3-2" + out + clip, "the span '3-2' is empty: its end must lie after its start"},
        {"--span 3-3" + out + clip, "the span '3-3' is empty: its end must lie after its start"},
        {"--span 3" + out + clip, "not a span: '3' (START-END, each seconds or [hh:]mm:ss[.mmm]; END may be 'end')"},
        {"--span 1:2-4" + out + clip, "not a span: '1:2-4'"},
        {"--span" , "missing value for --span"},
        {"--span 1-4 --span 3.5-6" + out + clip, "the spans 1-4 and 3.5-6 overlap"},
        {"--span 5-end --span 7-8" + out + clip, "the spans 5-end and 7-8 overlap"},
        {"--cut 1-4 --cut 2-3" + out + clip, "the cuts 1-4 and 2-3 overlap"},
        {"--cut 0-end" + out + clip, "the cuts leave nothing of the file"},
        {"--span 1-2 --cut 3-4" + out + clip, "give --span, --cut or --cuts, not two of them"},
        {"--span 1-2 --start 1" + out + clip, "--span, --cut and --cuts take no --start, --end or --whole"},
        {"--span 1-2 --keep-codecs --mp3" + out + clip, "--keep-codecs keeps the video: not with --mp3"},
        {"--join" + out + clip, "--join joins spans: give --span, --cut or --cuts"},
        {"--cuts x.json" + out + clip, "--cuts takes its files from the cut list: give no FILE"},
    };
    for (const auto& c : cases) {
        const TCommandResult r = RunCommand(Cli() + " trim " + c.Args);
        EXPECT_EQ(r.Status, 2) << c.Args << "\n" << r.Err;
        EXPECT_NE(r.Err.find("ondrix-cli trim: " + c.Message), std::string::npos) << c.Args << "\n" << r.Err;
    }
    std::string many;
    for (int k = 0; k < MaxJoinedSpans + 1; ++k)
        many += " --span " + std::to_string(k) + "-" + std::to_string(k) + ".5";
    const TCommandResult r = RunCommand(Cli() + " trim --join" + many + out + clip);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Err.find("21 spans to join; one output joins at most 20"), std::string::npos) << r.Err;
    EXPECT_TRUE(fs::is_empty(Dir.Path()));
}

TEST_F(CliSpans, CtrlCDuringAJoinLeavesNoWorkFileAndNoOutput)
{
    const std::string clip = MadeMedia("clip60.mp4", ClipRecipe(60, 160, 120));
    const std::string out = Dir.Path("out");
    fs::create_directories(out);
    const std::string err = Dir.Path("err.txt");
    const pid_t pid = SpawnProgram({BinPath("ondrix-cli"), "trim", "--span", "0-25", "--span", "30-55", "--join", "-o",
                                    out + "/joined.mp4", clip},
                                   err);
    ASSERT_GT(pid, 0);
    // Once a piece has a good part of a second written.
    ASSERT_TRUE(WaitForWrittenBytes(out, 20000));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string text = ReadFileText(err);
    if (WEXITSTATUS(status) == 0) {
        // A machine quick enough to finish first: then the output is whole.
        const TPlayedMedia played = PlayMedia(out + "/joined.mp4");
        ASSERT_NE(played.Find(AVMEDIA_TYPE_VIDEO), nullptr);
        EXPECT_EQ(played.Find(AVMEDIA_TYPE_VIDEO)->FrameNumbers.size(), 50u * Fps);
    } else {
        EXPECT_EQ(WEXITSTATUS(status), 130) << text;
        EXPECT_NE(text.find("Conversion stopped"), std::string::npos) << text;
        EXPECT_FALSE(fs::exists(out + "/joined.mp4"));
    }
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename(), "joined.mp4") << text;
}

TEST_F(CliSpans, PiecesOfAProcessKilledOutrightGoWithTheNextJobInTheFolder)
{
    const std::string clip = MadeMedia("clip60.mp4", ClipRecipe(60, 160, 120));
    const std::string out = Dir.Path("out");
    fs::create_directories(out);
    const pid_t pid = SpawnProgram({BinPath("ondrix-cli"), "trim", "--span", "0-1", "--span", "2-60", "--join", "-o",
                                    out + "/joined.mp4", clip},
                                   Dir.Path("err.txt"));
    ASSERT_GT(pid, 0);
    // Once the first piece is whole (it has its own name) and before the run ends.
    const std::string first = out + "/.joined.mp4.span-1." + std::to_string(pid) + "-1.part";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(first) && std::chrono::steady_clock::now() < until)
        SleepMs(2);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (!fs::exists(first))
        GTEST_SKIP() << "the run ended before the first piece was seen";
    const TCommandResult r = RunCommand(Cli() + " trim --start 1 --end 2 -o " + ShellQuote(out + "/next.mp4") + " " +
                                        ShellQuote(clip));
    ASSERT_EQ(r.Status, 0) << r.Err;
    for (const auto& entry : fs::directory_iterator(out))
        EXPECT_EQ(entry.path().filename().string().find(".span-"), std::string::npos) << entry.path();
}

// A span that starts on a key picture (12.48 s: picture 312 of groups of 12) used to
// take its sound from there on with the sound decoder cold: 20 ms of silence and a
// ramp, which in a joined output is a gap at the join.
TEST_F(CliSpans, ASpanThatStartsOnAKeyPictureSoundsFromItsFirstSample)
{
    for (const char* start : {"12.5", "1"}) {
        const std::string out = Dir.Path(std::string("from") + start + ".mp4");
        const TCommandResult r = RunCommand(Cli() + " trim --start " + start + " --end 14 -o " + ShellQuote(out) + " " +
                                            ShellQuote(Clip20()));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TPlayedMedia played = PlayMedia(out);
        const TPlayedStream* audio = played.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        const int window = audio->SampleRate / 200;
        ASSERT_GE(audio->Samples.size(), static_cast<size_t>(10 * window));
        for (int w = 0; w < 10; ++w) {
            double sum = 0;
            for (int k = 0; k < window; ++k) {
                const float v = audio->Samples[static_cast<size_t>(w * window + k)];
                sum += v * v;
            }
            EXPECT_GT(std::sqrt(sum / window), 0.3) << "from " << start << " s, at " << w * 5 << " ms";
        }
    }
}

TEST(CliSpanRules, CutsBecomeTheSpansAroundThem)
{
    std::vector<TSpanRange> spans;
    std::string message;
    ASSERT_TRUE(SpansAroundCuts({{5000, 6000}, {0, 1000}, {9000, -1}}, spans, message)) << message;
    EXPECT_EQ(spans, (std::vector<TSpanRange>{{1000, 5000}, {6000, 9000}}));
    ASSERT_TRUE(SpansAroundCuts({{5000, 6000}, {6000, 7000}}, spans, message)) << message;
    EXPECT_EQ(spans, (std::vector<TSpanRange>{{0, 5000}, {7000, -1}}));
    EXPECT_EQ(WideToUtf8(NumberedOutput(Utf8ToWide("a.b/part.mp4"), 2)), "a.b/part-2.mp4");
    EXPECT_EQ(WideToUtf8(NumberedOutput(Utf8ToWide("a.b/part"), 12)), "a.b/part-12");
}

} // namespace

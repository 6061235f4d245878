// Stream copy through the whole engine on real media: whole files and trimmed spans
// between the common containers, joined inputs (engine and command line), the output
// limits, "shortest", and the parameters a copied stream hands to its muxer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "media/binding/AVFormatStubs.h"
#include "media/convert/FFmpeg.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Pictures from one key frame to the next in the generated clips. The span test uses it to predict
// the first copied picture.
constexpr int ClipGop = 12;

// 30 s of numbered pictures and stepping pitch, in the given container.
const std::string& Clip30(const std::string& Format, const std::string& Extension)
{
    TMediaRecipe media = ClipRecipe(30, 160, 120, 25, ClipGop);
    media.Format = Format;
    // MP3 holds no video, so this clip is audio only.
    if (Format == "mp3")
        media.VideoCodec.clear();
    return MadeMedia("clip30." + Extension, media);
}

class EngineCopy : public EngineTest {};

// ---- Whole files and trimmed spans ---------------------------------------------------------

struct TCopyCase {
    const char* Label;
    std::function<const std::string&()> Input;
    const char* Output;
    // A function rather than a path, so a case's media is only fetched or made when that case
    // runs.
    bool Span;   // "ss" 10 s, "t" 15 s
};

// Lets the test framework print a case by its label.
void PrintTo(const TCopyCase& C, std::ostream* Out)
{
    *Out << C.Label;
}

class EngineCopyCases : public EngineCopy, public ::testing::WithParamInterface<TCopyCase> {};

TEST_P(EngineCopyCases, CopiesIntoAValidFile)
{
    const TCopyCase& c = GetParam();
    const std::string& input = c.Input();
    // The source is decoded first so that the copy's stream layout, pictures and sound can be
    // compared with it.
    const TDecodedMedia source = DecodeMedia(input);
    ASSERT_TRUE(source.Opened);

    if (c.Span) {
        Set("ss", "10");
        Set("t", "15");
    }
    Open(input);
    // Both streams are copied, so each output stream must keep the source's codec id, as checked
    // below.
    Set("vcodec", "copy");
    Set("acodec", "copy");
    const std::string output = Create(c.Output);
    ASSERT_TRUE(Run()) << Engine.FailMessage() << "\n" << Messages();

    const TDecodedMedia out = DecodeMedia(output);
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Errors(), 0);
    // Streams must come out in the same number and order as the input.
    ASSERT_EQ(out.Streams.size(), source.Streams.size());
    for (size_t i = 0; i < out.Streams.size(); ++i) {
        EXPECT_EQ(out.Streams[i].Type, source.Streams[i].Type);
        EXPECT_EQ(out.Streams[i].CodecId, source.Streams[i].CodecId);
    }
    const TDecodedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    const TDecodedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    // Length of the sound as decoded: first-channel sample count divided by the rate.
    const double audioSeconds = static_cast<double>(audio->Samples.size()) / audio->SampleRate;

    // A whole-file copy keeps every picture with its number, the sound within 50 ms and the
    // container duration within 0.1 s.
    if (!c.Span) {
        // The MP3 cases have no video stream, so only the sound is checked for them.
        if (video) {
            EXPECT_EQ(video->Frames, source.Find(AVMEDIA_TYPE_VIDEO)->Frames);
            EXPECT_EQ(video->FrameNumbers, source.Find(AVMEDIA_TYPE_VIDEO)->FrameNumbers);
        }
        const TDecodedStream* sourceAudio = source.Find(AVMEDIA_TYPE_AUDIO);
        EXPECT_NEAR(audioSeconds, static_cast<double>(sourceAudio->Samples.size()) / sourceAudio->SampleRate, 0.05);
        EXPECT_NEAR(out.Duration, source.Duration, 0.1);
        return;
    }

    // The span starts at the key frame at or before 10 s and lasts about 15 s from there.
    if (video) {
        ASSERT_FALSE(video->FrameNumbers.empty());
        // For example, picture 250 is at 10 s; 250 % 12 = 10, so the copy must start at picture
        // 240, the key frame at 9.6 s.
        const int start = 10 * 25;
        EXPECT_EQ(video->FrameNumbers.front(), start - start % ClipGop);
        // Reaching 25 s (ss 10 + t 15) means a last picture of at least 624, and at most 650.
        EXPECT_GE(video->FrameNumbers.back(), 25 * 25 - 1);
        EXPECT_LE(video->FrameNumbers.back(), 26 * 25);
        // Pictures follow on one by one, with no gaps or repeats.
        for (size_t i = 1; i < video->FrameNumbers.size(); ++i)
            ASSERT_EQ(video->FrameNumbers[i], video->FrameNumbers[i - 1] + 1) << "frame " << i;
    }
    EXPECT_GT(audioSeconds, 14.8);
    EXPECT_LT(audioSeconds, 16.0);
    // Half a second in, the sound is still that of the input's 11th second.
    EXPECT_NEAR(PitchAt(*audio, 0.5, 0.8), ToneFrequency(10), 15);
    // The container's duration must be within half a second of 15.2 s.
    EXPECT_NEAR(out.Duration, 15.2, 0.5);
}

// Four whole-file copies of fixtures, then the same four container pairs on a 30 s generated clip
// with the span.
const TCopyCase CopyCases[] = {
    {"Mp4ToMp4", [] () -> const std::string& { return Fixture(TFixtureId::VideoMp4); }, "out.mp4", false},
    {"MatroskaToMp4", [] () -> const std::string& { return Fixture(TFixtureId::VideoMatroska); }, "out.mp4", false},
    {"AviToMatroska", [] () -> const std::string& { return Fixture(TFixtureId::VideoAvi); }, "out.mkv", false},
    {"Mp3ToMp3", [] () -> const std::string& { return Fixture(TFixtureId::Mp3Tagged); }, "out.mp3", false},
    {"Mp4ToMp4Span", [] () -> const std::string& { return Clip30("mp4", "mp4"); }, "out.mp4", true},
    {"MatroskaToMp4Span", [] () -> const std::string& { return Clip30("matroska", "mkv"); }, "out.mp4", true},
    {"AviToMatroskaSpan", [] () -> const std::string& { return Clip30("avi", "avi"); }, "out.mkv", true},
    {"Mp3ToMp3Span", [] () -> const std::string& { return Clip30("mp3", "mp3"); }, "out.mp3", true},
};

// Test names carry each case's label, for example a suffix of Mp4ToMp4.
INSTANTIATE_TEST_SUITE_P(Containers, EngineCopyCases, ::testing::ValuesIn(CopyCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// Subtitles go through the same dispatch: copied as read, or decoded and encoded anew.
TEST_F(EngineCopy, SubtitlesAreCopiedOrEncodedAgain)
{
    const std::string& input = Fixture(TFixtureId::SubtitleFirst);   // subrip, mpeg4, aac
    const TDecodedMedia source = DecodeMedia(input);
    const TDecodedStream* sourceLines = source.Find(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_NE(sourceLines, nullptr);
    ASSERT_GT(sourceLines->Packets, 0);
    // "copy" must keep SubRip, while "ass" decodes and encodes the lines again. Either way the
    // packet count and decode times must equal the source's.
    for (const auto& [codec, id] : {std::pair<std::string, AVCodecID>{"copy", AV_CODEC_ID_SUBRIP},
                                   std::pair<std::string, AVCodecID>{"ass", AV_CODEC_ID_ASS}}) {
        SCOPED_TRACE(codec);
        // A separate engine instance is used here, reset before use.
        TCustomFFmpeg engine;
        engine.Reset();
        ASSERT_TRUE(engine.OpenInputFile(Utf8ToWide(input)));
        engine.SetOption("vcodec", "copy");
        engine.SetOption("acodec", "copy");
        engine.SetOption("scodec", codec);
        const std::string output = Dir.Path("subtitles-" + codec + ".mkv");
        ASSERT_GT(engine.OpenOutputFile(Utf8ToWide(output), false), 0) << engine.LastErrorText();
        // The checks right after expect the job to have finished by the time Start returns.
        engine.Start(false);
        ASSERT_TRUE(engine.Finished() && !engine.Failed()) << engine.FailMessage();

        const TDecodedMedia out = DecodeMedia(output);
        ASSERT_TRUE(out.Opened);
        EXPECT_EQ(out.Errors(), 0);
        const TDecodedStream* lines = out.Find(AVMEDIA_TYPE_SUBTITLE);
        ASSERT_NE(lines, nullptr);
        EXPECT_EQ(lines->CodecId, id);
        EXPECT_EQ(lines->Packets, sourceLines->Packets);
        EXPECT_EQ(lines->PacketDts, sourceLines->PacketDts);
    }
}

// ---- Join ------------------------------------------------------------------------------------

// Three numbered 5 s clips one after the other: every picture once, in order, at the
// frame rate's spacing, and the sound without gaps or overlaps at the seams.
void ExpectJoinedClips(const std::string& Output)
{
    const TDecodedMedia out = DecodeMedia(Output);
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Errors(), 0);
    const TDecodedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    const TDecodedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    // Three 5 s clips at 25 pictures a second give 375 pictures.
    ASSERT_EQ(video->FrameNumbers.size(), 3u * 125u);
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i)
        ASSERT_EQ(video->FrameNumbers[i], static_cast<int>(i % 125)) << "picture " << i;
    ASSERT_EQ(video->FrameTimes.size(), video->FrameNumbers.size());
    // Every step, including across the seams, must be 1/25 s within 5 ms.
    for (size_t i = 1; i < video->FrameTimes.size(); ++i)
        ASSERT_NEAR(video->FrameTimes[i] - video->FrameTimes[i - 1], 0.04, 0.005) << "picture " << i;
    // Audio decode times must strictly increase by less than 60 ms each step, so a seam shows
    // neither overlap nor gap.
    for (size_t i = 1; i < audio->PacketDts.size(); ++i) {
        const double step = audio->PacketDts[i] - audio->PacketDts[i - 1];
        ASSERT_GT(step, 0.0) << "audio packet " << i;
        ASSERT_LT(step, 0.06) << "audio packet " << i;
    }
    EXPECT_NEAR(audio->PacketDts.back(), 15.0, 0.1);
    EXPECT_NEAR(static_cast<double>(audio->Samples.size()) / audio->SampleRate, 15.0, 0.15);
    EXPECT_NEAR(out.Duration, 15.0, 0.15);
}

TEST_F(EngineCopy, JoinContinuesEachInputWhereThePreviousEnded)
{
    const std::string& clip = Fixture(TFixtureId::NumberedClip);
    for (int i = 0; i < 3; ++i)
        Open(clip);
    Set("vcodec", "copy");
    Set("acodec", "copy");
    // The second argument asks for a joined output, which the next line confirms in the settings.
    const std::string output = Create("joined.mp4", true);
    ASSERT_TRUE(Engine.Settings.Join);
    ASSERT_TRUE(Run()) << Engine.FailMessage() << "\n" << Messages();
    ExpectJoinedClips(output);
}

TEST_F(EngineCopy, JoinFromTheCommandLine)
{
    const std::string& clip = Fixture(TFixtureId::NumberedClip);
    const std::string output = Dir.Path("joined-cli.mp4");
    const std::string q = ShellQuote(clip);
    // The same three-way join through the command-line tool, with the -join flag.
    const TCommandResult r = RunCommand(ShellQuote(BinPath("ondrix-cli")) + " convert -i " + q + " -i " + q + " -i " +
                                        q + " -vcodec copy -acodec copy -join " + ShellQuote(output));
    ASSERT_EQ(r.Status, 0) << r.Err;
    ExpectJoinedClips(output);
}

// Ctrl+C while the tool copies: the job stops, the trailer is written and what was copied
// so far stays, playable; the exit status tells it did not finish.
TEST_F(EngineCopy, CommandLineInterruptKeepsWhatWasCopied)
{
    const std::string output = Dir.Path("interrupted.mp4");
    const std::string err = Dir.Path("err.txt");
    // Rate emulation copies in real time, so the run is still going at its first report.
    const std::string script = ShellQuote(BinPath("ondrix-cli")) + " convert -re -i " +
                               ShellQuote(Fixture(TFixtureId::NumberedClip)) + " -vcodec copy -acodec copy " +
                               ShellQuote(output) + " 2>" + ShellQuote(err) + " & pid=$!; " +
                               "for i in $(seq 400); do grep -q 'frame=' " + ShellQuote(err) +
                               " && break; sleep 0.05; done; kill -INT $pid; wait $pid; status=$?; cat " +
                               ShellQuote(err) + " >&2; exit $status";
    const TCommandResult r = RunCommand(script);
    // Exit status 1 marks a conversion that did not finish.
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_NE(r.Err.find("\nConversion stopped\n"), std::string::npos) << r.Err;
    const TDecodedMedia out = DecodeMedia(output);
    ASSERT_TRUE(out.Opened) << r.Err;
    EXPECT_EQ(out.Errors(), 0);
    ASSERT_NE(out.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    EXPECT_GT(out.Find(AVMEDIA_TYPE_VIDEO)->Frames, 0);
    // Fewer than the clip's 125 pictures shows that the run was cut short.
    EXPECT_LT(out.Find(AVMEDIA_TYPE_VIDEO)->Frames, 125);
}

// ---- Limits --------------------------------------------------------------------------------

struct TLimitCase {
    const char* Label;
    const char* Option;
    const char* Value;
    int MinFrames, MaxFrames;   // video frames written
    double Seconds;             // about as long
};

void PrintTo(const TLimitCase& C, std::ostream* Out)
{
    *Out << C.Label;
}

class EngineCopyLimits : public EngineCopy, public ::testing::WithParamInterface<TLimitCase> {};

TEST_P(EngineCopyLimits, StopsTheRunInTime)
{
    const TLimitCase& c = GetParam();
    // The 30 s clip is copied into Matroska with only the case's limit set.
    Open(Clip30("mp4", "mp4"));
    Set("vcodec", "copy");
    Set("acodec", "copy");
    Set(c.Option, c.Value);
    const std::string output = Create("limited.mkv");
    ASSERT_TRUE(Run()) << Engine.FailMessage();

    const TDecodedMedia out = DecodeMedia(output);
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Errors(), 0);
    const TDecodedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_GE(video->Frames, c.MinFrames);
    EXPECT_LE(video->Frames, c.MaxFrames);
    EXPECT_NEAR(out.Duration, c.Seconds, 0.5);
}

// "vframes" 100 must give exactly 100 pictures, 4 s at 25 a second. "t" 5 gives 125 pictures, and
// up to 10 more are accepted.
const TLimitCase LimitCases[] = {
    {"VideoFrames", "vframes", "100", 100, 100, 4.0},
    {"RecordingTime", "t", "5", 125, 135, 5.0},
};

INSTANTIATE_TEST_SUITE_P(Options, EngineCopyLimits, ::testing::ValuesIn(LimitCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

TEST_F(EngineCopy, ShortestEndsWithTheFirstInputToEnd)
{
    // A 10 s audio-only MP3 tone, longer than the 3 s video fixture.
    TMediaRecipe tone = ClipRecipe(10, 160, 120);
    tone.Format = "mp3";
    tone.VideoCodec.clear();
    const std::string& longAudio = MadeMedia("tone10.mp3", tone);

    for (const bool shortest : {false, true}) {
        SCOPED_TRACE(shortest ? "shortest" : "longest");
        TCustomFFmpeg engine;
        engine.Reset();
        engine.OpenInputFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4)));   // 3 s
        engine.OpenInputFile(Utf8ToWide(longAudio));                        // 10 s
        // Video is taken from the first input and audio from the second.
        engine.SetOption("map", "0:0");
        engine.SetOption("map", "1:0");
        engine.SetOption("vcodec", "copy");
        engine.SetOption("acodec", "copy");
        if (shortest)
            engine.SetOption("shortest", "");
        const std::string output = Dir.Path(shortest ? "shortest.mkv" : "longest.mkv");
        ASSERT_GT(engine.OpenOutputFile(Utf8ToWide(output), false), 0) << engine.LastErrorText();
        engine.Start(false);
        ASSERT_TRUE(engine.Finished() && !engine.Failed()) << engine.FailMessage();

        const TDecodedMedia out = DecodeMedia(output);
        ASSERT_TRUE(out.Opened);
        EXPECT_EQ(out.Errors(), 0);
        const TDecodedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        const double audioSeconds = static_cast<double>(audio->Samples.size()) / audio->SampleRate;
        // With "shortest" the sound ends with the 3 s video, within 0.6 s. Without it, the full 10
        // s of sound must be kept.
        if (shortest)
            EXPECT_NEAR(audioSeconds, 3.0, 0.6);
        else
            EXPECT_NEAR(audioSeconds, 10.0, 0.1);
        // Either way, the video keeps all 75 pictures (3 s at 25 a second).
        EXPECT_EQ(out.Find(AVMEDIA_TYPE_VIDEO)->Frames, 75);
    }
}

// ---- What a copied stream hands to its muxer -------------------------------------------------

struct TBlockAlignCase {
    const char* Label;
    std::function<const std::string&()> Input;
    // Non-zero values overwrite what the demuxer read before the output is made.
    int ForcedBlockAlign;   // what the demuxer is made to report; 0: as read
    int Expected;
};

void PrintTo(const TBlockAlignCase& C, std::ostream* Out)
{
    *Out << C.Label;
}

class EngineCopyBlockAlign : public EngineCopy, public ::testing::WithParamInterface<TBlockAlignCase> {};

TEST_P(EngineCopyBlockAlign, FollowsTheCodecRules)
{
    const TBlockAlignCase& c = GetParam();
    Open(c.Input());
    // The stream as the demuxer describes it, and the job's decoder context made from it.
    AVStream* in = nullptr;
    AVCodecContext* dec = nullptr;
    // Picks the input's audio stream along with the decoder context the job built for it. If there
    // are several audio streams, the last one is used.
    for (unsigned i = 0; i < Engine.InputFiles()[0].Context->nb_streams; ++i)
        if (Engine.InputFiles()[0].Context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            in = Engine.InputFiles()[0].Context->streams[i];
            dec = Engine.InputFiles()[0].Decoders[i].get();
        }
    ASSERT_NE(in, nullptr);
    ASSERT_NE(dec, nullptr);
    if (c.ForcedBlockAlign != 0)
        in->codecpar->block_align = dec->block_align = c.ForcedBlockAlign;
    ASSERT_NE(dec->block_align, 0) << "the case needs a source that states a block alignment";
    Set("vn");
    Set("acodec", "copy");
    const std::string output = Create("audio.mkv");
    // The mapping is listed once every stream is prepared and before the header is written.
    int seen = -1;
    // Records the output stream's block alignment when the mapping line appears. If that line
    // never appears, seen stays -1 and the check fails.
    OnLine = [&](const std::string& Msg) {
        if (Msg == "Stream mapping:")
            seen = Engine.OutputFiles()[0].Context->streams[0]->codecpar->block_align;
    };
    ASSERT_TRUE(Run()) << Engine.FailMessage();
    EXPECT_EQ(seen, c.Expected);
    EXPECT_EQ(DecodeMedia(output).Errors(), 0);
}

// An audio-only AVI holding AC-3 at 48 kHz.
const std::string& Ac3InAvi()
{
    TMediaRecipe media;
    media.Format = "avi";
    media.VideoCodec.clear();
    media.AudioCodecs = {"ac3"};
    media.SampleRate = 48000;
    return MadeMedia("ac3.avi", media);
}

// An MP3 block alignment of 1 is dropped to 0, one of 1152 is kept, and AC-3 never passes one on,
// even though its source must state one.
const TBlockAlignCase BlockAlignCases[] = {
    {"Mp3OfOneByteGetsNone", [] () -> const std::string& { return Fixture(TFixtureId::Mp3Tagged); }, 1, 0},
    {"Mp3OfAFrameKeepsIt", [] () -> const std::string& { return Fixture(TFixtureId::Mp3Tagged); }, 1152, 1152},
    {"Ac3NeverHasOne", Ac3InAvi, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Codecs, EngineCopyBlockAlign, ::testing::ValuesIn(BlockAlignCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

} // namespace

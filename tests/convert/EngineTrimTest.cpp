// Re-encoded spans are exact: with the window's settings the output of a span [S, E]
// starts with the picture on show at S and with the sound at S, holds E - S of both, and
// keeps sound and picture together to its end. The clip's pictures carry their frame
// numbers and its tone steps its pitch each second, so both can be placed in time.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "media/convert/FFmpeg.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/PlayedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int Fps = 25;
constexpr int OutputRate = 48000;
constexpr int Mp3FrameSamples = 1152;
// How far sound and picture may drift apart: one audio frame of the output.
constexpr double OneAudioFrame = static_cast<double>(Mp3FrameSamples) / OutputRate;
// How exactly a tone step can be placed: well under a period of the highest pitch.
constexpr double StepPrecision = 0.004;

// 30 s clips in the containers the window is given, made once per process; BFrames
// pictures coded out of order between references (open GOPs for MPEG-4).
const std::string& Clip30(const std::string& Format, const std::string& VideoCodec, int BFrames,
                          const std::string& AudioCodec)
{
    TMediaRecipe media = ClipRecipe(30, 160, 120, Fps, 12);
    media.Format = Format;
    media.VideoCodec = Format == "mp3" ? "" : VideoCodec;
    media.BFrames = BFrames;
    media.AudioCodecs = {AudioCodec};
    if (AudioCodec == "libopus")
        media.SampleRate = 48000;   // Opus takes no other rate of this family
    const std::string name = "clip30-" + VideoCodec + "-b" + std::to_string(BFrames) + "-" + AudioCodec + ".";
    return MadeMedia(name + (Format == "matroska" ? std::string("mkv") : Format), media);
}

// The clip as a player has it: the truth the output is held against (a container may
// carry its sound a little behind its pictures; the output must keep that as it is).
const TPlayedMedia& Played(const std::string& Path)
{
    static std::map<std::string, TPlayedMedia> played;
    auto it = played.find(Path);
    if (it == played.end())
        it = played.emplace(Path, PlayMedia(Path)).first;
    return it->second;
}

struct TTrimCase {
    const char* Label;
    const char* Source;       // container of the 30 s clip
    const char* Output;       // file name, its extension picks the muxer
    double Start, Length;     // seconds; a negative length for the whole file
    bool SoundOnly;           // "vn"
    const char* VideoCodec = "mpeg4";
    int BFrames = 0;
    const char* AudioCodec = "libmp3lame";
};

void PrintTo(const TTrimCase& C, std::ostream* Out)
{
    *Out << C.Label;
}

class EngineTrim : public EngineTest, public ::testing::WithParamInterface<TTrimCase> {};

TEST_P(EngineTrim, SpanIsExactInSoundAndPicture)
{
    const TTrimCase& c = GetParam();
    const std::string& source = Clip30(c.Source, c.VideoCodec, c.BFrames, c.AudioCodec);
    const bool whole = c.Length < 0;
    const double length = whole ? 30.0 - c.Start : c.Length;

    // The window's settings.
    if (c.Start > 0)
        Engine.SetOption("ss", std::to_string(c.Start));
    if (!whole)
        Engine.SetOption("t", std::to_string(c.Length));
    ASSERT_TRUE(Engine.OpenInputFile(Utf8ToWide(source))) << Engine.LastErrorText();
    if (c.SoundOnly)
        Engine.SetOption("vn", "");
    else {
        Engine.SetOption("vcodec", "mpeg4");
        Engine.SetOption("b", "1300000");
    }
    Engine.SetOption("acodec", "libmp3lame");
    Engine.SetOption("ab", "192000");
    Engine.SetOption("ar", "48000");
    Engine.SetOption("ac", "2");
    const std::string output = Dir.Path(c.Output);
    ASSERT_GT(Engine.OpenOutputFile(Utf8ToWide(output), false), 0) << Engine.LastErrorText();
    Engine.Start(false);
    ASSERT_TRUE(Engine.Finished() && !Engine.Failed()) << Engine.FailMessage();
    EXPECT_EQ(Messages(0), "");

    const TPlayedMedia& src = Played(source);
    const TPlayedStream* srcAudio = src.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(srcAudio, nullptr);
    const TPlayedMedia out = PlayMedia(output);
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Errors(), 0);
    const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->SampleRate, OutputRate);
    EXPECT_EQ(audio->Channels, 2);

    // The sound starts where the output's timeline starts, with the clip's sound at the
    // start point: each step of the tone comes exactly as far into the output as it came
    // after the start point in the clip. It lasts the span.
    EXPECT_NEAR(audio->FirstSampleTime, out.StartTime, 1e-3);
    const int firstSecond = static_cast<int>(std::floor(c.Start + 1e-9));
    std::map<int, double> steps;   // clip second -> timeline time of the step into it
    for (int second = firstSecond + 1; second < c.Start + length - 0.1; ++second) {
        const double inClip = StepInto(*srcAudio, second, src.StartTime + second);
        ASSERT_GE(inClip, 0.0) << "the clip has no step into second " << second;
        const double expected = out.StartTime + (inClip - src.StartTime - c.Start);
        const double at = StepInto(*audio, second, expected);
        ASSERT_GE(at, 0.0) << "no step into second " << second;
        EXPECT_NEAR(at, expected, StepPrecision) << "step into second " << second
                                                 << (second == firstSecond + 1 ? ": the sound does not start at the start point" : "");
        steps[second] = at;
    }
    ASSERT_FALSE(steps.empty());
    const double clipSound = srcAudio->SoundSeconds() - c.Start;
    EXPECT_NEAR(audio->SoundSeconds(), whole ? clipSound : length, OneAudioFrame);
    // Right from its first samples (past the resampler's first few) the sound is the
    // clip's at the start point.
    const auto clipFrom = static_cast<size_t>((src.StartTime + c.Start - srcAudio->FirstSampleTime) * srcAudio->SampleRate);
    EXPECT_NEAR(EstimatePitch(audio->Samples.data() + 240, 2160, OutputRate),
                EstimatePitch(srcAudio->Samples.data() + clipFrom + 220, 1980, srcAudio->SampleRate), 5);

    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    if (c.SoundOnly) {
        EXPECT_EQ(video, nullptr);
        EXPECT_EQ(out.FormatName, "mp3");
        return;
    }
    // The pictures: the first is the one on show at the start point, then every one in
    // order, the span's worth of them, each at its time.
    ASSERT_NE(video, nullptr);
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(srcVideo, nullptr);
    // The clip's picture on show at the start point (its container may place its
    // pictures a little after the timeline's start).
    int firstFrame = -1;
    for (size_t i = 0; i < srcVideo->PictureTimes.size(); ++i)
        if (srcVideo->PictureTimes[i] <= src.StartTime + c.Start + 1e-3)
            firstFrame = srcVideo->FrameNumbers[i];
    ASSERT_EQ(video->FrameNumbers.size(), static_cast<size_t>(std::lround(length * Fps)));
    EXPECT_EQ(video->FrameNumbers.front(), firstFrame);
    EXPECT_NEAR(video->PictureTimes.front(), out.StartTime, 1e-3);
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i) {
        ASSERT_EQ(video->FrameNumbers[i], firstFrame + static_cast<int>(i)) << "picture " << i;
        ASSERT_NEAR(video->PictureTimes[i] - video->PictureTimes.front(), static_cast<double>(i) / Fps, 0.001)
            << "picture " << i;
    }
    // Together, from start to end: the first picture of each second shows when the tone
    // steps into it, as in the clip. A start inside a picture's time opens the output
    // with that picture in full, so the pictures run late by the part of it that lay
    // before the start; nothing else may move them.
    const double lateness = src.StartTime + c.Start - PictureTime(*srcVideo, firstFrame);
    for (const auto& [second, at] : steps) {
        const double inClip = StepInto(*srcAudio, second, src.StartTime + second) - PictureTime(*srcVideo, second * Fps);
        const double inOutput = at - PictureTime(*video, second * Fps);
        EXPECT_NEAR(inOutput, inClip - lateness, OneAudioFrame) << "second " << second;
    }
}

const TTrimCase TrimCases[] = {
    {"Mp4Span", "mp4", "span.mp4", 10, 15, false},
    {"Mp4Whole", "mp4", "whole.mp4", 0, -1, false},
    {"Mp4SpanSoundOnly", "mp4", "span.mp3", 10, 15, true},
    {"MatroskaSpan", "matroska", "span.mp4", 10, 15, false},
    {"AviSpan", "avi", "span.mp4", 10, 15, false},
    {"Mp3Span", "mp3", "span.mp3", 10, 15, true},
    // A start between two pictures: the picture on show then comes first.
    {"Mp4SpanOffFrame", "mp4", "offframe.mp4", 10.02, 5, false},
    // Matroska counts in milliseconds, far finer than a picture; so does WebM, whose Opus
    // sound starts a little before its pictures.
    {"MatroskaSpanOffFrame", "matroska", "offframe-mkv.mp4", 10.02, 5, false},
    {"MatroskaVp8OffFrame", "matroska", "offframe-vp8.mp4", 10.02, 5, false, "libvpx"},
    {"WebmSpan", "webm", "webm.mp4", 10.5, 10, false, "libvpx", 0, "libopus"},
    // Pictures out of order: the key frame after the start is decoded before it, and
    // the pictures shown at the start come after it in the file.
    {"Mp4BFramesSpan", "mp4", "bframes.mp4", 10, 15, false, "mpeg4", 2},
    {"Mp4BFramesOffFrame", "mp4", "bframes-off.mp4", 10.02, 5, false, "mpeg4", 2},
    {"MatroskaBFramesSpan", "matroska", "bframes-mkv.mp4", 10, 15, false, "mpeg4", 2},
    {"H264BFramesSpan", "mp4", "h264.mp4", 10, 15, false, "libx264", 2},
    // MPEG-TS seeks by time alone and lands between key frames; its timeline does not
    // start at 0.
    {"TsSpan", "mpegts", "ts.mp4", 10, 15, false, "mpeg4", 0},
    {"TsH264Span", "mpegts", "ts-h264.mp4", 10, 15, false, "libx264", 2},
    // What phones and cameras write: H.264 and AAC, whose priming the container skips.
    {"H264AacSpan", "mp4", "h264-aac.mp4", 10, 15, false, "libx264", 2, "aac"},
    {"H264AacSoundOnly", "mp4", "h264-aac.mp3", 10, 15, true, "libx264", 2, "aac"},
};

INSTANTIATE_TEST_SUITE_P(Spans, EngineTrim, ::testing::ValuesIn(TrimCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// Three clips re-encoded into one: each clip's pictures in order and each clip's sound in
// full, one right after the other, with steady timestamps. The clip's sound runs a
// little longer than its pictures; the pictures keep to their frame grid, so the next
// clip's sound may lead or trail its pictures by up to the frame-rate sync's slack. The
// clips' sound is MP3 or AAC, whose priming samples must not be heard at the seams.
class EngineJoin : public EngineTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EngineJoin, ReencodeKeepsEverySample)
{
    constexpr int Clips = 3, ClipSeconds = 5, Rate = 44100;
    TMediaRecipe media = ClipRecipe(ClipSeconds, 160, 120, Fps, 12);
    media.AudioCodecs = {GetParam()};
    const std::string& source = MadeMedia(std::string("join-clip-") + media.AudioCodecs[0] + ".mp4", media);
    for (int i = 0; i < Clips; ++i)
        Open(source);
    Set("vcodec", "mpeg4");
    Set("acodec", "libmp3lame");
    Set("ab", "192000");
    const std::string output = Create("joined.mp4", true);
    ASSERT_TRUE(Engine.Settings.Join);
    ASSERT_TRUE(Run()) << Engine.FailMessage() << "\n" << Messages();

    const TPlayedMedia& src = Played(source);
    const TPlayedStream* srcAudio = src.Find(AVMEDIA_TYPE_AUDIO);
    const TPlayedStream* srcVideo = src.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(srcAudio && srcVideo);
    const TPlayedMedia out = PlayMedia(output);
    ASSERT_TRUE(out.Opened);
    EXPECT_EQ(out.Errors(), 0);
    const TPlayedStream* audio = out.Find(AVMEDIA_TYPE_AUDIO);
    const TPlayedStream* video = out.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(audio && video);
    ASSERT_EQ(audio->SampleRate, Rate);
    constexpr int PerClip = ClipSeconds * Fps;
    ASSERT_EQ(video->FrameNumbers.size(), static_cast<size_t>(Clips * PerClip));
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i)
        ASSERT_EQ(video->FrameNumbers[i], static_cast<int>(i % PerClip)) << "picture " << i;

    // Every clip's sound, whole (the last encoder frame is padded out).
    const double frame = static_cast<double>(Mp3FrameSamples) / Rate;
    EXPECT_NEAR(audio->SoundSeconds(), Clips * srcAudio->SoundSeconds(), frame);
    const TDecodedMedia packets = DecodeMedia(output);
    const TDecodedStream* stamps = packets.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(stamps, nullptr);
    for (size_t i = 1; i < stamps->PacketDts.size(); ++i)
        ASSERT_NEAR(stamps->PacketDts[i] - stamps->PacketDts[i - 1], frame, 1e-4) << "audio packet " << i;
    for (int clip = 0; clip < Clips; ++clip)
        for (int second = 1; second < ClipSeconds; ++second) {
            SCOPED_TRACE(::testing::Message() << "clip " << clip << ", second " << second);
            // Seamless: each clip's sound starts where the one before ended.
            const double inClip = StepInto(*srcAudio, second, src.StartTime + second) - srcAudio->FirstSampleTime;
            const double expected = audio->FirstSampleTime + clip * srcAudio->SoundSeconds() + inClip;
            const double at = StepInto(*audio, second, expected);
            ASSERT_GE(at, 0.0);
            EXPECT_NEAR(at, expected, StepPrecision);
            const double picture = video->PictureTimes[static_cast<size_t>(clip * PerClip + second * Fps)];
            EXPECT_NEAR(at - picture, inClip - (PictureTime(*srcVideo, second * Fps) - srcAudio->FirstSampleTime),
                        1.1 / Fps);
        }
}

INSTANTIATE_TEST_SUITE_P(SoundCodecs, EngineJoin, ::testing::Values("libmp3lame", "aac"),
                         [](const auto& Info) { return std::string(Info.param); });

} // namespace

// "ondrix-cli trim" on what phones and screen recorders make. Clips whose display matrix
// turns their pictures (portrait clips stored on their side): the save stands them
// upright, at the upright size, with no turn left in the file; a copy keeps the stored
// pictures and their matrix. Clips of a variable rate: the save holds exactly the span's
// pictures, each at its own time. Interlaced clips (TV recordings): the save is
// progressive without combs, picture for picture; progressive clips are left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "media/binding/AVFormatStubs.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Cli() { return ShellQuote(BinPath("ondrix-cli")); }

struct TSavedVideo {
    int Width = 0;
    int Height = 0;
    bool Matrix = false;          // the stream carries a display matrix
    std::vector<int> Numbers;     // the frame number each decoded picture reads as upright
};

TSavedVideo ReadSavedVideo(const std::string& Path)
{
    TSavedVideo saved;
    TFileDecoder decoder;
    if (!decoder.Open(Path, false))
        return saved;
    int video = -1;
    for (unsigned i = 0; i < decoder.StreamCount() && video < 0; ++i)
        if (decoder.Context().streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            video = static_cast<int>(i);
    if (video < 0)
        return saved;
    const AVStream* st = decoder.Context().streams[video];
    saved.Width = st->codecpar->width;
    saved.Height = st->codecpar->height;
    size_t size = 0;
    saved.Matrix = av::av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size) != nullptr;
    decoder.Run(nullptr,
                [&](unsigned Index, const AVFrame& Frame) {
                    if (static_cast<int>(Index) == video)
                        saved.Numbers.push_back(ReadFrameNumber(&Frame));
                },
                [](unsigned) {});
    return saved;
}

// How much each picture of a bar clip (see TMediaRecipe::Bar) combs, in the bar's part
// and in the band of stripes below it, and when it is shown.
struct TCombs {
    std::vector<double> Bar;
    std::vector<double> Stripes;
    std::vector<double> Times;    // seconds
};

TCombs ReadCombs(const std::string& Path)
{
    TCombs combs;
    TFileDecoder decoder;
    if (!decoder.Open(Path, false))
        return combs;
    decoder.Run(nullptr,
                [&](unsigned Index, const AVFrame& Frame) {
                    const AVStream* st = decoder.Context().streams[Index];
                    if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
                        return;
                    const int stripes = Frame.height - Frame.height / 4;
                    combs.Bar.push_back(CombRatio(&Frame, 0, stripes));
                    // Two rows off the band's edge, where the coder blurs it into the ramp.
                    combs.Stripes.push_back(CombRatio(&Frame, stripes + 2, Frame.height));
                    combs.Times.push_back(static_cast<double>(Frame.best_effort_timestamp) * av_q2d(st->time_base));
                },
                [](unsigned) {});
    return combs;
}

class CliTrimSources : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-cli-trim-sources"};
};

} // namespace

TEST_F(CliTrimSources, SaveStandsThePicturesUpright)
{
    // 320 x 180 stored; the frame number reads only where the picture stands upright and
    // unmirrored, so every picture read back proves its orientation.
    const struct {
        int Rotation;
        bool Mirrored;
        int Width, Height;
    } cases[] = {
        {90, false, 180, 320}, {180, false, 320, 180}, {270, false, 180, 320}, {90, true, 180, 320},
    };
    for (const auto& c : cases) {
        const std::string name = "turned-" + std::to_string(c.Rotation) + (c.Mirrored ? "-mirrored" : "");
        SCOPED_TRACE(name);
        const std::string source = MakeMedia(TurnedClipRecipe(c.Rotation, c.Mirrored, 2), Dir.Path(name + ".mp4"));
        const std::string out = Dir.Path(name + "-saved.mp4");
        const TCommandResult r = RunCommand(Cli() + " trim --start 0.4 --end 1.4 -o " + ShellQuote(out) + " " +
                                            ShellQuote(source));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TSavedVideo saved = ReadSavedVideo(out);
        EXPECT_EQ(saved.Width, c.Width);
        EXPECT_EQ(saved.Height, c.Height);
        EXPECT_FALSE(saved.Matrix);
        ASSERT_EQ(saved.Numbers.size(), 25u);
        for (size_t i = 0; i < saved.Numbers.size(); ++i)
            EXPECT_EQ(saved.Numbers[i], static_cast<int>(i) + 10) << "picture " << i;
    }
}

TEST_F(CliTrimSources, AFilterChainGetsThePicturesUpright)
{
    const std::string source = MakeMedia(TurnedClipRecipe(270, false, 1), Dir.Path("portrait.mp4"));
    const std::string out = Dir.Path("filtered.mp4");
    const TCommandResult r = RunCommand(Cli() + " convert -i " + ShellQuote(source) +
                                        " -vfilters null -vcodec mpeg4 -an " + ShellQuote(out));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TSavedVideo saved = ReadSavedVideo(out);
    EXPECT_EQ(saved.Width, 180);
    EXPECT_EQ(saved.Height, 320);
    EXPECT_FALSE(saved.Matrix);
    ASSERT_EQ(saved.Numbers.size(), 25u);
    for (size_t i = 0; i < saved.Numbers.size(); ++i)
        EXPECT_EQ(saved.Numbers[i], static_cast<int>(i)) << "picture " << i;
}

TEST_F(CliTrimSources, CopyKeepsTheStoredPicturesAndTheirMatrix)
{
    const std::string source = MakeMedia(TurnedClipRecipe(90, false, 1), Dir.Path("portrait.mp4"));
    const std::string out = Dir.Path("copied.mp4");
    const TCommandResult r =
        RunCommand(Cli() + " convert -i " + ShellQuote(source) + " -vcodec copy -an " + ShellQuote(out));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TSavedVideo saved = ReadSavedVideo(out);
    EXPECT_EQ(saved.Width, 320);
    EXPECT_EQ(saved.Height, 180);
    EXPECT_TRUE(saved.Matrix);
    const TCommandResult probe = RunCommand(Cli() + " probe " + ShellQuote(out));
    EXPECT_NE(probe.Out.find("\nRotation: 90\n"), std::string::npos) << probe.Out;
}

TEST_F(CliTrimSources, VariableRateKeepsEachPictureAtItsOwnTime)
{
    // Pictures of 20, 60, 40, 100 and 30 ms in turn, 250 ms a round.
    TMediaRecipe recipe = ClipRecipe(4, 160, 120);
    recipe.FrameMs = {20, 60, 40, 100, 30};
    const std::string source = MakeMedia(recipe, Dir.Path("variable.mp4"));
    // From inside picture 21 (1020 to 1080 ms) to the start of picture 58 (2870 ms):
    // pictures 21 to 57; the first opens the output in full, the others keep their
    // distance from it.
    const int first = 21, end = 58;
    const int64_t endMs = VariableFrameTime(recipe, end);
    ASSERT_EQ(endMs, 2870);
    const struct {
        const char* Name;
        std::string Command;
    } cases[] = {
        {"trim to MP4", Cli() + " trim --start 1.05 --end 2.87 -o " + ShellQuote(Dir.Path("trimmed.mp4")) + " " +
                            ShellQuote(source)},
        {"convert to Matroska", Cli() + " convert -ss 1.05 -i " + ShellQuote(source) +
                                    " -vcodec mpeg4 -acodec libmp3lame -t 1.82 " + ShellQuote(Dir.Path("converted.mkv"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCommandResult r = RunCommand(c.Command);
        ASSERT_EQ(r.Status, 0) << r.Err;
        const std::string out = Dir.Path(std::string(c.Name).find("MP4") != std::string::npos ? "trimmed.mp4" : "converted.mkv");
        const TDecodedMedia media = DecodeMedia(out);
        const TDecodedStream* video = media.Find(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        ASSERT_EQ(video->FrameNumbers.size(), static_cast<size_t>(end - first));
        for (int k = first; k < end; ++k) {
            const size_t i = static_cast<size_t>(k - first);
            EXPECT_EQ(video->FrameNumbers[i], k) << "picture " << i;
            const double expected = static_cast<double>(VariableFrameTime(recipe, k) - VariableFrameTime(recipe, first)) / 1000.0;
            // From the first picture: the container may start every stream a little later
            // to keep the sound's priming at or after zero.
            EXPECT_NEAR(video->FrameTimes[i] - video->FrameTimes[0], expected, 0.0011) << "picture " << k;
        }
    }
}

TEST_F(CliTrimSources, ConstantRateFillsItsTicksWithThePictureOnShow)
{
    // AVI keeps no time per picture: the variable-rate source goes out at 25 pictures a
    // second, each tick showing the picture on show at its time, or the next one when
    // that starts within the tick (never one further ahead, never one already gone).
    TMediaRecipe recipe = ClipRecipe(3, 160, 120);
    recipe.FrameMs = {20, 60, 40, 100, 30, 150};
    const std::string source = MakeMedia(recipe, Dir.Path("variable.mp4"));
    const std::string out = Dir.Path("constant.avi");
    const TCommandResult r = RunCommand(Cli() + " convert -i " + ShellQuote(source) + " -vcodec mpeg4 -r 25 -an " +
                                        ShellQuote(out));
    ASSERT_EQ(r.Status, 0) << r.Err;
    const TDecodedMedia media = DecodeMedia(out);
    const TDecodedStream* video = media.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_GE(video->FrameNumbers.size(), 70u);
    int previous = -1;
    for (size_t i = 0; i < video->FrameNumbers.size(); ++i) {
        const int n = video->FrameNumbers[i];
        const double ms = static_cast<double>(i) * 40;
        ASSERT_GE(n, 0) << "tick " << i;
        EXPECT_GE(n, previous) << "tick " << i;
        EXPECT_LE(static_cast<double>(VariableFrameTime(recipe, n)), ms + 40 + 1) << "picture " << n << " at tick " << i;
        EXPECT_GT(static_cast<double>(VariableFrameTime(recipe, n + 1)), ms - 1) << "picture " << n << " at tick " << i;
        previous = n;
    }
}

TEST_F(CliTrimSources, TheChosenSoundTrackIsSaved)
{
    // Two sound tracks: 440 Hz first, 660 Hz second.
    const std::string source = Fixture(TFixtureId::TwoAudioStreams);
    const struct {
        const char* Name;
        const char* Options;
        const char* Output;
        double Hz;
        bool Video;
    } cases[] = {
        {"the first by default", "", "first.mp4", 440, true},
        {"the first by number", "--audio-track 1", "first-again.mp4", 440, true},
        {"the second", "--audio-track 2", "second.mp4", 660, true},
        {"the second alone", "--mp3 --audio-track 2", "second.mp3", 660, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string out = Dir.Path(c.Output);
        const TCommandResult r = RunCommand(Cli() + " trim --start 0.5 --end 2.5 " + c.Options + " -o " + ShellQuote(out) +
                                            " " + ShellQuote(source));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TDecodedMedia media = DecodeMedia(out);
        const TDecodedStream* audio = media.Find(AVMEDIA_TYPE_AUDIO);
        ASSERT_NE(audio, nullptr);
        int audioStreams = 0;
        for (const auto& s : media.Streams)
            audioStreams += s.Type == AVMEDIA_TYPE_AUDIO;
        EXPECT_EQ(audioStreams, 1);
        EXPECT_EQ(media.Find(AVMEDIA_TYPE_VIDEO) != nullptr, c.Video);
        ASSERT_GT(audio->Samples.size(), static_cast<size_t>(audio->SampleRate));
        EXPECT_NEAR(EstimatePitch(audio->Samples.data() + audio->SampleRate / 4, static_cast<size_t>(audio->SampleRate / 2),
                                  audio->SampleRate),
                    c.Hz, 5);
    }

    const TCommandResult missing =
        RunCommand(Cli() + " trim --audio-track 3 -o " + ShellQuote(Dir.Path("none.mp4")) + " " + ShellQuote(source));
    EXPECT_EQ(missing.Status, 1);
    EXPECT_NE(missing.Err.find(source + ": no sound track 3 (the file has 2)"), std::string::npos) << missing.Err;
    EXPECT_FALSE(std::filesystem::exists(Dir.Path("none.mp4")));
    const TCommandResult zero =
        RunCommand(Cli() + " trim --audio-track 0 -o " + ShellQuote(Dir.Path("zero.mp4")) + " " + ShellQuote(source));
    EXPECT_EQ(zero.Status, 2);
}

TEST_F(CliTrimSources, InterlacedPicturesAreSavedWithoutCombs)
{
    // The bar moves an eighth of the width between the fields: woven, it combs (neighbouring
    // rows differ tens of times more than rows of one field); deinterlaced it does not. The
    // stripes below scroll each picture: a progressive clip deinterlaced by mistake loses them.
    const std::string interlaced = MakeMedia(BarClipRecipe(true, 1.2), Dir.Path("interlaced.ts"));
    const std::string progressive = MakeMedia(BarClipRecipe(false, 1.2), Dir.Path("progressive.ts"));
    // Pictures coded as progressive ones, called interlaced by the stream's field order alone.
    TMediaRecipe declared = BarClipRecipe(true, 1.2);
    declared.Format = "matroska";
    declared.VideoCodec = "mpeg4";
    declared.FieldOrderOnly = true;
    const std::string fieldOrder = MakeMedia(declared, Dir.Path("field-order.mkv"));
    const struct {
        const char* Name;
        const std::string& Source;
        const char* Output;
        std::string Options;  // "trim" when empty, else "convert" with these
        bool Combed;          // the saved pictures still comb
    } cases[] = {
        {"interlaced, trimmed", interlaced, "interlaced.mp4", "", false},
        {"interlaced, through a filter chain", interlaced, "filtered.mp4", "-vfilters null -vcodec mpeg4 -qscale 2 -an",
         false},
        {"interlaced, coded interlaced", interlaced, "fields.ts", "-vcodec mpeg2video -flags +ildct+ilme -b 3000k -an",
         true},
        {"progressive, trimmed", progressive, "progressive.mp4", "", false},
        {"interlaced by its field order, trimmed", fieldOrder, "field-order.mp4", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool sourceInterlaced = &c.Source != &progressive;
        const TCombs source = ReadCombs(c.Source);
        ASSERT_EQ(source.Bar.size(), 30u);
        for (size_t i = 0; i < source.Bar.size(); ++i)
            ASSERT_EQ(source.Bar[i] > 5, sourceInterlaced) << "source picture " << i << ": " << source.Bar[i];

        const std::string out = Dir.Path(c.Output);
        const TCommandResult r =
            RunCommand(c.Options.empty() ? Cli() + " trim --whole -o " + ShellQuote(out) + " " + ShellQuote(c.Source)
                                         : Cli() + " convert -i " + ShellQuote(c.Source) + " " + c.Options + " " +
                                               ShellQuote(out));
        ASSERT_EQ(r.Status, 0) << r.Err;
        const TCombs saved = ReadCombs(out);
        // Picture for picture: none held back, none made up, each at its own time.
        ASSERT_EQ(saved.Bar.size(), source.Bar.size());
        for (size_t i = 0; i < saved.Bar.size(); ++i) {
            EXPECT_NEAR(saved.Times[i] - saved.Times[0], source.Times[i] - source.Times[0], 0.0011) << "picture " << i;
            if (c.Combed) {
                EXPECT_GT(saved.Bar[i], 5) << "picture " << i;
            } else {
                EXPECT_LT(saved.Bar[i], 1.5) << "picture " << i << " (source " << source.Bar[i] << ")";
            }
            if (!sourceInterlaced) {
                EXPECT_GT(saved.Stripes[i], 5) << "picture " << i << " (source " << source.Stripes[i] << ")";
            }
        }
    }
}

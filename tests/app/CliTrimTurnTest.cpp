// "ondrix-cli trim" on clips whose display matrix turns their pictures (portrait phone
// clips stored on their side): the save stands them upright, at the upright size, with
// no turn left in the file; a copy keeps the stored pictures and their matrix.
#include <gtest/gtest.h>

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

class CliTrimTurn : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
    TScratchDir Dir{"ondrix-cli-trim-turn"};
};

} // namespace

TEST_F(CliTrimTurn, SaveStandsThePicturesUpright)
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

TEST_F(CliTrimTurn, CopyKeepsTheStoredPicturesAndTheirMatrix)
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

/*
 * Tests TAVProbe on fixture media loaded from a path, from an in-memory byte stream, or attached
 * as a context opened elsewhere. After a load the probe reports stream counts, the first stream of
 * each kind, and a TFileStreamInfo holding duration, bit rate, tags and how the pictures are
 * turned. Failed loads are expected to leave no context, counts of -1 and a message in LastError.
 * Other tests check that Close, detaching or destroying a probe leaves a context or byte stream it
 * does not own still usable, and that missing libraries raise EAVProbeError.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVCodecStubs.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/probe/AVProbe.h"
#include "tests/media/MemoryInput.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

// SetUp loads the libraries before every TEST_F body. The library test below is a plain TEST so
// that it can see them missing.
class AVProbeTest : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
};

// The unset state is every number -1 and every text empty. The caller fills Title with "stale"
// first, so passing also shows that GetFileStreamInfo overwrites each field rather than leaving it
// as it was.
void ExpectEmptyInfo(const TFileStreamInfo& i)
{
    EXPECT_EQ(i.StartTime, -1);
    EXPECT_EQ(i.Duration, -1);
    EXPECT_EQ(i.BitRate, -1);
    EXPECT_EQ(i.Timestamp, -1);
    EXPECT_EQ(i.Year, -1);
    EXPECT_EQ(i.Track, -1);
    for (const std::string* t : {&i.Title, &i.Author, &i.Copyright, &i.Comment, &i.Album, &i.Genre})
        EXPECT_EQ(*t, "");
}

// Matches the fixture's tag key exactly and returns an empty string when the key is absent.
// std::stoi on that empty result throws, so tagged rows need "date" and the MP3 test needs
// "track".
std::string TagValue(const char* Key)
{
    for (const auto& [k, v] : FixtureTags())
        if (k == Key)
            return v;
    return {};
}

} // namespace

TEST_F(AVProbeTest, ReadsDurationStreamsAndTags)
{
    // Holds the expected count of each stream kind and the index of the first stream of that kind,
    // with -1 where the file has none.
    struct TCase {
        TFixtureId Id;
        int Video, Audio, Subtitle, FirstVideo, FirstAudio, FirstSubtitle;
        bool Tagged;
    };
    // In the SubtitleFirst row the subtitle stream sits at index 0, which moves video to index 1
    // and audio to index 2.
    const TCase cases[] = {
        {TFixtureId::VideoMp4, 1, 1, 0, 0, 1, -1, true},
        {TFixtureId::VideoMatroska, 1, 1, 0, 0, 1, -1, true},
        {TFixtureId::VideoAvi, 1, 1, 0, 0, 1, -1, false},
        {TFixtureId::Mp3Tagged, 0, 1, 0, -1, 0, -1, true},
        {TFixtureId::TwoAudioStreams, 1, 2, 0, 0, 1, -1, false},
        {TFixtureId::SubtitleFirst, 1, 1, 1, 1, 2, 0, false},
    };
    for (const TCase& c : cases) {
        const std::string& file = Fixture(c.Id);
        SCOPED_TRACE(file);
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(Utf8ToWide(file))) << probe.LastError();
        EXPECT_TRUE(probe.OwnsContext());
        EXPECT_EQ(probe.VideoStreamCount(), c.Video);
        EXPECT_EQ(probe.AudioStreamCount(), c.Audio);
        EXPECT_EQ(probe.SubtitleStreamCount(), c.Subtitle);
        // The three kinds must add up to the total, so these fixtures may hold no stream of any
        // other kind.
        EXPECT_EQ(probe.StreamCount(), c.Video + c.Audio + c.Subtitle);
        EXPECT_EQ(probe.FirstVideoStream(), c.FirstVideo);
        EXPECT_EQ(probe.FirstAudioStream(), c.FirstAudio);
        EXPECT_EQ(probe.FirstSubtitleStream(), c.FirstSubtitle);

        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        // The tolerance of 0.15e6 around 3e6 allows 5% either way.
        EXPECT_NEAR(static_cast<double>(info.Duration), 3e6, 0.15e6);
        EXPECT_GE(info.StartTime, 0);
        EXPECT_GT(info.BitRate, 0);
        if (c.Tagged) {
            EXPECT_EQ(info.Title, TagValue("title"));
            EXPECT_EQ(info.Author, TagValue("artist"));   // the author is the artist tag
            EXPECT_EQ(info.Album, TagValue("album"));
            EXPECT_EQ(info.Genre, TagValue("genre"));
            EXPECT_EQ(info.Comment, TagValue("comment"));
            // std::stoi reads only the leading number of the tag text.
            EXPECT_EQ(info.Year, std::stoi(TagValue("date")));
        } else {
            EXPECT_EQ(info.Title, "");
            EXPECT_EQ(info.Author, "");
            EXPECT_EQ(info.Year, -1);
            EXPECT_EQ(info.Track, -1);
        }
    }
}

TEST_F(AVProbeTest, Mp3TagsGiveYearTrackAndCopyright)
{
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(Fixture(TFixtureId::Mp3Tagged)))) << probe.LastError();
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    EXPECT_EQ(info.Copyright, TagValue("copyright"));
    EXPECT_EQ(info.Track, std::stoi(TagValue("track")));
}

TEST_F(AVProbeTest, FileWithoutTagsHasEmptyTexts)
{
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(Fixture(TFixtureId::Wav)))) << probe.LastError();
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    for (const std::string* t : {&info.Title, &info.Author, &info.Copyright, &info.Comment, &info.Album, &info.Genre})
        EXPECT_EQ(*t, "");
    EXPECT_EQ(info.Year, -1);
    EXPECT_EQ(info.Track, -1);
    // A WAV file gets a tighter margin of 0.05e6.
    EXPECT_NEAR(static_cast<double>(info.Duration), 3e6, 0.05e6);
}

TEST_F(AVProbeTest, ContainerWithoutDurationGivesMinusOne)
{
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(Fixture(TFixtureId::NoDuration)))) << probe.LastError();
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    EXPECT_EQ(info.Duration, -1);
}

TEST_F(AVProbeTest, UnreadableFilesGiveTheirMessages)
{
    const std::string text = Fixture(TFixtureId::TextAsMp4);
    const std::string missing = Fixture(TFixtureId::VideoMp4) + ".missing";
    struct TCase {
        std::string File, Format, Expected;
    };
    // An open failure is prefixed with the path. An unknown forced format is named on its own,
    // without the path.
    const TCase cases[] = {
        {missing, "", missing + ": no such file or directory"},
        {text, "", text + ": Unknown format"},
        {Fixture(TFixtureId::VideoMp4), "no-such-format", "Unknown input format: no-such-format"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File);
        TAVProbe probe;
        EXPECT_FALSE(probe.LoadFile(Utf8ToWide(c.File), c.Format));
        EXPECT_EQ(probe.LastError(), c.Expected);
        EXPECT_EQ(probe.FormatContext(), nullptr);
        EXPECT_EQ(probe.StreamCount(), -1);
    }
}

TEST_F(AVProbeTest, ForcedFormatIsKept)
{
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(Fixture(TFixtureId::Wav)), "wav")) << probe.LastError();
    // FormatName gives the forced name and goes back to empty after Close.
    EXPECT_EQ(probe.FormatName(), "wav");
    probe.Close();
    EXPECT_EQ(probe.FormatName(), "");
}

TEST_F(AVProbeTest, AfterCloseEverythingIsUnset)
{
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4)))) << probe.LastError();
    probe.Close();
    EXPECT_EQ(probe.FormatContext(), nullptr);
    // Every count and every first-stream index returns to -1 after Close.
    for (int n : {probe.StreamCount(), probe.ProgramCount(), probe.AudioStreamCount(), probe.VideoStreamCount(),
                  probe.SubtitleStreamCount(), probe.FirstAudioStream(), probe.FirstVideoStream(), probe.FirstSubtitleStream()})
        EXPECT_EQ(n, -1);
    TFileStreamInfo info;
    info.Title = "stale";
    probe.GetFileStreamInfo(info);
    ExpectEmptyInfo(info);
    EXPECT_EQ(probe.LastError(), "file not loaded.");
}

// owner closes ctx when the test ends, so the probe must never close it. Stream info is read here
// so that the context is complete before it is attached.
TEST_F(AVProbeTest, AttachedContextIsNeverClosed)
{
    TFormatInputPtr owner;
    AVFormatContext* ctx = nullptr;
    ASSERT_GE(OpenMediaInput(&ctx, Fixture(TFixtureId::VideoMp4).c_str(), nullptr, nullptr), 0);
    owner.reset(ctx);
    ASSERT_GE(av::avformat_find_stream_info(ctx, nullptr), 0);

    TAVProbe probe;
    probe.AttachContext(ctx);
    EXPECT_FALSE(probe.OwnsContext());
    EXPECT_EQ(probe.VideoStreamCount(), 1);
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    EXPECT_NEAR(static_cast<double>(info.Duration), 3e6, 0.15e6);

    // Loading another file, detaching and destroying the probe leave the context open.
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(Fixture(TFixtureId::Wav)))) << probe.LastError();
    probe.AttachContext(ctx);
    probe.AttachContext(nullptr);
    EXPECT_EQ(probe.StreamCount(), -1);
    {
        TAVProbe other;
        other.AttachContext(ctx);
    }
    TPacketPtr packet = MakePacket();
    // A successful read proves that ctx is still open after all of the above.
    EXPECT_GE(av::av_read_frame(ctx, packet.get()), 0);
}

namespace {
// Reads the whole file into a string. A missing file gives an empty string.
std::string FileBytes(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

TEST_F(AVProbeTest, StreamInMemoryReadsLikeItsFile)
{
    struct TCase {
        TFixtureId Id;
        std::string Format;
    };
    for (const TCase& c : {TCase{TFixtureId::VideoMp4, ""}, TCase{TFixtureId::Mp3Tagged, ""},
                           TCase{TFixtureId::VideoMatroska, ""}, TCase{TFixtureId::Wav, "wav"}}) {
        const std::string& file = Fixture(c.Id);
        SCOPED_TRACE(file);
        TAVProbe fromFile;
        ASSERT_TRUE(fromFile.LoadFile(Utf8ToWide(file), c.Format)) << fromFile.LastError();
        TFileStreamInfo expected;
        fromFile.GetFileStreamInfo(expected);

        const std::string bytes = FileBytes(file);
        TMemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 1000);
        ASSERT_NE(input.Context(), nullptr);
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadStream(input.Context(), "memory", c.Format)) << probe.LastError();
        EXPECT_TRUE(probe.OwnsContext());
        EXPECT_EQ(probe.FormatName(), c.Format);
        // The in-memory load must match the file load in stream layout, duration, title and year.
        EXPECT_EQ(probe.StreamCount(), fromFile.StreamCount());
        EXPECT_EQ(probe.FirstVideoStream(), fromFile.FirstVideoStream());
        EXPECT_EQ(probe.FirstAudioStream(), fromFile.FirstAudioStream());
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        EXPECT_EQ(info.Duration, expected.Duration);
        EXPECT_EQ(info.Title, expected.Title);
        EXPECT_EQ(info.Year, expected.Year);

        // Closing the input leaves the byte stream to its owner, still usable.
        probe.Close();
        EXPECT_EQ(probe.FormatContext(), nullptr);
        // The byte stream still belongs to input after Close. Rewinding it to 0 lets the second
        // LoadStream read from the start again.
        EXPECT_EQ(av::avio_seek(input.Context(), 0, SEEK_SET), 0);
        ASSERT_TRUE(probe.LoadStream(input.Context(), "memory", c.Format)) << probe.LastError();
    }
}

TEST_F(AVProbeTest, UnreadableStreamsGiveTheirMessages)
{
    const std::string text = FileBytes(Fixture(TFixtureId::TextAsMp4));
    const std::string wav = FileBytes(Fixture(TFixtureId::Wav));
    struct TCase {
        const std::string* Bytes;
        std::string Format, Expected;
    };
    const TCase cases[] = {
        {&text, "", "memory: Unknown format"},
        {&wav, "no-such-format", "Unknown input format: no-such-format"},
        {nullptr, "", "memory: Error while opening file"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        // The nullptr row uses empty bytes and passes a null context, which gives "Error while
        // opening file".
        const std::string bytes = c.Bytes ? *c.Bytes : std::string();
        TMemoryInput input(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        TAVProbe probe;
        EXPECT_FALSE(probe.LoadStream(c.Bytes ? input.Context() : nullptr, "memory", c.Format));
        EXPECT_EQ(probe.LastError(), c.Expected);
        EXPECT_EQ(probe.FormatContext(), nullptr);
        EXPECT_EQ(probe.StreamCount(), -1);
    }
}

TEST(AVProbeLibraries, MissingLibrariesAreNamedInOrder)
{
    // Each test runs in a process of its own under ctest; libraries loaded by an earlier
    // test of the same process would hide what this one checks.
    if (FFmpegLoader().IsLoaded(libAVCodec))
        GTEST_SKIP() << "libraries already loaded in this process";
    TAVProbe probe;
    try {
        // With no libraries loaded, LoadFile throws instead of returning false, and the error
        // names LibAVCodec.
        probe.LoadFile(u"/nothing.mp4");
        ADD_FAILURE() << "no error without libraries";
    } catch (const EAVProbeError& e) {
        EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
    }
    FFmpegLoader().SetLibraryPath(TestLibraryFolder());
    // Only codec and format are loaded here. AttachContext also throws, and LoadFile now names
    // LibAVUtil as the next missing library.
    ASSERT_TRUE(FFmpegLoader().LoadLibraries(TLibrarySet{libAVCodec, libAVFormat}));
    EXPECT_THROW(probe.AttachContext(nullptr), EAVProbeError);
    try {
        probe.LoadFile(u"/nothing.mp4");
        ADD_FAILURE() << "no error without libavutil";
    } catch (const EAVProbeError& e) {
        EXPECT_STREQ(e.what(), "LibAVUtil not loaded.");
    }
}

TEST_F(AVProbeTest, ReadsHowThePicturesAreTurned)
{
    TScratchDir dir("ondrix-probe-turn");
    struct TCase {
        int Rotation;
        bool Mirrored;
    };
    // Each case gives a rotation in degrees and whether the picture is mirrored.
    const TCase cases[] = {{0, false}, {90, false}, {180, false}, {270, false}, {90, true}, {0, true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rotation << (c.Mirrored ? " mirrored" : ""));
        // Builds a half-second clip per case, with a file name unique to that case.
        const std::string file = MakeMedia(TurnedClipRecipe(c.Rotation, c.Mirrored, 0.5),
                                           dir.Path("turn-" + std::to_string(c.Rotation) + (c.Mirrored ? "m" : "") + ".mp4"));
        TAVProbe probe;
        ASSERT_TRUE(probe.LoadFile(Utf8ToWide(file))) << probe.LastError();
        TFileStreamInfo info;
        probe.GetFileStreamInfo(info);
        EXPECT_EQ(info.Rotation, c.Rotation);
        EXPECT_EQ(info.Mirrored, c.Mirrored);
        // StreamPictureTurn reads the first video stream directly. SwapsSides holds for 90 and 270
        // (90 % 180 = 90) and not for 0 or 180.
        const TPictureTurn turn = StreamPictureTurn(probe.FormatContext()->streams[probe.FirstVideoStream()]);
        EXPECT_EQ(turn.Rotation, c.Rotation);
        EXPECT_EQ(turn.SwapsSides(), c.Rotation % 180 != 0);
    }
    // Sound alone has nothing to turn.
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(Fixture(TFixtureId::Mp3Tagged))));
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    // A file with only sound reports no rotation and no mirroring.
    EXPECT_EQ(info.Rotation, 0);
    EXPECT_FALSE(info.Mirrored);
}

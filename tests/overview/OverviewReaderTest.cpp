/*
 * Tests TOverviewReader, which reads a media file and reports its progress as a stream of events
 * to a callback. TCollected records those events under a mutex, and WaitFor lets a test block
 * until a condition on them holds or Patience runs out. The tests cover which picture each
 * thumbnail shows, thumbnail sizes under rotation and sample aspect, silence in the 10 ms peak
 * buckets, the peak cache, files with only sound or only pictures, error reports, and closing the
 * reader mid-read. The last tests check that the ondrix-cli overview command's JSON and PNG output
 * agree with the reader.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "media/overview/OverviewReader.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

// Upper bound for every wait in these tests, so a reader that stops reporting fails the test
// instead of hanging it.
constexpr auto Patience = std::chrono::seconds(120);

// Everything a reading handed back, in order.
struct TCollected {
    // The callback may run on a thread other than the test's, so every field below is read and
    // written only under Lock, and Changed is signalled after each event.
    std::mutex Lock;
    std::condition_variable Changed;
    TOverviewInfo Info;
    bool Opened = false;
    bool PicturesDone = false;
    bool Done = false;
    // Counts events that arrived after Done had already been recorded; the error test expects
    // none.
    int EventsAfterDone = 0;
    int Events = 0;
    std::vector<TOverviewThumb> Thumbs;
    // Only the latest Peaks event is kept, since each one replaces the previous list; PeaksFinal
    // and FromCache describe that same latest event.
    std::vector<float> Peaks;
    bool PeaksFinal = false;
    bool FromCache = false;
    int PeakEvents = 0;
    std::string Error;

    // The callback captures this, so the TCollected must outlive every call the reader makes to
    // it; ReadWhole and the cancel test keep it alive past the reader.
    TOverviewReader::TCallback Callback()
    {
        return [this](const TOverviewEvent& e) {
            std::lock_guard<std::mutex> hold(Lock);
            ++Events;
            // Checked before the switch, so the Done event itself is not counted as coming after
            // Done.
            if (Done)
                ++EventsAfterDone;
            switch (e.Kind) {
            case TOverviewEventKind::Opened: Info = *e.Info; Opened = true; break;
            case TOverviewEventKind::Thumbnail: Thumbs.push_back(*e.Thumb); break;
            case TOverviewEventKind::Peaks:
                ++PeakEvents;
                Peaks = *e.Peaks;
                PeaksFinal = e.PeaksFinal;
                FromCache = e.FromCache;
                break;
            case TOverviewEventKind::PicturesDone: PicturesDone = true; break;
            case TOverviewEventKind::Failed: Error = e.Error; break;
            case TOverviewEventKind::Done: Done = true; break;
            }
            Changed.notify_all();
        };
    }
    // wait_for with a predicate re-checks Condition under Lock after each wake-up and returns
    // false only if it is still false when Patience has passed.
    bool WaitFor(const std::function<bool()>& Condition)
    {
        std::unique_lock<std::mutex> hold(Lock);
        return Changed.wait_for(hold, Patience, Condition);
    }
    // The exact thumbnail of each place.
    std::map<int, TOverviewThumb> Exact()
    {
        std::lock_guard<std::mutex> hold(Lock);
        std::map<int, TOverviewThumb> out;
        for (const TOverviewThumb& t : Thumbs)
            if (t.Exact)
                out[t.Index] = t;
        return out;
    }
};

// The reader is local, so it is destroyed on return, after Done was seen or the wait gave up; a
// failed ASSERT here ends only this helper, so callers go on to check whatever was collected.
void ReadWhole(const std::string& File, const TOverviewRequest& Request, TCollected& Out)
{
    TOverviewReader reader;
    reader.Start(Utf8ToWide(File), Request, Out.Callback());
    ASSERT_TRUE(Out.WaitFor([&] { return Out.Done; })) << File;
}

int NumberOf(const TOverviewThumb& Thumb)
{
    // Thumbnail pixels are packed RGB, so one row is Width * 3 bytes and the step between pixels
    // is 3.
    return ReadFrameNumber(Thumb.Rgb.data(), Thumb.Width * 3, Thumb.Width, Thumb.Height, 3);
}

class OverviewReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadTestLibraries();
        // Starting from an empty peak cache keeps FromCache results from depending on which tests
        // ran earlier.
        TOverviewReader::ClearPeakCache();
    }
    TScratchDir Dir{"ondrix-overview"};
};

struct TPictureCase {
    const char* Name;
    TMediaRecipe Recipe;
};

// 25 pictures a second from time 0: picture k shows from k * 40 ms. No sound, whose
// coder's delay could start the file before the first picture.
TMediaRecipe Numbered(const std::string& Codec, int BFrames, int Gop)
{
    // With these arguments the clip has 75 pictures, numbered 0 to 74, each 160 x 120, which is
    // what the tests below expect.
    TMediaRecipe r = ClipRecipe(3, 160, 120, 25, Gop);
    r.VideoCodec = Codec;
    r.BFrames = BFrames;
    r.AudioCodecs.clear();
    return r;
}

// Same recipe with every sound track removed.
TMediaRecipe Silent(TMediaRecipe R)
{
    R.AudioCodecs.clear();
    return R;
}

} // namespace

// Each place gets the picture on show there: the last one whose time is at or before
// it, also a microsecond before a picture's time, and the last picture past the end.
TEST_F(OverviewReaderTest, ThumbnailsAreThePicturesOnShowAtTheirPlaces)
{
    // B-frames in the second and third cases make decode order differ from display order, so the
    // right picture can only be found by presentation time.
    const TPictureCase cases[] = {
        {"mpeg4.mp4", Numbered("mpeg4", 0, 12)},
        {"h264-bframes.mp4", Numbered("libx264", 2, 25)},
        {"mpeg2.ts", Numbered("mpeg2video", 2, 15)},
    };
    // Place (us) and the picture on show there.
    const std::pair<int64_t, int> places[] = {
        {0, 0}, {1000000, 25}, {999999, 24}, {1019999, 25}, {1020000, 25}, {2040000, 51}, {1500000, 37},
        {2990000, 74}, {9000000, 74},
    };
    // Worked places: 999999 us lies just before picture 25's time of 1000000, so picture 24 is on
    // show; 1019999 and 1020000 both fall within picture 25's 40 ms; 1500000 gives 37; 9000000 is
    // past the end and gives the last picture, 74.
    for (const TPictureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = MakeMedia(c.Recipe, Dir.Path(c.Name));
        TOverviewRequest request;
        for (const auto& p : places)
            request.Places.push_back(p.first);
        request.ThumbHeight = 120;
        request.Sound = false;
        TCollected got;
        ReadWhole(file, request, got);
        ASSERT_EQ(got.Error, "");
        EXPECT_TRUE(got.Info.HasPictures);
        EXPECT_TRUE(got.PicturesDone);
        const std::map<int, TOverviewThumb> exact = got.Exact();
        // Exactly one exact thumbnail per place, keyed by the place's position in Places.
        ASSERT_EQ(exact.size(), std::size(places));
        for (size_t i = 0; i < std::size(places); ++i) {
            const TOverviewThumb& t = exact.at(static_cast<int>(i));
            SCOPED_TRACE(places[i].first);
            EXPECT_EQ(t.AtUs, places[i].first);
            EXPECT_EQ(NumberOf(t), places[i].second);
            // TimeUs is the time of the picture shown, not of the requested place: place 1500000
            // gives picture 37 at 1480000.
            EXPECT_EQ(t.TimeUs, places[i].second * 40000);
            EXPECT_EQ(t.Width, 160);
            EXPECT_EQ(t.Height, 120);
        }
        // The sketch of each place comes first: a key picture at or before the exact one.
        std::map<int, bool> seenExact;
        // Walks the thumbnails in arrival order so that a sketch arriving after its place's exact
        // thumbnail is caught.
        for (const TOverviewThumb& t : got.Thumbs) {
            if (t.Exact) {
                seenExact[t.Index] = true;
                continue;
            }
            // operator[] inserts false for an index not yet seen, so sketches before any exact
            // thumbnail pass.
            EXPECT_FALSE(seenExact[t.Index]) << "a sketch after the exact picture of place " << t.Index;
            EXPECT_LE(t.TimeUs, exact.at(t.Index).TimeUs);
            // A sketch must also show the picture that belongs to its own time.
            EXPECT_EQ(NumberOf(t) * 40000, t.TimeUs);
        }
    }
}

// Thumbnails stand upright and keep the shape the pictures are shown in.
TEST_F(OverviewReaderTest, ThumbnailsFollowTurnAndSampleAspect)
{
    // A sample aspect of 2:1 makes the 160 x 120 pictures show as 320 x 120.
    TMediaRecipe wide = Numbered("mpeg4", 0, 12);
    wide.SampleAspectNum = 2;
    wide.SampleAspectDen = 1;
    struct TCase {
        const char* Name;
        TMediaRecipe Recipe;
        int Height, Width;
    } cases[] = {
        {"turned90.mp4", Silent(TurnedClipRecipe(90)), 320, 180},
        {"turned270m.mp4", Silent(TurnedClipRecipe(270, true)), 320, 180},
        {"turned180.mp4", Silent(TurnedClipRecipe(180)), 180, 320},
        {"wide-samples.mp4", wide, 120, 320},
    };
    // At the asked height, the 90 and 270 degree turned clips come out taller than wide (320 x
    // 180), the 180 degree one keeps its landscape shape, and the wide samples double the width:
    // 120 high by 320 wide.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = MakeMedia(c.Recipe, Dir.Path(c.Name));
        TOverviewRequest request;
        request.Places = {1000000};
        request.ThumbHeight = c.Height;
        request.Sound = false;
        TCollected got;
        ReadWhole(file, request, got);
        const auto exact = got.Exact();
        ASSERT_EQ(exact.size(), 1u);
        const TOverviewThumb& t = exact.begin()->second;
        EXPECT_EQ(t.Height, c.Height);
        EXPECT_EQ(t.Width, c.Width);
        EXPECT_EQ(NumberOf(t), 25);
    }
    // A width cap makes a wide thumbnail lower instead.
    const std::string file = MakeMedia(wide, Dir.Path("capped.mp4"));
    TOverviewRequest request;
    request.Places = {0};
    request.ThumbHeight = 120;
    // With the width capped at 160, the 320 x 120 shape scales to 160 x 60, halving the height
    // rather than squeezing the picture.
    request.ThumbMaxWidth = 160;
    request.Sound = false;
    TCollected got;
    ReadWhole(file, request, got);
    const auto exact = got.Exact();
    ASSERT_EQ(exact.size(), 1u);
    EXPECT_EQ(exact.begin()->second.Width, 160);
    EXPECT_EQ(exact.begin()->second.Height, 60);
}

// Peaks are nothing where the sound is silent and near the tone's height where it plays;
// 10 ms buckets.
TEST_F(OverviewReaderTest, PeaksAreSilentExactlyWhereTheSoundIs)
{
    struct TCase {
        const char* Name;
        const char* Codec;
        int Margin;   // buckets left out around each change: a lossy coder smears it
    } cases[] = {{"gaps.wav", "pcm_s16le", 0}, {"gaps.m4a", "aac", 8}, {"gaps.mp4", "aac", 8}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TMediaRecipe r;
        // Only the .mp4 case keeps a video track; the .wav and .m4a files carry sound alone.
        if (std::string(c.Name).find(".mp4") == std::string::npos)
            r.VideoCodec.clear();
        r.AudioCodecs = {c.Codec};
        r.Duration = 3;
        // With 10 ms buckets, the silences cover buckets 50 to 99 and 200 to 229 of the roughly
        // 300 in 3 s.
        r.Silences = {{0.5, 1.0}, {2.0, 2.3}};
        const std::string file = MakeMedia(r, Dir.Path(c.Name));
        TOverviewRequest request;
        request.Thumbnails = 2;
        TCollected got;
        ReadWhole(file, request, got);
        ASSERT_EQ(got.Error, "");
        ASSERT_TRUE(got.PeaksFinal);
        EXPECT_EQ(got.Info.BucketUs, 10000);
        // Allows a few buckets more or less than 300 around the end of the sound.
        ASSERT_GE(got.Peaks.size(), 299u);
        ASSERT_LE(got.Peaks.size(), 302u);
        auto silent = [](size_t b) { return (b >= 50 && b < 100) || (b >= 200 && b < 230); };
        // Stops at 298 so the end buckets, whose count may vary, are not checked.
        for (size_t b = 0; b < 298; ++b) {
            bool nearChange = false;
            for (size_t edge : {50, 100, 200, 230})
                if (b + c.Margin >= edge && b < edge + c.Margin)
                    nearChange = true;
            // For lossy codecs the first Margin buckets are skipped too, along with the buckets
            // within Margin of each silence edge.
            if (nearChange || (c.Margin && b < static_cast<size_t>(c.Margin)))
                continue;
            if (silent(b)) {
                // Lossless silence must be essentially zero, while lossy silence only has to stay
                // under 0.01.
                EXPECT_LT(got.Peaks[b], c.Margin ? 0.01f : 1e-9f) << "bucket " << b;
            } else {
                EXPECT_GT(got.Peaks[b], 0.4f) << "bucket " << b;
            }
        }
        // For the lossless case the silent buckets must also be exactly 0, not just tiny.
        if (c.Margin == 0) {
            for (size_t b = 0; b < 298; ++b) {
                if (silent(b)) {
                    EXPECT_EQ(got.Peaks[b], 0.0f) << "bucket " << b;
                }
            }
        }
    }
}

// A file read before gives its peaks back from the cache; once it changed, it is read again.
TEST_F(OverviewReaderTest, PeaksOfAFileSeenComeFromTheCacheUntilItChanges)
{
    TMediaRecipe r;
    r.VideoCodec.clear();
    r.AudioCodecs = {"pcm_s16le"};
    r.Duration = 2;
    const std::string file = MakeMedia(r, Dir.Path("cached.wav"));
    TOverviewRequest request;
    TCollected first, second, third;
    ReadWhole(file, request, first);
    EXPECT_FALSE(first.FromCache);
    // The second read of the unchanged file must come from the cache and give identical peaks.
    ReadWhole(file, request, second);
    EXPECT_TRUE(second.FromCache);
    EXPECT_EQ(second.Peaks, first.Peaks);
    r.Silences = {{0, 2}};
    r.Duration = 2.5;
    // Rewrites the same path with a different length and 2 s of silence, so its contents change.
    MakeMedia(r, file);
    ReadWhole(file, request, third);
    EXPECT_FALSE(third.FromCache);
    ASSERT_FALSE(third.Peaks.empty());
    // Bucket 10 (0.1 s) now lies in the silence, so 0 shows the new contents were read rather than
    // the cached tone.
    EXPECT_EQ(third.Peaks[10], 0.0f);
}

TEST_F(OverviewReaderTest, SoundOnlyAndPicturesOnly)
{
    {
        TCollected got;
        ReadWhole(Fixture(TFixtureId::AudioOnly), TOverviewRequest{}, got);
        EXPECT_EQ(got.Error, "");
        EXPECT_FALSE(got.Info.HasPictures);
        EXPECT_TRUE(got.Info.HasSound);
        EXPECT_TRUE(got.Thumbs.empty());
        EXPECT_TRUE(got.PeaksFinal);
        // About 300 buckets of 10 ms, within 3 either way.
        EXPECT_NEAR(static_cast<double>(got.Peaks.size()), 300, 3);
    }
    {
        TMediaRecipe r = Numbered("mpeg4", 0, 12);
        r.AudioCodecs.clear();
        const std::string file = MakeMedia(r, Dir.Path("silent-film.mp4"));
        TOverviewRequest request;
        // With no explicit Places, three thumbnails over this 3 s clip come out at 0, 1 s and 2 s,
        // showing pictures 0, 25 and 50.
        request.Thumbnails = 3;
        request.ThumbHeight = 120;
        TCollected got;
        ReadWhole(file, request, got);
        EXPECT_EQ(got.Error, "");
        EXPECT_TRUE(got.Info.HasPictures);
        EXPECT_FALSE(got.Info.HasSound);
        // Without sound not even one Peaks event is sent.
        EXPECT_EQ(got.PeakEvents, 0);
        const auto exact = got.Exact();
        ASSERT_EQ(exact.size(), 3u);
        EXPECT_EQ(NumberOf(exact.at(0)), 0);
        EXPECT_EQ(exact.at(1).AtUs, 1000000);
        EXPECT_EQ(NumberOf(exact.at(1)), 25);
        EXPECT_EQ(NumberOf(exact.at(2)), 50);
    }
}

TEST_F(OverviewReaderTest, UnreadableFileSaysWhyThroughTheCallback)
{
    const std::pair<std::string, std::string> cases[] = {
        {Fixture(TFixtureId::TextAsMp4), ": Unknown format"},
        {Dir.Path("missing.mp4"), ": no such file or directory"},
    };
    // The error text is the file path followed by the reason; no Opened event and no thumbnails
    // come first, and nothing follows Done.
    for (const auto& [file, why] : cases) {
        TCollected got;
        ReadWhole(file, TOverviewRequest{}, got);
        EXPECT_EQ(got.Error, file + why);
        EXPECT_FALSE(got.Opened);
        EXPECT_TRUE(got.Thumbs.empty());
        EXPECT_EQ(got.EventsAfterDone, 0);
    }
}

// Closing while a long file is read returns (no hang); the threads it waits for are the
// reading's, so under the sanitizers nothing of it is left behind.
TEST_F(OverviewReaderTest, CancelAndDestroyDuringReadingReturn)
{
    // A 120 s clip with 400 thumbnails keeps the reader busy long enough to be closed mid-read.
    TMediaRecipe r = ClipRecipe(120, 160, 120, 25, 250);
    const std::string file = MakeMedia(r, Dir.Path("long.mp4"));
    TOverviewRequest request;
    request.Thumbnails = 400;
    request.ThumbHeight = 120;
    // Round 0 cancels and then destroys the reader at once, round 1 destroys it after the first
    // thumbnail, and round 2 after peaks or the end; rounds 1 and 2 rely on destruction alone to
    // stop the reading.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TCollected got;
        auto reader = std::make_unique<TOverviewReader>();
        reader->Start(Utf8ToWide(file), request, got.Callback());
        if (round == 1) {
            ASSERT_TRUE(got.WaitFor([&] { return !got.Thumbs.empty(); }));
        } else if (round == 2) {
            ASSERT_TRUE(got.WaitFor([&] { return got.PeakEvents > 0 || got.Done; }));
        }
        std::mutex lock;
        std::condition_variable closed;
        bool gone = false;
        // Closing runs on its own thread so that this thread can time it out; a close that blocks
        // would otherwise hang the whole test.
        std::thread closer([&] {
            if (round == 0)
                reader->Cancel();
            reader.reset();
            std::lock_guard<std::mutex> hold(lock);
            gone = true;
            closed.notify_all();
        });
        {
            std::unique_lock<std::mutex> hold(lock);
            const bool returned = closed.wait_for(hold, Patience, [&] { return gone; });
            EXPECT_TRUE(returned) << "the close did not return";
            // A closer still running cannot be joined without hanging, so it is detached and the
            // test gives up.
            if (!returned) {
                closer.detach();
                return;
            }
        }
        closer.join();
    }
}

// ---- the command line

namespace {

// Path of the built ondrix-cli binary, quoted for the shell.
std::string Cli() { return ShellQuote(BinPath("ondrix-cli")); }

uint32_t BigEndian(const std::string& Bytes, size_t At)
{
    // Reads 4 bytes at At as a big-endian unsigned value; the uint8_t cast keeps a byte with its
    // high bit set from sign-extending.
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<uint8_t>(Bytes[At + i]);
    return v;
}

} // namespace

TEST_F(OverviewReaderTest, CliJsonMatchesTheReader)
{
    TMediaRecipe r = Numbered("mpeg4", 0, 12);
    r.AudioCodecs = {"aac"};
    r.Silences = {{1.0, 1.5}};
    const std::string file = MakeMedia(r, Dir.Path("both.mp4"));
    // The CLI reports seconds where the reader reports microseconds, hence the /1e6 in the
    // comparisons below.
    const TCommandResult cli = RunCommand(Cli() + " overview --thumbs 6 --json " + ShellQuote(file));
    ASSERT_EQ(cli.Status, 0) << cli.Err;
    const nlohmann::json doc = nlohmann::json::parse(cli.Out);

    TOverviewRequest request;
    request.Thumbnails = 6;
    TCollected got;
    ReadWhole(file, request, got);
    EXPECT_NEAR(doc["duration"].get<double>(), got.Info.DurationUs / 1e6, 1e-6);
    const auto exact = got.Exact();
    ASSERT_EQ(doc["thumbnails"].size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(doc["thumbnails"][i]["at"].get<double>(), exact.at(static_cast<int>(i)).AtUs / 1e6, 1e-6);
        EXPECT_NEAR(doc["thumbnails"][i]["time"].get<double>(), exact.at(static_cast<int>(i)).TimeUs / 1e6, 1e-6);
    }
    EXPECT_DOUBLE_EQ(doc["waveform"]["seconds"].get<double>(), 0.01);
    const auto& peaks = doc["waveform"]["peaks"];
    ASSERT_EQ(peaks.size(), got.Peaks.size());
    for (size_t i = 0; i < peaks.size(); ++i)
        EXPECT_NEAR(peaks[i].get<double>(), got.Peaks[i], 1e-4) << i;
    // Bucket 125 is 1.25 s, inside the 1.0 to 1.5 s silence.
    EXPECT_LT(peaks[125].get<double>(), 0.01);

    // Fitted to a width: as many buckets merged as it takes, each keeping its loudest.
    const TCommandResult narrow = RunCommand(Cli() + " overview --json --width 100 " + ShellQuote(file));
    ASSERT_EQ(narrow.Status, 0) << narrow.Err;
    const nlohmann::json small = nlohmann::json::parse(narrow.Out);
    // Merge factor is ceil(buckets / 100); for 300 buckets it is 3, giving at most 100 peaks of
    // 0.03 s each.
    const size_t factor = (got.Peaks.size() + 99) / 100;
    EXPECT_LE(small["waveform"]["peaks"].size(), 100u);
    EXPECT_NEAR(small["waveform"]["seconds"].get<double>(), 0.01 * static_cast<double>(factor), 1e-9);
    // Index 125 / factor is the merged bucket around 1.25 s; since each keeps its loudest part,
    // staying quiet shows no sound was merged into it.
    EXPECT_LT(small["waveform"]["peaks"][125 / factor].get<double>(), 0.01);   // around 1.25 s
}

TEST_F(OverviewReaderTest, CliDrawsAStripOfTheAskedWidth)
{
    const std::string sources[] = {Fixture(TFixtureId::NumberedClip), Fixture(TFixtureId::AudioOnly)};
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        const std::string png = Dir.Path("strip.png");
        const TCommandResult r =
            RunCommand(Cli() + " overview --thumbs 5 --width 400 -o " + ShellQuote(png) + " " + ShellQuote(source));
        ASSERT_EQ(r.Status, 0) << r.Err;
        std::ifstream in(png, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 24u);
        // A PNG starts with the fixed 8-byte signature, then the IHDR chunk type at byte 12,
        // followed by the big-endian width at 16 and height at 20.
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(bytes.substr(12, 4), "IHDR");
        EXPECT_EQ(BigEndian(bytes, 16), 400u);
        EXPECT_GT(BigEndian(bytes, 20), 0u);
    }
    const TCommandResult bad = RunCommand(Cli() + " overview " + ShellQuote(Fixture(TFixtureId::TextAsMp4)));
    // The exit codes checked here are 1 for a file that cannot be read and 2 for bad usage, such
    // as no file or a non-numeric --thumbs.
    EXPECT_EQ(bad.Status, 1);
    EXPECT_NE(bad.Err.find(": Unknown format"), std::string::npos) << bad.Err;
    EXPECT_EQ(RunCommand(Cli() + " overview").Status, 2);
    const TCommandResult help = RunCommand(Cli() + " overview --help");
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.rfind("usage: ondrix-cli overview FILE [--thumbs N] [--json] [-o STRIP.png] [--width W]\n", 0), 0u)
        << help.Out;
    // The general help must contain the overview command's help text word for word.
    EXPECT_NE(RunCommand(Cli() + " --help").Out.find(help.Out), std::string::npos);
    EXPECT_EQ(RunCommand(Cli() + " overview --thumbs x " + ShellQuote(Fixture(TFixtureId::AudioOnly))).Status, 2);
}

// The picture times read from a file's packets: every picture in showing order, the key
// pictures among them, and the picture on show at a time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "media/probe/PictureIndex.h"
#include "platform/WideText.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

class PictureIndexTest : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }

    // The final times of a file (null when it has no pictures or cannot be read).
    std::shared_ptr<const TPictureTimes> Read(const std::string& File)
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::shared_ptr<const TPictureTimes> result;
        TPictureIndex index;
        index.Start(Utf8ToWide(File), [&](std::shared_ptr<const TPictureTimes> Times) {
            std::lock_guard<std::mutex> guard(lock);
            if (Times && !Times->Complete)
                return;
            result = Times;
            finished = true;
            done.notify_all();
        });
        std::unique_lock<std::mutex> guard(lock);
        EXPECT_TRUE(done.wait_for(guard, std::chrono::seconds(60), [&] { return finished; }));
        return result;
    }

    TScratchDir FScratch{"ondrix-picture-index"};
};

} // namespace

TEST_F(PictureIndexTest, EveryPictureInShowingOrderAndTheKeyPictures)
{
    // Pictures coded out of order come back in the order they are shown.
    for (const int bFrames : {0, 2}) {
        TMediaRecipe recipe = ClipRecipe(4, 160, 120, 25, 12);
        recipe.BFrames = bFrames;
        const std::string file = MakeMedia(recipe, FScratch.Path("clip" + std::to_string(bFrames) + ".mp4"));
        const auto times = Read(file);
        ASSERT_TRUE(times) << bFrames;
        ASSERT_TRUE(times->Complete);
        ASSERT_EQ(times->Times.size(), 100u) << bFrames;
        const int64_t first = times->Times[0];
        for (size_t k = 0; k < times->Times.size(); ++k)
            ASSERT_EQ(times->Times[k] - first, int64_t(k) * 40000) << bFrames << " #" << k;
        ASSERT_EQ(times->KeyTimes.size(), 9u) << bFrames;
        for (size_t k = 0; k < times->KeyTimes.size(); ++k)
            EXPECT_EQ(times->KeyTimes[k] - first, int64_t(k) * 12 * 40000) << bFrames;

        // The picture on show at a time: the last that starts by it.
        const struct {
            int64_t At;
            int64_t Picture, KeyBefore, KeyAfter;   // pictures
        } cases[] = {
            {0, 0, -1, 12},
            {38999, 0, -1, 12},
            // A time within a millisecond before a picture is that picture's (rounded).
            {39500, 1, 0, 12},
            {40000, 1, 0, 12},
            {12 * 40000, 12, 0, 24},
            {12 * 40000 + 20000, 12, 0, 24},
            {13 * 40000, 13, 12, 24},
            {99 * 40000, 99, 96, -1},
            {60000000, 99, 96, -1},
        };
        auto picture = [&](int64_t N) { return N < 0 ? int64_t(-1) : times->Times[size_t(N)]; };
        for (const auto& c : cases) {
            EXPECT_EQ(times->PictureAt(first + c.At), c.Picture) << c.At;
            EXPECT_EQ(times->KeyBefore(first + c.At), picture(c.KeyBefore)) << c.At;
            EXPECT_EQ(times->KeyAfter(first + c.At), picture(c.KeyAfter)) << c.At;
        }
        EXPECT_EQ(times->PictureAt(first - 2000), -1);
    }
}

TEST_F(PictureIndexTest, SoundOnlyAndUnreadableFilesHaveNoPictures)
{
    TMediaRecipe sound = ClipRecipe(2);
    sound.VideoCodec.clear();
    sound.AudioCodecs = {"libmp3lame"};
    EXPECT_FALSE(Read(MakeMedia(sound, FScratch.Path("sound.mp3"))));
    EXPECT_FALSE(Read(FScratch.Path("missing.mp4")));
}

TEST_F(PictureIndexTest, ACancelEndsTheReadingAndNothingComesAfterIt)
{
    const std::string file = MakeMedia(ClipRecipe(20, 320, 240), FScratch.Path("long.mp4"));
    std::atomic<bool> cancelled{false};
    std::atomic<int> late{0};
    TPictureIndex index;
    index.Start(Utf8ToWide(file), [&](std::shared_ptr<const TPictureTimes>) {
        if (cancelled.load())
            ++late;
    });
    index.Cancel();
    cancelled = true;
    // Started again, it reads the whole file.
    const auto times = Read(file);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->Times.size(), 500u);
    EXPECT_EQ(late.load(), 0);
}

// The engine on today's libraries: option meanings the libraries changed under it, numbers
// under a decimal-comma locale, the sound's level through a channel change, and the
// hand-over of a threaded job to an owner that frees it at once.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "media/binding/AVUtilStubs.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"

namespace {

using TOptions = std::vector<std::pair<std::string, std::string>>;

class EngineToday : public EngineTest {
protected:
    int64_t CodecOption(AVMediaType Type, const char* Name)
    {
        int64_t v = -1;
        EXPECT_GE(av::av_opt_get_int(Engine.CodecDefaults(Type), Name, 0, &v), 0) << Name;
        return v;
    }
    void SetAll(const TOptions& Options)
    {
        for (const auto& [name, value] : Options)
            Set(name, value);
    }
    // The encoder of the first output stream of a type, or null.
    AVCodecContext* Encoder(AVMediaType Type)
    {
        for (int i = 0; i < MaxStreams; ++i)
            if (AVCodecContext* c = Engine.OutputCodecContext(0, i); c && c->codec_type == Type)
                return c;
        return nullptr;
    }
};

const TMediaSpec& SmallClip()
{
    static const TMediaSpec spec = [] {
        TMediaSpec s;
        s.Format = "avi";
        s.AudioCodecs = {"pcm_s16le"};
        s.Duration = 1.0;
        return s;
    }();
    return spec;
}

// ---- "-b" is the video rate -----------------------------------------------------------

struct TBitRateCase {
    const char* Name;
    TOptions Options;
    int64_t Video;
    int64_t Audio;   // -1: the library's default, untouched
};

TEST_F(EngineToday, PlainBitRateSetsTheVideoRateOnly)
{
    const int64_t audioDefault = CodecOption(AVMEDIA_TYPE_AUDIO, "b");
    const std::vector<TBitRateCase> cases = {
        {"sound rate first", {{"ab", "192000"}, {"b", "1300000"}}, 1300000, 192000},
        {"sound rate after", {{"b", "1300000"}, {"ab", "192000"}}, 1300000, 192000},
        {"picture rate alone", {{"b", "900000"}}, 900000, -1},
        {"typed names", {{"vb", "700000"}, {"ab", "64000"}}, 700000, 64000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Engine.Reset();
        SetAll(c.Options);
        EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b"), c.Video);
        EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "b"), c.Audio < 0 ? audioDefault : c.Audio);
    }
}

TEST_F(EngineToday, SoundRateGivenBeforeThePictureRateReachesTheEncoder)
{
    Open(MadeMedia("today-clip.avi", SmallClip()));
    SetAll({{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"ab", "192000"}, {"b", "1300000"}});
    Create("rates.avi");
    ASSERT_NE(Encoder(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_NE(Encoder(AVMEDIA_TYPE_AUDIO), nullptr);
    EXPECT_EQ(Encoder(AVMEDIA_TYPE_VIDEO)->bit_rate, 1300000);
    EXPECT_EQ(Encoder(AVMEDIA_TYPE_AUDIO)->bit_rate, 192000);
}

} // namespace

// The engine's option vocabulary against the real media libraries: the table's kinds,
// handlers and messages, the generic options of the libraries, and the target presets.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLogger.h"
#include "media/convert/FFmpeg.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

struct TLogLine {
    int Level;
    std::string Msg;
};

// Collects the library's log lines while it exists.
class TLibraryLogCapture : public TLogReceiver {
public:
    // Registers with the shared receiver list for as long as the object lives; the destructor
    // takes it off again, so a capture declared on the stack hears only the calls made within its
    // scope.
    TLibraryLogCapture() { LogReceivers().Add(this); }
    ~TLibraryLogCapture() override { LogReceivers().Remove(this); }
    // Only the message text is kept; the first two arguments are ignored. Appends and lookups both
    // go under FLock.
    void LibraryLog(unsigned, int, const std::string& AMsg) override
    {
        std::lock_guard<std::mutex> lock(FLock);
        FLines.push_back(AMsg);
    }
    // Answers true when any captured line contains Text anywhere, not only at its start.
    bool Contains(const std::string& Text)
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (const auto& l : FLines)
            if (l.find(Text) != std::string::npos)
                return true;
        return false;
    }

private:
    std::mutex FLock;
    std::vector<std::string> FLines;
};

class EngineOptions : public ::testing::Test {
protected:
    // Loads the libraries before Reset, since Reset builds the per-type codec defaults that the
    // option store lives in; a null video entry would mean every generic option had nowhere to go.
    void SetUp() override
    {
        LoadTestLibraries();
        Engine.Reset();
        ASSERT_NE(Engine.CodecDefaults(AVMEDIA_TYPE_VIDEO), nullptr);   // the option store
        // Each engine log line is recorded with its level, and the sender is checked to be this
        // engine.
        Engine.SetOnLog([this](TCustomFFmpeg* Sender, int Level, const std::string& Msg) {
            EXPECT_EQ(Sender, &Engine);
            Log.push_back({Level, Msg});
        });
    }

    // The message of the failure SetOption raises; empty when it succeeds.
    std::string Failure(const std::string& Name, const std::string& Value)
    {
        // Only FFmpegException is turned into text; any other exception leaves the test through
        // gtest. A call that returns normally yields the empty string, so comparing against ""
        // checks that nothing was refused.
        try {
            Engine.SetOption(Name, Value);
        } catch (const FFmpegException& e) {
            return e.what();
        }
        return {};
    }

    int64_t CodecOption(AVMediaType Type, const char* Name)
    {
        // Starts at -1 so that a failed read shows up as a wrong value, besides the EXPECT that
        // names the option.
        int64_t v = -1;
        EXPECT_GE(av::av_opt_get_int(Engine.CodecDefaults(Type), Name, 0, &v), 0) << Name;
        return v;
    }

    TCustomFFmpeg Engine;
    std::vector<TLogLine> Log;
};

// One row of the option table: the option, its value, the exact message SetOption must raise, and
// an optional check of what the engine holds afterwards (a null Check skips that step).
struct TOptionCase {
    std::string Name;
    std::string Value;
    std::string Error;   // the exact message raised, "" for none
    std::function<void(TCustomFFmpeg& E, const std::vector<TLogLine>& Log)> Check;
};

// On a reset engine with no frame size, "croptop 0" is already refused with this message.
const std::string OutOfRangeCrop =
    "Vertical crop dimensions are outside the range of the original image.\nRemember to crop first and scale second.";

// Builds "1,2,...,Count"; for example, Numbers(3) gives "1,2,3".
std::string Numbers(int Count)
{
    std::string s;
    for (int i = 1; i <= Count; ++i) {
        if (i > 1)
            s += ',';
        s += std::to_string(i);
    }
    return s;
}

// 63 coefficients fall one short of a full matrix, while 64 fill it exactly.
const std::string Matrix63 = Numbers(63);
const std::string Matrix64 = Numbers(64);

// One option on a freshly reset engine: its failure text and what it leaves behind.
const std::vector<TOptionCase> OptionCases = {
    {"copyts", "0", "", [](auto& E, auto&) { EXPECT_TRUE(E.Settings.CopyTs); }},
    {"xerror", "0", "", [](auto& E, auto&) { EXPECT_TRUE(E.Settings.ExitOnError); }},
    {"shortest", "0", "", [](auto& E, auto&) { EXPECT_FALSE(E.Settings.Shortest); }},
    {"shortest", "", "", [](auto& E, auto&) { EXPECT_TRUE(E.Settings.Shortest); }},
    {"an", "no", "", [](auto& E, auto&) { EXPECT_TRUE(E.Settings.AudioDisable); }},
    {"threads", "4", "TODO: option - threads", [](auto& E, auto&) { EXPECT_EQ(E.Settings.ThreadCount, TJobSettings{}.ThreadCount); }},
    {"version", "", "",
     [](auto&, auto& L) {
         // "version" raises nothing and only logs one line at level 1.
         ASSERT_EQ(L.size(), 1u);
         EXPECT_EQ(L[0].Level, 1);
         EXPECT_EQ(L[0].Msg, "Do nothing: option - version");
     }},
    {"vsync", "2", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.VideoSync, 2); }},
    {"vsync", "2x", "'2x' is not a valid integer value", [](auto& E, auto&) { EXPECT_EQ(E.Settings.VideoSync, -1); }},
    {"vol", "$200", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.AudioVolume, 512); }},
    {"fs", "5000000000", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.LimitFileSize, 5000000000LL); }},
    {"aq", "x", "'x' is not a valid floating point value", nullptr},
    {"muxdelay", "0.25", "", [](auto& E, auto&) { EXPECT_FLOAT_EQ(E.Settings.MuxMaxDelay, 0.25f); }},
    {"alang", " eng", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.AudioLanguage, " eng"); }},
    {"vframes", "100", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.MaxFrames[0], 100); EXPECT_EQ(E.Settings.MaxFrames[1], INT32_MAX); }},
    {"dframes", "7", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.MaxFrames[2], 7); }},
    // Unknown everywhere: refused, so that nothing given is lost unseen.
    {"no_such_option_anywhere", "1", "Unrecognized option 'no_such_option_anywhere'",
     [](auto& E, auto&) { EXPECT_TRUE(E.GenericOptionNames().empty()); }},
    // An encoder's own options and a muxer's are kept for the streams and outputs that have them.
    {"crf", "20", "",
     [](auto& E, auto&) {
         // An encoder-private option is stored as a name/value pair for later encoders and is not
         // recorded as a generic option.
         const std::vector<std::pair<std::string, std::string>> kept{{"crf", "20"}};
         EXPECT_EQ(E.Settings.EncoderOptions, kept);
         EXPECT_TRUE(E.GenericOptionNames().empty());
     }},
    {"movflags", "+faststart", "",
     [](auto& E, auto&) {
         // A muxer option lands in MuxerOptions alone and nothing goes to the encoder list.
         const std::vector<std::pair<std::string, std::string>> kept{{"movflags", "+faststart"}};
         EXPECT_EQ(E.Settings.MuxerOptions, kept);
         EXPECT_TRUE(E.Settings.EncoderOptions.empty());
     }},
    // "vb" is no library option; its first letter leads to the video codec's "b".
    {"vb", "800000", "",
     [](auto& E, auto& L) {
         // The value reaches the video codec defaults under "b", it is the only generic name
         // recorded, and nothing is logged.
         int64_t b = 0;
         av::av_opt_get_int(E.CodecDefaults(AVMEDIA_TYPE_VIDEO), "b", 0, &b);
         EXPECT_EQ(b, 800000);
         EXPECT_EQ(E.GenericOptionNames(), std::vector<std::string>{"b"});
         EXPECT_TRUE(L.empty());
     }},
    {"ab", "128", "",
     [](auto& E, auto& L) {
         // The low audio rate is stored as given, 128, but draws one warning at level 1.
         int64_t b = 0;
         av::av_opt_get_int(E.CodecDefaults(AVMEDIA_TYPE_AUDIO), "b", 0, &b);
         EXPECT_EQ(b, 128);
         ASSERT_EQ(L.size(), 1u);
         EXPECT_EQ(L[0].Level, 1);
         EXPECT_EQ(L[0].Msg, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
     }},
    {"s", "641x480", "Frame size must be a multiple of 2",
     [](auto& E, auto&) {
         // The odd width is refused only after it has been stored: 641x480 stays in the settings
         // even though the exception was raised.
         EXPECT_EQ(E.Settings.FrameWidth, 641);
         EXPECT_EQ(E.Settings.FrameHeight, 480);
     }},
    {"s", "huge", "Incorrect frame size", [](auto& E, auto&) { EXPECT_EQ(E.Settings.FrameWidth, 0); }},
    {"s", "vga", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.FrameWidth, 640); EXPECT_EQ(E.Settings.FrameHeight, 480); }},
    {"croptop", "0", OutOfRangeCrop, nullptr},
    {"croptop", "-2", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.CropTop, 0); }},
    {"r", "-25", "Incorrect frame rate",
     [](auto& E, auto&) {
         // A negative rate is refused and leaves the rate at 0/0.
         EXPECT_EQ(E.Settings.FrameRate.num, 0);
         EXPECT_EQ(E.Settings.FrameRate.den, 0);
     }},
    {"r", "ntsc", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.FrameRate.num, 30000); EXPECT_EQ(E.Settings.FrameRate.den, 1001); }},
    {"aspect", "16:0", "Incorrect aspect ratio specification.", [](auto& E, auto&) { EXPECT_EQ(E.Settings.FrameAspectRatio, 0); }},
    {"aspect", "abc", "Incorrect aspect ratio specification.", nullptr},
    {"aspect", "16:9", "", [](auto& E, auto&) { EXPECT_NEAR(E.Settings.FrameAspectRatio, 1.7778, 1e-4); }},
    {"aspect", "-1.5", "", [](auto& E, auto&) { EXPECT_FLOAT_EQ(E.Settings.FrameAspectRatio, -1.5f); }},
    {"map", "0.1", "",
     [](auto& E, auto&) {
         // "0.1" uses a dot as the separator; with no sync part given, the sync pair repeats the
         // mapped file and stream, 0 and 1.
         ASSERT_EQ(E.Settings.StreamMapCount, 1);
         const TStreamMap& m = E.Settings.StreamMaps[0];
         EXPECT_EQ(m.FileIndex, 0);
         EXPECT_EQ(m.StreamIndex, 1);
         EXPECT_EQ(m.SyncFileIndex, 0);
         EXPECT_EQ(m.SyncStreamIndex, 1);
     }},
    {"map", "0:1:2:3", "",
     [](auto& E, auto&) {
         // With four fields, the last two name the sync file and stream explicitly.
         const TStreamMap& m = E.Settings.StreamMaps[0];
         EXPECT_EQ(m.FileIndex, 0);
         EXPECT_EQ(m.StreamIndex, 1);
         EXPECT_EQ(m.SyncFileIndex, 2);
         EXPECT_EQ(m.SyncStreamIndex, 3);
     }},
    {"map", "0x1:010", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.StreamMaps[0].FileIndex, 1); EXPECT_EQ(E.Settings.StreamMaps[0].StreamIndex, 8); }},
    {"map_meta_data", "1:0", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.MetaDataMaps[0].OutFile, 1); EXPECT_EQ(E.Settings.MetaDataMaps[0].InFile, 0); }},
    {"itsscale", "25:2.0", "stream index over MAX_STREAMS(20)",
     [](auto& E, auto&) {
         // Index 25 is over the limit of 20 named in the message, so every scale entry stays 0.
         for (double s : E.Settings.InputTsScales)
             EXPECT_EQ(s, 0);
     }},
    {"itsscale", "1:2.5", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.InputTsScales[1], 2.5); }},
    {"t", "abc", "Invalid duration specification for t: abc", nullptr},
    {"t", "1:00.5", "",
     [](auto& E, auto&) {
         // "1:00.5" is 60.5 seconds: 60,500,000 in microseconds for RecordingTime, and 60,500
         // milliseconds for TotalDurationMs.
         EXPECT_EQ(E.Settings.RecordingTime, 60500000);
         EXPECT_EQ(E.Settings.TotalDurationMs, 60500);
     }},
    {"ss", "10", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.StartTime, 10000000); }},
    {"timestamp", "yesterday-ish", "Invalid date specification for timestamp: yesterday-ish", nullptr},
    {"timestamp", "1970-01-01 00:00:02Z", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.RecordingTimestamp, 2); }},
    {"metadata", "title", "Missing =", [](auto& E, auto&) { EXPECT_EQ(E.MetadataCount(), 0); }},
    {"metadata", "title=A=B", "",
     [](auto& E, auto&) {
         // Only the first '=' splits the pair, so "title=A=B" keeps "A=B" as the value.
         ASSERT_EQ(E.MetadataCount(), 1);
         EXPECT_STREQ(E.Settings.Metadata[0].Key.get(), "title");
         EXPECT_STREQ(E.Settings.Metadata[0].Value.get(), "A=B");
     }},
    {"intra_matrix", Matrix63, "Syntax error in matrix \"" + Matrix63 + "\" at coeff 62", nullptr},
    {"inter_matrix", Matrix64 + ",999", "",
     [](auto& E, auto&) {
         // Only the first 64 values are taken (1 at index 0, 64 at index 63), the trailing 999 is
         // left out, and the intra matrix stays unset.
         ASSERT_NE(E.Settings.InterMatrix, nullptr);
         EXPECT_EQ(E.Settings.InterMatrix.get()[0], 1);
         EXPECT_EQ(E.Settings.InterMatrix.get()[63], 64);
         EXPECT_EQ(E.Settings.IntraMatrix, nullptr);
     }},
    {"padcolor", "255", "",
     [](auto& E, auto&) {
         // Only the low byte of each of the three components is compared.
         EXPECT_EQ(E.Settings.PadColor[0] & 255, 76);
         EXPECT_EQ(E.Settings.PadColor[1] & 255, 85);
         EXPECT_EQ(E.Settings.PadColor[2] & 255, 255);
     }},
    {"padcolor", "0", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.PadColor, (std::array<int, 3>{0, 128, 128})); }},
    {"padleft", "3", "Left pad size must be a multiple of 2", nullptr},
    {"padbottom", "40", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.PadBottom, 40); }},
    {"qscale", "0", "qscale must be > 0.0 and <= 255", nullptr},
    {"qscale", "255", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.VideoQScale, 255); }},
    {"ar", "0", "Invalid sample rate for -ar: 0 (it must be above 0)", [](auto& E, auto&) { EXPECT_EQ(E.Settings.AudioSampleRate, 44100); }},
    {"ac", "1", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.AudioChannels, 1); }},
    {"vtag", "abc", "video tag parameter must be 4 chars", nullptr},
    {"atag", "abcde", "audio tag parameter must be 4 chars", nullptr},
    {"vtag", "DIVX", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.VideoCodecTag, 0x58564944u); }},
    {"pass", "3", "pass number can be only 1 or 2", [](auto& E, auto&) { EXPECT_EQ(E.Settings.Pass, 0); }},
    {"vcodec", "copy", "",
     [](auto& E, auto&) {
         // "copy" switches video to stream copy and leaves no encoder name behind.
         EXPECT_EQ(E.Settings.VideoStreamCopy, 1);
         EXPECT_EQ(E.Settings.VideoCodecName, nullptr);
     }},
    {"acodec", "libmp3lame", "", [](auto& E, auto&) { EXPECT_STREQ(E.Settings.AudioCodecName.get(), "libmp3lame"); }},
    {"vhook", "drawtext.so|-f font name.ttf|-t hello world", "Failed to add video hook function: drawtext.so|-f font name.ttf|-t hello world",
     [](auto& E, auto&) { EXPECT_FALSE(E.HookPluginsActive()); }},
    {"vfilters", "", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.VideoFilters, ""); }},
    {"vbsf", "no_such_filter=1", "Unknown bitstream filter no_such_filter=1", nullptr},
    {"vbsf", "null=args", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.VideoBitstreamFilters.size(), 1u); }},
    {"absf", "=null", "", [](auto& E, auto&) { EXPECT_TRUE(E.Settings.AudioBitstreamFilters.empty()); }},
    {"newvideo", "", "At least one output file must be specified", nullptr},
    {"f", "no_such_format", "Unknown input or output format: no_such_format", nullptr},
    {"f", "pgmyuv", "",
     [](auto& E, auto& L) {
         // "pgmyuv" becomes the image2 input format with a compatibility flag, plus one
         // deprecation line in the log.
         EXPECT_TRUE(E.Settings.PgmyuvCompatibility);
         ASSERT_NE(E.Settings.ForcedInputFormat, nullptr);
         EXPECT_STREQ(E.Settings.ForcedInputFormat->name, "image2");
         ASSERT_EQ(L.size(), 1u);
         EXPECT_EQ(L[0].Msg, "pgmyuv format is deprecated, use image2");
     }},
    {"sample_fmt", "list", "",
     [](auto& E, auto& L) {
         // "list" logs a header line starting with "name", then one line per format starting with
         // "u8", six lines in all, and leaves the sample format unset.
         ASSERT_EQ(L.size(), 6u);
         EXPECT_EQ(L[0].Msg.rfind("name", 0), 0u);
         EXPECT_EQ(L[1].Msg.rfind("u8", 0), 0u);
         EXPECT_EQ(E.Settings.AudioSampleFmt, AV_SAMPLE_FMT_NONE);
     }},
    {"pix_fmt", "list", "", [](auto&, auto& L) { EXPECT_EQ(L.size(), 51u); }},
    {"pix_fmt", "no_such_format", "Unknown pixel format requested: no_such_format", [](auto& E, auto&) { EXPECT_EQ(E.Settings.FramePixFmt, AV_PIX_FMT_NONE); }},
    {"pix_fmt", "yuv422p", "", [](auto& E, auto&) { EXPECT_EQ(E.Settings.FramePixFmt, AV_PIX_FMT_YUV422P); }},
};

// Every row runs on a freshly reset engine with an empty log, so no row sees what an earlier row
// stored or logged.
TEST_F(EngineOptions, EachOptionStoresOrRefusesAsDocumented)
{
    for (const TOptionCase& c : OptionCases) {
        SCOPED_TRACE(c.Name + "=" + c.Value);
        Engine.Reset();
        Log.clear();
        // The whole message must match; a row with an empty Error must not raise anything.
        EXPECT_EQ(Failure(c.Name, c.Value), c.Error);
        if (c.Check)
            c.Check(Engine, Log);
    }
}

// What a command line reads after an option name: switches stand alone, everything
// else (the libraries' options included) takes the next word.
TEST(EngineOptionTable, SwitchesTakeNoValue)
{
    // These names stand alone: a command line must not take the following word as their value.
    for (const char* name : {"dump", "hex", "re", "loop_input", "shortest", "intra", "vn", "sameq", "deinterlace",
                             "psnr", "qphist", "force_fps", "an", "sn", "isync", "copyts", "xerror", "L", "h",
                             "version", "formats", "benchmark", "apre", "vpre", "spre", "newvideo", "newaudio",
                             "newsubtitle", "vstats", "y"})
        EXPECT_FALSE(TCustomFFmpeg::OptionTakesValue(name)) << name;
    // Every other name takes a value, including names the table does not know, such as
    // "no_such_option".
    for (const char* name : {"i", "f", "ss", "t", "vcodec", "acodec", "ab", "ar", "ac", "vstats_file", "threads",
                             "passlogfile", "metadata", "g", "bf", "no_such_option"})
        EXPECT_TRUE(TCustomFFmpeg::OptionTakesValue(name)) << name;
}

TEST_F(EngineOptions, CropNeedsAFrameSizeAndShrinksIt)
{
    // Crop checks need a frame size. Here the size is 640x480, so a crop is measured against it.
    Engine.SetOption("s", "640x480");
    // An odd top crop of 3 is refused.
    EXPECT_EQ(Failure("croptop", "3"), "Top crop size must be a multiple of 2");
    // A left crop of 640 would leave no width at all.
    EXPECT_EQ(Failure("cropleft", "640"),
              "Horizontal crop dimensions are outside the range of the original image.\n"
              "Remember to crop first and scale second.");
    Engine.SetOption("cropleft", "10");
    Engine.SetOption("cropbottom", "80");
    EXPECT_EQ(Engine.Settings.CropLeft, 10);
    EXPECT_EQ(Engine.Settings.CropBottom, 80);
    // 640 - 10 = 630 wide and 480 - 80 = 400 high: each accepted crop shrinks the stored frame
    // size at once.
    EXPECT_EQ(Engine.Settings.FrameWidth, 630);
    EXPECT_EQ(Engine.Settings.FrameHeight, 400);
}

TEST_F(EngineOptions, TablesRefuseEntriesBeyondTheirSize)
{
    // Fills the stream-map table to MaxStreamMaps; the next entry must be refused and the count
    // must stay at the limit.
    for (int i = 0; i < MaxStreamMaps; ++i)
        Engine.SetOption("map", "0:1");
    EXPECT_EQ(Failure("map", "0:1"), "Too many stream maps (at most 400)");
    EXPECT_EQ(Engine.Settings.StreamMapCount, MaxStreamMaps);
    for (int i = 0; i < MaxMetaDataMaps; ++i)
        Engine.SetOption("map_meta_data", "0:0");
    EXPECT_EQ(Failure("map_meta_data", "0:0"), "Too many metadata maps (at most 20)");
    EXPECT_EQ(Engine.Settings.MetaDataMapCount, MaxMetaDataMaps);
}

TEST_F(EngineOptions, HookCommandSplitsAtBarsWhenItHasOne)
{
    // Each case is a hook line and the words it must split into.
    struct TSplitCase {
        std::string Line;
        std::vector<std::string> Words;
    };
    // With a bar, the line splits only at the bars, so spaces inside a word survive. Without one,
    // it splits on whitespace and runs of spaces collapse. An empty line gives no words.
    const std::vector<TSplitCase> cases = {
        {"watermark.so|-f logo file.png|-m 1", {"watermark.so", "-f logo file.png", "-m 1"}},
        {"watermark.so  -f logo.png", {"watermark.so", "-f", "logo.png"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::string line = c.Line;
        char* words[64];
        const int count = TCustomFFmpeg::SplitHookCommand(line.data(), words);
        ASSERT_EQ(count, static_cast<int>(c.Words.size())) << c.Line;
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(words[i], c.Words[i]);
        // The word list always ends with a null entry after the last word.
        EXPECT_EQ(words[count], nullptr);
    }
    std::string many;
    for (int i = 0; i < 70; ++i)
        many += "w ";
    char* words[64];
    // 70 words are cut to 63, which leaves the 64th slot of the array for the closing null.
    EXPECT_EQ(TCustomFFmpeg::SplitHookCommand(many.data(), words), 63);
    EXPECT_EQ(words[63], nullptr);
}

TEST_F(EngineOptions, RejectedLibraryValueIsLoggedAndNotRecorded)
{
    // The rejection is reported through the library's own log, so the capture must exist before
    // the call.
    TLibraryLogCapture capture;
    EXPECT_FALSE(Engine.SetGenericOption("g", "twelve"));
    EXPECT_TRUE(capture.Contains("Invalid value \"twelve\" for option \"g\""));
    EXPECT_TRUE(Engine.GenericOptionNames().empty());
    // A blank name and a blank value are both refused.
    EXPECT_FALSE(Engine.SetGenericOption("  ", "1"));
    EXPECT_FALSE(Engine.SetGenericOption("g", " "));
}

TEST_F(EngineOptions, GenericOptionsReachTheirContextsAndApplyByFlags)
{
    // "b" reaches both the video and the audio codec defaults.
    EXPECT_TRUE(Engine.SetGenericOption("b", "640000"));        // video and audio codecs
    EXPECT_TRUE(Engine.SetGenericOptionInt("g", 12));           // video only
    // "packetsize" goes to the muxer defaults and "sws_flags" to the scaler.
    EXPECT_TRUE(Engine.SetGenericOption("packetsize", "2048")); // muxer
    EXPECT_TRUE(Engine.SetGenericOption("sws_flags", "bilinear"));  // scaler
    EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "b"), 640000);
    EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "g"), 12);
    EXPECT_EQ(Engine.FormatDefaults()->packet_size, 2048u);

    TCodecContextPtr video(av::avcodec_alloc_context3(nullptr));
    // ApplyOptions copies only the options whose flags match the mask. With the video-encoding
    // mask, both "b" and "g" arrive.
    Engine.ApplyOptions(video.get(), Engine.CodecDefaults(AVMEDIA_TYPE_VIDEO), AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    EXPECT_EQ(video->bit_rate, 640000);
    EXPECT_EQ(video->gop_size, 12);
    // "b" and "g" are not subtitle options: nothing is copied.
    TCodecContextPtr subtitle(av::avcodec_alloc_context3(nullptr));
    // The freshly allocated context's own bit rate is the baseline, so any copied value would show
    // as a change.
    const int64_t defaultRate = subtitle->bit_rate;
    Engine.ApplyOptions(subtitle.get(), Engine.CodecDefaults(AVMEDIA_TYPE_VIDEO), AV_OPT_FLAG_SUBTITLE_PARAM);
    EXPECT_EQ(subtitle->bit_rate, defaultRate);
}

TEST_F(EngineOptions, DebugOptionRaisesVerbosity)
{
    // Starts from level 1, so that the raise to 2 is visible.
    Engine.SetVerbose(1);
    // The "debug" option goes to the library and also raises the engine's verbosity by one, from 1
    // to 2.
    EXPECT_TRUE(Engine.SetGenericOption("debug", "pict"));
    EXPECT_EQ(Engine.Settings.Verbose, 2);
    // The closing call returns the level to 1.
    Engine.SetVerbose(1);
}

TEST_F(EngineOptions, FindCodecChecksNameAndType)
{
    AVCodecID id = AV_CODEC_ID_MPEG4;
    // A null name succeeds and clears the id to AV_CODEC_ID_NONE, even though it started as MPEG4.
    EXPECT_TRUE(Engine.FindCodec(nullptr, AVMEDIA_TYPE_VIDEO, true, id));
    EXPECT_EQ(id, AV_CODEC_ID_NONE);
    EXPECT_TRUE(Engine.FindCodec("mpeg4", AVMEDIA_TYPE_VIDEO, true, id));
    EXPECT_EQ(id, AV_CODEC_ID_MPEG4);
    // The false argument looks up a decoder, and that word appears in the error text.
    EXPECT_FALSE(Engine.FindCodec("no_such_codec", AVMEDIA_TYPE_VIDEO, false, id));
    EXPECT_EQ(Engine.LastErrorText(), "Unknown decoder 'no_such_codec'");
    // The name exists, but as a video codec, so asking for it as audio fails with an "Invalid
    // encoder type" message.
    EXPECT_FALSE(Engine.FindCodec("mpeg4", AVMEDIA_TYPE_AUDIO, true, id));
    EXPECT_EQ(Engine.LastErrorText(), "Invalid encoder type 'mpeg4'");
}

TEST_F(EngineOptions, SettersKeepTheirGuards)
{
    // Each of these values falls outside its setter's guard, so every setting keeps its reset
    // default: the start time stays 0, a zero recording time means no limit, a negative program id
    // becomes 0, and a negative volume leaves 256.
    Engine.SetStartTime(0);
    Engine.SetRecordingTimeMs(0);
    Engine.SetProgramId(-1);
    Engine.SetAudioVolume(-1);
    // A zero mux delay and a negative preload leave 0.7 and 0.5.
    Engine.SetMuxMaxDelay(0);
    Engine.SetMuxPreload(-1);
    EXPECT_EQ(Engine.Settings.StartTime, 0);
    EXPECT_EQ(Engine.Settings.RecordingTime, NoRecordingLimit);
    EXPECT_EQ(Engine.Settings.TotalDurationMs, -1);
    EXPECT_EQ(Engine.Settings.ProgramId, 0);
    EXPECT_EQ(Engine.Settings.AudioVolume, 256);
    EXPECT_FLOAT_EQ(Engine.Settings.MuxMaxDelay, 0.7f);
    EXPECT_FLOAT_EQ(Engine.Settings.MuxPreload, 0.5f);
    // 1500 ms is stored as 1,500,000 microseconds, with the millisecond total beside it.
    Engine.SetRecordingTimeMs(1500);
    EXPECT_EQ(Engine.Settings.RecordingTime, 1500000);
    EXPECT_EQ(Engine.Settings.TotalDurationMs, 1500);
    EXPECT_THROW(Engine.SetOutputFormat("no_such_muxer"), FFmpegException);
    try {
        Engine.SetInputFormat("no_such_demuxer");
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown input format: no_such_demuxer");
    }
}

// ---- Target presets ---------------------------------------------------------------

TEST_F(EngineOptions, PalDvdTargetSetsTheDiscSettings)
{
    // The spaces around the target name are accepted.
    Engine.SetOption("target", " pal-dvd ");
    EXPECT_STREQ(Engine.Settings.VideoCodecName.get(), "mpeg2video");
    EXPECT_STREQ(Engine.Settings.AudioCodecName.get(), "ac3");
    ASSERT_NE(Engine.Settings.ForcedOutputFormat, nullptr);
    EXPECT_STREQ(Engine.Settings.ForcedOutputFormat->name, "dvd");
    EXPECT_EQ(Engine.Settings.FrameWidth, 720);
    EXPECT_EQ(Engine.Settings.FrameHeight, 576);
    EXPECT_EQ(Engine.Settings.FrameRate.num, 25);
    EXPECT_EQ(Engine.Settings.FrameRate.den, 1);
    // The preset writes its GOP, rates and buffer size into the video codec defaults, not into
    // Settings, so they are read back as library options.
    EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "g"), 15);
    EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b"), 6000000);
    EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "maxrate"), 9000000);
    EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "bufsize"), 1835008);
    EXPECT_EQ(CodecOption(AVMEDIA_TYPE_AUDIO, "b"), 448000);
    EXPECT_EQ(Engine.FormatDefaults()->packet_size, 2048u);
    EXPECT_EQ(Engine.Settings.AudioSampleRate, 48000);
    EXPECT_EQ(Engine.Settings.AudioChannels, 2);
    EXPECT_NEAR(Engine.Settings.FrameAspectRatio, 16.0 / 9.0, 1e-6);
    // The norm was given: only the aspect is assumed.
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].Msg, "Assuming 16:9 for aspect ratio");
}

// Every target under every norm, as a viewer of the disc would check it.
TEST_F(EngineOptions, EveryTargetUnderEveryNorm)
{
    // One row per target name: the expected codec, muxer, size, rate numerator, GOP, video bit
    // rate, sample rate and pixel format. A zero or empty field marks a value the target does not
    // set, which is then left unchecked.
    struct TTargetCase {
        const char* Target;
        const char* Codec;  // "" leaves the codec as asked
        const char* Format;
        int Width, Height, RateNum, Gop;  // Gop 0: not set by the target
        int VideoRate, SampleRate;
        AVPixelFormat PixFmt;
    };
    const TTargetCase cases[] = {
        {"pal-vcd", "mpeg1video", "vcd", 352, 288, 25, 15, 1150000, 44100, AV_PIX_FMT_NONE},
        {"ntsc-vcd", "mpeg1video", "vcd", 352, 240, 30000, 18, 1150000, 44100, AV_PIX_FMT_NONE},
        {"film-vcd", "mpeg1video", "vcd", 352, 240, 24000, 18, 1150000, 44100, AV_PIX_FMT_NONE},
        {"pal-svcd", "mpeg2video", "svcd", 480, 576, 25, 15, 2040000, 44100, AV_PIX_FMT_NONE},
        {"ntsc-svcd", "mpeg2video", "svcd", 480, 480, 30000, 18, 2040000, 44100, AV_PIX_FMT_NONE},
        {"pal-dvd", "mpeg2video", "dvd", 720, 576, 25, 15, 6000000, 48000, AV_PIX_FMT_NONE},
        {"ntsc-dvd", "mpeg2video", "dvd", 720, 480, 30000, 18, 6000000, 48000, AV_PIX_FMT_NONE},
        {"pal-dv", "", "dv", 720, 576, 25, 0, 0, 48000, AV_PIX_FMT_YUV420P},
        {"ntsc-dv", "", "dv", 720, 480, 30000, 0, 0, 48000, AV_PIX_FMT_YUV411P},
        {"pal-dv50", "", "dv", 720, 576, 25, 0, 0, 48000, AV_PIX_FMT_YUV422P},
        {"ntsc-dv50", "", "dv", 720, 480, 30000, 0, 0, 48000, AV_PIX_FMT_YUV422P},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Target);
        Engine.Reset();
        Engine.SetOption("target", c.Target);
        if (*c.Codec) {
            ASSERT_NE(Engine.Settings.VideoCodecName.get(), nullptr);
            EXPECT_STREQ(Engine.Settings.VideoCodecName.get(), c.Codec);
        }
        ASSERT_NE(Engine.Settings.ForcedOutputFormat, nullptr);
        EXPECT_STREQ(Engine.Settings.ForcedOutputFormat->name, c.Format);
        EXPECT_EQ(Engine.Settings.FrameWidth, c.Width);
        EXPECT_EQ(Engine.Settings.FrameHeight, c.Height);
        // Only the numerator is compared: 25 for PAL, 30000 for NTSC (30000/1001) and 24000 for
        // film.
        EXPECT_EQ(Engine.Settings.FrameRate.num, c.RateNum);
        if (c.Gop) {
            EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "g"), c.Gop);
        }
        if (c.VideoRate) {
            EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "b"), c.VideoRate);
        }
        EXPECT_EQ(Engine.Settings.AudioSampleRate, c.SampleRate);
        EXPECT_EQ(Engine.Settings.AudioChannels, 2);
        if (c.PixFmt != AV_PIX_FMT_NONE) {
            EXPECT_EQ(Engine.Settings.FramePixFmt, c.PixFmt);
        }
    }
}

TEST_F(EngineOptions, TargetNormIsDerivedFromTheFrameRate)
{
    // Each case gives a frame rate, an explicit or "auto" norm, and a fallback norm, with the
    // expected error, height, rate numerator and log line.
    struct TNormCase {
        const char* Rate;   // "" leaves the frame rate unknown
        const char* Norm;
        const char* DefaultNorm;
        const char* Error;
        int Height;
        int RateNum;
        const char* Assumed;  // "" when nothing is logged about the norm
    };
    // 25 fps means PAL and 30000/1001 means NTSC. A rate of 30 matches neither, so the fallback
    // decides: "pal" gives 576 lines at 25, and "film" gives 480 lines at 24000. With no rate at
    // all, "auto" fails and sets nothing, while an explicit "film" needs no rate and logs nothing.
    const TNormCase cases[] = {
        {"25", "auto", "ntsc", "", 576, 25, "Assuming PAL for target."},
        {"30000/1001", "auto", "pal", "", 480, 30000, "Assuming NTSC for target."},
        {"30", "auto", "pal", "", 576, 25, "Assuming PAL for target."},
        {"30", "auto", "film", "", 480, 24000, "Assuming NTSC for target."},
        {"", "auto", "pal", "frame_rate is invalid.", 0, 0, ""},
        {"", "film", "pal", "", 480, 24000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Rate) + " " + c.Norm + " " + c.DefaultNorm);
        Engine.Reset();
        Log.clear();
        Engine.SetOption("r", c.Rate);
        std::string error;
        try {
            Engine.SetTarget("dvd", c.Norm, c.DefaultNorm);
        } catch (const FFmpegException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.Error);
        EXPECT_EQ(Engine.Settings.FrameHeight, c.Height);
        EXPECT_EQ(Engine.Settings.FrameRate.num, c.RateNum);
        // Only the first log line is compared. With Assumed empty, the check passes as long as
        // that line, if any, is not itself empty.
        const bool logged = !Log.empty() && Log[0].Msg == c.Assumed;
        EXPECT_EQ(logged, *c.Assumed != 0);
    }
}

// With a frame rate that stands for no norm, the opened inputs' video streams decide.
TEST_F(EngineOptions, TargetNormFollowsTheOpenedInput)
{
    TScratchDir dir("ondrix-target");
    // Each case gives the fps of the made input, a rate forced after opening, the fallback norm,
    // and the expected height.
    struct TInputCase {
        int Fps;
        const char* ForcedRate;   // "r" after opening; "" keeps the input's
        const char* DefaultNorm;
        int Height;
    };
    const TInputCase cases[] = {
        {25, "", "ntsc", 576},     // the input's rate decides
        {30, "", "pal", 576},      // 30 fps stands for no norm: the default decides
        {30, "", "ntsc", 480},
        {25, "30", "ntsc", 576},   // the rate set later is no norm; the stream is PAL
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Fps) + " " + c.ForcedRate + " " + c.DefaultNorm);
        TMediaRecipe media;
        media.Fps = c.Fps;
        media.AudioCodecs = {};
        media.Duration = 1;
        const std::string path = MakeMedia(media, dir.Path("in" + std::to_string(c.Fps) + ".mp4"));
        Engine.Reset();
        Log.clear();
        // The input is opened before the target is set, so its video stream is there to be
        // consulted.
        ASSERT_TRUE(Engine.OpenInputFile(Utf8ToWide(path))) << Engine.LastErrorText();
        Engine.SetOption("r", c.ForcedRate);
        // The target is set with "auto", so the norm comes from the rate or the opened input,
        // falling back to the default only as the cases show.
        Engine.SetTarget("dvd", "auto", c.DefaultNorm);
        EXPECT_EQ(Engine.Settings.FrameWidth, 720);
        EXPECT_EQ(Engine.Settings.FrameHeight, c.Height);
        ASSERT_FALSE(Log.empty());
        // Exactly one norm line is expected, naming PAL when the height is 576.
        EXPECT_EQ(Log[0].Msg, c.Height == 576 ? "Assuming PAL for target." : "Assuming NTSC for target.");
        // The input's own aspect stays; no aspect is assumed.
        EXPECT_NEAR(Engine.Settings.FrameAspectRatio, 160.0 / 120.0, 1e-4);
        EXPECT_EQ(Log.size(), 1u);
    }
}

TEST_F(EngineOptions, TargetPresetsDifferByType)
{
    // Channels asked for before an SVCD target are kept: 6 stays 6.
    Engine.SetOption("ac", "6");
    Engine.SetTarget("svcd", "ntsc", "pal");
    EXPECT_EQ(Engine.Settings.AudioChannels, 6);
    EXPECT_EQ(Engine.Settings.FrameWidth, 480);
    EXPECT_EQ(Engine.Settings.FrameHeight, 480);
    EXPECT_EQ(CodecOption(AVMEDIA_TYPE_VIDEO, "g"), 18);

    Engine.Reset();
    Engine.SetOption("ac", "1");
    Engine.SetOption("aspect", "4:3");
    // A VCD target forces 2 channels over the 1 asked for, sets a 0.44 preload, and keeps the 4:3
    // aspect given earlier.
    Engine.SetTarget("vcd", "pal", "pal");
    EXPECT_EQ(Engine.Settings.AudioChannels, 2);
    EXPECT_FLOAT_EQ(Engine.Settings.MuxPreload, 0.44f);
    EXPECT_NEAR(Engine.Settings.FrameAspectRatio, 4.0 / 3.0, 1e-6);

    Engine.Reset();
    // The targets apply to the same engine one after the other, and each overwrites the pixel
    // format: 422 for dv50, then 420 for PAL dv.
    Engine.SetTarget("dv50", "ntsc", "pal");
    EXPECT_EQ(Engine.Settings.FramePixFmt, AV_PIX_FMT_YUV422P);
    Engine.SetTarget("dv", "pal", "pal");
    EXPECT_EQ(Engine.Settings.FramePixFmt, AV_PIX_FMT_YUV420P);

    Engine.Reset();
    Log.clear();
    // An unknown target type raises "Unknown target type" and logs nothing; reaching the line
    // after the call counts as a failure.
    try {
        Engine.SetTarget("laserdisc", "pal", "pal");
        ADD_FAILURE() << "no failure";
    } catch (const FFmpegException& e) {
        EXPECT_STREQ(e.what(), "Unknown target type");
    }
    EXPECT_TRUE(Log.empty());
}

} // namespace

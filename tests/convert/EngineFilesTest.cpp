// The input and output files of a job on real media: what an opened input hands on to
// the job, the refusals of the output step, the encoder settings of created streams,
// tags, muxing parameters and the joined output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/binding/AVUtilStubs.h"
#include "media/convert/FFmpeg.h"
#include "platform/DynLib.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/convert/EngineTestSupport.h"
#include "tests/convert/TestHookPlugin.h"
#include "tests/platform/CtypeLocale.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

// An output is written under a work name beside its final one until its job keeps it:
// whether the folder holds such a file for Name.
bool HasWorkFileFor(const std::string& Folder, const std::string& Name)
{
    for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("." + Name + ".", 0) == 0 && file.size() > 5 && file.compare(file.size() - 5, 5, ".part") == 0)
            return true;
    }
    return false;
}

namespace fs = std::filesystem;

// Mono 8 kHz PCM: long durations cost little to make, and WAV durations are exact.
const std::string& Tone(int Seconds)
{
    TMediaRecipe media;
    media.VideoCodec.clear();
    media.AudioCodecs = {"pcm_s16le"};
    media.SampleRate = 8000;
    media.Channels = 1;
    media.Duration = Seconds;
    return MadeMedia("tone" + std::to_string(Seconds) + ".wav", media);
}

class EngineFiles : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(Engine.CodecDefaults(AVMEDIA_TYPE_VIDEO), nullptr);   // the option store
    }

    // The steps' own results, for the tests of their refusals.
    bool Open(const std::string& Path) { return Engine.OpenInputFile(Utf8ToWide(Path)); }
    int Create(const std::string& Name, bool Join = false) { return Engine.OpenOutputFile(Utf8ToWide(Dir.Path(Name)), Join); }
    AVFormatContext* Output(int Index = 0) const { return Engine.OutputFiles()[Index].Context.get(); }
    std::string Tag(const AVDictionary* Dict, const char* Key) const
    {
        const AVDictionaryEntry* e = av::av_dict_get(Dict, Key, nullptr, AV_DICT_MATCH_CASE);
        return e ? e->value : "<none>";
    }
};

// ---- Inputs ------------------------------------------------------------------------------

TEST_F(EngineFiles, InputHandsItsSettingsToTheJobAndConsumesItsOptions)
{
    Set("f", "mp4");
    Set("vcodec", "mpeg4");
    Set("acodec", "aac");
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4))) << Engine.LastErrorText();

    EXPECT_EQ(Engine.InputCount(), 1);
    EXPECT_EQ(Engine.Settings.FrameWidth, 160);
    EXPECT_EQ(Engine.Settings.FrameHeight, 120);
    EXPECT_FLOAT_EQ(Engine.Settings.FrameAspectRatio, 4.0f / 3.0f);
    EXPECT_EQ(Engine.Settings.FramePixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(Engine.Settings.FrameRate.num, 25);
    EXPECT_EQ(Engine.Settings.FrameRate.den, 1);
    EXPECT_EQ(Engine.Settings.AudioSampleRate, 44100);
    EXPECT_EQ(Engine.Settings.AudioChannels, 2);
    EXPECT_EQ(Engine.Settings.AudioChannelLayout, static_cast<int64_t>(AV_CH_LAYOUT_STEREO));
    EXPECT_EQ(Engine.Settings.AudioSampleFmt, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(Engine.Settings.TotalDurationMs, 3000);

    // One decoder context per stream, owned by the job, with the stream's parameters.
    ASSERT_NE(Engine.InputFiles()[0].Decoders[0], nullptr);
    ASSERT_NE(Engine.InputFiles()[0].Decoders[1], nullptr);
    EXPECT_EQ(Engine.InputFiles()[0].Decoders[0]->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(Engine.InputFiles()[0].Decoders[1]->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(Engine.InputFiles()[0].Decoders[1]->sample_rate, 44100);
    // The named decoders, one entry per typed stream.
    const std::vector<const AVCodec*> named = Engine.NamedDecoders();
    ASSERT_EQ(named.size(), 2u);
    ASSERT_NE(named[0], nullptr);
    EXPECT_STREQ(named[0]->name, "mpeg4");
    ASSERT_NE(named[1], nullptr);
    EXPECT_STREQ(named[1]->name, "aac");

    EXPECT_EQ(Engine.Settings.VideoCodecName, nullptr);
    EXPECT_EQ(Engine.Settings.AudioCodecName, nullptr);
    EXPECT_EQ(Engine.Settings.ForcedInputFormat, nullptr);
    EXPECT_EQ(Engine.Settings.ForcedOutputFormat, nullptr);
}

TEST_F(EngineFiles, AudioOnlyInputLeavesTheVideoSettings)
{
    Set("s", "320x240");
    Set("r", "30");
    ASSERT_TRUE(Open(Fixture(TFixtureId::AudioOnly))) << Engine.LastErrorText();
    EXPECT_EQ(Engine.Settings.FrameWidth, 320);
    EXPECT_EQ(Engine.Settings.FrameHeight, 240);
    EXPECT_EQ(Engine.Settings.FrameRate.num, 30);
    EXPECT_EQ(Engine.Settings.AudioSampleRate, 44100);
    EXPECT_EQ(Engine.Settings.AudioChannels, 2);
    ASSERT_EQ(Engine.NamedDecoders().size(), 1u);
    EXPECT_EQ(Engine.NamedDecoders()[0], nullptr);   // no decoder named
}

// A damaged AVI header can state any picture size; the product of its sides must not be
// what decides whether there is a size (64 x 2^26 wraps to 0 in an int, which took the
// sizeless branch and its 4:3 default).
TEST_F(EngineFiles, PictureSizeWhoseAreaOverflowsStillGivesItsAspect)
{
    TMediaRecipe media;
    media.Format = "avi";
    media.VideoCodec = "mpeg4";
    media.AudioCodecs = {};
    media.Width = 64;
    media.Height = 48;
    media.Duration = 0.3;
    std::ifstream in(MadeMedia("size.avi", media), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The stream format chunk: "strf", its size, then BITMAPINFOHEADER (size, width,
    // height, planes and bits, compression). A codec no decoder knows keeps the header's
    // size: nothing decodes a picture that would tell the real one.
    const size_t strh = bytes.find("strh");
    const size_t strf = bytes.find("strf");
    ASSERT_NE(strh, std::string::npos);
    ASSERT_NE(strf, std::string::npos);
    const uint32_t height = 1u << 26;
    std::memcpy(&bytes[strf + 16], &height, 4);
    bytes.replace(strf + 24, 4, "Q9Z7");
    bytes.replace(strh + 12, 4, "Q9Z7");
    const std::string damaged = Dir.Path("damaged.avi");
    std::ofstream(damaged, std::ios::binary) << bytes;

    if (!Open(damaged))
        GTEST_SKIP() << "the libraries refuse the size here: " << Engine.LastErrorText();
    ASSERT_EQ(Engine.Settings.FrameWidth, 64);
    ASSERT_EQ(Engine.Settings.FrameHeight, 1 << 26);
    EXPECT_FLOAT_EQ(Engine.Settings.FrameAspectRatio, 64.0f / static_cast<float>(1 << 26));
}

TEST_F(EngineFiles, MissingInputFailsWithTheFileTextAndStillConsumesTheNames)
{
    const std::string missing = Dir.Path("missing.mp4");
    Set("vcodec", "mpeg4");
    Set("ss", "2");
    Set("vc", "3");
    EXPECT_FALSE(Open(missing));
    EXPECT_EQ(Engine.LastErrorText(), missing + ": no such file or directory");
    EXPECT_EQ(Engine.InputCount(), 0);
    EXPECT_EQ(Engine.Settings.VideoCodecName, nullptr);
    EXPECT_EQ(Engine.Settings.VideoChannel, 0);
    EXPECT_EQ(Engine.Settings.StartTime, 2000000);   // kept for the next input
    EXPECT_EQ(Engine.Settings.TotalDurationMs, -1);
}

TEST_F(EngineFiles, DecoderNamesAreCheckedBeforeTheFileIsOpened)
{
    struct TCase {
        const char* Option;
        const char* Value;
        const char* Message;   // empty: the file opens
    } cases[] = {
        {"vcodec", "libmp3lame", "Unknown decoder 'libmp3lame'"},   // an encoder without a decoder
        {"acodec", "mpeg4", "Invalid decoder type 'mpeg4'"},
        {"scodec", "no-such-codec", "Unknown decoder 'no-such-codec'"},
        {"vcodec", "copy", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Option) + " " + c.Value);
        TCustomFFmpeg engine;
        engine.Reset();
        engine.SetOption(c.Option, c.Value);
        const bool opened = engine.OpenInputFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4)));
        EXPECT_EQ(opened, *c.Message == '\0');
        if (!opened) {
            EXPECT_EQ(engine.LastErrorText(), c.Message);
        } else {
            for (const AVCodec* named : engine.NamedDecoders())
                EXPECT_EQ(named, nullptr);   // "copy" names no decoder
        }
        EXPECT_EQ(engine.Settings.VideoCodecName, nullptr);
        EXPECT_EQ(engine.Settings.AudioCodecName, nullptr);
        EXPECT_EQ(engine.Settings.SubtitleCodecName, nullptr);
    }
}

TEST_F(EngineFiles, TheLongestInputGivesTheTotalDuration)
{
    ASSERT_TRUE(Open(Tone(90))) << Engine.LastErrorText();
    ASSERT_TRUE(Open(Tone(60))) << Engine.LastErrorText();
    EXPECT_EQ(Engine.InputCount(), 2);
    EXPECT_EQ(Engine.Settings.TotalDurationMs, 90000);
}

TEST_F(EngineFiles, CodecFrameRateDifferingFromTheContainerIsReported)
{
    // MPEG-2 counts in fields: its codec ticks at 1/50 for 25 pictures a second.
    TMediaRecipe media;
    media.VideoCodec = "mpeg2video";
    media.AudioCodecs.clear();
    media.Duration = 1;
    const std::string& file = MadeMedia("fields.mp4", media);
    const std::string message =
        "Seems stream 0 codec frame rate differs from container frame rate: 50.00 (50/1) -> 25.00 (25/1)";

    ASSERT_TRUE(Open(file)) << Engine.LastErrorText();
    ASSERT_EQ(Log.size(), 1u);
    EXPECT_EQ(Log[0].Level, 1);
    EXPECT_EQ(Log[0].Msg, message);
    EXPECT_EQ(Engine.Settings.FrameRate.num, 25);
    EXPECT_EQ(Engine.Settings.FrameRate.den, 1);

    // Not said at verbosity 0, nor for a stream whose rates agree.
    Log.clear();
    Engine.Settings.Verbose = 0;
    ASSERT_TRUE(Open(file));
    Engine.Settings.Verbose = 1;
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    EXPECT_TRUE(Log.empty()) << Log[0].Msg;
}

TEST_F(EngineFiles, StartTimeSeeksOnceAndSetsTheInputOffset)
{
    for (bool copyTs : {false, true}) {
        SCOPED_TRACE(copyTs ? "copyts" : "offset by the seek");
        TCustomFFmpeg engine;
        engine.Reset();
        engine.SetOption("ss", "1.5");
        engine.SetOption("itsoffset", "0.25");
        if (copyTs)
            engine.SetOption("copyts", "");
        ASSERT_TRUE(engine.OpenInputFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4))));
        const int64_t start = engine.InputFiles()[0].Context->start_time;
        ASSERT_NE(start, AV_NOPTS_VALUE);
        EXPECT_EQ(engine.Settings.StartTime, 0);
        EXPECT_EQ(engine.InputFiles()[0].TsOffset, copyTs ? 250000 : 250000 - (1500000 + start));
        // The next input is not seeked: only the file's own start is taken off.
        ASSERT_TRUE(engine.OpenInputFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4))));
        EXPECT_EQ(engine.InputFiles()[1].TsOffset, copyTs ? 250000 : 250000 - start);
    }
}

TEST_F(EngineFiles, DisabledKindsAreDiscardedAtTheInput)
{
    Set("vn");
    Set("an");
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    EXPECT_EQ(Engine.InputFiles()[0].Context->streams[0]->discard, AVDISCARD_ALL);
    EXPECT_EQ(Engine.InputFiles()[0].Context->streams[1]->discard, AVDISCARD_ALL);
}

TEST_F(EngineFiles, NamesOutsideTheLocaleOpenAsInputAndOutput)
{
    // The test process runs in the C locale, where such names take the unicode route.
    ASSERT_TRUE(Open(Fixture(TFixtureId::CyrillicName))) << Engine.LastErrorText();
    EXPECT_EQ(Engine.Settings.FrameWidth, 160);
    ASSERT_EQ(Create("выход.mp4"), 1) << Engine.LastErrorText();
    EXPECT_TRUE(HasWorkFileFor(Dir.Path(), "выход.mp4"));
    EXPECT_FALSE(fs::exists(fs::u8path(Dir.Path("выход.mp4"))));
}

// Formats that open their files themselves (image sequences, read or written one file per
// picture) and video hook plug-ins get names past the unicode protocol: they must be handed
// the bytes on disk, under a character set that cannot hold the name as much as under one
// that can, whether the name is UTF-8 or bytes of an older 8-bit set.
TEST_F(EngineFiles, FormatsAndPlugInsThatOpenTheirOwnFilesTakeAnyNameOnDisk)
{
    enum class TUse { SequenceIn, SequenceOut, PlugIn };
    const struct {
        const char* Locale;
        const char* Folder;   // bytes on disk
        TUse Use;
    } cases[] = {
        {"C", "caf\xC3\xA9", TUse::SequenceIn},     {"C", "caf\xE9", TUse::SequenceIn},
        {"C", "caf\xC3\xA9", TUse::SequenceOut},    {"C", "caf\xE9", TUse::SequenceOut},
        {"C", "caf\xC3\xA9", TUse::PlugIn},         {"C", "caf\xE9", TUse::PlugIn},
        {"C.UTF-8", "caf\xC3\xA9", TUse::SequenceIn},  {"C.UTF-8", "caf\xE9", TUse::SequenceIn},
        {"C.UTF-8", "caf\xC3\xA9", TUse::SequenceOut}, {"C.UTF-8", "caf\xE9", TUse::SequenceOut},
        {"C.UTF-8", "caf\xC3\xA9", TUse::PlugIn},      {"C.UTF-8", "caf\xE9", TUse::PlugIn},
    };
    constexpr int Pictures = 5;   // 0.2 s at 25 pictures a second
    // One row; a failed step ends the row, not the table.
    const auto check = [&](const auto& c, int row) {
        Engine.Reset();
        TerminateCount = 0;
        // A folder of its own per row: a plug-in file is loaded once per process.
        const std::string folder = Dir.Path(std::to_string(row) + "-" + c.Folder);
        ASSERT_TRUE(fs::create_directory(fs::path(folder)));
        TCtypeLocale locale(c.Locale);
        ASSERT_TRUE(locale.Ok());

        switch (c.Use) {
        case TUse::SequenceIn: {
            TMediaRecipe pictures;
            pictures.Format = "image2";
            pictures.VideoCodec = "png";
            pictures.AudioCodecs.clear();
            pictures.FrameNumbered = true;
            pictures.Duration = Pictures / 25.0;
            MakeMedia(pictures, folder + "/img%03d.png");
            ASSERT_TRUE(fs::exists(fs::path(folder + "/img005.png")));
            ASSERT_TRUE(Open(folder + "/img%03d.png")) << Engine.LastErrorText();
            Set("vcodec", "mpeg4");
            Set("qscale", "2");
            const std::string out = Dir.Path("from-sequence-" + std::to_string(row) + ".mp4");
            ASSERT_EQ(Engine.OpenOutputFile(Utf8ToWide(out), false), 1) << Engine.LastErrorText();
            ASSERT_TRUE(RunJob(Engine)) << Engine.FailMessage();
            const TDecodedMedia written = DecodeMedia(out);
            const TDecodedStream* video = written.Find(AVMEDIA_TYPE_VIDEO);
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(video->FrameNumbers, std::vector<int>({0, 1, 2, 3, 4}));
            break;
        }
        case TUse::SequenceOut: {
            ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip))) << Engine.LastErrorText();
            Set("t", "0.2");
            Set("f", "image2");
            ASSERT_EQ(Engine.OpenOutputFile(Utf8ToWide(folder + "/pic%03d.png"), false), 1) << Engine.LastErrorText();
            ASSERT_TRUE(RunJob(Engine)) << Engine.FailMessage();
            std::vector<std::string> files;
            for (const auto& entry : fs::directory_iterator(fs::path(folder)))
                files.push_back(entry.path().filename().string());
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, std::vector<std::string>({"pic001.png", "pic002.png", "pic003.png", "pic004.png", "pic005.png"}));
            break;
        }
        case TUse::PlugIn: {
            const std::string plugIn = folder + "/libTestHookInvert.so";
            fs::copy_file(fs::path(BinPath("testhooks/libTestHookInvert.so")), fs::path(plugIn));
            ASSERT_TRUE(Open(Fixture(TFixtureId::NumberedClip))) << Engine.LastErrorText();
            Set("t", "0.2");
            Set("vhook", plugIn);
            Set("vcodec", "mpeg4");
            const std::string out = Dir.Path("hooked-" + std::to_string(row) + ".mp4");
            ASSERT_EQ(Engine.OpenOutputFile(Utf8ToWide(out), false), 1) << Engine.LastErrorText();
            ASSERT_TRUE(RunJob(Engine)) << Engine.FailMessage();
            // The copy in this folder is the library that ran, not another file of its name.
            std::string error;
            TModuleHandle h = LoadModule(plugIn, error);
            ASSERT_NE(h, nullptr) << error;
            auto stats = reinterpret_cast<GetTestHookStatsFn>(ModuleSymbol(h, "GetTestHookStats", error));
            ASSERT_NE(stats, nullptr) << error;
            EXPECT_GE(stats()->Processed, Pictures);
            FreeModule(h);
            break;
        }
        }
    };
    int row = 0;
    for (const auto& c : cases) {
        const char* useName[] = {"image sequence in", "image sequence out", "plug-in"};
        SCOPED_TRACE(std::string(c.Locale) + ", " + useName[static_cast<int>(c.Use)] + ", folder bytes " +
                     (std::string(c.Folder) == "caf\xE9" ? "Latin-1" : "UTF-8"));
        check(c, ++row);
    }
}

// Under an 8-bit character set a letter past ASCII has other bytes than it has on disk
// (e9 where the disk holds c3 a9): a name handed to the libraries in that set would read
// another file, and write one that nobody asked for while the job reports success.
TEST_F(EngineFiles, NamesOpenByTheirBytesOnDiskUnderAnEightBitCharacterSet)
{
    const TLatin1Locale& latin1 = TLatin1Locale::Get();
    if (latin1.Folder.empty())
        GTEST_SKIP() << "no 8-bit locale could be made here (localedef and the locale sources are needed)";
    // The file the name means, and a decoy named by the same letters in the 8-bit set.
    TMediaRecipe meant;
    meant.AudioCodecs.clear();
    meant.Duration = 0.4;
    TMediaRecipe decoy = meant;
    decoy.Duration = 0.2;
    const std::string meantName = "caf\xC3\xA9.mp4", decoyName = "caf\xE9.mp4", outName = "sortie-\xC3\xA9.mp4";
    MakeMedia(meant, Dir.Path(meantName));
    MakeMedia(decoy, Dir.Path(decoyName));
    const auto decoySize = fs::file_size(fs::path(Dir.Path(decoyName)));
    {
        TCtypeLocale locale(latin1.Name.c_str(), latin1.Folder);
        ASSERT_TRUE(locale.Ok());
        ASSERT_TRUE(Open(Dir.Path(meantName))) << Engine.LastErrorText();
        Set("vcodec", "mpeg4");
        ASSERT_EQ(Create(outName), 1) << Engine.LastErrorText();
        ASSERT_TRUE(RunJob(Engine)) << Engine.FailMessage();
    }
    const TDecodedMedia written = DecodeMedia(Dir.Path(outName));
    const TDecodedStream* video = written.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr) << "no output under its own name";
    EXPECT_EQ(video->Frames, 10) << "the meant file has 10 pictures, the decoy 5";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(Dir.Path())))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{meantName, decoyName, outName})) << "a file under the 8-bit name, or a work file, was left";
    EXPECT_EQ(fs::file_size(fs::path(Dir.Path(decoyName))), decoySize);
}

TEST_F(EngineFiles, MediaTypeNames)
{
    const std::pair<int, const char*> names[] = {{0, "Video"},      {1, "Audio"},   {2, "Data"},    {3, "Subtitle"},
                                                 {4, "Attachment"}, {-1, "Unknown"}, {5, "Unknown"}};
    for (const auto& [type, name] : names)
        EXPECT_EQ(TCustomFFmpeg::MediaTypeName(type), name) << type;
}

// ---- Outputs -----------------------------------------------------------------------------

// Opening an output empties it: an output that is one of the inputs, however it is
// named, is refused and the input stays as it was.
TEST_F(EngineFiles, OutputThatIsAnInputIsRefused)
{
    const std::string input = Dir.Path("input.wav");
    fs::copy_file(Tone(1), input);
    const auto size = fs::file_size(input);
    fs::create_hard_link(input, Dir.Path("hard.wav"));
    fs::create_symlink(input, Dir.Path("soft.wav"));
    ASSERT_TRUE(Open(Tone(2)));
    ASSERT_TRUE(Open(input));
    for (const std::string name : {"input.wav", "./input.wav", "hard.wav", "soft.wav"}) {
        SCOPED_TRACE(name);
        const std::string path = Dir.Path(name);
        EXPECT_EQ(Engine.OpenOutputFile(Utf8ToWide(path), false), -1);
        EXPECT_EQ(Engine.LastErrorText(), path + ": the output file is input file #1");
        EXPECT_EQ(Engine.OutputCount(), 0);
        EXPECT_EQ(fs::file_size(input), size);
    }
    EXPECT_GT(Create("other.wav"), 0) << Engine.LastErrorText();
}

TEST_F(EngineFiles, OutputGetsStreamsWithTheInputsSettings)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    Set("vcodec", "mpeg4");
    Set("acodec", "libmp3lame");
    ASSERT_EQ(Create("out.mp4"), 1) << Engine.LastErrorText();
    EXPECT_TRUE(HasWorkFileFor(Dir.Path(), "out.mp4"));

    AVFormatContext* out = Output();
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->nb_streams, 2u);
    ASSERT_EQ(Engine.NamedEncoders().size(), 2u);
    const AVCodecContext* video = Engine.OutputCodecContext(0, 0);
    const AVCodecContext* audio = Engine.OutputCodecContext(0, 1);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(video->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(video->width, 160);
    EXPECT_EQ(video->height, 120);
    // MP4 takes each picture at its own time: the encoder ticks in milliseconds and
    // knows the input's rate.
    EXPECT_EQ(video->time_base.num, 1);
    EXPECT_EQ(video->time_base.den, 1000);
    EXPECT_EQ(video->framerate.num, 25);
    EXPECT_EQ(video->framerate.den, 1);
    EXPECT_EQ(video->pix_fmt, AV_PIX_FMT_YUV420P);
    // MP4 keeps codec headers out of the packets.
    EXPECT_TRUE(video->flags & AV_CODEC_FLAG_GLOBAL_HEADER);
    EXPECT_EQ(audio->codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(audio->sample_rate, 44100);
    EXPECT_EQ(audio->ch_layout.nb_channels, 2);
    EXPECT_EQ(audio->time_base.den, 44100);
    ASSERT_NE(Engine.NamedEncoders()[0], nullptr);
    EXPECT_STREQ(Engine.NamedEncoders()[0]->name, "mpeg4");
    ASSERT_NE(Engine.NamedEncoders()[1], nullptr);
    EXPECT_STREQ(Engine.NamedEncoders()[1]->name, "libmp3lame");
    // The streams carry the same parameters.
    EXPECT_EQ(out->streams[0]->codecpar->width, 160);
    EXPECT_EQ(out->streams[1]->codecpar->sample_rate, 44100);
    EXPECT_EQ(Engine.Settings.VideoCodecName, nullptr);
    EXPECT_EQ(Engine.Settings.AudioCodecName, nullptr);
}

TEST_F(EngineFiles, OutputKeepsOnlyTheKindsTheInputsOffer)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::AudioOnly)));
    ASSERT_EQ(Create("audio.mp4"), 1) << Engine.LastErrorText();
    ASSERT_EQ(Output()->nb_streams, 1u);
    EXPECT_EQ(Output()->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
}

TEST_F(EngineFiles, DisabledAudioStaysDisabledForTheNextOutput)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    Set("an");
    ASSERT_EQ(Create("a.mp4"), 1) << Engine.LastErrorText();
    ASSERT_EQ(Create("b.mp4"), 2) << Engine.LastErrorText();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Output(i)->nb_streams, 1u);
        EXPECT_EQ(Output(i)->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    }
}

TEST_F(EngineFiles, UnknownOutputExtensionIsRefused)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    const std::string name = Dir.Path("out.nosuchext");
    Set("acodec", "libmp3lame");
    EXPECT_EQ(Engine.OpenOutputFile(Utf8ToWide(name), false), -1);
    EXPECT_EQ(Engine.LastErrorText(), "Unable to find a suitable output format for '" + name + "'");
    EXPECT_EQ(Engine.OutputCount(), 0);
    EXPECT_TRUE(Engine.NamedEncoders().empty());
    EXPECT_FALSE(fs::exists(name));
    // A forced format makes the same name usable, and is used up by it.
    Set("f", "mp3");
    EXPECT_EQ(Engine.OpenOutputFile(Utf8ToWide(name), false), 1) << Engine.LastErrorText();
    EXPECT_EQ(Engine.Settings.ForcedOutputFormat, nullptr);
}

TEST_F(EngineFiles, PadsAddToTheCodecSizeAndItsSampleAspect)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));   // 160x120, square pixels
    Set("vcodec", "mpeg4");
    Set("padtop", "40");
    Set("padbottom", "40");
    Set("padleft", "8");
    Set("padright", "8");
    ASSERT_EQ(Create("padded.mp4"), 1) << Engine.LastErrorText();
    const AVCodecContext* video = Engine.OutputCodecContext(0, 0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 176);
    EXPECT_EQ(video->height, 200);
    // 4:3 shown on 176x200 pixels: each pixel 4/3 * 200/176 = 50/33 wide.
    EXPECT_EQ(video->sample_aspect_ratio.num, 50);
    EXPECT_EQ(video->sample_aspect_ratio.den, 33);
    EXPECT_EQ(Output()->streams[0]->sample_aspect_ratio.num, 50);
}

TEST_F(EngineFiles, WideAspectAtPalSizeGivesItsSampleAspectAndDefaultRate)
{
    Set("s", "720x576");
    Set("aspect", "16:9");
    Set("vcodec", "mpeg4");
    ASSERT_EQ(Create("wide.mp4"), 1) << Engine.LastErrorText();   // no input: nothing limits the kinds
    const AVCodecContext* video = Engine.OutputCodecContext(0, 0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 720);
    EXPECT_EQ(video->height, 576);
    EXPECT_EQ(video->sample_aspect_ratio.num, 64);
    EXPECT_EQ(video->sample_aspect_ratio.den, 45);
    // No frame rate known: 25 pictures a second, each at its own time in MP4.
    EXPECT_EQ(video->framerate.num, 25);
    EXPECT_EQ(video->framerate.den, 1);
    EXPECT_EQ(video->time_base.num, 1);
    EXPECT_EQ(video->time_base.den, 1000);
}

TEST_F(EngineFiles, RateControlOverridesAreParsedIntoTheEncoder)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    Set("vcodec", "mpeg4");
    Set("rc_override", "0,100,2/200,300,-50");
    ASSERT_EQ(Create("rc.mp4"), 1) << Engine.LastErrorText();
    const AVCodecContext* video = Engine.OutputCodecContext(0, 0);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->rc_override_count, 2);
    EXPECT_EQ(video->rc_override[0].start_frame, 0);
    EXPECT_EQ(video->rc_override[0].end_frame, 100);
    EXPECT_EQ(video->rc_override[0].qscale, 2);
    EXPECT_FLOAT_EQ(video->rc_override[0].quality_factor, 1.0f);
    EXPECT_EQ(video->rc_override[1].start_frame, 200);
    EXPECT_EQ(video->rc_override[1].end_frame, 300);
    EXPECT_EQ(video->rc_override[1].qscale, 0);
    EXPECT_FLOAT_EQ(video->rc_override[1].quality_factor, 0.5f);
}

TEST_F(EngineFiles, StreamCreationFailuresNameTheirStream)
{
    struct TCase {
        std::vector<std::pair<const char*, const char*>> Options;
        const char* Message;
    } cases[] = {
        {{{"vcodec", "mpeg4"}, {"rc_override", "10"}}, "new_video_stream fail: error parsing rc_override"},
        {{{"vcodec", "mpeg4"}, {"rc_override", "0,100"}}, "new_video_stream fail: error parsing rc_override"},
        {{{"vcodec", "no-such-codec"}}, "new_video_stream fail: Unknown encoder 'no-such-codec'"},
        {{{"vcodec", "libmp3lame"}}, "new_video_stream fail: Invalid encoder type 'libmp3lame'"},
        {{{"vcodec", "mpeg4"}, {"acodec", "mpeg4"}}, "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        TCustomFFmpeg engine;
        engine.Reset();
        ASSERT_TRUE(engine.OpenInputFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4))));
        for (const auto& [name, value] : c.Options)
            engine.SetOption(name, value);
        const std::string file = Dir.Path("failed.mp4");
        EXPECT_EQ(engine.OpenOutputFile(Utf8ToWide(file), false), -1);
        EXPECT_EQ(engine.LastErrorText(), c.Message);
        EXPECT_EQ(engine.OutputCount(), 0);
        EXPECT_TRUE(engine.NamedEncoders().empty());
        EXPECT_EQ(engine.OutputCodecContext(0, 0), nullptr);
        EXPECT_EQ(engine.Settings.VideoCodecName, nullptr);
        EXPECT_FALSE(fs::exists(file));
    }
}

TEST_F(EngineFiles, CropAndPadAgainstFilterChains)
{
    struct TCase {
        std::vector<std::pair<const char*, const char*>> Options;
        const char* Message;   // empty: accepted
    } cases[] = {
        {{{"croptop", "8"}, {"vfilters", "hflip"}}, "Cannot enable crop options and filters at the same time."},
        {{{"padtop", "8"}, {"vfilters", "hflip,Scale=320:240"}},
         "Cannot enable pad options and the filters which resize frame at the same time. "
         "(crop, rotate, scale, transpose, etc.)"},
        {{{"padleft", "8"}, {"vfilters", "transpose"}},
         "Cannot enable pad options and the filters which resize frame at the same time. "
         "(crop, rotate, scale, transpose, etc.)"},
        {{{"padtop", "8"}, {"vfilters", "hflip,scaler=2,format=yuv420p"}}, ""},
        {{{"padtop", "8"}}, ""},
        {{{"croptop", "8"}}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Options[0].first + std::string(" ") + (c.Options.size() > 1 ? c.Options[1].second : ""));
        TCustomFFmpeg engine;
        engine.Reset();
        ASSERT_TRUE(engine.OpenInputFile(Utf8ToWide(Fixture(TFixtureId::VideoMp4))));
        for (const auto& [name, value] : c.Options)
            engine.SetOption(name, value);
        engine.SetOption("vcodec", "mpeg4");
        const int result = engine.OpenOutputFile(Utf8ToWide(Dir.Path("filtered.mp4")), false);
        if (*c.Message) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(engine.LastErrorText(), c.Message);
        } else {
            EXPECT_EQ(result, 1) << engine.LastErrorText();
            EXPECT_EQ(engine.Settings.UseFilters, c.Options.size() > 1);
        }
    }
}

TEST_F(EngineFiles, TagsAreWrittenUnderTodaysNamesAndConsumed)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    Engine.AddMetadata("Author", "Ann Example");
    Engine.AddMetadata("year", "2001");
    Engine.AddMetadata("title", "First");
    Engine.AddMetadata("title", "Second");   // of two, the first given stays
    Set("timestamp", "2001-02-03 04:05:06Z");
    Set("alang", "eng");
    ASSERT_EQ(Create("tagged.mp4"), 1) << Engine.LastErrorText();
    const AVDictionary* tags = Output()->metadata;
    EXPECT_EQ(Tag(tags, "artist"), "Ann Example");
    EXPECT_EQ(Tag(tags, "date"), "2001");
    EXPECT_EQ(Tag(tags, "title"), "First");
    EXPECT_EQ(Tag(tags, "Author"), "<none>");
    EXPECT_EQ(Tag(tags, "year"), "<none>");
    EXPECT_EQ(Tag(tags, "creation_time"), "2001-02-03T04:05:06.000000Z");
    EXPECT_EQ(Engine.MetadataCount(), 0);
    ASSERT_EQ(Output()->nb_streams, 2u);
    EXPECT_EQ(Tag(Output()->streams[1]->metadata, "language"), "eng");
    EXPECT_EQ(Engine.Settings.AudioLanguage, "");
}

TEST_F(EngineFiles, MuxingParametersReachTheMuxer)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    Set("muxdelay", "0.25");
    Set("muxpreload", "0.3");
    ASSERT_EQ(Create("program.mpg"), 1) << Engine.LastErrorText();
    EXPECT_EQ(Output()->max_delay, 250000);
    int64_t preload = 0;
    ASSERT_GE(av::av_opt_get_int(Output()->priv_data, "preload", 0, &preload), 0);
    EXPECT_EQ(preload, 300000);
}

TEST_F(EngineFiles, ExtraStreamsJoinTheLastOutput)
{
    ASSERT_TRUE(Open(Fixture(TFixtureId::VideoMp4)));
    ASSERT_EQ(Create("extra.mkv"), 1) << Engine.LastErrorText();
    const unsigned before = Output()->nb_streams;
    Set("acodec", "libmp3lame");
    Set("alang", "fra");
    Set("newaudio");
    ASSERT_EQ(Output()->nb_streams, before + 1);
    const AVCodecContext* added = Engine.OutputCodecContext(0, static_cast<int>(before));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->codec_id, AV_CODEC_ID_MP3);
    EXPECT_EQ(Tag(Output()->streams[before]->metadata, "language"), "fra");
    EXPECT_EQ(Engine.Settings.AudioCodecName, nullptr);
}

TEST_F(EngineFiles, JoinedOutputTakesOneSlotPerInputAndTheSummedDuration)
{
    for (int seconds : {1, 2, 3})
        ASSERT_TRUE(Open(Tone(seconds))) << Engine.LastErrorText();
    EXPECT_EQ(Engine.Settings.TotalDurationMs, 3000);   // the longest, before the join
    ASSERT_EQ(Create("joined.wav", true), 3) << Engine.LastErrorText();
    EXPECT_TRUE(Engine.Settings.Join);
    EXPECT_EQ(Engine.OutputCount(), 3);
    EXPECT_EQ(Output(1), Output(0));
    EXPECT_EQ(Output(2), Output(0));
    EXPECT_EQ(Engine.Settings.TotalDurationMs, 6000);
    EXPECT_EQ(Engine.OutputCodecContext(2, 0), Engine.OutputCodecContext(0, 0));

    EXPECT_EQ(Create("second.wav"), -1);
    EXPECT_EQ(Engine.LastErrorText(), "Cannot join more than one output file.");
    EXPECT_EQ(Engine.OutputCount(), 3);
}

TEST_F(EngineFiles, JoinWithOneInputIsAPlainOutput)
{
    ASSERT_TRUE(Open(Tone(1)));
    ASSERT_EQ(Create("single.wav", true), 1) << Engine.LastErrorText();
    EXPECT_FALSE(Engine.Settings.Join);
    EXPECT_EQ(Engine.Settings.TotalDurationMs, 1000);
    EXPECT_EQ(Create("another.wav"), 2) << Engine.LastErrorText();
}

// An input that loses its end while the job reads it (a file still being copied, cut
// after the job opened it, its index or header still telling the whole length): the job
// keeps what it wrote with a warning that says where the output ends, or, where the
// library calls what it finds an error, fails with its reason and leaves no output.
TEST_F(EngineFiles, AnInputCutShortWhileReadFailsOrEndsEarlyWithAWarning)
{
    struct TCase {
        std::string Name;
        bool Fails;
    } cases[] = {{"cut.mp4", false}, {"cut.mkv", false}, {"cut.mp3", false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        TerminateCount = 0;
        TMediaRecipe recipe = ClipRecipe(6, 160, 120);
        recipe.Format.clear();
        if (c.Name == "cut.mp3")
            recipe.VideoCodec.clear();
        const std::string source = Dir.Path(c.Name);
        fs::copy_file(MadeMedia("whole-" + c.Name, recipe), source, fs::copy_options::overwrite_existing);
        Open(source);
        const std::string out = Dir.Path("out-" + c.Name + ".mp4");
        ASSERT_GT(Engine.OpenOutputFile(Utf8ToWide(out), false), 0) << Engine.LastErrorText();
        fs::resize_file(source, fs::file_size(source) / 2);
        const bool finished = Run();
        const std::string warning = Engine.LastRun().EndedEarly;
        if (!finished || c.Fails) {
            EXPECT_FALSE(finished) << warning;
            EXPECT_EQ(Engine.FailMessage().rfind("Could not read '" + source + "': ", 0), 0u) << Engine.FailMessage();
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_EQ(warning.rfind("The input ended early: output file #0 ends at ", 0), 0u) << warning;
            EXPECT_NE(warning.find(" s instead of 6.0"), std::string::npos) << warning;
            EXPECT_TRUE(Logged(warning));
            EXPECT_TRUE(fs::exists(out));
        }
        EXPECT_FALSE(HasWorkFileFor(Dir.Path(), "out-" + c.Name + ".mp4"));
    }
}

} // namespace

// The option records: what a reset record leaves alone, the order fields and option lines
// are applied in, the cut-range and time-stamp rules, and that a record gives the engine
// what the same options give it on the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/convert/component/ConvertComponent.h"
#include "media/convert/component/JobOptions.h"
#include "platform/LocalTime.h"
#include "tests/convert/EngineTestSupport.h"

namespace {

// Two engines reset in the same way: Engine receives the options under test, and Fresh is the
// baseline or the second path.
class JobOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        LoadTestLibraries();
        Engine.Reset();
        Fresh.Reset();
    }
    TCustomFFmpeg Engine;
    TCustomFFmpeg Fresh;
    const std::string Clip = Fixture(TFixtureId::VideoMp4);
    TScratchDir Dir{"ondrix-options"};
};

// Turns a null library string into an empty one, so checks can compare text directly.
std::string Text(const TLibText& T)
{
    return T ? std::string(T.get()) : std::string();
}

TEST_F(JobOptions, AResetRecordChangesOnlyTheAlwaysStoredSettings)
{
    // Switched the other way first, so that "always stored" shows.
    for (const char* flag : {"an", "vn", "sn"})
        Engine.SetOption(flag, "");
    Engine.SetOption("alang", "deu");
    Engine.SetOption("slang", "fra");
    Engine.SetOption("async", "5");
    Engine.SetOption("vsync", "2");
    Engine.SetOption("copyts", "");
    TOutputOptions options;
    ResetOutputOptions(options);
    ApplyOutputOptions(Engine, options);
    EXPECT_FALSE(Engine.Settings.AudioDisable);
    EXPECT_FALSE(Engine.Settings.VideoDisable);
    EXPECT_FALSE(Engine.Settings.SubtitleDisable);
    EXPECT_EQ(Engine.Settings.AudioLanguage, "");
    EXPECT_EQ(Engine.Settings.SubtitleLanguage, "");
    EXPECT_EQ(Engine.Settings.AudioSync, 0);
    EXPECT_EQ(Engine.Settings.VideoSync, -1);
    // Disable flags, languages, audio sync 0, video sync -1 and copyts are the settings a reset
    // record always writes.
    EXPECT_FALSE(Engine.Settings.CopyTs);
    // Everything else as a fresh engine has it.
    EXPECT_EQ(Engine.Settings.FrameWidth, Fresh.Settings.FrameWidth);
    EXPECT_EQ(Engine.Settings.FrameRate.num, Fresh.Settings.FrameRate.num);
    EXPECT_EQ(Engine.Settings.AudioSampleRate, Fresh.Settings.AudioSampleRate);
    EXPECT_EQ(Engine.Settings.AudioChannels, Fresh.Settings.AudioChannels);
    EXPECT_EQ(Engine.Settings.AudioVolume, Fresh.Settings.AudioVolume);
    EXPECT_EQ(Engine.Settings.RecordingTime, Fresh.Settings.RecordingTime);
    EXPECT_EQ(Engine.Settings.StartTime, Fresh.Settings.StartTime);
    EXPECT_EQ(Engine.Settings.RecordingTimestamp, Fresh.Settings.RecordingTimestamp);
    EXPECT_EQ(Engine.Settings.MuxPreload, Fresh.Settings.MuxPreload);
    EXPECT_EQ(Engine.Settings.MuxMaxDelay, Fresh.Settings.MuxMaxDelay);
    EXPECT_EQ(Text(Engine.Settings.VideoCodecName), "");
    EXPECT_EQ(Text(Engine.Settings.AudioCodecName), "");
    EXPECT_EQ(Engine.MetadataCount(), 0);
    EXPECT_EQ(Engine.Settings.CropTop + Engine.Settings.PadTop, 0);
    EXPECT_EQ(Engine.Settings.ForcedOutputFormat, nullptr);
    // A reset record adds no named generic options.
    EXPECT_EQ(Engine.GenericOptionNames().size(), 0u);

    TInputOptions input;
    ResetInputOptions(input);
    // -1 means unset. Applying such a record gives a start time of 0 and a program id of 0.
    EXPECT_EQ(input.StartTime, -1);
    EXPECT_EQ(input.StartTimeUs, -1);
    EXPECT_EQ(input.ProgramID, -1);
    ApplyInputOptions(Fresh, input);
    EXPECT_EQ(Fresh.Settings.StartTime, 0);
    EXPECT_EQ(Fresh.Settings.ProgramId, 0);
}

TEST_F(JobOptions, FieldsWinOverTheOptionText)
{
    TOutputOptions options;
    // The option text mixes \r\n, \r and \n line ends, and every line is applied.
    options.OptionText = "vcodec=libx264\r\nab=64000\rar=22050\n";
    options.VideoCodec = "mpeg4";
    options.AudioSampleRate = 48000;
    ApplyOutputOptions(Engine, options);
    // Fields are applied after the text: VideoCodec replaces the vcodec line, and AudioSampleRate
    // 48000 replaces ar=22050.
    EXPECT_EQ(Text(Engine.Settings.VideoCodecName), "mpeg4");
    EXPECT_EQ(Engine.Settings.AudioSampleRate, 48000);
    // A line the fields leave alone stays.
    EXPECT_EQ(Engine.CodecDefaults(AVMEDIA_TYPE_AUDIO)->bit_rate, 64000);
}

TEST_F(JobOptions, NewStreamLinesComeAfterTheOutputIsOpen)
{
    TMediaConverter converter;
    const int index = converter.AddTask(Utf8ToWide(Clip));
    ASSERT_EQ(index, 0) << converter.LastErrMsg();
    TOutputOptions options;
    options.VideoCodec = "mpeg4";
    options.AudioCodec = "libmp3lame";
    // "newaudio" needs an open output, and "ac=1" comes before it.
    options.OptionText = "newaudio\nac=1";
    ASSERT_TRUE(converter.AddOutput(index, Utf8ToWide(Dir.Path("two.mkv")), &options)) << converter.LastErrMsg();
    TFFmpeg& task = *converter.Tasks().Items(0);
    ASSERT_EQ(task.OutputCount(), 1);
    // Video, audio, and the second audio stream that "newaudio" added to this output.
    const AVFormatContext* output = task.OutputFiles()[0].Context.get();
    // The clip's video and audio streams plus the one that "newaudio" added.
    ASSERT_EQ(output->nb_streams, 3u);
    EXPECT_EQ(output->streams[2]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    // "ac" was there before the output opened: its first audio stream has one channel.
    EXPECT_EQ(task.OutputCodecContext(0, 1)->ch_layout.nb_channels, 1);

    // Without an output a new-stream line fails, and the component says so.
    TInputOptions input;
    input.OptionText = "newaudio";
    ApplyInputOptions(Fresh, input);   // not used for an input at all
    // Applying the line to an engine with no output throws an FFmpegException.
    EXPECT_THROW(ApplyOptionText(Fresh, "newaudio", true), FFmpegException);
}

TEST_F(JobOptions, CutRangesKeepTheWellFormedOnes)
{
    struct TCase {
        const char* Text;
        std::vector<std::pair<int64_t, int64_t>> Ranges;
    } cases[] = {
        {"0-1000, 5000-2000, abc-300", {{0, 1000000}, {-1000, 300000}}},
        {"  \t 100 - 200 ,300-400\n", {{100000, 200000}, {300000, 400000}}},
        {"", {}},
        {"500", {}},                      // no end
        {"-5", {{-1000, 5000}}},          // no start
        {"7-7", {{7000, 7000}}},
        {"1-x", {}},
        // Milliseconds beyond what microseconds can count are malformed, not wrapped.
        {"0-9223372036854775", {{0, 9223372036854775000}}},
        {"0-9223372036854776, 1-2", {{1000, 2000}}},
        {"0-7248140207260696576", {}},
        {"1--9223372036854775808", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::vector<TCutRange> got = ParseCutRanges(c.Text);
        // The sizes must match before the loop indexes both vectors.
        ASSERT_EQ(got.size(), c.Ranges.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Start, c.Ranges[i].first);
            EXPECT_EQ(got[i].Stop, c.Ranges[i].second);
        }
    }
}

TEST_F(JobOptions, TimestampsAreLocalDayNumbers)
{
    // Day number 25569 maps to Unix time 0, and each whole day adds 86400 s. Day 25569.5 is half a
    // day: 43200 s.
    EXPECT_EQ(TimestampToUnixSeconds(25569.0, 0), 0);
    EXPECT_EQ(TimestampToUnixSeconds(25569.5, 0), 43200);
    // Two hours east of UTC: local midnight is 22:00 UTC the day before.
    EXPECT_EQ(TimestampToUnixSeconds(25570.0, -120), 86400 - 7200);
    // 0.4 s past the day's start rounds down to 0.
    EXPECT_EQ(TimestampToUnixSeconds(25569.0 + 1.0 / 86400 * 0.4, 0), 0);   // rounded

    TOutputOptions options;
    options.Metadata.Timestamp = 25569.0 + 1;
    ApplyOutputOptions(Engine, options);
    // A timestamp in the record goes through the same conversion with the local bias: day 25570
    // gives 86400 plus the bias in seconds.
    EXPECT_EQ(Engine.Settings.RecordingTimestamp, 86400 + LocalTimeZoneBias() * 60);
    // A timestamp of 0 stands for now: the result must be within 2 s of the time read just before.
    options.Metadata.Timestamp = 0;   // now
    const int64_t before = time(nullptr);
    ApplyOutputOptions(Fresh, options);
    EXPECT_NEAR(static_cast<double>(Fresh.Settings.RecordingTimestamp), static_cast<double>(before), 2.0);
}

TEST_F(JobOptions, StartTimesAndDurations)
{
    struct TCase {
        int32_t Ms;
        int64_t Us;
        int64_t Start;
    } cases[] = {{1500, 0, 1500000}, {1500, -1, 1500000}, {0, 0, 0}, {1500, 2500001, 2500001}, {-1, 7, 7}};
    for (const TCase& c : cases) {
        TCustomFFmpeg in, out;
        in.Reset();
        out.Reset();
        TInputOptions input;
        input.StartTime = c.Ms;
        input.StartTimeUs = c.Us;
        ApplyInputOptions(in, input);
        EXPECT_EQ(in.Settings.StartTime, c.Start) << c.Ms << " " << c.Us;
        TOutputOptions output;
        output.StartTime = c.Ms;
        output.StartTimeUs = c.Us;
        ApplyOutputOptions(out, output);
        // Output records follow the same start-time rule as input records.
        EXPECT_EQ(out.Settings.StartTime, c.Start) << c.Ms << " " << c.Us;
    }
    TOutputOptions output;
    output.Duration = 15000;
    ApplyOutputOptions(Engine, output);
    // Duration in ms becomes a recording time in µs: 15000 gives 15000000, and the ms value is
    // kept as the total duration.
    EXPECT_EQ(Engine.Settings.RecordingTime, 15000000);
    EXPECT_EQ(Engine.Settings.TotalDurationMs, 15000);
    output.Duration = -1;
    output.DurationUs = 2500000;
    ApplyOutputOptions(Fresh, output);
    // With Duration -1, DurationUs is used instead: 2500000 µs, with 2500 ms as the total.
    EXPECT_EQ(Fresh.Settings.RecordingTime, 2500000);
    EXPECT_EQ(Fresh.Settings.TotalDurationMs, 2500);
}

TEST_F(JobOptions, TagsAndColoursReachTheEngine)
{
    TOutputOptions options;
    options.Metadata.Year = 2009;
    options.Metadata.Track = 0;   // not above 0: no tag
    options.Metadata.Title = "T";
    options.Metadata.Genre = "G";
    options.PadColor = 0x0000FF;   // red
    ApplyOutputOptions(Engine, options);
    // Three tags, in the order year, title, genre. The track of 0 adds none.
    ASSERT_EQ(Engine.MetadataCount(), 3);
    EXPECT_EQ(Text(Engine.Settings.Metadata[0].Key), "year");
    EXPECT_EQ(Text(Engine.Settings.Metadata[0].Value), "2009");
    EXPECT_EQ(Text(Engine.Settings.Metadata[1].Key), "title");
    EXPECT_EQ(Text(Engine.Settings.Metadata[2].Key), "genre");
    // The record's colour must match the same number given to the engine as a decimal padcolor
    // option.
    Fresh.SetOption("padcolor", std::to_string(0x0000FF));
    EXPECT_EQ(Engine.Settings.PadColor, Fresh.Settings.PadColor);
}

// The same settings as a record through the component and as options of
// "ondrix-cli convert" (which hands each to the engine by name).
TEST_F(JobOptions, ARecordGivesTheEngineWhatTheCommandLineGivesIt)
{
    // The record path: options go through AddTask and AddOutput on a component.
    TMediaConverter converter;
    TInputOptions input;
    input.StartTime = 1000;
    const int index = converter.AddTask(Utf8ToWide(Clip), &input);
    ASSERT_EQ(index, 0) << converter.LastErrMsg();
    TOutputOptions output;
    output.VideoCodec = "mpeg4";
    output.VideoBitRate = 900000;
    output.FrameSize = "96x72";
    output.FrameRate = "15";
    output.GOPSize = 30;
    output.AudioCodec = "libmp3lame";
    output.AudioBitRate = 96000;
    output.AudioChannels = 1;
    output.AudioSampleRate = 22050;
    output.Duration = 1500;
    output.CropTop = 8;
    output.PadLeft = 4;
    output.Metadata.Title = "Same";
    ASSERT_TRUE(converter.AddOutput(index, Utf8ToWide(Dir.Path("record.mp4")), &output)) << converter.LastErrMsg();
    TFFmpeg& task = *converter.Tasks().Items(0);

    // As RunConvertCommand applies "-ss 1 -i CLIP -vcodec mpeg4 ... OUT".
    Fresh.SetOption("ss", "1");
    ASSERT_TRUE(Fresh.OpenInputFile(Utf8ToWide(Clip)));
    const std::pair<const char*, const char*> args[] = {
        {"vcodec", "mpeg4"}, {"b", "900000"}, {"s", "96x72"},    {"r", "15"},         {"g", "30"},
        {"acodec", "libmp3lame"}, {"ab", "96000"}, {"ac", "1"}, {"ar", "22050"},      {"t", "1.5"},
        {"croptop", "8"},    {"padleft", "4"}, {"metadata", "title=Same"},
    };
    for (const auto& [name, value] : args)
        Fresh.SetOption(name, value);
    // OpenOutputFile reports success here as 1, and LastErrorText explains a failure.
    ASSERT_EQ(Fresh.OpenOutputFile(Utf8ToWide(Dir.Path("cli.mp4")), false), 1) << Fresh.LastErrorText();

    EXPECT_EQ(task.Settings.StartTime, Fresh.Settings.StartTime);
    EXPECT_EQ(task.Settings.RecordingTime, Fresh.Settings.RecordingTime);
    ASSERT_EQ(task.OutputFiles()[0].Context->nb_streams, Fresh.OutputFiles()[0].Context->nb_streams);
    // Both outputs must have the same streams with the same codec settings, compared one stream at
    // a time.
    for (unsigned s = 0; s < Fresh.OutputFiles()[0].Context->nb_streams; ++s) {
        SCOPED_TRACE(s);
        const AVCodecContext* a = task.OutputCodecContext(0, static_cast<int>(s));
        const AVCodecContext* b = Fresh.OutputCodecContext(0, static_cast<int>(s));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->codec_id, b->codec_id);
        EXPECT_EQ(a->bit_rate, b->bit_rate);
        EXPECT_EQ(a->width, b->width);
        EXPECT_EQ(a->height, b->height);
        EXPECT_EQ(a->gop_size, b->gop_size);
        EXPECT_EQ(a->time_base.num, b->time_base.num);
        EXPECT_EQ(a->time_base.den, b->time_base.den);
        EXPECT_EQ(a->sample_rate, b->sample_rate);
        EXPECT_EQ(a->ch_layout.nb_channels, b->ch_layout.nb_channels);
    }
    // Also checks the values themselves, so two paths that both ignored a setting would not pass
    // as equal.
    EXPECT_EQ(task.OutputCodecContext(0, 0)->bit_rate, 900000);
    EXPECT_EQ(task.OutputCodecContext(0, 1)->sample_rate, 22050);
    EXPECT_EQ(task.Settings.CropTop, Fresh.Settings.CropTop);
    EXPECT_EQ(task.Settings.PadLeft, Fresh.Settings.PadLeft);
}

} // namespace

/*
 * Tests of the test-media helpers: each fixture is reopened through the demuxer and checked for
 * its streams, codecs, picture size, rate, duration and tags, and numbered pictures and stepped
 * tones are decoded back to check ReadFrameNumber, ToneFrequency and EstimatePitch. Further tests
 * drive MakeMedia directly (stream order, sound shorter than the pictures, failure messages) and
 * EditTransportStreamTimes. OpenFile and DecodeStream are the shared readers of the written files.
 * Every test class derives from TestMediaTest, whose SetUp runs before each test.
 */
#include "tests/media/TestMedia.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <utility>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/LibAVPtr.h"
#include "media/probe/AVProbe.h"
#include "tests/support/TestSupport.h"

namespace {

class TestMediaTest : public ::testing::Test {
protected:
    // Runs before every test, including the parameterised fixture tests, so the av:: calls that
    // follow have the libraries loaded.
    void SetUp() override { LoadTestLibraries(); }
};

// Opens and probes a file; returns null when either step fails and, when Error is given, stores
// the last result code there (negative on failure, as the text-file test relies on). The owner is
// made before the check, so a context that opened but failed stream probing is still freed when
// null is returned.
TFormatInputPtr OpenFile(const std::string& Path, int* Error = nullptr)
{
    AVFormatContext* ic = nullptr;
    int r = av::avformat_open_input(&ic, Path.c_str(), nullptr, nullptr);
    TFormatInputPtr owner(ic);
    if (r >= 0)
        r = av::avformat_find_stream_info(ic, nullptr);
    if (Error)
        *Error = r;
    return r >= 0 ? std::move(owner) : nullptr;
}

// Decodes one stream of a file from the start and hands every frame to Sink.
void DecodeStream(const std::string& Path, int Stream, const std::function<void(const AVFrame*)>& Sink)
{
    // Stream must be an index below nb_streams. Each ASSERT here returns from this void function
    // early, ending the decode without calling Sink again.
    TFormatInputPtr ic = OpenFile(Path);
    ASSERT_TRUE(ic);
    const AVCodecParameters* par = ic->streams[Stream]->codecpar;
    TCodecContextPtr dec(av::avcodec_alloc_context3(av::avcodec_find_decoder(par->codec_id)));
    ASSERT_TRUE(dec);
    ASSERT_GE(av::avcodec_parameters_to_context(dec.get(), par), 0);
    {
        // The guard's scope ends right after avcodec_open2, so only opening the decoder holds
        // LibraryLock; reading and decoding run without it.
        std::lock_guard<std::recursive_mutex> guard(LibraryLock());
        ASSERT_GE(av::avcodec_open2(dec.get(), dec->codec, nullptr), 0);
    }
    TPacketPtr pkt = MakePacket();
    TFramePtr frame = MakeFrame();
    // Pulls every frame the decoder has ready. The frame is unreffed right after Sink, so Sink
    // must copy whatever it keeps.
    auto drain = [&] {
        while (av::avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            Sink(frame.get());
            av::av_frame_unref(frame.get());
        }
    };
    // Packets of every stream are read, but only the chosen stream's are sent; each packet is
    // unreffed whatever its stream, so the reused packet never carries data over.
    while (av::av_read_frame(ic.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == Stream) {
            ASSERT_GE(av::avcodec_send_packet(dec.get(), pkt.get()), 0);
            drain();
        }
        av::av_packet_unref(pkt.get());
    }
    // A null packet puts the decoder into draining, so frames it still holds (pictures waiting on
    // reordering, delayed audio) come out in the final drain.
    av::avcodec_send_packet(dec.get(), nullptr);
    drain();
}

// Only channel 0 is kept. SampleRate gets the rate of the last decoded frame and stays untouched
// when nothing decodes, so callers set it beforehand (the tests use 0).
std::vector<float> DecodeChannel(const std::string& Path, int Stream, int* SampleRate)
{
    std::vector<float> samples;
    DecodeStream(Path, Stream, [&](const AVFrame* F) {
        *SampleRate = F->sample_rate;
        AppendSamples(F, 0, samples);
    });
    return samples;
}

// What a fixture must look like when reopened; Streams and Codecs run in parallel, with entry i
// describing stream i.
struct TFixtureCase {
    TFixtureId Id;
    const char* Label;
    const char* Demuxer;              // a name in the demuxer's comma-separated list
    std::vector<AVMediaType> Streams; // in file order
    std::vector<AVCodecID> Codecs;
    int Channels;                     // of the first audio stream
    bool Tagged;
    bool KnownDuration;
};

// TextAsMp4 has a test of its own, and NumberedClip lasts 5 s, not the 3 s checked below, so
// neither is listed here.
const TFixtureCase FixtureCases[] = {
    {TFixtureId::VideoMp4, "VideoMp4", "mp4", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC}, 2, true, true},
    {TFixtureId::VideoMp4Mp3, "VideoMp4Mp3", "mp4", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3}, 2, false, true},
    {TFixtureId::VideoMatroska, "VideoMatroska", "matroska", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC}, 2, true, true},
    {TFixtureId::VideoAvi, "VideoAvi", "avi", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3}, 2, false, true},
    {TFixtureId::Mp3Tagged, "Mp3Tagged", "mp3", {AVMEDIA_TYPE_AUDIO}, {AV_CODEC_ID_MP3}, 2, true, true},
    {TFixtureId::Wav, "Wav", "wav", {AVMEDIA_TYPE_AUDIO}, {AV_CODEC_ID_PCM_S16LE}, 2, false, true},
    {TFixtureId::AudioOnly, "AudioOnly", "m4a", {AVMEDIA_TYPE_AUDIO}, {AV_CODEC_ID_AAC}, 2, false, true},
    {TFixtureId::TwoAudioStreams, "TwoAudioStreams", "matroska",
     {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC, AV_CODEC_ID_MP3}, 2, false, true},
    {TFixtureId::SubtitleFirst, "SubtitleFirst", "matroska",
     {AVMEDIA_TYPE_SUBTITLE, AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC}, 2, false, true},
    {TFixtureId::Surround51, "Surround51", "matroska", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_MPEG4, AV_CODEC_ID_AC3}, 6, false, true},
    {TFixtureId::NoDuration, "NoDuration", "matroska", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC}, 2, false, false},
    {TFixtureId::CyrillicName, "CyrillicName", "mp4", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO},
     {AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC}, 2, false, true},
};

class FixtureTest : public TestMediaTest, public ::testing::WithParamInterface<TFixtureCase> {};

TEST_P(FixtureTest, ReopensWithThePromisedStreamsDurationAndTags)
{
    const TFixtureCase& c = GetParam();
    const std::string& path = Fixture(c.Id);
    TFormatInputPtr ic = OpenFile(path);
    ASSERT_TRUE(ic) << path;
    // Wrapping both names in commas matches whole entries only, so "mp4" is found as one entry of
    // a demuxer's comma-separated list, but not as part of a longer name.
    EXPECT_NE((std::string(",") + ic->iformat->name + ",").find(std::string(",") + c.Demuxer + ","), std::string::npos)
        << ic->iformat->name;
    ASSERT_EQ(ic->nb_streams, c.Streams.size());
    bool firstAudio = true;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVCodecParameters* par = ic->streams[i]->codecpar;
        EXPECT_EQ(par->codec_type, c.Streams[i]) << "stream " << i;
        EXPECT_EQ(par->codec_id, c.Codecs[i]) << "stream " << i;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            EXPECT_EQ(par->width, 160);
            EXPECT_EQ(par->height, 120);
            EXPECT_NEAR(av_q2d(ic->streams[i]->avg_frame_rate), 25.0, 0.01);
        }
        // Only the first audio stream's channel count is checked; TwoAudioStreams has two audio
        // streams.
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && firstAudio) {
            EXPECT_EQ(par->ch_layout.nb_channels, c.Channels);
            firstAudio = false;
        }
    }
    // A fixture written unseekable must report AV_NOPTS_VALUE; every other fixture must report 3 s
    // within 0.1 s.
    if (c.KnownDuration)
        EXPECT_NEAR(static_cast<double>(ic->duration) / AV_TIME_BASE, 3.0, 0.1);
    else
        EXPECT_EQ(ic->duration, AV_NOPTS_VALUE);

    if (!c.Tagged)
        return;
    // Tags are read back through TAVProbe, so the expected values must match what FixtureTags()
    // writes; the date tag has to come back as Year 2009, and the track tag as 7.
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(Utf8ToWide(path))) << probe.LastError();
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    EXPECT_EQ(info.Title, "Test Title");
    EXPECT_EQ(info.Author, "Test Artist");
    EXPECT_EQ(info.Album, "Test Album");
    EXPECT_EQ(info.Genre, "Test Genre");
    EXPECT_EQ(info.Comment, "Test Comment");
    EXPECT_EQ(info.Copyright, "Test Copyright");
    EXPECT_EQ(info.Year, 2009);
    EXPECT_EQ(info.Track, 7);
}

// Test names end in each case's Label, e.g.
// Fixtures/FixtureTest.ReopensWithThePromisedStreamsDurationAndTags/VideoMp4.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(FixtureCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

TEST_F(TestMediaTest, TextWithAVideoExtensionIsNoMedia)
{
    const std::string& path = Fixture(TFixtureId::TextAsMp4);
    // With the extension confirmed, the failure to open must come from the content, not from the
    // name.
    EXPECT_EQ(std::filesystem::path(path).extension(), ".mp4");
    int error = 0;
    EXPECT_FALSE(OpenFile(path, &error));
    EXPECT_LT(error, 0);
}

TEST_F(TestMediaTest, FixturesAreMadeOncePerProcess)
{
    const std::string& first = Fixture(TFixtureId::Wav);
    // A second call must return the same string object (address equality) and must not rewrite the
    // file (write time unchanged).
    const auto written = std::filesystem::last_write_time(first);
    EXPECT_EQ(&Fixture(TFixtureId::Wav), &first);
    EXPECT_EQ(std::filesystem::last_write_time(first), written);
    // The file name must come back as exactly these UTF-8 bytes.
    EXPECT_EQ(std::filesystem::path(Fixture(TFixtureId::CyrillicName)).filename().string(),
              "\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBF.mp4");
}

TEST_F(TestMediaTest, SubtitleLinesFollowEachSecond)
{
    const std::string& path = Fixture(TFixtureId::SubtitleFirst);
    TFormatInputPtr ic = OpenFile(path);
    ASSERT_TRUE(ic);
    TPacketPtr pkt = MakePacket();
    std::vector<std::string> lines;
    std::vector<double> starts;
    while (av::av_read_frame(ic.get(), pkt.get()) >= 0) {
        // Stream 0 is the subtitle stream in this fixture, and each packet's payload is one line's
        // text; start times are converted to seconds with the stream's time base.
        if (pkt->stream_index == 0) {
            lines.emplace_back(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
            starts.push_back(pkt->pts * av_q2d(ic->streams[0]->time_base));
        }
        av::av_packet_unref(pkt.get());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Line 1", "Line 2", "Line 3"}));
    ASSERT_EQ(starts.size(), 3u);
    // The muxer may move everything by the audio codec's priming delay.
    EXPECT_NEAR(starts[0], 0.1, 0.05);
    EXPECT_NEAR(starts[2] - starts[0], 2.0, 0.001);
}

TEST_F(TestMediaTest, FrameNumbersReadBackFromDecodedPictures)
{
    const std::string& path = Fixture(TFixtureId::NumberedClip);
    int count = 0;
    // Stream 0 is the video; 5 s at 25 fps gives 125 pictures, numbered 0 to 124 in decoding
    // output order.
    DecodeStream(path, 0, [&](const AVFrame* F) {
        EXPECT_EQ(ReadFrameNumber(F), count) << "picture " << count;
        // Every second pixel of every second row: the same picture at half the size.
        EXPECT_EQ(ReadFrameNumber(F->data[0], F->linesize[0] * 2, F->width / 2, F->height / 2, 2), count);
        ++count;
    });
    EXPECT_EQ(count, 125);

    int unnumbered = 0;
    DecodeStream(Fixture(TFixtureId::VideoMp4), 0, [&](const AVFrame* F) {
        EXPECT_EQ(ReadFrameNumber(F), -1);
        ++unnumbered;
    });
    // VideoMp4 carries no numbers: 3 s at 25 fps gives 75 pictures, each read as -1.
    EXPECT_EQ(unnumbered, 75);
}

TEST_F(TestMediaTest, SteppedToneChangesPitchEachSecond)
{
    int rate = 0;
    // Stream 1 is the sound of the numbered clip, decoded to its first channel.
    const std::vector<float> samples = DecodeChannel(Fixture(TFixtureId::NumberedClip), 1, &rate);
    ASSERT_EQ(rate, 44100);
    ASSERT_GE(samples.size(), 5u * 44100);
    for (int second = 0; second < 5; ++second) {
        // The middle of the second, clear of the codec's delay and of the step itself.
        const size_t from = static_cast<size_t>(second * rate + rate / 5);
        EXPECT_NEAR(EstimatePitch(samples.data() + from, static_cast<size_t>(rate * 3 / 5), rate),
                    ToneFrequency(second), ToneFrequency(second) * 0.02)
            << "second " << second;
    }
}

TEST_F(TestMediaTest, EachAudioStreamHasItsOwnTone)
{
    const std::string& path = Fixture(TFixtureId::TwoAudioStreams);
    // Streams 1 and 2 are the two audio streams; audio stream k (here stream - 1) sounds 440 + 220
    // * k, so 440 Hz and 660 Hz, measured over one second from 0.5 s.
    for (int stream : {1, 2}) {
        int rate = 0;
        const std::vector<float> samples = DecodeChannel(path, stream, &rate);
        ASSERT_GE(samples.size(), static_cast<size_t>(rate * 2));
        EXPECT_NEAR(EstimatePitch(samples.data() + rate / 2, static_cast<size_t>(rate), rate),
                    440 + 220 * (stream - 1), 5.0)
            << "stream " << stream;
    }
}

TEST_F(TestMediaTest, MakeMediaWritesAssSubtitlesAfterTheOtherStreams)
{
    TScratchDir dir;
    TMediaRecipe media;
    // No video stream; with Format empty, the .mka extension chooses the muxer. The subtitle
    // stream is not asked to come first, so it must follow the sound as stream 1.
    media.VideoCodec.clear();
    media.AudioCodecs = {"libmp3lame"};
    media.Channels = 1;
    media.SubtitleCodec = "ass";
    media.Duration = 1.5;
    const std::string path = MakeMedia(media, dir.Path("ass.mka"));
    TFormatInputPtr ic = OpenFile(path);
    ASSERT_TRUE(ic);
    ASSERT_EQ(ic->nb_streams, 2u);
    EXPECT_EQ(ic->streams[0]->codecpar->ch_layout.nb_channels, 1);
    EXPECT_EQ(ic->streams[1]->codecpar->codec_id, AV_CODEC_ID_ASS);
    EXPECT_NEAR(static_cast<double>(ic->duration) / AV_TIME_BASE, 1.5, 0.1);
}

TEST_F(TestMediaTest, SoundCanEndBeforeThePictures)
{
    TScratchDir dir;
    TMediaRecipe media = ClipRecipe(4, 160, 120);
    media.SoundDuration = 1.5;
    const std::string path = MakeMedia(media, dir.Path("short-sound.mp4"));
    TFormatInputPtr ic = OpenFile(path);
    ASSERT_TRUE(ic);
    ASSERT_EQ(ic->nb_streams, 2u);
    double end[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        const AVStream* st = ic->streams[k];
        // A stream's end in seconds is (start_time + duration) scaled by its time base.
        end[k] = static_cast<double>(st->start_time + st->duration) * st->time_base.num / st->time_base.den;
    }
    // Which stream holds the sound is found by codec type, not assumed from the order.
    const int audio = ic->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO ? 0 : 1;
    // MP3 frames hold 1152 samples: the sound may run on to the end of its last frame.
    EXPECT_NEAR(end[audio], 1.5, 0.06);
    EXPECT_NEAR(end[1 - audio], 4.0, 0.05);
    EXPECT_NEAR(static_cast<double>(ic->duration) / AV_TIME_BASE, 4.0, 0.1);
}

TEST_F(TestMediaTest, MakeMediaFailsWithAClearMessageAndLeavesNoFile)
{
    struct TCase {
        const char* Video;
        const char* Subtitle;
        const char* Expected;
    };
    // A missing encoder fails before the file exists; a muxer refusing a codec after.
    const TCase cases[] = {
        {"no-such-encoder", "", "no-such-encoder"},
        {"mpeg4", "subrip", "header"},
    };
    for (const TCase& c : cases) {
        // A fresh scratch folder per case, so the existence check sees only this case's file.
        TScratchDir dir;
        const std::string path = dir.Path("bad.mp4");
        TMediaRecipe media;
        media.VideoCodec = c.Video;
        media.SubtitleCodec = c.Subtitle;
        try {
            MakeMedia(media, path);
            ADD_FAILURE() << "no exception for " << c.Expected;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.Expected), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << c.Expected;
    }
}

// The times written into the packet headers are the ones the demuxer reads back, even
// out of order; the other headers keep theirs, and a header without a decoding time
// cannot be given one.
TEST_F(TestMediaTest, EditTransportStreamTimesChangesWhatTheDemuxerReads)
{
    TScratchDir dir;
    TMediaRecipe media;
    // With B-frames, pictures are coded out of order, so video headers carry decoding times apart
    // from presentation times; the .ts extension chooses MPEG-TS.
    media.BFrames = 2;
    media.Duration = 1;
    const std::string path = MakeMedia(media, dir.Path("clip.ts"));
    // Collects (pts, dts) of every video packet in demuxing order. EXPECT rather than ASSERT,
    // because the lambda returns a value.
    const auto videoTimes = [&] {
        std::vector<std::pair<int64_t, int64_t>> times;
        TFormatInputPtr ic = OpenFile(path);
        EXPECT_TRUE(ic);
        if (!ic)
            return times;
        TPacketPtr pkt = MakePacket();
        while (av::av_read_frame(ic.get(), pkt.get()) >= 0) {
            if (ic->streams[pkt->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                times.emplace_back(pkt->pts, pkt->dts);
            av::av_packet_unref(pkt.get());
        }
        return times;
    };
    const auto before = videoTimes();
    int edited = -1, seen = 0, withDts = 0;
    const int headers = EditTransportStreamTimes(path, [&](int Number, int64_t& Pts, int64_t& Dts) {
        EXPECT_EQ(Number, seen++);
        withDts += Dts >= 0;
        // Only the first header with a decoding time of at least 900 ticks (10 ms at 90 kHz) is
        // changed, so it presents before it decodes: dts 3600 gives pts 2700. The 900-tick floor
        // keeps the new time from going below 0.
        if (edited < 0 && Dts >= 900) {
            Pts = Dts - 900;
            edited = Number;
        }
    });
    EXPECT_EQ(headers, seen);
    // One header per video packet is expected, which is what lets the comparison below match
    // headers to packets by index.
    EXPECT_EQ(static_cast<size_t>(headers), before.size());
    ASSERT_GE(edited, 0) << "no header with a decoding time";
    EXPECT_GT(withDts, 0);
    const auto after = videoTimes();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        if (static_cast<int>(i) == edited)
            EXPECT_EQ(after[i], std::make_pair(before[i].second - 900, before[i].second));
        else
            EXPECT_EQ(after[i], before[i]) << "packet " << i;
    }

    try {
        // Giving a decoding time to a header that has none must throw, naming the file.
        EditTransportStreamTimes(path, [](int, int64_t&, int64_t& Dts) {
            if (Dts < 0)
                Dts = 0;
        });
        ADD_FAILURE() << "a decoding time was put into a header without one";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

} // namespace

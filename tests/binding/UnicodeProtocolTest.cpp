/*
 * Tests the unicode protocol, which opens files named by a unicode:utf8: URL, and the open helpers
 * built on it. The first test drives UnicodeOpen, UnicodeRead, UnicodeWrite, UnicodeSeek and
 * UnicodeClose directly on one context. Later tests read and write WAV files and a prepared clip
 * under a Cyrillic name through OpenMediaInput and OpenMediaOutput, and check that failed opens
 * leave a null context. The set locale decides whether a name is wrapped.
 */
#include "media/binding/UnicodeProtocol.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/MyUtils.h"
#include "platform/FileSystem.h"
#include "tests/binding/WavFile.h"
#include "tests/media/TestMedia.h"
#include "tests/platform/CtypeLocale.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string ZvukUtf8 = "\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA";  // a Cyrillic word

// Reads the file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadWholeFile(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads up to Size bytes; a short read shrinks the result to the count returned, and a negative
// result, as on error, gives an empty string.
std::string Read(TUnicodeUrlContext& H, int Size)
{
    std::string buf(static_cast<size_t>(Size), '\0');
    const int n = UnicodeRead(&H, reinterpret_cast<unsigned char*>(buf.data()), Size);
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buf;
}

int Write(TUnicodeUrlContext& H, const std::string& Text)
{
    return UnicodeWrite(&H, reinterpret_cast<const unsigned char*>(Text.data()), static_cast<int>(Text.size()));
}

TEST(UnicodeProtocol, OpensReadsWritesAndSeeksAWideName)
{
    TScratchDir dir("ondrix-proto");
    const std::string path = dir.Path(ZvukUtf8 + ".bin");
    const std::string url = "unicode:utf8:" + path;
    TUnicodeUrlContext h;

    // The third argument is the mode: this test uses 0 to read, 1 to write and 2 for both. The
    // later blocks show that both writing modes empty an existing file.
    ASSERT_EQ(UnicodeOpen(&h, url.c_str(), 1), 0);
    EXPECT_EQ(Write(h, "0123456789"), 10);
    EXPECT_EQ(UnicodeClose(&h), 0);
    EXPECT_EQ(ReadWholeFile(path), "0123456789") << "the file carries the Cyrillic name";

    ASSERT_EQ(UnicodeOpen(&h, url.c_str(), 0), 0);
    EXPECT_EQ(Read(h, 3), "012");
    // After three bytes were read, the size query answers 10, and the next read must still start
    // at offset 3.
    EXPECT_EQ(UnicodeSeek(&h, 0, AVSEEK_SIZE), 10);
    EXPECT_EQ(Read(h, 2), "34") << "the size query leaves the position alone";
    // Each row seeks and then reads from the new position: -3 from the end lands on 7, so a read
    // of 5 gets the 3 bytes left and ends at 10; -5 from there lands on 5.
    const struct {
        int64_t Pos;
        int Whence;
        int64_t Result;
        int ReadSize;
        std::string Next;
    } seeks[] = {
        {4, SEEK_SET, 4, 2, "45"},
        {-3, SEEK_END, 7, 5, "789"},
        {-5, SEEK_CUR, 5, 1, "5"},
        {0, SEEK_END, 10, 1, ""},
        {-1, SEEK_SET, -1, 1, ""},  // refused; the position stays at the end
    };
    for (const auto& s : seeks) {
        SCOPED_TRACE(std::to_string(s.Pos) + " from " + std::to_string(s.Whence));
        EXPECT_EQ(UnicodeSeek(&h, s.Pos, s.Whence), s.Result);
        EXPECT_EQ(Read(h, s.ReadSize), s.Next);
    }
    EXPECT_EQ(Write(h, "x"), -1) << "opened for reading only";
    EXPECT_EQ(UnicodeClose(&h), 0);

    // Read and write: an existing file is emptied.
    ASSERT_EQ(UnicodeOpen(&h, url.c_str(), 2), 0);
    EXPECT_EQ(UnicodeSeek(&h, 0, AVSEEK_SIZE), 0);
    EXPECT_EQ(Write(h, "abc"), 3);
    EXPECT_EQ(UnicodeSeek(&h, 0, SEEK_SET), 0);
    EXPECT_EQ(Read(h, 3), "abc");
    EXPECT_EQ(UnicodeClose(&h), 0);

    // Write only, on the existing file: emptied as well.
    ASSERT_EQ(UnicodeOpen(&h, url.c_str(), 1), 0);
    EXPECT_EQ(UnicodeClose(&h), 0);
    EXPECT_EQ(ReadWholeFile(path), "");

    // Reading a missing file must fail with -2, not create it.
    EXPECT_EQ(UnicodeOpen(&h, ("unicode:utf8:" + dir.Path("missing-" + ZvukUtf8)).c_str(), 0), -2);
}

TEST(UnicodeProtocol, RegisteringTwiceLeavesOneEntry)
{
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());  // each load registers again
    // Two more registrations after a load must still leave one entry named unicode, found by
    // walking ProtocolNext from null until it returns null.
    RegisterUnicodeProtocol();
    RegisterUnicodeProtocol();
    int count = 0;
    const TUnicodeProtocol* found = nullptr;
    for (const TUnicodeProtocol* p = ProtocolNext(nullptr); p; p = ProtocolNext(p)) {
        if (std::strcmp(p->Name, "unicode") == 0) {
            ++count;
            found = p;
        }
    }
    EXPECT_EQ(count, 1);
    ASSERT_NE(found, nullptr);
    // The single entry must carry the same open and seek functions the direct test calls.
    EXPECT_EQ(found->UrlOpen, &UnicodeOpen);
    EXPECT_EQ(found->UrlSeek, &UnicodeSeek);
}

// Joins the payload of every packet until av_read_frame reports end or error, unreferencing each
// so the one packet object can be reused.
std::string ReadAllPackets(AVFormatContext* Ctx)
{
    TPacketPtr pkt = MakePacket();
    std::string data;
    while (av::av_read_frame(Ctx, pkt.get()) >= 0) {
        data.append(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
        av::av_packet_unref(pkt.get());
    }
    return data;
}

// Under the plain character set a Cyrillic name takes the protocol's route; under UTF-8
// the libraries open it themselves. Both must give the same media.
TEST(UnicodeProtocol, OpenMediaInputReadsAWavWithACyrillicName)
{
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());
    TScratchDir dir("ondrix-input");
    const std::string path = dir.Path(ZvukUtf8 + ".wav");
    const std::vector<int16_t> samples = RampSamples(8000 * 2);  // 1 s of stereo at 8 kHz
    // The file is written once, before any locale is set, so both rows open the same bytes.
    WriteWav(path, 8000, 2, samples);

    const struct {
        const char* Locale;
        bool Protocol;
    } cases[] = {{"C", true}, {"C.UTF-8", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Locale);
        TCtypeLocale locale(c.Locale);
        ASSERT_TRUE(locale.Ok());
        // Under C the name comes out wrapped; under C.UTF-8 it is the plain path.
        const std::string name = MediaFileName(Utf8ToWide(path));
        EXPECT_EQ(IsUnicodeUrl(name.c_str()), c.Protocol);

        AVFormatContext* raw = nullptr;
        ASSERT_EQ(OpenMediaInput(&raw, name.c_str(), nullptr, nullptr), 0) << name;
        TFormatInputPtr ctx(raw);
        // The custom I/O flag must be set exactly when the protocol route was taken.
        EXPECT_EQ((ctx->flags & AVFMT_FLAG_CUSTOM_IO) != 0, c.Protocol);
        ASSERT_GE(av::avformat_find_stream_info(ctx.get(), nullptr), 0);
        ASSERT_EQ(ctx->nb_streams, 1u);
        const AVCodecParameters* par = ctx->streams[0]->codecpar;
        EXPECT_EQ(par->codec_id, AV_CODEC_ID_PCM_S16LE);
        EXPECT_EQ(par->sample_rate, 8000);
        EXPECT_EQ(par->ch_layout.nb_channels, 2);
        // The packets together must equal the written samples, so no header byte leaks into the
        // data and none is lost.
        EXPECT_EQ(ReadAllPackets(ctx.get()), SampleBytes(samples));

        // Back to the start through the protocol's seek.
        ASSERT_GE(av::av_seek_frame(ctx.get(), 0, 0, AVSEEK_FLAG_BACKWARD), 0);
        EXPECT_EQ(ReadAllPackets(ctx.get()), SampleBytes(samples));
    }
}

// A clip made by the fixture helper (MPEG-4 and AAC in MP4) under a Cyrillic name: the
// demuxer jumps to its index and back, all through the protocol.
TEST(UnicodeProtocol, OpenMediaInputReadsAClipWithACyrillicName)
{
    const std::string& path = Fixture(TFixtureId::CyrillicName);
    TCtypeLocale locale("C");
    ASSERT_TRUE(locale.Ok());
    // Under C the name must be wrapped, so every read and seek of the demuxer goes through the
    // protocol.
    const std::string name = MediaFileName(Utf8ToWide(path));
    ASSERT_TRUE(IsUnicodeUrl(name.c_str()));

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(OpenMediaInput(&raw, name.c_str(), nullptr, nullptr), 0);
    TFormatInputPtr ctx(raw);
    ASSERT_GE(av::avformat_find_stream_info(ctx.get(), nullptr), 0);
    ASSERT_EQ(ctx->nb_streams, 2u);
    // Duration is in AV_TIME_BASE units; the clip must last about three seconds, within 0.2.
    EXPECT_NEAR(static_cast<double>(ctx->duration) / AV_TIME_BASE, 3.0, 0.2);
    // Counts packets per stream index, so both streams must deliver data.
    std::vector<int> packets(ctx->nb_streams, 0);
    TPacketPtr pkt = MakePacket();
    while (av::av_read_frame(ctx.get(), pkt.get()) >= 0) {
        ++packets[static_cast<size_t>(pkt->stream_index)];
        av::av_packet_unref(pkt.get());
    }
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        EXPECT_GT(packets[i], 0) << av::avcodec_get_name(ctx->streams[i]->codecpar->codec_id);
    // Stream -1 with AV_TIME_BASE seeks to the one-second mark, backward to an earlier key point,
    // and a packet must still read after it.
    ASSERT_GE(av::av_seek_frame(ctx.get(), -1, AV_TIME_BASE, AVSEEK_FLAG_BACKWARD), 0);
    ASSERT_GE(av::av_read_frame(ctx.get(), pkt.get()), 0);
    av::av_packet_unref(pkt.get());
}

TEST(UnicodeProtocol, OpenMediaInputFailsCleanlyOnAMissingFile)
{
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());
    TScratchDir dir("ondrix-missing");
    TCtypeLocale locale("C");
    ASSERT_TRUE(locale.Ok());
    const std::string name = MediaFileName(Utf8ToWide(dir.Path(ZvukUtf8 + ".wav")));
    ASSERT_TRUE(IsUnicodeUrl(name.c_str()));

    AVFormatContext* ctx = nullptr;
    EXPECT_LT(OpenMediaInput(&ctx, name.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ctx, nullptr);

    // A context the caller allocated is freed on failure, as the library does.
    ctx = av::avformat_alloc_context();
    EXPECT_LT(OpenMediaInput(&ctx, name.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ctx, nullptr);
    CloseMediaInput(&ctx);  // harmless on null

    // A file that exists but is no media: the protocol's file is closed again.
    { std::ofstream(dir.Path(ZvukUtf8 + ".txt")) << "not media"; }
    const std::string text = MediaFileName(Utf8ToWide(dir.Path(ZvukUtf8 + ".txt")));
    // ctx is null again here, so the open allocates its own context, and on failure it must free
    // that and close the protocol's file.
    EXPECT_LT(OpenMediaInput(&ctx, text.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(ctx, nullptr);
}

// The muxer writes through the protocol, seeks back to fill in the sizes, and the owner
// closes the protocol's file; reading it back gives the samples written.
TEST(UnicodeProtocol, OpenMediaOutputWritesAWavWithACyrillicName)
{
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());
    TScratchDir dir("ondrix-output");
    TCtypeLocale locale("C");
    ASSERT_TRUE(locale.Ok());
    const std::string path = dir.Path(ZvukUtf8 + ".wav");
    const std::string name = MediaFileName(Utf8ToWide(path));
    ASSERT_TRUE(IsUnicodeUrl(name.c_str()));
    const std::vector<int16_t> samples = RampSamples(4000);
    const std::string bytes = SampleBytes(samples);
    {
        // This scope ends before the file is read, so the owner has already closed the output and
        // the protocol's file.
        AVFormatContext* raw = nullptr;
        ASSERT_GE(av::avformat_alloc_output_context2(&raw, nullptr, "wav", name.c_str()), 0);
        TFormatOutputPtr out(raw);
        AVStream* st = av::avformat_new_stream(out.get(), nullptr);
        ASSERT_NE(st, nullptr);
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        st->codecpar->sample_rate = 8000;
        st->codecpar->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        st->codecpar->format = AV_SAMPLE_FMT_S16;
        st->time_base = AVRational{1, 8000};
        // Fills the context's pb with the protocol's I/O context, which must exist before the
        // header is written.
        ASSERT_EQ(OpenMediaOutput(&out->pb, name.c_str(), AVIO_FLAG_WRITE), 0);
        ASSERT_GE(av::avformat_write_header(out.get(), nullptr), 0);
        TPacketPtr pkt = MakePacket();
        ASSERT_EQ(av::av_new_packet(pkt.get(), static_cast<int>(bytes.size())), 0);
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        pkt->stream_index = 0;
        pkt->pts = pkt->dts = 0;
        pkt->duration = static_cast<int64_t>(samples.size());
        ASSERT_GE(av::av_interleaved_write_frame(out.get(), pkt.get()), 0);
        ASSERT_GE(av::av_write_trailer(out.get()), 0);
    }
    const std::string file = ReadWholeFile(path);
    // A canonical PCM WAV header is 44 bytes, so a shorter file cannot hold both header and data.
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(file.substr(0, 4), "RIFF");
    uint32_t riffSize = 0;
    // The RIFF size counts everything after its own 8 bytes, so it matches the file size only if
    // the muxer went back and rewrote it.
    std::memcpy(&riffSize, file.data() + 4, 4);
    EXPECT_EQ(riffSize, file.size() - 8) << "sizes filled in after seeking back";

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(OpenMediaInput(&raw, name.c_str(), nullptr, nullptr), 0);
    TFormatInputPtr in(raw);
    ASSERT_GE(av::avformat_find_stream_info(in.get(), nullptr), 0);
    EXPECT_EQ(ReadAllPackets(in.get()), bytes);
}

TEST(UnicodeProtocol, OpenMediaOutputFailsOnAMissingFolder)
{
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());
    TScratchDir dir("ondrix-nofolder");
    TCtypeLocale locale("C");
    ASSERT_TRUE(locale.Ok());
    // The Cyrillic folder is never created, so the write open must fail and leave pb null, and
    // CloseMediaOutput must then accept that null.
    const std::string name = MediaFileName(Utf8ToWide(dir.Path(ZvukUtf8 + "/a.wav")));
    ASSERT_TRUE(IsUnicodeUrl(name.c_str()));
    AVIOContext* pb = nullptr;
    EXPECT_LT(OpenMediaOutput(&pb, name.c_str(), AVIO_FLAG_WRITE), 0);
    EXPECT_EQ(pb, nullptr);
    CloseMediaOutput(&pb);
}

// Demuxers that open their own files (an image sequence) are found from the name alone,
// the way the open itself finds them, or from the format given; nothing else is.
TEST(UnicodeProtocol, InputsThatOpenTheirOwnFilesAreFoundByName)
{
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());
    // A name with a printf-style number pattern counts as an image sequence whatever its bytes,
    // even the non-UTF-8 E9; a single picture, an MP4 name or a wrapped URL do not. A forced
    // format decides alone: image2 owns any name, mov none.
    const struct {
        const char* Name;
        const char* Format;   // forced demuxer, or null
        bool Own;
    } cases[] = {
        {"/clips/caf\xC3\xA9/img%03d.png", nullptr, true},
        {"/clips/caf\xE9/img%03d.png", nullptr, true},
        {"/clips/clip.mp4", nullptr, false},
        {"/clips/picture.png", nullptr, false},   // one picture is read through a file
        {"unicode:utf8:/clips/caf\xC3\xA9/clip.mp4", nullptr, false},
        {"/clips/clip.mp4", "image2", true},
        {"/clips/img%03d.png", "mov", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + (c.Format ? std::string(" -f ") + c.Format : std::string()));
        const AVInputFormat* format = c.Format ? av::av_find_input_format(c.Format) : nullptr;
        ASSERT_EQ(format != nullptr, c.Format != nullptr);
        EXPECT_EQ(InputOpensItsOwnFiles(c.Name, format), c.Own);
    }
}

// The file of a context from its URL: a unicode URL is unwrapped, and the bytes a format
// that opens its own files was given read back as the same name, not as text of the
// locale's character set.
TEST(UnicodeProtocol, ContextFileNameReadsTheUrlTheWayItWasWritten)
{
    ASSERT_NO_FATAL_FAILURE(LoadTestLibraries());
    TCtypeLocale locale("C");
    ASSERT_TRUE(locale.Ok());
    // Each URL goes to an output context as bytes, and ContextFileName must give the wide name
    // back: UTF-8 decodes to e-acute, the non-UTF-8 byte comes back as Utf8ToWide makes it, and a
    // wrapped URL loses its prefix.
    const struct {
        const char* Format;
        std::u16string Name;
        std::string Url;
    } cases[] = {
        {"image2", u"/clips/caf\u00E9/pic%03d.png", "/clips/caf\xC3\xA9/pic%03d.png"},
        {"image2", Utf8ToWide("/clips/caf\xE9/pic%03d.png"), "/clips/caf\xE9/pic%03d.png"},
        {"wav", Utf8ToWide("/clips/" + ZvukUtf8 + ".wav"), "unicode:utf8:/clips/" + ZvukUtf8 + ".wav"},
        {"wav", u"/clips/tone.wav", "/clips/tone.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Url);
        AVFormatContext* raw = nullptr;
        ASSERT_GE(av::avformat_alloc_output_context2(&raw, nullptr, c.Format, c.Url.c_str()), 0);
        TFormatOutputPtr ctx(raw);
        EXPECT_EQ(ContextFileName(ctx.get()), c.Name);
    }
    EXPECT_EQ(ContextFileName(nullptr), u"");
}

} // namespace

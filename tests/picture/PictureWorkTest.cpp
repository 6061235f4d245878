// The picture helpers of the video paths: the bitmap converter on real decoded pictures,
// and crop, pad and deinterlace on small pictures with known samples.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/picture/PictureWork.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

// Each test loads the media libraries first, since every helper below calls into them.
class PictureWork : public ::testing::Test {
protected:
    void SetUp() override { LoadTestLibraries(); }
};

// The decoded pictures of a file's first video stream with the given numbers, in order.
std::vector<TFramePtr> DecodePictures(const std::string& Path, const std::vector<int>& Wanted)
{
    // Any failure to open, find a video stream or start the decoder returns the pictures collected
    // so far, which is none, and the caller's size check fails.
    std::vector<TFramePtr> out;
    AVFormatContext* raw = nullptr;
    if (OpenMediaInput(&raw, Path.c_str(), nullptr, nullptr) < 0)
        return out;
    TFormatInputPtr ic(raw);
    if (av::avformat_find_stream_info(ic.get(), nullptr) < 0)
        return out;
    int stream = -1;
    // Only the first video stream is used; other streams' packets are skipped below.
    for (unsigned i = 0; i < ic->nb_streams && stream < 0; ++i)
        if (ic->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            stream = static_cast<int>(i);
    if (stream < 0)
        return out;
    const AVCodecParameters* par = ic->streams[stream]->codecpar;
    TCodecContextPtr dec(av::avcodec_alloc_context3(av::avcodec_find_decoder(par->codec_id)));
    if (!dec || av::avcodec_parameters_to_context(dec.get(), par) < 0)
        return out;
    {
        // Opening the decoder is serialized with every other holder of the library lock.
        std::lock_guard<std::recursive_mutex> guard(LibraryLock());
        if (av::avcodec_open2(dec.get(), dec->codec, nullptr) < 0)
            return out;
    }
    TPacketPtr pkt = MakePacket();
    TFramePtr frame = MakeFrame();
    int number = 0;
    // Pictures are numbered in the order the decoder outputs them, and a clone is kept of each
    // wanted one before the frame is unreferenced for reuse.
    auto drain = [&] {
        while (av::avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
            for (int w : Wanted)
                if (w == number)
                    out.emplace_back(av::av_frame_clone(frame.get()));
            ++number;
            av::av_frame_unref(frame.get());
        }
    };
    // Reading stops as soon as every wanted picture has been collected.
    while (out.size() < Wanted.size() && av::av_read_frame(ic.get(), pkt.get()) >= 0) {
        if (pkt->stream_index == stream && av::avcodec_send_packet(dec.get(), pkt.get()) >= 0)
            drain();
        av::av_packet_unref(pkt.get());
    }
    return out;
}

int BitmapFrameNumber(const TBitmap& Bmp, int Channel)
{
    // Starts Channel bytes into the first row and steps 3 bytes per pixel, so only that one colour
    // channel is read.
    return ReadFrameNumber(Bmp.ScanLine(0) + Channel, Bmp.RowBytes(), Bmp.Width(), Bmp.Height(), 3);
}

TEST_F(PictureWork, ConverterTurnsDecodedPicturesIntoBitmapsAndBack)
{
    auto frames = DecodePictures(Fixture(TFixtureId::NumberedClip), {7, 12});
    ASSERT_EQ(frames.size(), 2u);
    AVFrame* seven = frames[0].get();
    AVFrame* twelve = frames[1].get();
    // Checks that the numbered pictures decoded as expected before testing the converter on them.
    ASSERT_EQ(ReadFrameNumber(seven), 7);
    ASSERT_EQ(ReadFrameNumber(twelve), 12);
    const int w = seven->width, h = seven->height;

    TRGBConverter conv;
    ASSERT_TRUE(PictureToBitmap(conv, seven->data, seven->linesize, seven->format, h, w));
    ASSERT_NE(conv.Bitmap, nullptr);
    EXPECT_EQ(conv.Bitmap->Width(), w);
    EXPECT_EQ(conv.Bitmap->Height(), h);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_EQ(BitmapFrameNumber(*conv.Bitmap, channel), 7) << "channel " << channel;
    // Kept to check below that a second conversion of the same format and size reuses the context.
    SwsContext* toRGB = conv.ToRGB.get();

    // Written back over another picture, the bitmap replaces it.
    ASSERT_GE(av::av_frame_make_writable(twelve), 0);
    ASSERT_TRUE(BitmapToPicture(conv, twelve->data, twelve->linesize, twelve->format, h, w));
    EXPECT_EQ(ReadFrameNumber(twelve), 7);

    // The next picture of the same kind reuses the conversion context.
    ASSERT_TRUE(PictureToBitmap(conv, twelve->data, twelve->linesize, twelve->format, h, w));
    EXPECT_EQ(conv.ToRGB.get(), toRGB);
    EXPECT_EQ(BitmapFrameNumber(*conv.Bitmap, 1), 7);

    // Reset frees the bitmap, buffer and both contexts and returns the formats to BGR24 and the
    // 24-bit bitmap format.
    conv.Reset();
    EXPECT_EQ(conv.Bitmap, nullptr);
    EXPECT_EQ(conv.Buffer, nullptr);
    EXPECT_EQ(conv.BufferSize, 0);
    EXPECT_EQ(conv.ToRGB, nullptr);
    EXPECT_EQ(conv.FromRGB, nullptr);
    EXPECT_EQ(conv.PixelFormat, AV_PIX_FMT_BGR24);
    EXPECT_EQ(conv.BitmapPixelFormat, pf24bit);
}

TEST_F(PictureWork, BgrPicturesPassUnscaledAndOtherSizesResizeTheBitmap)
{
    // 5 x 3 BGR rows with a stride wider than the row, every byte distinct.
    const int w = 5, h = 3, stride = 20;
    // Row y, byte x holds y * 16 + x; bytes 15 to 19 of each row are stride padding and stay 0.
    std::vector<uint8_t> pixels(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            pixels[y * stride + x] = static_cast<uint8_t>(y * 16 + x);
    uint8_t* data[4] = {pixels.data()};
    int lines[4] = {stride};

    TRGBConverter conv;
    // Starts with a 2 x 2 bitmap to show that a picture of another size resizes it.
    conv.Bitmap = std::make_unique<TBitmap>(2, 2);
    ASSERT_TRUE(PictureToBitmap(conv, data, lines, AV_PIX_FMT_BGR24, h, w));
    // A BGR24 picture is copied row by row without any conversion context.
    EXPECT_EQ(conv.ToRGB, nullptr);
    ASSERT_EQ(conv.Bitmap->Width(), w);
    ASSERT_EQ(conv.Bitmap->Height(), h);
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(std::memcmp(conv.Bitmap->ScanLine(y), &pixels[y * stride], w * 3), 0) << "row " << y;
    // Pixel (1, 2): blue 35, green 36, red 37.
    EXPECT_EQ(conv.Bitmap->Pixel(1, 2), RGBColor(37, 36, 35));

    conv.Bitmap->SetPixel(4, 0, RGBColor(1, 2, 3));
    // Pixel (4, 0) lies at bytes 12 to 14, stored blue, green, red as 3, 2, 1.
    ASSERT_TRUE(BitmapToPicture(conv, data, lines, AV_PIX_FMT_BGR24, h, w));
    EXPECT_EQ(pixels[12], 3);
    EXPECT_EQ(pixels[13], 2);
    EXPECT_EQ(pixels[14], 1);
    EXPECT_EQ(pixels[15], 0);   // past the row: untouched

    // Refusals leave the bitmap and the picture as they were.
    EXPECT_FALSE(PictureToBitmap(conv, data, lines, AV_PIX_FMT_NONE, h, w));
    // A height of 0 is refused just as a missing format is, and the bitmap keeps its 5 x 3 size.
    EXPECT_FALSE(PictureToBitmap(conv, data, lines, AV_PIX_FMT_BGR24, 0, w));
    EXPECT_EQ(conv.Bitmap->Width(), w);
    // A width that differs from the bitmap's is refused, and so is a converter with no bitmap at
    // all.
    EXPECT_FALSE(BitmapToPicture(conv, data, lines, AV_PIX_FMT_BGR24, h, w + 1));
    EXPECT_FALSE(BitmapToPicture(conv, data, lines, AV_PIX_FMT_NONE, h, w));
    EXPECT_EQ(pixels[12], 3);
    TRGBConverter empty;
    EXPECT_FALSE(BitmapToPicture(empty, data, lines, AV_PIX_FMT_BGR24, h, w));
}

TEST_F(PictureWork, CropMovesEachPlaneByItsShareOfTheBands)
{
    // Static, so the planes are zeroed and stay valid for the whole run; only pointer differences
    // are checked, never the bytes.
    static uint8_t memory[4][4096];
    uint8_t* src[4] = {memory[0], memory[1], memory[2], memory[3]};
    const int lines[4] = {64, 32, 40, 16};
    const struct {
        const char* Name;
        AVPixelFormat Format;
        int Top, Left;
        int Result;
        // Expected offsets, worked out: 4:2:0 chroma moves by half the top and left bands (1 row,
        // 2 columns); 4:2:2 chroma halves only the left band; the alpha plane moves like the luma;
        // NV12's shared chroma plane moves one row and 4 bytes; packed formats multiply the left
        // band by bytes per pixel, 3 for RGB24 and 2 for YUYV and 16-bit grey.
        std::array<ptrdiff_t, 4> Offsets;   // of each plane from its source
    } cases[] = {
        {"yuv420p", AV_PIX_FMT_YUV420P, 2, 4, 0, {2 * 64 + 4, 1 * 32 + 2, 1 * 40 + 2, 0}},
        {"yuv422p odd rows", AV_PIX_FMT_YUV422P, 3, 2, 0, {3 * 64 + 2, 3 * 32 + 1, 3 * 40 + 1, 0}},
        {"yuva420p alpha unshifted", AV_PIX_FMT_YUVA420P, 2, 2, 0, {2 * 64 + 2, 32 + 1, 40 + 1, 2 * 16 + 2}},
        {"nv12 interleaved chroma", AV_PIX_FMT_NV12, 2, 4, 0, {2 * 64 + 4, 1 * 32 + 4, 0, 0}},
        {"rgb24", AV_PIX_FMT_RGB24, 1, 3, 0, {64 + 9, 0, 0, 0}},
        {"yuyv422", AV_PIX_FMT_YUYV422, 1, 2, 0, {64 + 4, 0, 0, 0}},
        {"yuyv422 splitting a pixel pair", AV_PIX_FMT_YUYV422, 0, 1, -1, {}},
        {"pal8 keeps its palette", AV_PIX_FMT_PAL8, 1, 1, 0, {64 + 1, 0, 0, 0}},
        {"gray16", AV_PIX_FMT_GRAY16LE, 1, 2, 0, {64 + 4, 0, 0, 0}},
        {"negative band", AV_PIX_FMT_YUV420P, -2, 0, -1, {}},
        {"no format", AV_PIX_FMT_NONE, 0, 0, -1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        uint8_t* dst[4] = {};
        int dstLines[4] = {};
        ASSERT_EQ(PictureCrop(dst, dstLines, src, lines, c.Format, c.Top, c.Left), c.Result);
        if (c.Result < 0)
            continue;
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(dst[p] - src[p], c.Offsets[p]) << "plane " << p;
            EXPECT_EQ(dstLines[p], lines[p]);
        }
    }
}

// An 8-bit planar picture in plain memory, one vector per plane.
struct TPlanes {
    // Each plane owns its memory; Data and LineSize point into it in the layout the picture
    // helpers take.
    std::vector<std::vector<uint8_t>> Planes;
    uint8_t* Data[4] = {};
    int LineSize[4] = {};
    // Planes of the given widths and heights, each row padded by 3 bytes, filled with Fill.
    TPlanes(std::vector<std::pair<int, int>> Sizes, uint8_t Fill)
    {
        Planes.resize(Sizes.size());
        for (size_t p = 0; p < Sizes.size(); ++p) {
            // Each row gets 3 spare bytes, so tests can check that a helper writes only the
            // picture's own width.
            LineSize[p] = Sizes[p].first + 3;
            Planes[p].assign(static_cast<size_t>(LineSize[p] * Sizes[p].second), Fill);
            Data[p] = Planes[p].data();
        }
    }
    // Copies each given row into the start of its padded row, leaving the spare bytes alone.
    void SetRows(int P, const std::vector<std::vector<uint8_t>>& Rows)
    {
        for (size_t y = 0; y < Rows.size(); ++y)
            std::memcpy(Data[P] + y * LineSize[P], Rows[y].data(), Rows[y].size());
    }
    // Returns only the first Width bytes of each row, dropping the padding.
    std::vector<std::vector<uint8_t>> Rows(int P, int Width, int Height) const
    {
        std::vector<std::vector<uint8_t>> out;
        for (int y = 0; y < Height; ++y)
            out.emplace_back(Data[P] + y * LineSize[P], Data[P] + y * LineSize[P] + Width);
        return out;
    }
};

using TRows = std::vector<std::vector<uint8_t>>;

TEST_F(PictureWork, PadFramesTheSourceInTheLowBitsOfThePadColour)
{
    // An 8 x 6 yuv420p picture around a 4 x 2 source: 2 on every side (1 in the chroma).
    const std::array<int, 3> color{0x150, 0x60, 0x170};
    TPlanes src({{4, 2}, {2, 1}, {2, 1}}, 0);
    src.SetRows(0, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    src.SetRows(1, {{21, 22}});
    src.SetRows(2, {{31, 32}});
    const uint8_t Y = 0x50, U = 0x60, V = 0x70;
    const TRows luma = {
        {Y, Y, Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y, Y, Y, Y, Y}, {Y, Y, 1, 2, 3, 4, Y, Y},
        {Y, Y, 5, 6, 7, 8, Y, Y}, {Y, Y, Y, Y, Y, Y, Y, Y}, {Y, Y, Y, Y, Y, Y, Y, Y},
    };

    // The 0xAB fill shows which bytes the pad leaves alone.
    TPlanes dst({{8, 6}, {4, 3}, {4, 3}}, 0xAB);
    // Arguments after the formats are height 6, width 8, then the top, bottom, left and right
    // pads; 4:2:0 chroma is padded by half, 1 on each side.
    ASSERT_EQ(PicturePad(dst.Data, dst.LineSize, src.Data, src.LineSize, 6, 8, AV_PIX_FMT_YUV420P, 2, 2, 2, 2, color), 0);
    EXPECT_EQ(dst.Rows(0, 8, 6), luma);
    EXPECT_EQ(dst.Rows(1, 4, 3), (TRows{{U, U, U, U}, {U, 21, 22, U}, {U, U, U, U}}));
    EXPECT_EQ(dst.Rows(2, 4, 3), (TRows{{V, V, V, V}, {V, 31, 32, V}, {V, V, V, V}}));
    EXPECT_EQ(dst.Planes[0][8], 0xAB);   // the row padding stays

    // Without a source only the borders are painted, unevenly here.
    TPlanes kept({{6, 4}}, 9);
    // Only the top row and the 2 right columns are painted; the 9s inside are kept.
    ASSERT_EQ(PicturePad(kept.Data, kept.LineSize, nullptr, nullptr, 4, 6, AV_PIX_FMT_GRAY8, 1, 0, 0, 2, color), 0);
    EXPECT_EQ(kept.Rows(0, 6, 4), (TRows{{Y, Y, Y, Y, Y, Y}, {9, 9, 9, 9, Y, Y}, {9, 9, 9, 9, Y, Y}, {9, 9, 9, 9, Y, Y}}));

    const struct {
        const char* Name;
        AVPixelFormat Format;
        int Top, Bottom, Left, Right;
    } refused[] = {
        {"packed RGB", AV_PIX_FMT_RGB24, 0, 0, 2, 2},
        {"interleaved chroma", AV_PIX_FMT_NV12, 0, 0, 2, 2},
        {"16-bit samples", AV_PIX_FMT_YUV420P10LE, 0, 0, 2, 2},
        {"pads wider than the picture", AV_PIX_FMT_GRAY8, 0, 0, 4, 4},
        {"negative pad", AV_PIX_FMT_GRAY8, -2, 0, 0, 0},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Name);
        TPlanes any({{6, 4}, {6, 4}, {6, 4}}, 9);
        EXPECT_EQ(PicturePad(any.Data, any.LineSize, nullptr, nullptr, 4, 6, r.Format, r.Top, r.Bottom, r.Left,
                             r.Right, color),
                  -1);
        // A refused pad must leave the destination untouched.
        EXPECT_EQ(any.Planes[0][0], 9);
    }
}

TEST_F(PictureWork, DeinterlaceKeepsTheTopFieldAndFiltersTheBottomOne)
{
    // Grey, 3 columns by 6 rows; each column tries a different part of the filter:
    // ordinary values, a result below 0, and one above 255, with the edges repeated.
    const TRows in = {{10, 0, 0}, {50, 255, 0}, {20, 0, 255}, {60, 0, 255}, {30, 0, 255}, {70, 255, 0}};
    const TRows expected = {{10, 0, 0}, {19, 64, 96}, {20, 0, 255}, {25, 0, 255}, {30, 0, 255}, {51, 159, 96}};
    {
        TPlanes src({{3, 6}}, 0);
        src.SetRows(0, in);
        TPlanes dst({{3, 6}}, 0xAB);
        ASSERT_EQ(PictureDeinterlace(dst.Data, dst.LineSize, src.Data, src.LineSize, AV_PIX_FMT_GRAY8, 3, 6), 0);
        EXPECT_EQ(dst.Rows(0, 3, 6), expected);
        // The source is only read when it differs from the destination.
        EXPECT_EQ(src.Rows(0, 3, 6), in);
        EXPECT_EQ(dst.Planes[0][3], 0xAB);
    }
    {
        TPlanes same({{3, 6}}, 0);
        same.SetRows(0, in);
        // The same call with source and destination the same must give the same result.
        ASSERT_EQ(PictureDeinterlace(same.Data, same.LineSize, same.Data, same.LineSize, AV_PIX_FMT_GRAY8, 3, 6), 0);
        EXPECT_EQ(same.Rows(0, 3, 6), expected);
    }

    // Every plane is filtered: 4 x 4 yuv420p, chroma rows 80 and 160 give
    // row 1 = (3 * 80 + 5 * 160 + 4) / 8.
    TPlanes yuv({{4, 4}, {2, 2}, {2, 2}}, 0);
    yuv.SetRows(0, {{0, 0, 0, 0}, {8, 8, 8, 8}, {0, 0, 0, 0}, {8, 8, 8, 8}});
    yuv.SetRows(1, {{80, 80}, {160, 160}});
    yuv.SetRows(2, {{160, 160}, {80, 80}});
    ASSERT_EQ(PictureDeinterlace(yuv.Data, yuv.LineSize, yuv.Data, yuv.LineSize, AV_PIX_FMT_YUV420P, 4, 4), 0);
    EXPECT_EQ(yuv.Rows(0, 4, 4), (TRows{{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {4, 4, 4, 4}}));
    // (3 * 80 + 5 * 160 + 4) / 8 is 1044 / 8, which truncates to 130; the V plane gives (3 * 160 +
    // 5 * 80 + 4) / 8 = 884 / 8, truncated to 110.
    EXPECT_EQ(yuv.Rows(1, 2, 2), (TRows{{80, 80}, {130, 130}}));
    EXPECT_EQ(yuv.Rows(2, 2, 2), (TRows{{160, 160}, {110, 110}}));

    TPlanes rgb({{9, 2}}, 0);
    // Packed RGB is refused, and so is a zero width.
    EXPECT_EQ(PictureDeinterlace(rgb.Data, rgb.LineSize, rgb.Data, rgb.LineSize, AV_PIX_FMT_RGB24, 3, 2), -1);
    EXPECT_EQ(PictureDeinterlace(rgb.Data, rgb.LineSize, rgb.Data, rgb.LineSize, AV_PIX_FMT_GRAY8, 0, 2), -1);
}

} // namespace

TEST_F(PictureWork, TurnGivesThePictureAsItStandsUpright)
{
    // A 3 x 2 grey picture turned every way the display matrix can ask for.
    TPlanes src({{3, 2}}, 0);
    src.SetRows(0, {{1, 2, 3}, {4, 5, 6}});
    const struct {
        int Rotation;
        bool Mirrored;
        TRows Expected;
    } cases[] = {
        {0, false, {{1, 2, 3}, {4, 5, 6}}},
        {90, false, {{4, 1}, {5, 2}, {6, 3}}},
        {180, false, {{6, 5, 4}, {3, 2, 1}}},
        {270, false, {{3, 6}, {2, 5}, {1, 4}}},
        {0, true, {{3, 2, 1}, {6, 5, 4}}},
        {90, true, {{1, 4}, {2, 5}, {3, 6}}},
        {180, true, {{4, 5, 6}, {1, 2, 3}}},
        {270, true, {{6, 3}, {5, 2}, {4, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Rotation << (c.Mirrored ? " mirrored" : ""));
        const int w = static_cast<int>(c.Expected[0].size()), h = static_cast<int>(c.Expected.size());
        TPlanes dst({{w, h}}, 0xAB);
        ASSERT_EQ(PictureTurn(dst.Data, dst.LineSize, src.Data, src.LineSize, AV_PIX_FMT_GRAY8, 3, 2, c.Rotation,
                              c.Mirrored),
                  0);
        EXPECT_EQ(dst.Rows(0, w, h), c.Expected);
        // Index w is the first padding byte of row 0, since each row is w + 3 bytes.
        EXPECT_EQ(dst.Planes[0][static_cast<size_t>(w)], 0xAB);   // the row padding stays
    }

    // The chroma planes of 4:2:0 turn with the luma, at their own size.
    TPlanes yuv({{4, 2}, {2, 1}, {2, 1}}, 0);
    yuv.SetRows(0, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    yuv.SetRows(1, {{21, 22}});
    yuv.SetRows(2, {{31, 32}});
    // Turning 4:2:0 by 90 degrees swaps each plane's width and height: the 2 x 1 chroma becomes 1
    // x 2.
    TPlanes turned({{2, 4}, {1, 2}, {1, 2}}, 0);
    ASSERT_EQ(PictureTurn(turned.Data, turned.LineSize, yuv.Data, yuv.LineSize, AV_PIX_FMT_YUV420P, 4, 2, 90, false), 0);
    EXPECT_EQ(turned.Rows(0, 2, 4), (TRows{{5, 1}, {6, 2}, {7, 3}, {8, 4}}));
    EXPECT_EQ(turned.Rows(1, 1, 2), (TRows{{21}, {22}}));
    EXPECT_EQ(turned.Rows(2, 1, 2), (TRows{{31}, {32}}));

    const struct {
        const char* Name;
        AVPixelFormat Format;
        int Rotation;
    } refused[] = {
        {"chroma halved across only", AV_PIX_FMT_YUV422P, 90},
        {"packed RGB", AV_PIX_FMT_RGB24, 90},
        {"16-bit samples", AV_PIX_FMT_YUV420P10LE, 180},
        {"not a quarter turn", AV_PIX_FMT_GRAY8, 45},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Name);
        TPlanes any({{4, 4}, {4, 4}, {4, 4}}, 9);
        EXPECT_EQ(PictureTurn(any.Data, any.LineSize, src.Data, src.LineSize, r.Format, 2, 2, r.Rotation, false), -1);
        // Refusals must leave the destination untouched.
        EXPECT_EQ(any.Planes[0][0], 9);
    }
}

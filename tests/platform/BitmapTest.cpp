/*
 * Checks TBitmap's row layout, colour packing, resizing and canvas lock. Each test builds its own
 * bitmap and reads pixels both as raw ScanLine bytes and through Pixel/SetPixel, so the packed
 * colour value is tied to the byte order within a row. The lock test asks a second thread, started
 * with std::async, whether it can take the lock while this thread holds it.
 */
#include "platform/Bitmap.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

namespace {

TEST(Bitmap, RowsAreBgrTriplesOnFourByteBoundaries)
{
    const struct {
        int Width, Height, RowBytes;
    } cases[] = {{1, 1, 4}, {2, 3, 8}, {3, 2, 12}, {4, 1, 12}, {5, 2, 16}, {0, 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        TBitmap bmp(c.Width, c.Height);
        EXPECT_EQ(bmp.Width(), c.Width);
        EXPECT_EQ(bmp.Height(), c.Height);
        EXPECT_EQ(bmp.PixelFormat(), pf24bit);
        EXPECT_EQ(bmp.RowBytes(), c.RowBytes);
        for (int y = 1; y < c.Height; ++y)
            EXPECT_EQ(bmp.ScanLine(y) - bmp.ScanLine(y - 1), c.RowBytes);
        // Rows outside 0..Height-1 give null, checked just below and just above the range.
        EXPECT_EQ(bmp.ScanLine(-1), nullptr);
        EXPECT_EQ(bmp.ScanLine(c.Height), nullptr);
    }
}

TEST(Bitmap, ColoursAreRedLowAndMapOntoBlueGreenRedBytes)
{
    // Red sits in the low byte of the packed value, while in memory each pixel is stored blue
    // first.
    EXPECT_EQ(RGBColor(0x11, 0x22, 0x33), 0x00332211u);
    TBitmap bmp(3, 2);
    bmp.SetPixel(2, 1, RGBColor(0x11, 0x22, 0x33));
    // Pixel (2,1) starts 2*3 bytes into row 1, since each pixel takes three bytes.
    const uint8_t* p = bmp.ScanLine(1) + 2 * 3;
    EXPECT_EQ(p[0], 0x33);   // blue
    EXPECT_EQ(p[1], 0x22);   // green
    EXPECT_EQ(p[2], 0x11);   // red

    bmp.ScanLine(0)[0] = 0xA0;   // blue of pixel (0, 0)
    bmp.ScanLine(0)[2] = 0x0B;   // red
    // Blue 0xA0 written as byte 0 and red 0x0B as byte 2 read back as 0x00A0000B: blue in bits
    // 16..23, red in the low byte, green 0.
    EXPECT_EQ(bmp.Pixel(0, 0), 0x00A0000Bu);

    // Outside the picture nothing is read or written.
    bmp.SetPixel(3, 0, 0xFFFFFF);
    bmp.SetPixel(0, -1, 0xFFFFFF);
    // x=3 is past the last column of a width-3 bitmap, so the read gives 0 whatever the padding
    // bytes hold.
    EXPECT_EQ(bmp.Pixel(3, 0), 0u);
    EXPECT_EQ(bmp.Pixel(-1, 1), 0u);

    bmp.Fill(RGBColor(1, 2, 3));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(bmp.Pixel(x, y), RGBColor(1, 2, 3));
}

TEST(Bitmap, ResizingKeepsTheSharedAreaAndBlackensTheRest)
{
    TBitmap bmp(3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            bmp.SetPixel(x, y, RGBColor(static_cast<uint8_t>(10 * x + y + 1), 7, 9));

    // Width grows to 5 and height shrinks to 2: the 3x2 overlap keeps its colours, columns 3 and 4
    // read 0, and the row becomes 5*3=15 bytes padded to 16.
    bmp.SetSize(5, 2);
    ASSERT_EQ(bmp.Width(), 5);
    ASSERT_EQ(bmp.Height(), 2);
    EXPECT_EQ(bmp.RowBytes(), 16);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(bmp.Pixel(x, y), x < 3 ? RGBColor(static_cast<uint8_t>(10 * x + y + 1), 7, 9) : 0u)
                << x << "," << y;

    bmp.SetHeight(4);
    // Pixel (1,1) was set to red 10*1+1+1=12 and survives the height growing to 4; row 3 is new
    // and black.
    EXPECT_EQ(bmp.Pixel(1, 1), RGBColor(12, 7, 9));
    EXPECT_EQ(bmp.Pixel(1, 3), 0u);
    // A negative width ends up as 0, which makes the bitmap empty.
    bmp.SetWidth(-2);
    EXPECT_EQ(bmp.Width(), 0);
    EXPECT_TRUE(bmp.Empty());
    // Only pf24bit is accepted; asking for 32-bit reports false.
    EXPECT_FALSE(bmp.SetPixelFormat(pf32bit));
    EXPECT_TRUE(bmp.SetPixelFormat(pf24bit));
}

TEST(Bitmap, CanvasLockKeepsOtherThreadsOutAndIsRecursive)
{
    TBitmap bmp(2, 2);
    // Tries the lock from a fresh thread and releases it at once if taken, so the probe leaves the
    // lock as it was; get() waits for the answer.
    auto otherThreadGetsIt = [&bmp] {
        return std::async(std::launch::async, [&bmp] {
                   const bool got = bmp.TryLock();
                   if (got)
                       bmp.Unlock();
                   return got;
               })
            .get();
    };
    {
        TCanvasLock outer(bmp);
        bmp.Lock();              // the painter's own helpers may lock again
        EXPECT_FALSE(otherThreadGetsIt());
        bmp.Unlock();
        // The outer guard still holds one level after the inner Unlock, so each Lock needs its own
        // Unlock.
        EXPECT_FALSE(otherThreadGetsIt());
    }
    EXPECT_TRUE(otherThreadGetsIt());

    // A painter that raises still gives the canvas back.
    try {
        TCanvasLock guard(bmp);
        throw std::runtime_error("painter failed");
    } catch (const std::runtime_error&) {
    }
    // The guard's destructor gave the lock back while the exception unwound the block.
    EXPECT_TRUE(otherThreadGetsIt());
}

} // namespace

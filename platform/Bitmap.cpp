/*
 * Keeps the picture as one byte vector of top-down rows, each padded to a 4-byte boundary.
 * ScanLine is the one place that maps a row to memory, and every other method goes through it. A
 * row outside the picture becomes null there, which Pixel turns into 0 and SetPixel into doing
 * nothing.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <cstring>

namespace {

int RowBytesFor(int Width)
{
    // Rounds 3 bytes per pixel up to a multiple of 4: a width of 5 gives 15 bytes, then (15 + 3) &
    // ~3 = 16.
    return (Width * 3 + 3) & ~3;
}

} // namespace

TBitmap::TBitmap(int AWidth, int AHeight)
{
    SetSize(AWidth, AHeight);
}

void TBitmap::SetSize(int AWidth, int AHeight)
{
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (AWidth == FWidth && AHeight == FHeight)
        return;
    const int rowBytes = RowBytesFor(AWidth);
    std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * static_cast<size_t>(AHeight), 0);
    // Copies pixel bytes only, not row padding. The copy must happen before the swap and before
    // FHeight changes, because ScanLine reads the old buffer and bounds-checks rows against the
    // old height.
    const size_t keep = static_cast<size_t>(std::min(AWidth, FWidth)) * 3;
    const int rows = std::min(AHeight, FHeight);
    if (keep > 0)
        for (int y = 0; y < rows; ++y)
            std::memcpy(&pixels[static_cast<size_t>(y) * rowBytes], ScanLine(y), keep);
    FPixels.swap(pixels);
    FWidth = AWidth;
    FHeight = AHeight;
    FRowBytes = rowBytes;
}

uint8_t* TBitmap::ScanLine(int Row)
{
    if (Row < 0 || Row >= FHeight)
        return nullptr;
    return FPixels.data() + static_cast<size_t>(Row) * FRowBytes;
}

const uint8_t* TBitmap::ScanLine(int Row) const
{
    // Reuses the writable overload, which changes nothing.
    return const_cast<TBitmap*>(this)->ScanLine(Row);
}

TColor TBitmap::Pixel(int X, int Y) const
{
    const uint8_t* row = ScanLine(Y);
    if (!row || X < 0 || X >= FWidth)
        return 0;
    const uint8_t* p = row + static_cast<size_t>(X) * 3;
    // The bytes lie blue, green, red in memory, so they are handed to RGBColor reversed.
    return RGBColor(p[2], p[1], p[0]);
}

void TBitmap::SetPixel(int X, int Y, TColor Color)
{
    uint8_t* row = ScanLine(Y);
    if (!row || X < 0 || X >= FWidth)
        return;
    uint8_t* p = row + static_cast<size_t>(X) * 3;
    p[0] = ColorBlue(Color);
    p[1] = ColorGreen(Color);
    p[2] = ColorRed(Color);
}

void TBitmap::Fill(TColor Color)
{
    for (int y = 0; y < FHeight; ++y) {
        uint8_t* p = ScanLine(y);
        for (int x = 0; x < FWidth; ++x, p += 3) {
            p[0] = ColorBlue(Color);
            p[1] = ColorGreen(Color);
            p[2] = ColorRed(Color);
        }
    }
}

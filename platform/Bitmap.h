#pragma once
// A device-independent picture in the host toolkit's manner: rows of 24-bit pixels in
// blue, green, red byte order, reached through ScanLine, and a canvas lock that painting
// threads take around their work. Plain memory, so worker threads (the conversion hooks,
// the player's picture hook) can fill and read it without a GUI; the application wraps
// the rows for display.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Pixel formats of the host toolkit, in its order; pf24bit is the only one a bitmap
// here holds.
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// A colour as the host toolkit keeps it: 0x00BBGGRR.
using TColor = uint32_t;

constexpr TColor RGBColor(uint8_t R, uint8_t G, uint8_t B)
{
    return static_cast<TColor>(R) | (static_cast<TColor>(G) << 8) | (static_cast<TColor>(B) << 16);
}
constexpr uint8_t ColorRed(TColor C) { return static_cast<uint8_t>(C & 0xFF); }
constexpr uint8_t ColorGreen(TColor C) { return static_cast<uint8_t>((C >> 8) & 0xFF); }
constexpr uint8_t ColorBlue(TColor C) { return static_cast<uint8_t>((C >> 16) & 0xFF); }

class TBitmap {
public:
    TBitmap() = default;
    // A black picture of the given size.
    TBitmap(int AWidth, int AHeight);
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Changing the size keeps the pixels of the area both sizes share; new pixels are
    // black. Negative sizes count as 0.
    void SetSize(int AWidth, int AHeight);
    void SetWidth(int AWidth) { SetSize(AWidth, FHeight); }
    void SetHeight(int AHeight) { SetSize(FWidth, AHeight); }
    bool Empty() const { return FWidth == 0 || FHeight == 0; }

    TPixelFormat PixelFormat() const { return pf24bit; }
    // Only pf24bit is kept; asking for another format changes nothing and returns false.
    bool SetPixelFormat(TPixelFormat Value) { return Value == pf24bit; }

    // Bytes from one row to the next. Rows start on 4-byte boundaries, as in the
    // toolkit's device-independent bitmaps, so display code can wrap them unchanged.
    int RowBytes() const { return FRowBytes; }
    // The first byte of a row (3 bytes per pixel: blue, green, red); null outside the
    // picture.
    uint8_t* ScanLine(int Row);
    const uint8_t* ScanLine(int Row) const;

    // Pixel access in 0x00BBGGRR; reading outside the picture gives 0, writing there
    // does nothing.
    TColor Pixel(int X, int Y) const;
    void SetPixel(int X, int Y, TColor Color);
    // Paints the whole picture in one colour.
    void Fill(TColor Color);

    // The canvas lock: held by whoever paints the picture while another thread may look
    // at it. Recursive, like the toolkit's, so a painter may call helpers that lock too.
    void Lock() { FCanvasLock.lock(); }
    void Unlock() { FCanvasLock.unlock(); }
    bool TryLock() { return FCanvasLock.try_lock(); }

private:
    int FWidth = 0;
    int FHeight = 0;
    int FRowBytes = 0;
    std::vector<uint8_t> FPixels;
    std::recursive_mutex FCanvasLock;
};

// Holds a bitmap's canvas lock for a scope, so the lock is given back when a painter
// raises.
class TCanvasLock {
public:
    explicit TCanvasLock(TBitmap& Bitmap) : FBitmap(Bitmap) { FBitmap.Lock(); }
    ~TCanvasLock() { FBitmap.Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TBitmap& FBitmap;
};

#pragma once
// Picture work of the video paths that the libraries no longer do for us: the converter
// between decoded pictures and the 24-bit bitmaps the picture hooks paint on, and the
// crop, pad and deinterlace steps of the conversion.
//
// A picture is given as its plane pointers and line sizes (four of each, as in an
// AVFrame or the engine's TPicture), with its pixel format as the libraries number it.
#include <array>
#include <cstdint>
#include <memory>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"
#include "platform/Bitmap.h"

// Turns decoded pictures into a 24-bit bitmap and, once a hook has painted on the
// bitmap, back into a picture. The conversion contexts, the bitmap and the RGB work
// picture are kept between pictures, so a run of same-sized pictures allocates once.
// One converter serves one thread at a time.
struct TRGBConverter {
    TRGBConverter() = default;
    TRGBConverter(const TRGBConverter&) = delete;
    TRGBConverter& operator=(const TRGBConverter&) = delete;

    // Frees the bitmap, the work picture and both conversion contexts.
    void Reset();

    // The libraries' format of the bitmap's rows.
    AVPixelFormat PixelFormat = AV_PIX_FMT_BGR24;
    TPixelFormat BitmapPixelFormat = pf24bit;
    // Made with the first picture's size.
    std::unique_ptr<TBitmap> Bitmap;
    // The RGB work picture and its memory (grown only).
    TLibAVMemPtr<uint8_t> Buffer;
    int BufferSize = 0;
    uint8_t* Data[4] = {};
    int LineSize[4] = {};
    TSwsPtr ToRGB;
    TSwsPtr FromRGB;
};

// Scaler flags of the conversions to and from the bitmap.
constexpr int RGBConverterScaleFlags = SWS_BICUBIC;

// Fills the converter's bitmap with a picture of the given format and size. The bitmap
// is made on first use and takes the size of each picture it is given. False when the
// conversion context cannot be made (an unknown format, an empty size) or memory runs
// out; the bitmap is then left as it was.
bool PictureToBitmap(TRGBConverter& Converter, const uint8_t* const Data[], const int LineSize[], int PixelFormat,
                     int Height, int Width);

// Writes the converter's bitmap back into a picture of the given format and size (the
// size the bitmap was filled with). False when there is no bitmap of that size or the
// conversion context cannot be made; the picture is then unchanged.
bool BitmapToPicture(TRGBConverter& Converter, uint8_t* const Data[], const int LineSize[], int PixelFormat,
                     int Height, int Width);

// Lays Dst over the part of Src that starts TopBand rows down and LeftBand columns in:
// Dst's planes point into Src's memory, with Src's line sizes. Planes of subsampled
// chroma move by the bands divided by the subsampling. Returns 0, or -1 for negative
// bands, formats without addressable pixels, or bands that would split a pixel group of a
// packed format.
int PictureCrop(uint8_t* DstData[4], int DstLineSize[4], uint8_t* const SrcData[4], const int SrcLineSize[4],
                int PixelFormat, int TopBand, int LeftBand);

// Makes Dst, a picture of Width x Height, the source framed by borders: the inner area
// (the full size less the pads) is copied from Src, or kept as Dst has it when SrcData
// is null, and the borders are painted with Color's low 8 bits, one value per plane
// (Y, U, V; an alpha plane is painted opaque). Planar 8-bit YUV and grey formats only;
// -1 for any other format and for pads that are negative or larger than the picture.
int PicturePad(uint8_t* const DstData[4], const int DstLineSize[4], const uint8_t* const SrcData[4],
               const int SrcLineSize[4], int Height, int Width, int PixelFormat, int PadTop, int PadBottom,
               int PadLeft, int PadRight, const std::array<int, 3>& Color);

// Removes the comb of an interlaced picture, plane by plane: the rows of the top field
// (0, 2, 4 ...) are kept, and each row of the bottom field is replaced by the vertical
// low-pass (-1, 4, 2, 4, -1) / 8 centred on it (rounded, clipped to 0..255; rows beyond
// the picture's edges repeat the edge row). Dst may be Src. Planar 8-bit YUV and grey
// formats only; -1 for any other format or an empty size.
int PictureDeinterlace(uint8_t* const DstData[4], const int DstLineSize[4], const uint8_t* const SrcData[4],
                       const int SrcLineSize[4], int PixelFormat, int Width, int Height);

// Whether a decoded picture's rows hold two fields taken at different times: the decoder
// marks it interlaced, or the stream's field order (an AVFieldOrder) says its pictures are.
bool PictureInterlaced(const AVFrame* Picture, int FieldOrder);

// A decoded picture deinterlaced as PictureDeinterlace does it, as a new picture of its own
// with the source's times and properties, no longer marked interlaced. Null for a format
// PictureDeinterlace does not take, or when memory runs out.
TFramePtr DeinterlacedPicture(const AVFrame* Source);

// Turns a picture of Width x Height Rotation degrees clockwise (0, 90, 180 or 270), then
// mirrors it left to right when Mirrored, into Dst, which has the turned size (Height x
// Width for a quarter turn); Dst must not overlap Src. Planar 8-bit YUV and grey formats
// whose chroma is subsampled alike both ways (4:2:0, 4:4:4); -1 for any other format,
// another rotation or an empty size.
int PictureTurn(uint8_t* const DstData[4], const int DstLineSize[4], const uint8_t* const SrcData[4],
                const int SrcLineSize[4], int PixelFormat, int Width, int Height, int Rotation, bool Mirrored);

// A decoded picture turned as PictureTurn turns it, as a new picture of its own with the
// source's times and properties and its pixel aspect turned with it. A format PictureTurn
// does not take is first converted to 4:2:0 through Scaler into Converted, both kept by the
// caller between pictures. Null when memory runs out or the conversion cannot be made.
TFramePtr TurnedPicture(const AVFrame* Source, int Rotation, bool Mirrored, TSwsPtr& Scaler, TFramePtr& Converted);

/*
 * Converts decoded pictures to and from a 24-bit bitmap through a TRGBConverter that keeps its
 * scaler contexts, bitmap and growing work buffer between calls, and does plane-by-plane crop,
 * pad, deinterlace and quarter-turn work on libav pictures. Descriptor and IsPlanar8BitYuv decide
 * which formats each routine takes, and PlaneSize gives each plane's subsampled size. Crop only
 * moves plane pointers, while pad, deinterlace and turn write every byte of the planes they
 * handle. DeinterlacedPicture and TurnedPicture wrap the plane routines into new frames that carry
 * the source's properties. TurnedPicture first converts formats PictureTurn rejects to 4:2:0,
 * using a scaler and frame the caller keeps.
 */
#include "media/picture/PictureWork.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/SwScaleStubs.h"

namespace {

// Line alignment of the RGB work picture: what the scaler's vector code reads best.
constexpr int WorkAlign = 32;

// Divides by 2^Shift, rounding up: Value 5 and Shift 1 give (5 + 1) >> 1 = 3, so the chroma of an
// odd-width 4:2:0 picture keeps its last column.
int CeilShift(int Value, int Shift)
{
    return (Value + (1 << Shift) - 1) >> Shift;
}

const AVPixFmtDescriptor* Descriptor(int PixelFormat)
{
    // Out-of-range numbers give null rather than a lookup, and every caller treats null as a
    // format it refuses.
    if (PixelFormat < 0 || PixelFormat >= AV_PIX_FMT_NB)
        return nullptr;
    return av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(PixelFormat));
}

// One byte per sample and one component per plane, Y (or grey) first: the layouts the
// pad colour and the deinterlacer's arithmetic are written for.
bool IsPlanar8BitYuv(const AVPixFmtDescriptor* D)
{
    if (!D || (D->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                           AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT)))
        return false;
    // A one-component format such as grey has a single plane either way, so only formats with more
    // components must be marked planar.
    if (D->nb_components != 1 && !(D->flags & AV_PIX_FMT_FLAG_PLANAR))
        return false;
    for (int c = 0; c < D->nb_components; ++c) {
        const AVComponentDescriptor& comp = D->comp[c];
        // Each component must sit alone on the plane numbered like it, one byte per step. NV12,
        // whose U and V share plane 1, fails here.
        if (comp.plane != c || comp.depth != 8 || comp.step != 1 || comp.shift != 0 || comp.offset != 0)
            return false;
    }
    return true;
}

// Size of plane P of a planar YUV picture: the chroma planes (1 and 2) are subsampled,
// grey and alpha planes are not.
void PlaneSize(const AVPixFmtDescriptor* D, int P, int Width, int Height, int& W, int& H)
{
    // Plane 0 (luma or grey) and plane 3 (alpha) keep the full size.
    const bool chroma = P == 1 || P == 2;
    W = chroma ? CeilShift(Width, D->log2_chroma_w) : Width;
    H = chroma ? CeilShift(Height, D->log2_chroma_h) : Height;
}

bool EnsureWorkPicture(TRGBConverter& C, int Width, int Height)
{
    // The size is for the converter's own format at 32-byte row alignment. A size of zero or less
    // means the size or format cannot be laid out.
    const int need = av::av_image_get_buffer_size(C.PixelFormat, Width, Height, WorkAlign);
    if (need <= 0)
        return false;
    // The buffer only grows, so a smaller picture reuses a larger buffer. A failed allocation has
    // already dropped the old buffer, so the size goes back to 0.
    if (!C.Buffer || C.BufferSize < need) {
        C.Buffer.reset(static_cast<uint8_t*>(av::av_malloc(static_cast<size_t>(need))));
        C.BufferSize = C.Buffer ? need : 0;
        if (!C.Buffer)
            return false;
    }
    // Points Data and LineSize into Buffer with aligned rows. These are the scaler's output in
    // PictureToBitmap and its input in BitmapToPicture.
    return av::av_image_fill_arrays(C.Data, C.LineSize, C.Buffer.get(), C.PixelFormat, Width, Height, WorkAlign) >= 0;
}

void CopyRows(uint8_t* Dst, int DstStride, const uint8_t* Src, int SrcStride, size_t Bytes, int Rows)
{
    // The strides may differ, and only Bytes per row are copied. The ptrdiff_t cast keeps y *
    // stride from overflowing int on tall pictures.
    for (int y = 0; y < Rows; ++y)
        std::memcpy(Dst + static_cast<ptrdiff_t>(y) * DstStride, Src + static_cast<ptrdiff_t>(y) * SrcStride, Bytes);
}

} // namespace

// Puts back the default BGR24 and pf24bit formats, so a reused converter starts like a new one.
void TRGBConverter::Reset()
{
    Bitmap.reset();
    Buffer.reset();
    BufferSize = 0;
    ToRGB.reset();
    FromRGB.reset();
    PixelFormat = AV_PIX_FMT_BGR24;
    BitmapPixelFormat = pf24bit;
    std::fill(std::begin(Data), std::end(Data), nullptr);
    std::fill(std::begin(LineSize), std::end(LineSize), 0);
}

bool PictureToBitmap(TRGBConverter& Converter, const uint8_t* const Data[], const int LineSize[], int PixelFormat,
                     int Height, int Width)
{
    if (Width <= 0 || Height <= 0 || !Descriptor(PixelFormat))
        return false;
    const uint8_t* rows = Data[0];
    int stride = LineSize[0];
    // A picture already in the converter's format is copied straight from Data[0], with no scaler
    // and no work picture.
    if (PixelFormat != Converter.PixelFormat) {
        if (!EnsureWorkPicture(Converter, Width, Height))
            return false;
        // The old context is released into sws_getCachedContext, which reuses it when the
        // parameters match or replaces it. reset then owns whatever comes back, so the context is
        // never held twice.
        Converter.ToRGB.reset(av::sws_getCachedContext(Converter.ToRGB.release(), Width, Height,
                                                       static_cast<AVPixelFormat>(PixelFormat), Width, Height,
                                                       Converter.PixelFormat, RGBConverterScaleFlags, nullptr,
                                                       nullptr, nullptr));
        if (!Converter.ToRGB)
            return false;
        // Converts all rows, 0 to Height, into the work picture. The bitmap copy below then reads
        // from there.
        av::sws_scale(Converter.ToRGB.get(), Data, LineSize, 0, Height, Converter.Data, Converter.LineSize);
        rows = Converter.Data[0];
        stride = Converter.LineSize[0];
    }
    if (!Converter.Bitmap)
        Converter.Bitmap = std::make_unique<TBitmap>(Width, Height);
    // Pictures of a new size later in a run get a bitmap of their own size rather than
    // being cut to (or overrunning) the first one's.
    Converter.Bitmap->SetSize(Width, Height);
    TBitmap& bmp = *Converter.Bitmap;
    // Copies Width * 3 bytes per row, one 24-bit pixel each. Padding at the end of the bitmap's
    // rows is not touched.
    CopyRows(bmp.ScanLine(0), bmp.RowBytes(), rows, stride, static_cast<size_t>(Width) * 3, Height);
    return true;
}

bool BitmapToPicture(TRGBConverter& Converter, uint8_t* const Data[], const int LineSize[], int PixelFormat,
                     int Height, int Width)
{
    // The bitmap must have exactly this size: after a 640x480 fill, a 320x240 request returns
    // false.
    if (!Converter.Bitmap || Width <= 0 || Height <= 0 || !Descriptor(PixelFormat) ||
        Converter.Bitmap->Width() != Width || Converter.Bitmap->Height() != Height)
        return false;
    const TBitmap& bmp = *Converter.Bitmap;
    const size_t rowBytes = static_cast<size_t>(Width) * 3;
    if (PixelFormat == Converter.PixelFormat) {
        // Same format: the bitmap's rows go straight into the destination's first plane.
        CopyRows(Data[0], LineSize[0], bmp.ScanLine(0), bmp.RowBytes(), rowBytes, Height);
        return true;
    }
    Converter.FromRGB.reset(av::sws_getCachedContext(Converter.FromRGB.release(), Width, Height,
                                                     Converter.PixelFormat, Width, Height,
                                                     static_cast<AVPixelFormat>(PixelFormat), RGBConverterScaleFlags,
                                                     nullptr, nullptr, nullptr));
    if (!Converter.FromRGB || !EnsureWorkPicture(Converter, Width, Height))
        return false;
    // The scaler reads its input from the aligned work picture, so the bitmap's rows are first
    // copied there.
    CopyRows(Converter.Data[0], Converter.LineSize[0], bmp.ScanLine(0), bmp.RowBytes(), rowBytes, Height);
    av::sws_scale(Converter.FromRGB.get(), Converter.Data, Converter.LineSize, 0, Height, Data, LineSize);
    return true;
}

int PictureCrop(uint8_t* DstData[4], int DstLineSize[4], uint8_t* const SrcData[4], const int SrcLineSize[4],
                int PixelFormat, int TopBand, int LeftBand)
{
    const AVPixFmtDescriptor* d = Descriptor(PixelFormat);
    if (!d || TopBand < 0 || LeftBand < 0 || (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return -1;
    // Per plane: the widest pixel step and whether chroma decides it (then the plane is
    // subsampled like the chroma).
    int step[4] = {};
    // In a packed YUYV picture, all components sit on plane 0: Y steps 2 bytes and U 4, so the
    // plane takes step 4 with chroma subsampling. There, LeftBand 2 moves (2 >> 1) * 4 = 4 bytes,
    // which is two pixels.
    bool chroma[4] = {};
    for (int c = 0; c < d->nb_components; ++c) {
        const AVComponentDescriptor& comp = d->comp[c];
        if (comp.step > step[comp.plane]) {
            step[comp.plane] = comp.step;
            chroma[comp.plane] = c == 1 || c == 2;
        }
    }
    // In a packed format one group of bytes holds several pixels' chroma; a band must
    // not start inside a group.
    if (!(d->flags & AV_PIX_FMT_FLAG_PLANAR) && d->nb_components > 1 &&
        (LeftBand % (1 << d->log2_chroma_w) != 0 || TopBand % (1 << d->log2_chroma_h) != 0))
        return -1;
    for (int p = 0; p < 4; ++p) {
        // All four slots are copied first, so slots left unmoved below still pass through to Dst.
        DstLineSize[p] = SrcLineSize[p];
        DstData[p] = SrcData[p];
        // Planes without pixel components (a palette, unused slots) stay where they are.
        if (!SrcData[p] || step[p] == 0)
            continue;
        const int sy = chroma[p] ? d->log2_chroma_h : 0;
        const int sx = chroma[p] ? d->log2_chroma_w : 0;
        // For YUV420P with TopBand 4 and LeftBand 6, the luma moves 4 rows and 6 bytes, and each
        // chroma plane moves 2 rows and 3 bytes.
        DstData[p] = SrcData[p] + static_cast<ptrdiff_t>(TopBand >> sy) * SrcLineSize[p] +
                     static_cast<ptrdiff_t>(LeftBand >> sx) * step[p];
    }
    return 0;
}

int PicturePad(uint8_t* const DstData[4], const int DstLineSize[4], const uint8_t* const SrcData[4],
               const int SrcLineSize[4], int Height, int Width, int PixelFormat, int PadTop, int PadBottom,
               int PadLeft, int PadRight, const std::array<int, 3>& Color)
{
    const AVPixFmtDescriptor* d = Descriptor(PixelFormat);
    if (!IsPlanar8BitYuv(d) || Width <= 0 || Height <= 0 || PadTop < 0 || PadBottom < 0 || PadLeft < 0 ||
        PadRight < 0 || PadTop + PadBottom > Height || PadLeft + PadRight > Width)
        return -1;
    for (int p = 0; p < d->nb_components; ++p) {
        const bool chroma = p == 1 || p == 2;
        const int sx = chroma ? d->log2_chroma_w : 0;
        const int sy = chroma ? d->log2_chroma_h : 0;
        int w = 0, h = 0;
        PlaneSize(d, p, Width, Height, w, h);
        // Pads shrink with the plane's subsampling and round down: PadLeft 3 in 4:2:0 gives a
        // chroma border of 1.
        const int top = PadTop >> sy, bottom = PadBottom >> sy;
        const int left = PadLeft >> sx, right = PadRight >> sx;
        // With Width 100 and pads of 3 left and 3 right, a 4:2:0 chroma plane is 50 wide, its
        // borders 1 each, and its hole 48.
        const int innerW = w - left - right;
        const int innerH = h - top - bottom;
        // Plane 3 is alpha, painted 0xFF. Only Y, U and V take values from Color.
        const uint8_t value = p < 3 ? static_cast<uint8_t>(Color[p] & 0xFF) : 0xFF;
        uint8_t* plane = DstData[p];
        const int stride = DstLineSize[p];
        auto row = [&](int Y) { return plane + static_cast<ptrdiff_t>(Y) * stride; };

        // Borders are painted first: full rows above and below, and only the side strips of the
        // inner rows, so the hole is never painted.
        for (int y = 0; y < top; ++y)
            std::memset(row(y), value, static_cast<size_t>(w));
        for (int y = top; y < top + innerH; ++y) {
            std::memset(row(y), value, static_cast<size_t>(left));
            std::memset(row(y) + left + innerW, value, static_cast<size_t>(right));
        }
        for (int y = top + innerH; y < h; ++y)
            std::memset(row(y), value, static_cast<size_t>(w));

        if (SrcData && SrcData[p]) {
            // The source plane's own size, which odd pads could make smaller than the hole.
            int srcW = 0, srcH = 0;
            // In the example above, the source is 94 wide, so its chroma is CeilShift(94, 1) = 47,
            // and only 47 of the hole's 48 columns are copied.
            PlaneSize(d, p, Width - PadLeft - PadRight, Height - PadTop - PadBottom, srcW, srcH);
            CopyRows(row(top) + left, stride, SrcData[p], SrcLineSize[p],
                     static_cast<size_t>(std::min(innerW, srcW)), std::min(innerH, srcH));
        }
    }
    return 0;
}

int PictureDeinterlace(uint8_t* const DstData[4], const int DstLineSize[4], const uint8_t* const SrcData[4],
                       const int SrcLineSize[4], int PixelFormat, int Width, int Height)
{
    const AVPixFmtDescriptor* d = Descriptor(PixelFormat);
    if (!IsPlanar8BitYuv(d) || Width <= 0 || Height <= 0)
        return -1;
    for (int p = 0; p < d->nb_components; ++p) {
        int w = 0, h = 0;
        PlaneSize(d, p, Width, Height, w, h);
        const uint8_t* src = SrcData[p];
        uint8_t* dst = DstData[p];
        const int srcStride = SrcLineSize[p];
        const int dstStride = DstLineSize[p];
        // Clamping the row index makes rows beyond either edge repeat the edge row. Row -1 reads
        // row 0, and row h reads row h - 1.
        auto srcRow = [&](int Y) { return src + static_cast<ptrdiff_t>(std::clamp(Y, 0, h - 1)) * srcStride; };

        // Bottom-field rows are overwritten as the filter goes down, and the next one of
        // them needs the original of the one two rows up: keep it aside, so that Dst may
        // be Src.
        std::vector<uint8_t> previous(static_cast<size_t>(w)), current(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
            if (y % 2 == 0) {
                // Top-field rows are copied unless Dst is Src, when they are already in place.
                if (out != srcRow(y))
                    std::memcpy(out, srcRow(y), static_cast<size_t>(w));
                continue;
            }
            // Keeps this row's original, because out may be this very row and is overwritten
            // below.
            std::memcpy(current.data(), srcRow(y), static_cast<size_t>(w));
            // Two rows up of row 1 lies above the picture: the edge row 0 stands in.
            const uint8_t* m2 = y >= 3 ? previous.data() : srcRow(0);
            const uint8_t* m1 = srcRow(y - 1);
            const uint8_t* p1 = srcRow(y + 1);
            const uint8_t* p2 = srcRow(y + 2);
            // Below the picture the last row stands in; when that is this row itself,
            // its original is the copy in current.
            if (y == h - 1)
                p1 = p2 = current.data();
            for (int x = 0; x < w; ++x) {
                // The weights -1, 4, 2, 4, -1 add up to 8, so a flat area keeps its value: all 100
                // gives (800 + 4) >> 3 = 100. The +4 rounds to nearest.
                const int sum = -m2[x] + 4 * m1[x] + 2 * current[x] + 4 * p1[x] - p2[x];
                out[x] = static_cast<uint8_t>(std::clamp((sum + 4) >> 3, 0, 255));
            }
            // The saved original of this row becomes m2 for the next bottom-field row, two rows
            // down.
            previous.swap(current);
        }
    }
    return 0;
}

int PictureTurn(uint8_t* const DstData[4], const int DstLineSize[4], const uint8_t* const SrcData[4],
                const int SrcLineSize[4], int PixelFormat, int Width, int Height, int Rotation, bool Mirrored)
{
    const AVPixFmtDescriptor* d = Descriptor(PixelFormat);
    // A quarter turn of chroma halved one way only would need a format halved the other way.
    if (!IsPlanar8BitYuv(d) || d->log2_chroma_w != d->log2_chroma_h || Width <= 0 || Height <= 0 ||
        (Rotation != 0 && Rotation != 90 && Rotation != 180 && Rotation != 270))
        return -1;
    for (int p = 0; p < d->nb_components; ++p) {
        int w = 0, h = 0;
        PlaneSize(d, p, Width, Height, w, h);
        const uint8_t* src = SrcData[p];
        const ptrdiff_t srcStride = SrcLineSize[p];
        // A quarter turn swaps the sides: a 640x480 plane at 90 degrees gives 640 rows, each 480
        // bytes wide.
        const int dw = Rotation % 180 == 0 ? w : h;
        const int dh = Rotation % 180 == 0 ? h : w;
        // Each row of the turned plane walks the source along a row or a column.
        for (int y = 0; y < dh; ++y) {
            uint8_t* row = DstData[p] + static_cast<ptrdiff_t>(y) * DstLineSize[p];
            const uint8_t* from = nullptr;
            ptrdiff_t step = 0;
            switch (Rotation) {
            case 0: from = src + y * srcStride; step = 1; break;
            // Clockwise by 90: output row y is source column y, read from the bottom row upward.
            case 90: from = src + (h - 1) * srcStride + y; step = -srcStride; break;
            case 180: from = src + (h - 1 - y) * srcStride + (w - 1); step = -1; break;
            // 270, the only value left after the check: output row y is source column w - 1 - y,
            // read from the top down.
            default: from = src + (w - 1 - y); step = srcStride; break;
            }
            if (Mirrored) {
                // Mirroring starts at the far end of the same walk and reverses it. For rotation 0
                // with dw 4, reading starts 3 bytes in, with step -1.
                from += step * (dw - 1);
                step = -step;
            }
            // Step 1 comes only from rotation 0 unmirrored or 180 mirrored. These rows are
            // contiguous and copied in one call.
            if (step == 1) {
                std::memcpy(row, from, static_cast<size_t>(dw));
                continue;
            }
            for (int x = 0; x < dw; ++x, from += step)
                row[x] = *from;
        }
    }
    return 0;
}

namespace {

// A quarter turn of chroma halved one way only would need a format halved the other way.
bool TurnTakes(int PixelFormat)
{
    const AVPixFmtDescriptor* d = Descriptor(PixelFormat);
    return IsPlanar8BitYuv(d) && d->log2_chroma_w == d->log2_chroma_h;
}

} // namespace

TFramePtr TurnedPicture(const AVFrame* Source, int Rotation, bool Mirrored, TSwsPtr& Scaler, TFramePtr& Converted)
{
    if (!Source || Source->width <= 0 || Source->height <= 0 || Source->format < 0)
        return nullptr;
    const AVFrame* from = Source;
    // Formats PictureTurn refuses are first scaled to 4:2:0 at the same size, through the caller's
    // Scaler and Converted.
    if (!TurnTakes(Source->format)) {
        Scaler.reset(av::sws_getCachedContext(Scaler.release(), Source->width, Source->height,
                                              static_cast<AVPixelFormat>(Source->format), Source->width,
                                              Source->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                              nullptr));
        if (!Scaler)
            return nullptr;
        // Converted is reused for the same size. It is remade when the size changes or when
        // av_frame_make_writable fails on it.
        if (!Converted || Converted->width != Source->width || Converted->height != Source->height ||
            av::av_frame_make_writable(Converted.get()) < 0) {
            Converted = MakeFrame();
            if (!Converted)
                return nullptr;
            Converted->format = AV_PIX_FMT_YUV420P;
            Converted->width = Source->width;
            Converted->height = Source->height;
            if (av::av_frame_get_buffer(Converted.get(), 0) < 0) {
                Converted.reset();
                return nullptr;
            }
        }
        av::sws_scale(Scaler.get(), Source->data, Source->linesize, 0, Source->height, Converted->data,
                      Converted->linesize);
        from = Converted.get();
    }
    const bool sideways = Rotation == 90 || Rotation == 270;
    TFramePtr out = MakeFrame();
    if (!out)
        return nullptr;
    out->format = from->format;
    out->width = sideways ? from->height : from->width;
    out->height = sideways ? from->width : from->height;
    // av_frame_copy_props takes the times and other properties from Source itself, not from the
    // converted copy.
    if (av::av_frame_get_buffer(out.get(), 0) < 0 || av::av_frame_copy_props(out.get(), Source) < 0)
        return nullptr;
    if (PictureTurn(out->data, out->linesize, from->data, from->linesize, from->format, from->width, from->height,
                    Rotation, Mirrored) < 0)
        return nullptr;
    // A quarter turn inverts the pixel aspect: 4:3 pixels become 3:4. An unset or invalid ratio
    // keeps what copy_props gave.
    if (sideways && Source->sample_aspect_ratio.num > 0 && Source->sample_aspect_ratio.den > 0)
        out->sample_aspect_ratio = AVRational{Source->sample_aspect_ratio.den, Source->sample_aspect_ratio.num};
    return out;
}

bool PictureInterlaced(const AVFrame* Picture, int FieldOrder)
{
    // The decoder's own mark decides first. Otherwise only the four interlaced field orders count,
    // so progressive or unknown gives false.
    if (Picture->interlaced_frame)
        return true;
    return FieldOrder == AV_FIELD_TT || FieldOrder == AV_FIELD_BB || FieldOrder == AV_FIELD_TB ||
           FieldOrder == AV_FIELD_BT;
}

TFramePtr DeinterlacedPicture(const AVFrame* Source)
{
    TFramePtr out = MakeFrame();
    if (!out)
        return nullptr;
    out->format = Source->format;
    out->width = Source->width;
    out->height = Source->height;
    if (av::av_frame_get_buffer(out.get(), 0) < 0 || av::av_frame_copy_props(out.get(), Source) < 0)
        return nullptr;
    // Filters from Source into a separate new frame, so Source is left as it was. A format
    // PictureDeinterlace refuses gives null.
    if (PictureDeinterlace(out->data, out->linesize, Source->data, Source->linesize, Source->format, Source->width,
                           Source->height) < 0)
        return nullptr;
    // Clearing the mark leaves a later PictureInterlaced on this frame to answer by the stream's
    // field order alone.
    out->interlaced_frame = 0;
    return out;
}

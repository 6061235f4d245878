/*
 * Builds synthetic media files for the tests and reads their marks back. A TMediaRecipe describes
 * the streams. MakeMedia checks it, loads the libraries and has a TMediaWriter open the muxer, add
 * subtitle, video and audio streams in a fixed order, and feed the encoders in time order from
 * picture and tone generators before draining them and writing the trailer. Pictures can carry
 * their number as a block code that ReadFrameNumber decodes, tones can step in pitch for
 * EstimatePitch, and CombRatio measures interlace combing. Fixture makes named files on first
 * request in a per-process temporary folder, and EditTransportStreamTimes rewrites PES times of a
 * transport stream in place.
 */
#include "tests/media/TestMedia.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FormatText.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

namespace {

// The picture is cut into five horizontal bands; the top three hold the frame number as
// an 8 x 3 grid of black or white blocks: 16 bits of number and a check byte. Blocks this
// big keep their level through heavy MPEG-4 quantisation and through scaling.
constexpr int CodeColumns = 8;
// Three of the five bands carry the code, leaving the lower two fifths for moving content.
constexpr int CodeRows = 3;
constexpr int Bands = 5;
// 16 and 235 are the ends of 8-bit limited-range luma, so the code blocks sit at the darkest and
// brightest legal levels.
constexpr uint8_t Black = 16;
constexpr uint8_t White = 235;

// Packs the low 16 bits of the number with a check byte in bits 16 to 23: 24 bits in all, one per
// block. For number 1 the check is ~(0x01 ^ 0x00) & 0xFF = 0xFE, so the word is 0xFE0001. Numbers
// past 65535 wrap.
uint32_t CodeWord(int Number)
{
    const uint32_t n = static_cast<uint32_t>(Number) & 0xFFFF;
    const uint32_t check = ~((n & 0xFF) ^ (n >> 8)) & 0xFF;
    return n | (check << 16);
}

std::string ErrorText(int Code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av::av_strerror(Code, text, sizeof text);
    return text;
}

// Throws with the path and the step; a negative library code adds its text, as in "x.mp4: cannot
// write the header: <reason>". Because it is noreturn, a call to it can end any branch.
[[noreturn]] void Fail(const std::string& Path, const std::string& Step, int Code = 0)
{
    if (Code < 0)
        throw std::runtime_error(Format("%s: %s: %s", {Path, Step, ErrorText(Code)}));
    throw std::runtime_error(Format("%s: %s", {Path, Step}));
}

void EnsureLibraries()
{
    // The lock makes concurrent first callers load the libraries only once; later calls return as
    // soon as all are loaded.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    TFFmpegLoader& loader = FFmpegLoader();
    if (loader.AllLoaded(ConverterLibraries))
        return;
    loader.SetLibraryPath(TestLibraryFolder());
    if (!loader.LoadLibraries(ConverterLibraries))
        throw std::runtime_error(loader.LastErrorText());
}

// ---- pictures

bool CanDraw(AVPixelFormat Fmt)
{
    // Drawing writes one byte per sample into plane 0 and, for colour, into planes 1 and 2. So
    // only 8-bit formats with one or three components pass, none of them RGB, paletted or
    // big-endian, and colour ones only when planar. Formats with alpha have four components and
    // fail.
    const AVPixFmtDescriptor* d = av::av_pix_fmt_desc_get(Fmt);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE)))
        return false;
    if (d->comp[0].depth != 8 || (d->nb_components != 1 && d->nb_components != 3))
        return false;
    return d->nb_components == 1 || (d->flags & AV_PIX_FMT_FLAG_PLANAR);
}

void DrawPicture(AVFrame* F, int64_t Index, bool Numbered)
{
    const int w = F->width, h = F->height;
    // Numbered pictures give the top three fifths to the code: at 240 rows that is 144 rows, in
    // bands of 48.
    const int codeHeight = Numbered ? h * CodeRows / Bands : 0;
    const uint32_t word = CodeWord(static_cast<int>(Index));
    // The moving pattern repeats every 1024 pictures.
    const int shift = static_cast<int>(Index % 1024);
    // A sliding ramp and a moving bright square keep the encoder busy like real footage.
    const int boxSize = std::max(4, h / 6);
    const int boxX = static_cast<int>((Index * 4) % std::max(1, w - boxSize));
    // Centres the box vertically in the rows below the code.
    const int boxY = codeHeight + (h - codeHeight - boxSize) / 2;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = F->data[0] + static_cast<ptrdiff_t>(y) * F->linesize[0];
        if (y < codeHeight) {
            // Band r and column c pick bit r × 8 + c of the word; at 320 × 240 each block is 40 ×
            // 48 pixels.
            const int r = y * Bands / h;
            for (int x = 0; x < w; ++x) {
                const int c = x * CodeColumns / w;
                row[x] = (word >> (r * CodeColumns + c)) & 1 ? White : Black;
            }
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const bool inBox = x >= boxX && x < boxX + boxSize && y >= boxY && y < boxY + boxSize;
            // The ramp stays between 16 and 215, inside legal luma, and slides with the picture
            // index.
            row[x] = inBox ? White : static_cast<uint8_t>(Black + (x + 2 * y + 4 * shift) % 200);
        }
    }
    const AVPixFmtDescriptor* d = av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(F->format));
    // Grey-only formats have no chroma planes to fill.
    if (d->nb_components == 1)
        return;
    // Chroma sizes round up, so an odd width of 321 with halved chroma gives 161 samples.
    const int cw = AV_CEIL_RSHIFT(w, d->log2_chroma_w), ch = AV_CEIL_RSHIFT(h, d->log2_chroma_h);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < ch; ++y) {
            uint8_t* row = F->data[plane] + static_cast<ptrdiff_t>(y) * F->linesize[plane];
            // Chroma rows over the code are neutral 128, so the code blocks carry no colour that
            // compression could smear into their levels.
            const bool grey = (y << d->log2_chroma_h) < codeHeight;
            for (int x = 0; x < cw; ++x)
                row[x] = grey ? 128 : static_cast<uint8_t>(64 + ((plane == 1 ? x : y) * 2 + shift * plane) % 128);
        }
}

// A sky over hills, its colours drifting with the picture's index, and a bouncing ball.
void DrawScenePicture(AVFrame* F, int64_t Index)
{
    const int w = F->width, h = F->height;
    // The scene's clock counts 25 pictures a second, whatever the stream's rate.
    const double t = Index / 25.0;
    const double ballX = (0.5 + 0.4 * std::sin(t * 0.9)) * w;
    const double ballY = h * (0.25 + 0.45 * std::fabs(std::sin(t * 2.1)));
    const double radius = h / 10.0;
    // The hill's top edge lies between about 49% and 75% of the height and sways slowly with time.
    auto hill = [&](int x) {
        return h * (0.62 + 0.08 * std::sin(x * 6.0 / w + t * 0.05) + 0.05 * std::sin(x * 17.0 / w + 1.3));
    };
    for (int y = 0; y < h; ++y) {
        uint8_t* row = F->data[0] + static_cast<ptrdiff_t>(y) * F->linesize[0];
        for (int x = 0; x < w; ++x) {
            const double dx = x - ballX, dy = y - ballY;
            int v;
            // Inside the ball the level falls toward its lower right, which shades it; the sky
            // darkens downward.
            if (dx * dx + dy * dy < radius * radius)
                v = 225 - static_cast<int>(40 * (dx + dy) / radius / 2);
            else if (y > hill(x))
                v = 70 + static_cast<int>(25 * std::sin(x * 0.09 + y * 0.05)) + (y - h / 2) / 8;
            else
                v = 190 - 80 * y / h;
            // Every luma value is clamped to the legal 16 to 235 range.
            row[x] = static_cast<uint8_t>(std::clamp(v, 16, 235));
        }
    }
    const AVPixFmtDescriptor* d = av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(F->format));
    if (d->nb_components == 1)
        return;
    const int cw = AV_CEIL_RSHIFT(w, d->log2_chroma_w), ch = AV_CEIL_RSHIFT(h, d->log2_chroma_h);
    // The time of day: a blue sky going to orange and back, the hills green to brown.
    const double day = 0.5 + 0.5 * std::sin(t * 0.35);
    for (int y = 0; y < ch; ++y) {
        uint8_t* u = F->data[1] + static_cast<ptrdiff_t>(y) * F->linesize[1];
        uint8_t* v = F->data[2] + static_cast<ptrdiff_t>(y) * F->linesize[2];
        for (int x = 0; x < cw; ++x) {
            // Each chroma sample is judged at the luma position it covers, so coloured regions
            // line up with the luma shapes.
            const int lx = x << d->log2_chroma_w, ly = y << d->log2_chroma_h;
            const double dx = lx - ballX, dy = ly - ballY;
            if (dx * dx + dy * dy < radius * radius) {
                u[x] = 90;
                v[x] = 200;
            } else if (ly > hill(lx)) {
                u[x] = static_cast<uint8_t>(100 - 10 * day);
                v[x] = static_cast<uint8_t>(110 + 30 * day);
            } else {
                u[x] = static_cast<uint8_t>(170 - 60 * day);
                v[x] = static_cast<uint8_t>(110 + 60 * day);
            }
        }
    }
}

// The bar pictures at the time of field Field (two fields a picture) into every RowStep-th
// luma row of F from FirstRow. The bar moves an eighth of the width each field.
void DrawBarRows(AVFrame* F, int64_t Field, int FirstRow, int RowStep)
{
    const int w = F->width, h = F->height;
    // At 320 pixels the bar is 40 wide and steps 40 a field. Positions wrap modulo 280, so field 7
    // puts it back at 0.
    const int barWidth = std::max(2, w / 8);
    const int barX = static_cast<int>((Field * std::max(1, w / 8)) % std::max(1, w - barWidth));
    // The bottom quarter holds stripes: rows 180 and below at a height of 240.
    const int stripes = h - h / 4;
    for (int y = FirstRow; y < h; y += RowStep) {
        uint8_t* row = F->data[0] + static_cast<ptrdiff_t>(y) * F->linesize[0];
        if (y >= stripes) {
            // They scroll a row each picture: a deinterlacer that looked at them would take
            // them for fields of different times and wash them out.
            std::memset(row, (y + Field / 2) % 2 ? 200 : 40, static_cast<size_t>(w));
            continue;
        }
        // Above the stripes each row is one flat level rising with y, so the only vertical detail
        // there comes from the bar.
        const auto ramp = static_cast<uint8_t>(Black + y * 160 / h);
        for (int x = 0; x < w; ++x)
            row[x] = x >= barX && x < barX + barWidth ? White : ramp;
    }
    const AVPixFmtDescriptor* d = av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(F->format));
    // Chroma is set to neutral 128 on the first pass only, so the interlaced second pass does not
    // redo it.
    if (d->nb_components == 1 || FirstRow != 0)
        return;
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < AV_CEIL_RSHIFT(h, d->log2_chroma_h); ++y)
            std::memset(F->data[plane] + static_cast<ptrdiff_t>(y) * F->linesize[plane], 128,
                        static_cast<size_t>(AV_CEIL_RSHIFT(w, d->log2_chroma_w)));
}

// Picture Index of the bar clip: one time for all rows, or, interlaced, the top field at
// the picture's time and the bottom field half a picture later.
void DrawBarPicture(AVFrame* F, int64_t Index, bool Interlaced)
{
    // Progressive pictures draw all rows at field 2 × Index, the same time as the interlaced top
    // field.
    if (!Interlaced) {
        DrawBarRows(F, 2 * Index, 0, 1);
        return;
    }
    // Even rows get field 2 × Index and odd rows 2 × Index + 1, so the bar sits one step apart in
    // the two fields and the picture combs.
    DrawBarRows(F, 2 * Index, 0, 2);
    DrawBarRows(F, 2 * Index + 1, 1, 2);
}

// Copies the upright picture into the stored one, which the display matrix turns
// Rotation degrees clockwise and then mirrors to show it. Planar 8-bit formats.
void StorePictureTurned(const AVFrame* Upright, AVFrame* Stored, int Rotation, bool Mirrored)
{
    // Each stored sample is filled from the upright sample it shows; chroma planes use the
    // subsampled sizes.
    const AVPixFmtDescriptor* d = av::av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Stored->format));
    const int planes = d->nb_components == 1 ? 1 : 3;
    for (int p = 0; p < planes; ++p) {
        const int sx = p == 0 ? 0 : d->log2_chroma_w, sy = p == 0 ? 0 : d->log2_chroma_h;
        const int w = AV_CEIL_RSHIFT(Stored->width, sx), h = AV_CEIL_RSHIFT(Stored->height, sy);
        const int uw = AV_CEIL_RSHIFT(Upright->width, sx);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int u = x, v = y;
                switch (Rotation) {
                // For 90°, stored (x, y) takes upright (h − 1 − y, x), where h is the stored
                // height. 180° reverses both axes and 270° is the opposite turn of 90°.
                case 90: u = h - 1 - y; v = x; break;
                case 180: u = w - 1 - x; v = h - 1 - y; break;
                case 270: u = y; v = w - 1 - x; break;
                default: break;
                }
                // Mirroring reflects the source column across the upright width uw.
                if (Mirrored)
                    u = uw - 1 - u;
                Stored->data[p][static_cast<ptrdiff_t>(y) * Stored->linesize[p] + x] =
                    Upright->data[p][static_cast<ptrdiff_t>(v) * Upright->linesize[p] + u];
            }
    }
}

// ---- sound

int StreamToneHz(const TMediaRecipe& Media, int Stream) { return Media.ToneHz + 220 * Stream; }

// A sine whose phase runs on across frames and pitch changes.
class TTone {
public:
    // The recipe is held by reference and must outlive the tone. Each stream has its own tone,
    // with its own phase and dither state.
    TTone(const TMediaRecipe& Media, int Stream) : FSpec(Media), FStream(Stream) {}
    float Next()
    {
        const double second = static_cast<double>(FSample) / FSpec.SampleRate;
        if (FSpec.Speech)
            return Voice(second);
        // With PitchSteps the pitch follows the whole second: sample 144000 at 48000 Hz is second
        // 3, which gives 500 Hz. Otherwise each stream sounds 220 Hz above the one before it.
        const int hz = FSpec.PitchSteps ? ToneFrequency(FSample / FSpec.SampleRate) : StreamToneHz(FSpec, FStream);
        // A half-scale sine leaves room for the dither within −1 to 1.
        float v = static_cast<float>(0.5 * std::sin(FPhase) + Dither());
        // Silent spans zero the value, but the phase still advances, so the tone resumes where it
        // would have been.
        for (const auto& [from, to] : FSpec.Silences)
            if (second >= from && second < to)
                v = 0;
        FPhase += 2 * std::numbers::pi * hz / FSpec.SampleRate;
        // Wrapping keeps the phase small, so sin stays precise over long files.
        if (FPhase > 2 * std::numbers::pi)
            FPhase -= 2 * std::numbers::pi;
        ++FSample;
        return v;
    }

private:
    // Syllables of a fixed, made-up speaker: each a swell and fall, some left out as the
    // gaps between words, each louder or softer and a little higher or lower.
    float Voice(double Second)
    {
        constexpr double SyllablesPerSecond = 4.2;
        // Syllables last 1/4.2 s. The syllable index seeds a hash, so each syllable's gap,
        // loudness and pitch come out the same on every run.
        const double at = Second * SyllablesPerSecond;
        const auto syllable = static_cast<uint64_t>(at);
        uint64_t hash = (syllable + 1) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 29;
        hash *= 0xBF58476D1CE4E5B9ull;
        hash ^= hash >> 32;
        // About 22 in every 100 syllables fall silent as word gaps.
        const bool gap = hash % 100 < 22;
        // Loudness spans 0.3 to just under 0.8, and the base pitch 125 to 175 Hz, plus a slow 15
        // Hz wobble.
        const double loudness = 0.3 + 0.5 * static_cast<double>((hash >> 8) % 1000) / 1000.0;
        const double f0 = 125 + 50 * static_cast<double>((hash >> 20) % 1000) / 1000.0 + 15 * std::sin(Second * 1.7);
        // The squared half-sine swells from zero to full and back within each syllable, so
        // syllable edges carry no clicks.
        const double shape = std::sin(std::numbers::pi * (at - static_cast<double>(syllable)));
        // The weights of harmonics 1, 2, 3 and 5 sum to 0.98, so the voice stays below 0.8 in
        // magnitude.
        double v = gap ? 0 : loudness * shape * shape *
                                 (0.55 * std::sin(FPhase) + 0.25 * std::sin(2 * FPhase) + 0.12 * std::sin(3 * FPhase) +
                                  0.06 * std::sin(5 * FPhase));
        for (const auto& [from, to] : FSpec.Silences)
            if (Second >= from && Second < to)
                v = 0;
        FPhase += 2 * std::numbers::pi * f0 / FSpec.SampleRate;
        if (FPhase > 2 * std::numbers::pi)
            FPhase -= 2 * std::numbers::pi;
        ++FSample;
        return static_cast<float>(v);
    }

    // The difference of two uniform values: -1 .. 1 of the last bit, peaking at 0.
    double Dither()
    {
        // Zero or fewer dither bits turn dither off.
        if (FSpec.DitherBits <= 0)
            return 0;
        // One step of a DitherBits-bit sample on the −1..1 scale: 2^−15 for 16 bits.
        const double lsb = std::ldexp(1.0, 1 - FSpec.DitherBits);
        const double a = NextUniform(), b = NextUniform();
        // The difference of two uniform values spreads triangularly over ±lsb, most often near 0.
        return (a - b) * lsb;
    }
    double NextUniform()
    {
        // A 64-bit linear congruential step. Its top 53 bits fill a double's mantissa, giving a
        // value in [0, 1).
        FRandom = FRandom * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(FRandom >> 11) / static_cast<double>(1ull << 53);
    }

    const TMediaRecipe& FSpec;
    int FStream;
    int64_t FSample = 0;
    double FPhase = 0;
    uint64_t FRandom = 1;   // fixed seed: the same file every time
};

void StoreSample(uint8_t* P, AVSampleFormat Fmt, float V)
{
    // The packed form lets planar formats share the cases, since the caller has already chosen the
    // per-channel position. Values are scaled to full range and rounded; U8 adds an offset of 128.
    switch (av::av_get_packed_sample_fmt(Fmt)) {
    case AV_SAMPLE_FMT_U8: *P = static_cast<uint8_t>(std::lround(V * 127.0f) + 128); break;
    case AV_SAMPLE_FMT_S16: { const int16_t s = static_cast<int16_t>(std::lround(V * 32767.0f)); std::memcpy(P, &s, sizeof s); break; }
    case AV_SAMPLE_FMT_S32: { const int32_t s = static_cast<int32_t>(std::lround(V * 2147483647.0)); std::memcpy(P, &s, sizeof s); break; }
    case AV_SAMPLE_FMT_FLT: std::memcpy(P, &V, sizeof V); break;
    case AV_SAMPLE_FMT_DBL: { const double d = V; std::memcpy(P, &d, sizeof d); break; }
    // No other format reaches here, because CanStore filters the encoder's list first.
    default: break;
    }
}

bool CanStore(AVSampleFormat Fmt)
{
    // Accepts the same five formats that StoreSample and AppendSamples handle.
    switch (av::av_get_packed_sample_fmt(Fmt)) {
    case AV_SAMPLE_FMT_U8: case AV_SAMPLE_FMT_S16: case AV_SAMPLE_FMT_S32: case AV_SAMPLE_FMT_FLT: case AV_SAMPLE_FMT_DBL:
        return true;
    default:
        return false;
    }
}

// ---- subtitles

// Both text subtitle encoders parse their events against the header's formats.
constexpr const char* SubtitleHeader =
    "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n"
    "[V4+ Styles]\r\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\r\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\r\n\r\n"
    "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

// ---- writing

enum class TKind { Video, Audio, Subtitle };

// Per-stream writing state. Next and End count in the encoder time base: pictures or milliseconds
// for video, samples for audio, milliseconds for subtitles. A stream is done once Next reaches
// End.
struct TOutStream {
    TKind Kind;
    int AudioIndex = -1;          // k of the media's audio codecs
    TCodecContextPtr Ctx;
    AVStream* St = nullptr;
    int64_t Next = 0;             // next source position, encoder time base
    int64_t End = 0;              // source length, encoder time base
    int FrameSize = 0;            // audio samples per frame
    std::unique_ptr<TTone> Tone;
    int Line = 0;                 // next subtitle line
};

// Write callback for the unseekable byte stream. Opaque is the writer's file handle, and a short
// write is reported as EIO.
int WriteToFile(void* Opaque, uint8_t* Buf, int Size)
{
    const int64_t n = FileWrite(*static_cast<intptr_t*>(Opaque), Buf, Size);
    return n == Size ? Size : AVERROR(EIO);
}

class TMediaWriter {
public:
    // Holds references to the recipe and the path; both must outlive the writer, as MakeMedia's
    // arguments do.
    TMediaWriter(const TMediaRecipe& Media, const std::string& Path) : FSpec(Media), FPath(Path) {}
    TMediaWriter(const TMediaWriter&) = delete;
    TMediaWriter& operator=(const TMediaWriter&) = delete;

    // The codec contexts go first, then the format context. The custom byte stream is freed only
    // after the context no longer points to it, and the file is closed last.
    ~TMediaWriter()
    {
        // The context must not close a byte stream it did not open.
        if (FUnseekable && FContext)
            FContext->pb = nullptr;
        FStreams.clear();
        FContext.reset();
        if (FUnseekable) {
            av::av_freep(&FUnseekable->buffer);
            av::avio_context_free(&FUnseekable);
        }
        if (FFile != InvalidFileHandle)
            FileClose(FFile);
    }

    void Write()
    {
        // Streams are added in this sequence, so their indexes follow it. Options and tags must be
        // set before the header is written.
        OpenContainer();
        // With SubtitleFirst the subtitle becomes stream 0, ahead of video and audio.
        if (FSpec.SubtitleFirst && !FSpec.SubtitleCodec.empty())
            AddSubtitle();
        if (!FSpec.VideoCodec.empty())
            AddVideo();
        for (size_t k = 0; k < FSpec.AudioCodecs.size(); ++k)
            AddAudio(static_cast<int>(k));
        if (!FSpec.SubtitleFirst && !FSpec.SubtitleCodec.empty())
            AddSubtitle();
        if (FStreams.empty())
            Fail(FPath, "no stream to write");
        OpenOutput();
        // Container tags go in before avformat_write_header, which writes them.
        for (const auto& [key, value] : FSpec.Tags)
            av::av_dict_set(&FContext->metadata, key.c_str(), value.c_str(), 0);
        // AudioTags is indexed by position in AudioCodecs; audio streams past its end get no tags.
        for (auto& s : FStreams)
            if (s->Kind == TKind::Audio && s->AudioIndex < static_cast<int>(FSpec.AudioTags.size()))
                for (const auto& [key, value] : FSpec.AudioTags[s->AudioIndex])
                    av::av_dict_set(&s->St->metadata, key.c_str(), value.c_str(), 0);
        if (int r = av::avformat_write_header(FContext.get(), nullptr); r < 0)
            Fail(FPath, "cannot write the header", r);
        // Sources advance in time order so the muxer interleaves without long queues.
        for (;;) {
            // Picks the unfinished stream whose next time comes first across time bases; a tie
            // keeps the earlier stream. Video at 1/25 with Next 3 (0.12 s) loses to audio at
            // 1/44100 with Next 4608 (about 0.104 s).
            TOutStream* next = nullptr;
            for (auto& s : FStreams)
                if (s->Next < s->End &&
                    (!next || av::av_compare_ts(s->Next, s->Ctx->time_base, next->Next, next->Ctx->time_base) < 0))
                    next = s.get();
            if (!next)
                break;
            switch (next->Kind) {
            case TKind::Video: EncodeVideo(*next); break;
            case TKind::Audio: EncodeAudio(*next); break;
            case TKind::Subtitle: EncodeSubtitle(*next); break;
            }
        }
        // A null frame drains each encoder. Subtitles are encoded one call at a time, with nothing
        // held back.
        for (auto& s : FStreams)
            if (s->Kind != TKind::Subtitle)
                Encode(*s, nullptr);
        if (int r = av::av_write_trailer(FContext.get()); r < 0)
            Fail(FPath, "cannot write the trailer", r);
    }

private:
    void OpenContainer()
    {
        AVFormatContext* oc = nullptr;
        // An empty Format lets the library guess the muxer from the file name.
        const char* format = FSpec.Format.empty() ? nullptr : FSpec.Format.c_str();
        const int r = av::avformat_alloc_output_context2(&oc, nullptr, format, FPath.c_str());
        if (r < 0 || !oc)
            Fail(FPath, format ? Format("no muxer \"%s\"", {format}) : "no muxer for the file's extension", r);
        FContext.reset(oc);
    }

    void OpenOutput()
    {
        // Formats flagged NOFILE write no byte stream of their own.
        if (FContext->oformat->flags & AVFMT_NOFILE)
            return;
        // NoDuration writes through a byte stream with no seek callback, so the muxer cannot go
        // back to fill in the length. The custom I/O flag keeps the context from closing that
        // stream.
        if (FSpec.NoDuration) {
            FFile = FileOpen(Utf8ToWide(FPath), TFileOpenMode::Write);
            if (FFile == InvalidFileHandle)
                Fail(FPath, "cannot create the file");
            constexpr int size = 65536;
            auto* buffer = static_cast<unsigned char*>(av::av_malloc(size));
            if (!buffer)
                Fail(FPath, "out of memory");
            FUnseekable = av::avio_alloc_context(buffer, size, 1, &FFile, nullptr, WriteToFile, nullptr);
            if (!FUnseekable) {
                av::av_free(buffer);
                Fail(FPath, "out of memory");
            }
            FContext->pb = FUnseekable;
            FContext->flags |= AVFMT_FLAG_CUSTOM_IO;
            return;
        }
        // Other files are opened through MediaFileName and OpenMediaOutput.
        const std::string name = MediaFileName(Utf8ToWide(FPath));
        if (int r = OpenMediaOutput(&FContext->pb, name.c_str(), AVIO_FLAG_WRITE); r < 0)
            Fail(FPath, "cannot create the file", r);
    }

    const AVCodec* FindEncoder(const std::string& Name)
    {
        const AVCodec* codec = av::avcodec_find_encoder_by_name(Name.c_str());
        if (!codec)
            Fail(FPath, Format("no encoder \"%s\" in the loaded libraries", {Name}));
        return codec;
    }

    TOutStream& NewStream(TKind Kind, const AVCodec* Codec)
    {
        auto s = std::make_unique<TOutStream>();
        s->Kind = Kind;
        s->Ctx.reset(av::avcodec_alloc_context3(Codec));
        if (!s->Ctx)
            Fail(FPath, "out of memory");
        // The flag must be set before the encoder opens, because it decides whether the encoder
        // puts its setup data into extradata for the container header.
        if (FContext->oformat->flags & AVFMT_GLOBALHEADER)
            s->Ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Streams live behind unique_ptr, so the returned reference stays valid as the vector
        // grows.
        FStreams.push_back(std::move(s));
        return *FStreams.back();
    }

    void OpenStream(TOutStream& S, const AVCodec* Codec)
    {
        {
            // Opening is serialised under the shared library lock.
            std::lock_guard<std::recursive_mutex> guard(LibraryLock());
            if (int r = av::avcodec_open2(S.Ctx.get(), Codec, nullptr); r < 0)
                Fail(FPath, Format("cannot open the encoder \"%s\"", {Codec->name}), r);
        }
        S.St = av::avformat_new_stream(FContext.get(), nullptr);
        if (!S.St)
            Fail(FPath, "out of memory");
        // The stream starts with the encoder's time base. The muxer may change it in
        // avformat_write_header, which is why WritePacket rescales every packet.
        S.St->time_base = S.Ctx->time_base;
        // Muxers that keep a frame rate (Matroska's default duration) take it from here.
        if (S.Kind == TKind::Video) {
            S.St->avg_frame_rate = S.Ctx->framerate;
            S.St->sample_aspect_ratio = S.Ctx->sample_aspect_ratio;
        }
        if (S.Kind == TKind::Video && (FSpec.Rotation != 0 || FSpec.Mirrored)) {
            // A 3 × 3 display matrix of nine int32 values is attached to the video stream's side
            // data.
            auto* matrix = reinterpret_cast<int32_t*>(
                av::av_stream_new_side_data(S.St, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
            if (!matrix)
                Fail(FPath, "out of memory");
            // The library's angle runs counterclockwise in its own axes, which is clockwise on screen.
            av::av_display_rotation_set(matrix, FSpec.Rotation);
            // The horizontal flip is applied after the rotation has been set.
            if (FSpec.Mirrored)
                av::av_display_matrix_flip(matrix, 1, 0);
        }
        // Parameters are copied after the encoder opens, so they include what opening filled in.
        if (int r = av::avcodec_parameters_from_context(S.St->codecpar, S.Ctx.get()); r < 0)
            Fail(FPath, "cannot copy the encoder parameters", r);
    }

    void AddVideo()
    {
        const AVCodec* codec = FindEncoder(FSpec.VideoCodec);
        TOutStream& s = NewStream(TKind::Video, codec);
        AVCodecContext* c = s.Ctx.get();
        c->width = FSpec.Width;
        c->height = FSpec.Height;
        if (FSpec.SampleAspectNum > 0 && FSpec.SampleAspectDen > 0)
            c->sample_aspect_ratio = AVRational{FSpec.SampleAspectNum, FSpec.SampleAspectDen};
        // One tick per picture, 1001/30000 for 30000/1001, or milliseconds when FrameMs gives each
        // picture its own length.
        c->time_base = FSpec.FrameMs.empty() ? AVRational{FSpec.FpsDenominator, FSpec.Fps} : AVRational{1, 1000};
        c->framerate = AVRational{FSpec.Fps, FSpec.FpsDenominator};
        c->gop_size = FSpec.GopSize;
        c->max_b_frames = FSpec.BFrames;
        // Without a set bitrate, a tenth of the pixel rate with a floor of 200000: 320 × 240 × 25
        // / 10 = 192000 becomes 200000, and 640 × 480 at 25 gives 768000.
        c->bit_rate = FSpec.VideoBitRate > 0
                          ? FSpec.VideoBitRate
                          : std::max<int64_t>(200000, int64_t{FSpec.Width} * FSpec.Height * FSpec.Fps / FSpec.FpsDenominator / 10);
        c->pix_fmt = AV_PIX_FMT_NONE;
        // The recipe's picture format wins if it is drawable. An encoder that lists no formats
        // gets yuv420p; otherwise the encoder's first drawable format is used.
        if (FSpec.PixelFormat >= 0 && CanDraw(static_cast<AVPixelFormat>(FSpec.PixelFormat)))
            c->pix_fmt = static_cast<AVPixelFormat>(FSpec.PixelFormat);
        else if (!codec->pix_fmts)
            c->pix_fmt = AV_PIX_FMT_YUV420P;
        else
            for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
                if (CanDraw(*f)) {
                    c->pix_fmt = *f;
                    break;
                }
        if (c->pix_fmt == AV_PIX_FMT_NONE)
            Fail(FPath, Format("no planar YUV picture format for \"%s\"", {codec->name}));
        // FieldOrderOnly marks top field first without interlaced coding.
        if (FSpec.Interlaced) {
            if (!FSpec.FieldOrderOnly)
                c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
            c->field_order = AV_FIELD_TT;
        }
        // AV_OPT_SEARCH_CHILDREN lets options reach the encoder's private options; one that is not
        // taken stops the file.
        for (const auto& [name, value] : FSpec.VideoOptions)
            if (int r = av::av_opt_set(c, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN); r < 0)
                Fail(FPath, Format("\"%s\" takes no option %s=%s", {codec->name, name, value}), r);
        OpenStream(s, codec);
        // End is a picture count, 75 for 3 s at 25, or milliseconds, 3000, when FrameMs is used.
        s.End = FSpec.FrameMs.empty() ? std::llround(FSpec.Duration * FSpec.Fps / FSpec.FpsDenominator)
                                      : std::llround(FSpec.Duration * 1000);
    }

    void AddAudio(int K)
    {
        const AVCodec* codec = FindEncoder(FSpec.AudioCodecs[K]);
        TOutStream& s = NewStream(TKind::Audio, codec);
        s.AudioIndex = K;
        AVCodecContext* c = s.Ctx.get();
        c->sample_rate = FSpec.SampleRate;
        // An encoder with a rate list must list the recipe's rate exactly; nothing is resampled.
        if (codec->supported_samplerates) {
            const int* r = codec->supported_samplerates;
            while (*r && *r != FSpec.SampleRate)
                ++r;
            if (!*r)
                Fail(FPath, Format("\"%s\" does not take %d Hz", {codec->name, FSpec.SampleRate}));
        }
        // The encoder's first storable sample format is used, or s16 when it lists none.
        c->sample_fmt = AV_SAMPLE_FMT_NONE;
        if (!codec->sample_fmts)
            c->sample_fmt = AV_SAMPLE_FMT_S16;
        else
            for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                if (CanStore(*f)) {
                    c->sample_fmt = *f;
                    break;
                }
        if (c->sample_fmt == AV_SAMPLE_FMT_NONE)
            Fail(FPath, Format("no usable sample format for \"%s\"", {codec->name}));
        ChooseLayout(c, codec);
        c->time_base = AVRational{1, FSpec.SampleRate};
        // Uncompressed formats have their rate fixed by the sample size.
        if (av::av_get_bits_per_sample(codec->id) == 0)
            c->bit_rate = FSpec.AudioBitRate > 0 ? FSpec.AudioBitRate : std::min<int64_t>(64000 * FSpec.Channels, 384000);
        OpenStream(s, codec);
        // Encoders without a fixed frame size (pcm) take frames of any length.
        const bool fixed = c->frame_size > 0 && !(codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        s.FrameSize = fixed ? c->frame_size : 1024;
        // SoundDuration can shorten the sound below Duration but never lengthen it.
        const double seconds = FSpec.SoundDuration > 0 ? std::min(FSpec.SoundDuration, FSpec.Duration) : FSpec.Duration;
        s.End = std::llround(seconds * FSpec.SampleRate);
        // A codec that cannot end on a short frame gets the tone running on to a whole one.
        if (fixed && !(codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME))
            s.End = (s.End + s.FrameSize - 1) / s.FrameSize * s.FrameSize;
        s.Tone = std::make_unique<TTone>(FSpec, K);
    }

    void ChooseLayout(AVCodecContext* C, const AVCodec* Codec)
    {
        AVChannelLayout wanted{};
        // The wanted layout is the default for the channel count. An exact match in the encoder's
        // list comes first, then any listed layout with that many channels; an encoder without a
        // list takes the default.
        av::av_channel_layout_default(&wanted, FSpec.Channels);
        const AVChannelLayout* chosen = &wanted;
        if (Codec->ch_layouts) {
            chosen = nullptr;
            for (const AVChannelLayout* l = Codec->ch_layouts; l->nb_channels; ++l)
                if (av::av_channel_layout_compare(l, &wanted) == 0) {
                    chosen = l;
                    break;
                }
            for (const AVChannelLayout* l = Codec->ch_layouts; !chosen && l->nb_channels; ++l)
                if (l->nb_channels == FSpec.Channels)
                    chosen = l;
        }
        // The copy comes before wanted is released because chosen may point at it. wanted is
        // released before either Fail, so it is freed on every path.
        const int r = chosen ? av::av_channel_layout_copy(&C->ch_layout, chosen) : 0;
        av::av_channel_layout_uninit(&wanted);
        if (!chosen)
            Fail(FPath, Format("\"%s\" has no layout of %d channels", {Codec->name, FSpec.Channels}));
        if (r < 0)
            Fail(FPath, "cannot set the channel layout", r);
    }

    void AddSubtitle()
    {
        const AVCodec* codec = FindEncoder(FSpec.SubtitleCodec);
        TOutStream& s = NewStream(TKind::Subtitle, codec);
        AVCodecContext* c = s.Ctx.get();
        // Subtitle times are in milliseconds.
        c->time_base = AVRational{1, 1000};
        // The header is duplicated into library memory because the codec context owns
        // subtitle_header and frees it along with itself.
        c->subtitle_header = reinterpret_cast<uint8_t*>(av::av_strdup(SubtitleHeader));
        if (!c->subtitle_header)
            Fail(FPath, "out of memory");
        c->subtitle_header_size = static_cast<int>(std::strlen(SubtitleHeader));
        OpenStream(s, codec);
        // One line from x.1 s to x.9 s of each second.
        s.Next = 100;
        s.End = std::llround(FSpec.Duration * 1000);
    }

    TFramePtr NewFrame()
    {
        TFramePtr f = MakeFrame();
        if (!f)
            Fail(FPath, "out of memory");
        return f;
    }

    void EncodeVideo(TOutStream& S)
    {
        // One picture buffer is allocated on first use and reused for every picture.
        if (!FPicture) {
            FPicture = NewFrame();
            FPicture->format = S.Ctx->pix_fmt;
            FPicture->width = S.Ctx->width;
            FPicture->height = S.Ctx->height;
            if (int r = av::av_frame_get_buffer(FPicture.get(), 0); r < 0)
                Fail(FPath, "cannot allocate a picture", r);
        }
        // The encoder may still hold the last picture's buffer.
        if (int r = av::av_frame_make_writable(FPicture.get()); r < 0)
            Fail(FPath, "cannot allocate a picture", r);
        // A turned stream always draws the standard test picture, ahead of the bar and scene
        // choices.
        if (FSpec.Rotation != 0 || FSpec.Mirrored) {
            if (!FUpright) {
                FUpright = NewFrame();
                FUpright->format = S.Ctx->pix_fmt;
                // For quarter turns the upright frame swaps width and height, so a stored 320 ×
                // 180 is drawn as 180 × 320.
                const bool sideways = FSpec.Rotation == 90 || FSpec.Rotation == 270;
                FUpright->width = sideways ? S.Ctx->height : S.Ctx->width;
                FUpright->height = sideways ? S.Ctx->width : S.Ctx->height;
                if (int r = av::av_frame_get_buffer(FUpright.get(), 0); r < 0)
                    Fail(FPath, "cannot allocate a picture", r);
            }
            DrawPicture(FUpright.get(), FPictureIndex, FSpec.FrameNumbered);
            StorePictureTurned(FUpright.get(), FPicture.get(), FSpec.Rotation, FSpec.Mirrored);
        } else if (FSpec.Bar) {
            DrawBarPicture(FPicture.get(), FPictureIndex, FSpec.Interlaced);
        } else if (FSpec.Scene) {
            DrawScenePicture(FPicture.get(), FPictureIndex);
        } else {
            DrawPicture(FPicture.get(), FPictureIndex, FSpec.FrameNumbered);
        }
        // Only truly interlaced pictures are flagged, and always as top field first.
        FPicture->interlaced_frame = FSpec.Interlaced && !FSpec.FieldOrderOnly ? 1 : 0;
        FPicture->top_field_first = FPicture->interlaced_frame;
        if (FSpec.FrameMs.empty()) {
            FPicture->pts = S.Next++;
        } else {
            // With FrameMs, pts is in milliseconds and each picture's length cycles through the
            // list: {40, 80} gives 0, 40, 120, 160. FPictureMs keeps the length for WritePacket.
            FPicture->pts = S.Next;
            FPictureMs = FSpec.FrameMs[static_cast<size_t>(FPictureIndex) % FSpec.FrameMs.size()];
            S.Next += FPictureMs;
        }
        ++FPictureIndex;
        Encode(S, FPicture.get());
    }

    void EncodeAudio(TOutStream& S)
    {
        AVCodecContext* c = S.Ctx.get();
        TFramePtr f = NewFrame();
        // The last frame holds only what is left before End.
        f->nb_samples = static_cast<int>(std::min<int64_t>(S.FrameSize, S.End - S.Next));
        f->format = c->sample_fmt;
        f->sample_rate = c->sample_rate;
        if (int r = av::av_channel_layout_copy(&f->ch_layout, &c->ch_layout); r < 0)
            Fail(FPath, "cannot set the channel layout", r);
        if (int r = av::av_frame_get_buffer(f.get(), 0); r < 0)
            Fail(FPath, "cannot allocate samples", r);
        const int channels = c->ch_layout.nb_channels;
        const int bytes = av::av_get_bytes_per_sample(c->sample_fmt);
        const bool planar = av::av_sample_fmt_is_planar(c->sample_fmt);
        // Every channel gets the same sample. Packed formats interleave the channels, while planar
        // ones keep a plane for each.
        for (int i = 0; i < f->nb_samples; ++i) {
            const float v = S.Tone->Next();
            for (int ch = 0; ch < channels; ++ch) {
                uint8_t* p = planar ? f->extended_data[ch] + static_cast<ptrdiff_t>(i) * bytes
                                    : f->extended_data[0] + (static_cast<ptrdiff_t>(i) * channels + ch) * bytes;
                StoreSample(p, c->sample_fmt, v);
            }
        }
        f->pts = S.Next;
        S.Next += f->nb_samples;
        Encode(S, f.get());
    }

    void EncodeSubtitle(TOutStream& S)
    {
        // Each line lasts 800 ms, cut short at End, and the next one starts a second later.
        const int64_t start = S.Next, end = std::min<int64_t>(S.Next + 800, S.End);
        std::string text = Format("0,0,Default,,0,0,0,,Line %d", {S.Line + 1});
        AVSubtitleRect rect{};
        rect.type = SUBTITLE_ASS;
        rect.ass = text.data();
        AVSubtitleRect* rects[] = {&rect};
        AVSubtitle sub{};
        sub.format = 1;
        sub.start_display_time = 0;
        // Display times are relative to pts, which is given in AV_TIME_BASE units.
        sub.end_display_time = static_cast<uint32_t>(end - start);
        sub.num_rects = 1;
        sub.rects = rects;
        sub.pts = av::av_rescale_q(start, S.Ctx->time_base, AV_TIME_BASE_Q);
        std::vector<uint8_t> buffer(4096);
        const int size = av::avcodec_encode_subtitle(S.Ctx.get(), buffer.data(), static_cast<int>(buffer.size()), &sub);
        if (size < 0)
            Fail(FPath, "cannot encode a subtitle", size);
        TPacketPtr pkt = MakePacket();
        if (!pkt || av::av_new_packet(pkt.get(), size) < 0)
            Fail(FPath, "out of memory");
        std::memcpy(pkt->data, buffer.data(), static_cast<size_t>(size));
        // Packet times stay in milliseconds until WritePacket rescales them.
        pkt->pts = pkt->dts = start;
        pkt->duration = end - start;
        pkt->flags |= AV_PKT_FLAG_KEY;
        WritePacket(S, pkt.get());
        ++S.Line;
        S.Next += 1000;
    }

    // Sends one frame (null: drain) and writes every packet the encoder gives back.
    void Encode(TOutStream& S, const AVFrame* Frame)
    {
        // A null frame starts draining, and the loop then reads packets until the encoder reports
        // EOF.
        if (int r = av::avcodec_send_frame(S.Ctx.get(), Frame); r < 0)
            Fail(FPath, Format("cannot encode with \"%s\"", {S.Ctx->codec->name}), r);
        TPacketPtr pkt = MakePacket();
        if (!pkt)
            Fail(FPath, "out of memory");
        for (;;) {
            const int r = av::avcodec_receive_packet(S.Ctx.get(), pkt.get());
            // EAGAIN means the encoder wants more input; EOF means draining is complete.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return;
            if (r < 0)
                Fail(FPath, Format("cannot encode with \"%s\"", {S.Ctx->codec->name}), r);
            // av_interleaved_write_frame takes the packet's data and leaves the packet blank, so
            // the same packet is reused for the next receive.
            WritePacket(S, pkt.get());
        }
    }

    void WritePacket(TOutStream& S, AVPacket* Pkt)
    {
        Pkt->stream_index = S.St->index;
        // Video encoders leave the duration open; the last picture would otherwise last
        // no time and the file would end one picture early.
        if (S.Kind == TKind::Video && Pkt->duration <= 0)
            Pkt->duration = FSpec.FrameMs.empty() ? 1 : FPictureMs;
        // Converts from encoder ticks to the stream's time base, which the muxer may have changed.
        av::av_packet_rescale_ts(Pkt, S.Ctx->time_base, S.St->time_base);
        if (int r = av::av_interleaved_write_frame(FContext.get(), Pkt); r < 0)
            Fail(FPath, "cannot write a packet", r);
    }

    const TMediaRecipe& FSpec;
    const std::string& FPath;
    // Opened only on the NoDuration path; otherwise the library opens the byte stream.
    intptr_t FFile = InvalidFileHandle;
    AVIOContext* FUnseekable = nullptr;
    TFormatOutputPtr FContext;
    std::vector<std::unique_ptr<TOutStream>> FStreams;
    TFramePtr FPicture;
    TFramePtr FUpright;   // the picture as shown, for a stream with a display matrix
    int64_t FPictureIndex = 0;
    int FPictureMs = 0;   // how long the last picture lasts, with FrameMs
};

// ---- fixtures

struct TFixtureDef {
    TFixtureId Id;
    const char* Name;
};

// Maps each fixture id to the file name it gets in the per-process folder.
constexpr TFixtureDef FixtureDefs[] = {
    {TFixtureId::VideoMp4, "video.mp4"},
    {TFixtureId::VideoMp4Mp3, "video-mp3.mp4"},
    {TFixtureId::VideoMatroska, "video.mkv"},
    {TFixtureId::VideoAvi, "video.avi"},
    {TFixtureId::Mp3Tagged, "tagged.mp3"},
    {TFixtureId::Wav, "tone.wav"},
    {TFixtureId::AudioOnly, "audio.m4a"},
    {TFixtureId::TwoAudioStreams, "two-audio.mkv"},
    {TFixtureId::SubtitleFirst, "subtitle-first.mkv"},
    {TFixtureId::Surround51, "surround.mkv"},
    {TFixtureId::NoDuration, "no-duration.mkv"},
    {TFixtureId::TextAsMp4, "text.mp4"},
    {TFixtureId::CyrillicName, "\xD0\xBA\xD0\xBB\xD0\xB8\xD0\xBF.mp4"},
    {TFixtureId::NumberedClip, "numbered.mp4"},
};

// Starts from the recipe defaults and changes only what each fixture needs. NumberedClip replaces
// the whole recipe with a 5 s, 160 × 120 numbered clip.
TMediaRecipe FixtureSpec(TFixtureId Id)
{
    TMediaRecipe s;
    switch (Id) {
    case TFixtureId::VideoMp4:
    case TFixtureId::VideoMatroska:
        s.Tags = FixtureTags();
        break;
    case TFixtureId::VideoMp4Mp3:
    case TFixtureId::VideoAvi:
        s.AudioCodecs = {"libmp3lame"};
        break;
    case TFixtureId::Mp3Tagged:
        s.VideoCodec.clear();
        s.AudioCodecs = {"libmp3lame"};
        s.Tags = FixtureTags();
        break;
    case TFixtureId::Wav:
        s.VideoCodec.clear();
        s.AudioCodecs = {"pcm_s16le"};
        break;
    case TFixtureId::AudioOnly:
        s.VideoCodec.clear();
        break;
    case TFixtureId::TwoAudioStreams:
        s.AudioCodecs = {"aac", "libmp3lame"};
        break;
    case TFixtureId::SubtitleFirst:
        s.SubtitleCodec = "subrip";
        s.SubtitleFirst = true;
        break;
    case TFixtureId::Surround51:
        s.AudioCodecs = {"ac3"};
        s.SampleRate = 48000;
        s.Channels = 6;
        break;
    case TFixtureId::NoDuration:
        s.NoDuration = true;
        break;
    case TFixtureId::NumberedClip:
        s = ClipRecipe(5, 160, 120);
        break;
    // TextAsMp4 is written as plain text by the cache, not from a recipe.
    case TFixtureId::TextAsMp4:
    case TFixtureId::CyrillicName:
        break;
    }
    return s;
}

// The owning process id follows the prefix, and RemoveAbandonedFolders reads it back.
constexpr const char* FixtureFolderPrefix = "ondrix-fixtures-";

// Folders of processes that ended without their exit handlers (killed, crashed).
void RemoveAbandonedFolders(const std::filesystem::path& Temp)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Temp, ec)) {
        const std::string name = entry.path().filename().string();
        // Only names made of the prefix followed by digits alone are considered.
        if (name.rfind(FixtureFolderPrefix, 0) != 0)
            continue;
        const std::string digits = name.substr(std::strlen(FixtureFolderPrefix));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(digits));
        // kill with signal 0 only tests for the process. ESRCH means no process has that id; any
        // other error, such as missing permission, leaves the folder alone. Errors while removing
        // are ignored through ec.
        if (kill(pid, 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), ec);
    }
}

// One folder per process, so parallel test processes never share a half-written file.
class TFixtureCache {
public:
    ~TFixtureCache()
    {
        // A forked child (a death test) that exits normally must leave the parent's files.
        if (FFolder.empty() || getpid() != FOwner)
            return;
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
    }

    const std::string& Get(TFixtureId Id)
    {
        // The lock lets threads ask at the same time; each fixture is made once and then returned
        // from the map.
        std::lock_guard<std::mutex> guard(FLock);
        if (auto it = FPaths.find(Id); it != FPaths.end())
            return it->second;
        if (FFolder.empty()) {
            const std::filesystem::path temp = std::filesystem::temp_directory_path();
            // Leftover folders are cleared once, when the process asks for its first fixture.
            RemoveAbandonedFolders(temp);
            const std::string folder = (temp / (FixtureFolderPrefix + std::to_string(getpid()))).string();
            std::filesystem::create_directories(folder);
            FFolder = folder;
            // The owner pid lets the destructor tell the creating process from a forked child.
            FOwner = getpid();
        }
        const char* name = nullptr;
        for (const TFixtureDef& d : FixtureDefs)
            if (d.Id == Id)
                name = d.Name;
        // An id with no entry in FixtureDefs stops with a logic error.
        if (!name)
            throw std::logic_error("unknown fixture");
        const std::string path = FFolder + "/" + name;
        if (Id == TFixtureId::TextAsMp4) {
            std::ofstream out(path, std::ios::binary);
            out << "This is a plain text file.\nIt only looks like a video by its name.\n";
            if (!out.flush())
                Fail(path, "cannot write the file");
        } else {
            // MakeMedia removes a half-written file on failure, and the path is stored only
            // afterwards, so a failed fixture is tried again on the next call.
            MakeMedia(FixtureSpec(Id), path);
        }
        // Entries of a std::map never move, so the returned reference stays valid for the life of
        // the process.
        return FPaths.emplace(Id, path).first->second;
    }

private:
    std::mutex FLock;
    std::string FFolder;
    pid_t FOwner = 0;
    std::map<TFixtureId, std::string> FPaths;
};

} // namespace

std::string MakeMedia(const TMediaRecipe& Media, const std::string& Path)
{
    EnsureLibraries();
    // The recipe is checked before anything is written. Every FrameMs entry must be positive, the
    // rotation 0, 90, 180 or 270, and the rates, channels, durations and video sizes positive.
    for (int ms : Media.FrameMs)
        if (ms <= 0)
            Fail(Path, "a picture that lasts no time");
    if (Media.Rotation % 90 != 0 || Media.Rotation < 0 || Media.Rotation > 270)
        Fail(Path, "the rotation is not a quarter turn");
    if (Media.Fps <= 0 || Media.FpsDenominator <= 0 || Media.SampleRate <= 0 || Media.Channels <= 0 || Media.Duration <= 0 || Media.SoundDuration < 0 ||
        (!Media.VideoCodec.empty() && (Media.Width <= 0 || Media.Height <= 0)))
        Fail(Path, "the media description has a size, rate or duration that is not positive");
    // Any failure removes the partial file before the exception goes on to the caller.
    try {
        TMediaWriter writer(Media, Path);
        writer.Write();
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove(Path, ec);
        throw;
    }
    return Path;
}

namespace {

// A 33-bit time of a packet header: 4 bits of marker, then 3, 15 and 15 bits, each group
// followed by a marker bit of 1.
int64_t ReadPesTime(const uint8_t* P)
{
    // Takes 3 bits from byte 0, 8 from byte 1, 7 from byte 2, 8 from byte 3 and 7 from byte 4, 33
    // in all, skipping the marker bits.
    return (int64_t{(P[0] >> 1) & 0x07} << 30) | (int64_t{P[1]} << 22) | (int64_t{P[2] >> 1} << 15) |
           (int64_t{P[3]} << 7) | (P[4] >> 1);
}

void WritePesTime(uint8_t* P, int64_t Time, uint8_t Marker)
{
    // Does the reverse of ReadPesTime. The marker nibble is 2 for a PTS alone, 3 for a PTS
    // followed by a DTS and 1 for that DTS; each group ends in a 1 bit.
    P[0] = static_cast<uint8_t>((Marker << 4) | (((Time >> 30) & 0x07) << 1) | 1);
    P[1] = static_cast<uint8_t>(Time >> 22);
    P[2] = static_cast<uint8_t>((((Time >> 15) & 0x7F) << 1) | 1);
    P[3] = static_cast<uint8_t>(Time >> 7);
    P[4] = static_cast<uint8_t>(((Time & 0x7F) << 1) | 1);
}

} // namespace

int EditTransportStreamTimes(const std::string& Path, const TPesTimeEdit& Edit)
{
    // Transport packets are 188 bytes; a trailing partial packet is left as read.
    constexpr size_t PacketSize = 188;
    std::vector<uint8_t> bytes;
    {
        std::ifstream in(Path, std::ios::binary);
        if (!in)
            Fail(Path, "cannot read the file");
        // The whole file is read into memory and written back over itself at the end.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    int headers = 0;
    for (size_t at = 0; at + PacketSize <= bytes.size(); at += PacketSize) {
        uint8_t* p = bytes.data() + at;
        // Every packet must begin with the 0x47 sync byte.
        if (p[0] != 0x47)
            Fail(Path, Format("no transport packet at byte %d", {static_cast<int64_t>(at)}));
        const bool unitStart = (p[1] & 0x40) != 0;
        const int fieldControl = (p[3] >> 4) & 0x03;
        // Only packets that start a PES packet and carry payload can hold a header.
        if (!unitStart || !(fieldControl & 0x01))
            continue;
        size_t pes = 4;
        // An adaptation field adds its length byte and that many bytes before the payload.
        if (fieldControl & 0x02)
            pes += 1 + p[4];
        // Start code, stream id, length, two flag bytes, header length, then the times.
        if (pes + 19 > PacketSize || p[pes] != 0 || p[pes + 1] != 0 || p[pes + 2] != 1 || p[pes + 3] != 0xE0)
            continue;
        const int timeFlags = p[pes + 7] >> 6;
        // Headers without a PTS are skipped; a DTS is present only when both flag bits are set.
        if (!(timeFlags & 0x02))
            continue;
        uint8_t* ptsField = p + pes + 9;
        uint8_t* dtsField = timeFlags == 0x03 ? p + pes + 14 : nullptr;
        int64_t pts = ReadPesTime(ptsField);
        int64_t dts = dtsField ? ReadPesTime(dtsField) : -1;
        const int64_t hadDts = dts;
        // The callback gets a running count of the headers it has seen and may change both times.
        // dts is −1 when there is none and must stay −1.
        Edit(headers++, pts, dts);
        constexpr int64_t Limit = int64_t{1} << 33;
        // New times must fit the 33-bit field, which holds values below 2^33.
        if (pts < 0 || pts >= Limit || (dtsField && (dts < 0 || dts >= Limit)) || (!dtsField && dts != hadDts))
            Fail(Path, "a packet time outside what the header can hold");
        WritePesTime(ptsField, pts, dtsField ? 0x03 : 0x02);
        if (dtsField)
            WritePesTime(dtsField, dts, 0x01);
    }
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        Fail(Path, "cannot write the file");
    // Returns how many headers went through the callback.
    return headers;
}

// An MP4 clip with numbered pictures and an MP3 tone that steps once a second, so tests can check
// both picture order and sound position.
TMediaRecipe ClipRecipe(double Duration, int Width, int Height, int Fps, int GopSize)
{
    TMediaRecipe s;
    s.Format = "mp4";
    s.Width = Width;
    s.Height = Height;
    s.Fps = Fps;
    s.GopSize = GopSize;
    s.FrameNumbered = true;
    s.AudioCodecs = {"libmp3lame"};
    s.PitchSteps = true;
    s.Duration = Duration;
    return s;
}

TMediaRecipe TurnedClipRecipe(int Rotation, bool Mirrored, double Duration)
{
    // Stored at 320 × 180; a 90 or 270 degree matrix then shows it as 180 × 320.
    TMediaRecipe s = ClipRecipe(Duration, 320, 180);
    s.Rotation = Rotation;
    s.Mirrored = Mirrored;
    return s;
}

// MPEG-2 video at 3 Mbit/s in a transport stream, with MP2 sound at 48000 Hz.
TMediaRecipe BarClipRecipe(bool Interlaced, double Duration)
{
    TMediaRecipe s;
    s.Format = "mpegts";
    s.VideoCodec = "mpeg2video";
    s.Width = 320;
    s.Height = 240;
    s.VideoBitRate = 3000000;
    s.Bar = true;
    s.Interlaced = Interlaced;
    s.AudioCodecs = {"mp2"};
    s.SampleRate = 48000;
    s.Duration = Duration;
    return s;
}

// Compares the differences between neighbouring rows with those between rows two apart, over rows
// First to Last − 1. A smooth ramp rising 1 a row gives 1/2 = 0.5. Combed fields make neighbours
// differ while rows two apart agree, which pushes the ratio above 1. The divisor's floor of 1
// avoids dividing by zero on a flat picture.
double CombRatio(const uint8_t* Data, int Stride, int Width, int First, int Last)
{
    int64_t next = 0, twoApart = 0;
    for (int y = First; y + 2 < Last; ++y) {
        const uint8_t* r0 = Data + static_cast<ptrdiff_t>(y) * Stride;
        const uint8_t* r1 = r0 + Stride;
        const uint8_t* r2 = r1 + Stride;
        for (int x = 0; x < Width; ++x) {
            next += std::abs(r0[x] - r1[x]);
            twoApart += std::abs(r0[x] - r2[x]);
        }
    }
    return static_cast<double>(next) / static_cast<double>(std::max<int64_t>(twoApart, 1));
}

double CombRatio(const AVFrame* Frame, int First, int Last)
{
    // The row range is clamped to the frame.
    return CombRatio(Frame->data[0], Frame->linesize[0], Frame->width, std::max(First, 0),
                     std::min(Last, Frame->height));
}

// Start time in ms of picture Index, matching EncodeVideo's pts: with FrameMs {40, 80}, picture 3
// starts at 40 + 80 + 40 = 160. Without FrameMs it is 0.
int64_t VariableFrameTime(const TMediaRecipe& Media, int Index)
{
    int64_t t = 0;
    for (int i = 0; i < Index && !Media.FrameMs.empty(); ++i)
        t += Media.FrameMs[static_cast<size_t>(i) % Media.FrameMs.size()];
    return t;
}

const std::vector<std::pair<std::string, std::string>>& FixtureTags()
{
    // Built on the first call and shared by every fixture that carries tags.
    static const std::vector<std::pair<std::string, std::string>> tags = {
        {"title", "Test Title"},       {"artist", "Test Artist"},   {"album", "Test Album"},
        {"genre", "Test Genre"},       {"comment", "Test Comment"}, {"copyright", "Test Copyright"},
        {"date", "2009"},              {"track", "7"},
    };
    return tags;
}

const std::string& Fixture(TFixtureId Id)
{
    // Created on first request; its destructor deletes the folder when the process exits normally.
    static TFixtureCache cache;
    return cache.Get(Id);
}

int ReadFrameNumber(const uint8_t* Data, int Stride, int Width, int Height, int Step)
{
    // A frame narrower than 32 or shorter than 20 pixels would give blocks under 4 pixels, whose
    // middle half could be empty. Step is the distance between samples within a row, 1 for planar
    // luma.
    if (!Data || Width < CodeColumns * 4 || Height < Bands * 4 || Step <= 0)
        return -1;
    uint32_t word = 0;
    for (int r = 0; r < CodeRows; ++r)
        for (int c = 0; c < CodeColumns; ++c) {
            // The middle half of each block: its edges blur under compression and scaling.
            const int x0 = c * Width / CodeColumns, x1 = (c + 1) * Width / CodeColumns;
            const int y0 = r * Height / Bands, y1 = (r + 1) * Height / Bands;
            int64_t sum = 0, count = 0;
            for (int y = y0 + (y1 - y0) / 4; y < y1 - (y1 - y0) / 4; ++y)
                for (int x = x0 + (x1 - x0) / 4; x < x1 - (x1 - x0) / 4; ++x) {
                    sum += Data[static_cast<ptrdiff_t>(y) * Stride + static_cast<ptrdiff_t>(x) * Step];
                    ++count;
                }
            const int64_t mean = sum / count;
            // A mean between the two thresholds cannot be read as either level, so the whole frame
            // counts as unreadable.
            if (mean > 96 && mean < 160)
                return -1;
            if (mean >= 160)
                word |= 1u << (r * CodeColumns + c);
        }
    const int number = static_cast<int>(word & 0xFFFF);
    // The number is returned only when its check byte matches, so a misread block gives −1.
    return CodeWord(number) == word ? number : -1;
}

int ReadFrameNumber(const AVFrame* Frame)
{
    if (!Frame || !Frame->data[0])
        return -1;
    // Only formats whose plane 0 is 8-bit luma, one byte per pixel, are read; NV12 and NV21
    // qualify through their luma plane.
    switch (Frame->format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P: case AV_PIX_FMT_YUVJ444P: case AV_PIX_FMT_YUV410P: case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUV440P: case AV_PIX_FMT_GRAY8: case AV_PIX_FMT_NV12: case AV_PIX_FMT_NV21:
        return ReadFrameNumber(Frame->data[0], Frame->linesize[0], Frame->width, Frame->height, 1);
    default:
        return -1;
    }
}

int ToneFrequency(int64_t Second)
{
    // Rises 100 Hz a second from 200 to 1100 Hz and repeats every 10 s: second 13 gives 500 Hz.
    return 200 + 100 * static_cast<int>(Second % 10);
}

double EstimatePitch(const float* Samples, size_t Count, int SampleRate)
{
    // Periods between the first and the last upward crossing, with each crossing placed
    // between its two samples, so a short block still gives a close figure.
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < Count; ++i)
        if (Samples[i - 1] < 0 && Samples[i] >= 0) {
            // Places the crossing where the line between the two samples meets zero: −0.5 followed
            // by 0.5 puts it halfway.
            const double at = static_cast<double>(i - 1) + Samples[i - 1] / (Samples[i - 1] - Samples[i]);
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    if (crossings < 2 || last <= first)
        return 0;
    // Periods over samples: 11 crossings spanning 100 samples at 44100 Hz make 10 periods, 4410
    // Hz. Fewer than two crossings give 0.
    return (crossings - 1) * static_cast<double>(SampleRate) / (last - first);
}

void AppendSamples(const AVFrame* Frame, int Channel, std::vector<float>& Out)
{
    const auto fmt = static_cast<AVSampleFormat>(Frame->format);
    const int channels = Frame->ch_layout.nb_channels;
    // A channel out of range appends nothing.
    if (Channel < 0 || Channel >= channels)
        return;
    const bool planar = av::av_sample_fmt_is_planar(fmt);
    const int bytes = av::av_get_bytes_per_sample(fmt);
    for (int i = 0; i < Frame->nb_samples; ++i) {
        const uint8_t* p = planar ? Frame->extended_data[Channel] + static_cast<ptrdiff_t>(i) * bytes
                                  : Frame->extended_data[0] + (static_cast<ptrdiff_t>(i) * channels + Channel) * bytes;
        float v = 0;
        switch (av::av_get_packed_sample_fmt(fmt)) {
        // Reverses StoreSample's scaling, except that the integer types divide by 2^n rather than
        // 2^n − 1.
        case AV_SAMPLE_FMT_U8: v = (*p - 128) / 128.0f; break;
        case AV_SAMPLE_FMT_S16: { int16_t s; std::memcpy(&s, p, sizeof s); v = s / 32768.0f; break; }
        case AV_SAMPLE_FMT_S32: { int32_t s; std::memcpy(&s, p, sizeof s); v = static_cast<float>(s / 2147483648.0); break; }
        case AV_SAMPLE_FMT_FLT: std::memcpy(&v, p, sizeof v); break;
        case AV_SAMPLE_FMT_DBL: { double d; std::memcpy(&d, p, sizeof d); v = static_cast<float>(d); break; }
        default: break;
        }
        Out.push_back(v);
    }
}

#include "media/smartcut/NalUnits.h"

#include <cstring>
#include <string>
#include <utility>

#include "media/binding/AVUtilStubs.h"
#include "media/smartcut/CutFailure.h"

namespace smartcut {

namespace {

void AppendLength(std::vector<uint8_t>& Out, size_t Length, int Size)
{
    if (Size < 4 && Length >= (size_t{1} << (8 * Size)))
        Fail("A coded picture is too large for the source's length fields");
    for (int b = Size - 1; b >= 0; --b)
        Out.push_back(static_cast<uint8_t>(Length >> (8 * b)));
}

// One length-led unit of a configuration record at At (a 16-bit length, then the unit),
// appended behind a length field of the stream's size.
void TakeRecordUnit(const uint8_t* X, int N, int& At, TNalForm& Form)
{
    if (At + 2 > N)
        Fail("The source's video configuration is cut short");
    const int len = (X[At] << 8) | X[At + 1];
    At += 2;
    if (At + len > N)
        Fail("The source's video configuration is cut short");
    AppendLength(Form.SourceHeaders, static_cast<size_t>(len), Form.LengthSize);
    Form.SourceHeaders.insert(Form.SourceHeaders.end(), X + At, X + At + len);
    At += len;
}

} // namespace

bool NalCodec(AVCodecID Codec)
{
    return Codec == AV_CODEC_ID_H264 || Codec == AV_CODEC_ID_HEVC;
}

TNalForm ReadNalForm(const AVCodecParameters* Par)
{
    TNalForm form;
    form.Codec = Par->codec_id;
    const uint8_t* x = Par->extradata;
    const int n = Par->extradata_size;
    if (Par->codec_id == AV_CODEC_ID_H264 && n >= 7 && x[0] == 1) {
        form.LengthPrefixed = true;
        form.LengthSize = (x[4] & 3) + 1;
        int at = 5;
        // The sequence sets, then the picture sets, each a count and length-led units.
        for (int kind = 0; kind < 2; ++kind) {
            if (at >= n)
                Fail("The source's H.264 configuration is cut short");
            const int count = kind == 0 ? (x[at] & 31) : x[at];
            ++at;
            for (int k = 0; k < count; ++k)
                TakeRecordUnit(x, n, at, form);
        }
    } else if (Par->codec_id == AV_CODEC_ID_HEVC && n >= 23 && x[0] == 1) {
        // A 22-byte head (the length field's size in its last byte), then arrays of units
        // by kind: video, sequence and picture parameter sets, SEI.
        form.LengthPrefixed = true;
        form.LengthSize = (x[21] & 3) + 1;
        const int arrays = x[22];
        int at = 23;
        for (int a = 0; a < arrays; ++a) {
            if (at + 3 > n)
                Fail("The source's HEVC configuration is cut short");
            const int count = (x[at + 1] << 8) | x[at + 2];
            at += 3;
            for (int k = 0; k < count; ++k)
                TakeRecordUnit(x, n, at, form);
        }
    } else if (n > 0 && Par->codec_id != AV_CODEC_ID_VP9) {
        // Start-code streams and the MPEG video codecs: the stream headers as stored. (A
        // VP9 key picture needs nothing before it; its stored record is no part of the
        // stream.)
        form.SourceHeaders.assign(x, x + n);
    }
    return form;
}

std::vector<uint8_t> ToLengthPrefixed(const uint8_t* Data, size_t Size, int LengthSize)
{
    std::vector<uint8_t> out;
    std::vector<std::pair<size_t, size_t>> units;   // payload begin, end
    size_t i = 0;
    size_t begin = std::string::npos;
    while (i + 3 <= Size) {
        if (Data[i] == 0 && Data[i + 1] == 0 && Data[i + 2] == 1) {
            if (begin != std::string::npos) {
                size_t end = i;
                while (end > begin && Data[end - 1] == 0)
                    --end;
                units.push_back({begin, end});
            }
            i += 3;
            begin = i;
        } else {
            ++i;
        }
    }
    if (begin != std::string::npos)
        units.push_back({begin, Size});
    for (const auto& [b, e] : units) {
        if (e <= b)
            continue;
        AppendLength(out, e - b, LengthSize);
        out.insert(out.end(), Data + b, Data + e);
    }
    return out;
}

// Whether an H.264 or HEVC packet holds a slice of an IDR picture: one that starts the
// decoder's picture order afresh and that no later picture looks past. (HEVC's clean
// random access pictures keep counting the order of the pictures before them and may
// have leading pictures that reach back, so a copy cannot begin there.)
bool HoldsIdr(const uint8_t* Data, size_t Size, const TNalForm& Form)
{
    const bool hevc = Form.Codec == AV_CODEC_ID_HEVC;
    auto idr = [hevc](uint8_t Header) {
        if (hevc) {
            const int type = (Header >> 1) & 63;
            return type == 19 || type == 20;
        }
        return (Header & 31) == 5;
    };
    if (Form.LengthPrefixed) {
        for (size_t at = 0; at + static_cast<size_t>(Form.LengthSize) <= Size;) {
            size_t len = 0;
            for (int b = 0; b < Form.LengthSize; ++b)
                len = (len << 8) | Data[at + static_cast<size_t>(b)];
            at += static_cast<size_t>(Form.LengthSize);
            if (len == 0 || at + len > Size)
                return false;
            if (idr(Data[at]))
                return true;
            at += len;
        }
        return false;
    }
    for (size_t i = 0; i + 3 < Size; ++i)
        if (Data[i] == 0 && Data[i + 1] == 0 && Data[i + 2] == 1 && idr(Data[i + 3]))
            return true;
    return false;
}

TPacketPtr PacketWith(const std::vector<uint8_t>& Bytes, const AVPacket* Props)
{
    TPacketPtr p = MakePacket();
    if (!p || av::av_new_packet(p.get(), static_cast<int>(Bytes.size())) < 0)
        Fail("Out of memory");
    if (!Bytes.empty())
        std::memcpy(p->data, Bytes.data(), Bytes.size());
    p->pts = Props->pts;
    p->dts = Props->dts;
    p->duration = Props->duration;
    p->flags = Props->flags;
    p->stream_index = Props->stream_index;
    return p;
}

} // namespace smartcut

#pragma once
// The ends of a smart cut that are coded again: the source's pictures of a part decoded
// and coded once more in the source's own codec, the coded packets in the stream's form.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/LibAVPtr.h"
#include "media/smartcut/CutPlan.h"

namespace smartcut {

// libx264's name of an H.264 profile; null for one it does not name.
const char* H264ProfileName(int Profile);
// The encoder the source's codec is coded again with, when the libraries have it: the
// ones that match the common streams' tools (and their profiles) best; null: the
// library's default encoder of the codec.
const char* PreferredEncoder(AVCodecID Codec);
// The preferred encoder, else the library's own for the codec; null when there is none.
const AVCodec* FindEncoder(AVCodecID Codec);

// What the parts of one span are coded against.
struct TEndSpan {
    AVRational Tb{1, 1};          // the source video's clock, that of the packets written
    bool Interlaced = false;
    bool LengthPrefixed = false;  // the coded units go out behind length fields of LengthSize
    int LengthSize = 4;
    int64_t Shift = 0;            // from the source's times to the output's
    int64_t CopyDts = NoLimit;    // the first copied picture's decoding time in the output
};

// Decodes the packets of one part coded again at a time and codes its pictures; the
// decoder and the encoder live for one part.
class TEndEncoder {
public:
    // Writes a coded packet whose times are on the clock From.
    using TMuxer = std::function<void(AVPacket* Packet, AVRational From)>;
    // A picture went to the encoder.
    using TCounter = std::function<void()>;

    TEndEncoder(TMuxer Mux, TCounter Coded) : FMux(std::move(Mux)), FCoded(std::move(Coded)) {}

    // Before the parts of a span: no part is under way.
    void BeginSpan(const TEndSpan& Span)
    {
        FSpan = Span;
        FPartPictures = 0;
    }
    // A packet of the part, in decoding order. Head: the part before the copied run, whose
    // packets are written at its end, with decoding times below the copied run's.
    void Decode(const AVPacket* Packet, const TReencodePart& Part, bool Head, const AVStream* In);
    // Whether all the part's pictures went to the encoder.
    bool PartDone(const TReencodePart& Part) const { return FPartPictures >= Part.Expected; }
    // Flushes the decoder and the encoder of the part and writes what is left.
    void FinishPart(const TReencodePart& Part, bool Head, const AVStream* In);

private:
    void OpenDecoder(const AVCodecParameters* Par);
    void OpenEncoder(const AVFrame* First, const AVStream* In);
    void Receive(const TReencodePart& Part, bool Head, const AVStream* In);
    void Drain(bool Head);

    TMuxer FMux;
    TCounter FCoded;
    TEndSpan FSpan;
    AVRational FEncTb{1, 1};   // the encoder's clock
    TCodecContextPtr FDecoder, FEncoder;
    std::vector<TPacketPtr> FHead;
    int64_t FPartPictures = 0;
};

} // namespace smartcut

#pragma once
// The video stream's units as stored: H.264 and HEVC with length fields or start codes,
// the parameter sets a copied run needs before it, and packets made of such bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/LibAVPtr.h"

namespace smartcut {

// H.264 and HEVC stored with length fields (MP4, Matroska): the field's size and the
// parameter sets of the stream's configuration record, each behind a length field of that
// size.
struct TNalForm {
    AVCodecID Codec = AV_CODEC_ID_NONE;
    bool LengthPrefixed = false;
    int LengthSize = 4;
    std::vector<uint8_t> SourceHeaders;   // what goes before the first copied key picture
};

// Whether the codec's stream is made of NAL units (H.264, HEVC).
bool NalCodec(AVCodecID Codec);

// The stream's form and the headers that go before a copied run, from its parameters.
// Raises ECut when a configuration record is cut short.
TNalForm ReadNalForm(const AVCodecParameters* Par);

// Start-code units from an encoder, as length-led units.
std::vector<uint8_t> ToLengthPrefixed(const uint8_t* Data, size_t Size, int LengthSize);

// Whether an H.264 or HEVC packet holds a slice of an IDR picture: one that starts the
// decoder's picture order afresh and that no later picture looks past.
bool HoldsIdr(const uint8_t* Data, size_t Size, const TNalForm& Form);

// A packet of Bytes with the times, flags and stream of Props.
TPacketPtr PacketWith(const std::vector<uint8_t>& Bytes, const AVPacket* Props);

} // namespace smartcut

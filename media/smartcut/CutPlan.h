#pragma once
// The plan of a smart cut, made from the video packets' times and kinds alone (nothing
// decoded): which packets are copied as they are and which pictures are coded again.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "media/binding/AVUtilStubs.h"

namespace smartcut {

constexpr int64_t NoLimit = std::numeric_limits<int64_t>::max();

// A video packet as the first pass saw it, in decoding order.
struct TPacketInfo {
    int64_t Pts = 0;
    int64_t Dts = 0;
    int64_t Duration = 0;
    bool Key = false;
    // A key picture the copy may begin with after coded pictures: for H.264 an IDR
    // picture, which starts the decoder's picture order afresh. A copy that began at any
    // other key picture would have its pictures shown in among the coded ones.
    bool Fresh = false;
};

// Seconds of a time of the stream, counted from the file's start.
long double Seconds(int64_t T, AVRational Tb, long double Origin);

// A part coded again: the pictures First <= pts < Limit, decoded from the packet (in
// decoding order) DecodeFrom; the decoder is flushed after DecodeTo (exclusive) when the
// part ends at a packet that is copied, else at the end of the stream.
struct TReencodePart {
    size_t DecodeFrom = 0;
    size_t DecodeTo = 0;
    int64_t First = 0;
    int64_t Limit = NoLimit;
    int64_t Expected = 0;   // pictures in [First, Limit)
};

// How the span splits: an optional head coded again, the copied packets
// [CopyFrom, CopyTo), an optional tail coded again; or one part coded again.
struct TPlan {
    int64_t FirstPts = 0;   // the span's first picture: time zero of the output
    int64_t EndPts = NoLimit;
    int64_t Total = 0;
    bool Copy = false;
    size_t CopyFrom = 0, CopyTo = 0;
    std::vector<TReencodePart> Parts;   // in order; the head (if any) before the copy
    bool HeadBeforeCopy = false;
    std::string Why;   // when whole groups lay in the span and none could be copied: why
    int64_t LastEnd = 0;   // where the stream's last picture read ends
};

// Pictures whose showing times lie in [First, Limit), of showing times in order.
int64_t PicturesIn(const std::vector<int64_t>& SortedPts, int64_t First, int64_t Limit);

// The plan of the span [StartMs, EndMs) (EndMs negative: to the stream's end) of the
// packets read, in decoding order. Without CopyAllowed the whole span is one part coded
// again. Raises ECut when the span holds no picture or cannot be decoded from a key picture.
TPlan MakePlan(const std::vector<TPacketInfo>& Packets, AVRational Tb, long double Origin, int64_t StartMs, int64_t EndMs,
               bool CopyAllowed);

} // namespace smartcut

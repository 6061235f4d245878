#pragma once
// What a test sees of a written file: every packet of every stream read and decoded
// with the real libraries (edit lists ignored: everything the file holds), with the
// frames' times, the frame numbers the pictures carry and the first channel of the sound.
#include <functional>
#include <string>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"

// The read-and-decode loop under every view a test takes of a file: each packet read in
// file order, each decodable stream's frames as its decoder gives them, then the rest of
// each decoder drained. Subtitles are read but never decoded.
class TFileDecoder {
public:
    // Opens the file and finds its streams, and a decoder for each where it can;
    // IgnoreEditList: the container's edit lists left out. False when the file will not open.
    bool Open(const std::string& Path, bool IgnoreEditList);
    const AVFormatContext& Context() const { return *FInput; }
    unsigned StreamCount() const { return static_cast<unsigned>(FDecoders.size()); }
    bool HasDecoder(unsigned Index) const { return FDecoders[Index] != nullptr; }

    using TPacketHandler = std::function<void(unsigned Index, const AVPacket& Packet)>;
    using TFrameHandler = std::function<void(unsigned Index, const AVFrame& Frame)>;
    // OnError: a packet or frame of the stream the decoder refused.
    void Run(const TPacketHandler& OnPacket, const TFrameHandler& OnFrame,
             const std::function<void(unsigned Index)>& OnError);

private:
    TFormatInputPtr FInput;
    std::vector<TCodecContextPtr> FDecoders;
};

// The streams of a file as a view has them; TStream has a Type and an Errors count.
template <class TStream>
struct TStreamList {
    std::vector<TStream> Streams;

    // The first stream of a type, or null.
    const TStream* Find(AVMediaType Type) const
    {
        for (const auto& s : Streams)
            if (s.Type == Type)
                return &s;
        return nullptr;
    }
    int Errors() const
    {
        int n = 0;
        for (const auto& s : Streams)
            n += s.Errors;
        return n;
    }
};

struct TDecodedStream {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID CodecId = AV_CODEC_ID_NONE;
    int BlockAlign = 0;
    int Packets = 0;
    int Frames = 0;
    int Errors = 0;                     // packets or frames the decoder refused
    std::vector<double> PacketDts;      // seconds, in file order
    std::vector<double> KeyTimes;       // seconds: presentation times of the key packets
    std::vector<double> FrameTimes;     // seconds: the frames' best-effort timestamps
    std::vector<int> FrameNumbers;      // video: the number each picture carries (-1: none)
    std::vector<float> Samples;         // audio: the first channel
    int SampleRate = 0;
};

struct TDecodedMedia : TStreamList<TDecodedStream> {
    bool Opened = false;                // the program's probe read it and the libraries opened it
    double Duration = 0;                // seconds, as the container states it
};

TDecodedMedia DecodeMedia(const std::string& Path);

// The pitch of the first channel between two output times, in Hz (0 when out of range).
double PitchAt(const TDecodedStream& Stream, double From, double To);

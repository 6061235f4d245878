#pragma once
// What a test sees of a written file: every packet of every stream read and decoded
// with the real libraries (edit lists ignored: everything the file holds), with the
// frames' times, the frame numbers the pictures carry and the first channel of the sound.
#include <string>
#include <vector>

#include "media/binding/LibAV.h"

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

struct TDecodedMedia {
    bool Opened = false;                // the program's probe read it and the libraries opened it
    double Duration = 0;                // seconds, as the container states it
    std::vector<TDecodedStream> Streams;

    // The first stream of a type, or null.
    const TDecodedStream* Find(AVMediaType Type) const;
    int Errors() const;
};

TDecodedMedia DecodeMedia(const std::string& Path);

// The pitch of the first channel between two output times, in Hz (0 when out of range).
double PitchAt(const TDecodedStream& Stream, double From, double To);

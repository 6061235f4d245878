#pragma once
// What a player makes of a written file: every stream decoded with the container's edit
// lists and the encoders' padding honoured, pictures with their times and the frame
// numbers they carry, sound with the time of its first sample. Plus measurements on the
// stepping tone of the test clips.
#include <cstdint>
#include <string>
#include <vector>

#include "media/binding/LibAV.h"
#include "tests/convert/DecodedMedia.h"

struct TPlayedStream {
    AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID CodecId = AV_CODEC_ID_NONE;
    int Errors = 0;                      // packets or frames the decoder refused
    // Video.
    int Width = 0;
    int Height = 0;
    std::vector<double> PictureTimes;    // seconds
    std::vector<int> FrameNumbers;       // the number each picture carries (-1: none)
    std::vector<std::vector<uint8_t>> Lumas;   // each picture's luma rows, when asked for
    // Audio.
    int SampleRate = 0;
    int Channels = 0;
    double FirstSampleTime = 0;          // seconds
    std::vector<float> Samples;          // first channel
    std::vector<float> LastChannel;      // the last channel (the first again for mono)

    double SoundSeconds() const { return SampleRate > 0 ? static_cast<double>(Samples.size()) / SampleRate : 0; }
};

struct TPlayedMedia : TStreamList<TPlayedStream> {
    bool Opened = false;
    std::string FormatName;              // the demuxer's short names
    double Duration = 0;                 // seconds, as the container states it
    double StartTime = 0;                // seconds: where the container's timeline starts
};

// KeepPictures: keep the luma of every picture (Width x Height bytes each).
TPlayedMedia PlayMedia(const std::string& Path, bool KeepPictures = false);

// The pitch of the samples between two times (seconds from the first sample), in Hz; 0
// when out of range.
double PitchBetween(const std::vector<float>& Samples, int SampleRate, double From, double To);

// The time (seconds from the first sample) at which the stepping tone goes from pitch
// From to pitch To, searched within Window seconds around Around; -1 when not found.
// Precise to about one period of the tone.
double ToneStepTime(const std::vector<float>& Samples, int SampleRate, int From, int To, double Around,
                    double Window = 0.1);

// Timeline time at which the pitch-step tone steps into the given second of the clip,
// searched near Around; a negative time when there is no such step.
double StepInto(const TPlayedStream& Audio, int Second, double Around);
// Timeline time of the picture that carries Number; negative when there is none.
double PictureTime(const TPlayedStream& Video, int Number);

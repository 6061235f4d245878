#pragma once
// The disc and tape targets as data: what each one sets, row by row, so a new target
// or a changed rate is an edit of the table rather than of the code that applies it.
#include <cstddef>
#include <span>

// The television norm a target is made for.
enum TTargetNorm { tnPAL, tnNTSC, tnFILM };

// How a target treats the channel count already asked for.
enum TTargetChannels {
    tcKeep,          // whatever was asked
    tcStereo,        // always two
    tcAtLeastStereo, // mono becomes stereo, more stay
};

struct TTargetOption {
    const char* Name;
    const char* Value;
};

struct TTargetPreset {
    const char* Type;            // the name given to "target"
    const char* VideoCodec;      // null: left as asked
    const char* AudioCodec;      // null: left as asked
    const char* Format;          // the output format
    const char* SizePAL;         // frame size for PAL; NTSC and film take SizeNTSC
    const char* SizeNTSC;
    const char* PixFmtPAL;       // null: left as asked
    const char* PixFmtNTSC;
    bool GroupOfPictures;        // sets "g" to the norm's group size
    std::span<const TTargetOption> Options;        // generic options, applied in order
    std::span<const TTargetOption> VideoEncoder;   // options of the video encoder itself
    int AudioSampleRate;
    TTargetChannels Channels;
    float MuxPreload;            // negative: left as asked
    const char* Aspect;          // assumed when none was asked; null: none assumed
};

// The row for Type, or null when no target has that name.
const TTargetPreset* FindTargetPreset(const char* Type);

// What a norm fixes for every target: its frame rate and its group of pictures.
const char* TargetFrameRate(TTargetNorm Norm);
const char* TargetGroupSize(TTargetNorm Norm);

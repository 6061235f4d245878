#pragma once
// What the engine's parts share: the job's public face (FFmpeg.h), the records of its
// set-up (job/) and the run (run/). Nothing here knows any of them, so each of them can
// lean on it without leaning on the others.
#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"

// Every failure of the engine's set-up and run; carries a fixed English message.
class FFmpegException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A zero-terminated text allocated with the media libraries' allocator (av_strdup).
using TLibText = TLibAVMemPtr<char>;
TLibText LibStrDup(const std::string& Text);

class TBitmap;            // 24-bit picture handed to the picture hooks
struct TRGBConverter;     // picture-to-bitmap converter of the hooks and the preview

// Table sizes of a job. Options and file openings that would go beyond them are refused.
constexpr int MaxFiles = 20;           // input files, and output files
constexpr int MaxCodecs = 400;         // entries of InputCodecs and OutputCodecs
enum THookAction { haContinue, haIgnore, haStop };

// A time range in microseconds in which the video hook plug-ins run.
struct TCutRange {
    int64_t Start = 0;
    int64_t Stop = 0;
};

// Plane pointers and line sizes of one picture (the libraries no longer have a type for it).
struct TPicture {
    uint8_t* Data[4] = {};
    int LineSize[4] = {};
};

// Values of generic options (the libraries' own option tables), kept until a real
// context is created and ApplyOptions copies them into it.
struct TOptionStore {
    // Names of the library options that took a value, in order; repeats allowed.
    std::vector<std::string> OptionNames;
    // One per media type: video, audio, data, subtitle, attachment.
    std::array<TCodecContextPtr, 5> CodecDefaults;
    TFormatOutputPtr FormatDefaults;
    TSwsPtr ScalerDefaults;
    // A bit rate ("b", "vb", "ab") was given: it wins over an encoder's quality mode.
    bool BitRateGiven = false;
    // Called with 2 when a debug option was set; the engine points it at its SetVerbose.
    std::function<void(int Level)> LogLevelCallback;

    // The defaults of the media type's codec options; null for a type without them.
    AVCodecContext* CodecDefaultsOf(AVMediaType Type) const;
};

// What a run did, kept by the job when the run ends.
struct TRunSummary {
    int64_t VideoSize = 0;       // bytes the video and audio encoders and copies wrote
    int64_t AudioSize = 0;
    int FramesDuplicated = 0;
    int FramesDropped = 0;
    // One per output stream of the run, in order.
    struct TStream {
        AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
        bool Copied = false;       // packets passed on without decoding
        bool Scaled = false;       // pictures went through the scaler
        bool Resampled = false;    // sound went through the resampler
        bool Reformatted = false;  // sound went through the sample format converter
        int Frames = 0;            // frames or packets written
        bool OnWorker = false;     // coded on a thread of its own while the job decoded
    };
    std::vector<TStream> Streams;
    // Set when an input came to its end before an output had all it was to hold: what
    // that output holds and what it was to hold (also given to the log as a warning).
    std::string EndedEarly;
};

// Held while the preview flags or the previewer change and while a preview picture is
// made, by every job of the process.
std::mutex& PreviewLock();

// The media type names of the pipeline's messages.
std::string MediaTypeText(int Type);

// Video filter sink: a "buffersink" that accepts only PixFmt, created in Graph under
// Name. Returns the library's result (0 or a negative error); -1 without a format.
int MakeVideoSink(AVFilterGraph* Graph, const char* Name, AVPixelFormat PixFmt, AVFilterContext*& SinkContext);
// Pulls one filtered picture: 1 with PictureRef (the caller keeps it until the picture
// is no longer used), its time in Pts and its planes in Picture; -1 when the graph has
// no picture to give.
int PullFilteredPicture(AVFilterContext* SinkContext, TFramePtr& PictureRef, TPicture& Picture, int64_t& Pts);

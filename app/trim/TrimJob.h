#pragma once
// The save of a marked span: the one code path of the window's Save and of
// "ondrix-cli trim". The output is MP4 (MPEG-4 video, MP3 sound), MP4 (H.264 video at a
// fixed quality, AAC sound, its index first so that it plays while it downloads) or MP3
// (sound only), with fixed rates and the source's tags.
#include <cstdint>
#include <string>
#include <vector>

#include "media/convert/component/ConvertComponent.h"
#include "media/probe/AVProbe.h"
#include "media/span/Span.h"
#include "platform/WideText.h"

// The comment tag of a saved file whose source has none.
extern const char* const TrimCommentText;

// Fixed settings of a saved file.
constexpr int TrimVideoBitRate = 1300000;
constexpr int TrimAudioBitRate = 192000;
constexpr int TrimAudioChannels = 2;
constexpr int TrimAudioSampleRate = 48000;

// H.264's constant quality and speed of a saved file.
constexpr const char* TrimH264Quality = "20";
constexpr const char* TrimH264Preset = "medium";

enum class TTrimFormat { Mpeg4, H264, Mp3 };

struct TTrimRequest {
    TPathFileName Source;
    // The span in milliseconds, [StartMs, EndMs); ignored when Whole. An EndMs not
    // after StartMs runs from StartMs to the end of the file.
    int32_t StartMs = 0;
    int32_t EndMs = 0;
    bool Whole = true;
    TTrimFormat Format = TTrimFormat::Mpeg4;
    // The source's sound track saved, counting from 1 in the file's order; 0 or 1: the first.
    int AudioTrack = 0;
    // The output as written (see TrimOutputName).
    TPathFileName Output;
    // A piece of a joined save: the span's pictures without loss (FFV1) and its sound as
    // PCM at the fixed rate, in a NUT file, so that the join codes each picture and each
    // sample once.
    bool Piece = false;
    // A joined save: these pieces coded one after the other into Output, which takes
    // Source's tags (the span fields are not used).
    std::vector<TPathFileName> Pieces;
};

// The chosen name with its extension (from the last "." of the file's own name on)
// replaced by ".mp4" or ".mp3".
TPathFileName TrimOutputName(const TPathFileName& Chosen, bool Mp3);

// The span the request marks.
TSpan TrimSpan(const TTrimRequest& Request);

// The records of the save, reset first: the source and start, the length, the fixed
// settings and the tags taken from the source's probe. With Exact (the picture span of
// the marks in the source, see ExactSpan) the start and length are those times to the
// microsecond, else the marks' milliseconds.
void FillTrimOptions(const TTrimRequest& Request, const TFileStreamInfo& SourceTags, TInputOptions& Input,
                     TOutputOptions& Output, const TSpanTimes* Exact = nullptr);

// Milliseconds the output is expected to last: the span, or for an open end what the
// source has after the start; -1 when the source does not tell its duration.
int TrimExpectedMs(const TTrimRequest& Request, const TFileStreamInfo& SourceTags);

// Probes the source with the component's probe, fills the records and adds the task and
// its output to Converter. Returns the task index, or -1 with the reason in Error
// (the probe's or the component's text). A task whose output failed stays in the list.
// ExpectedMs, when given, receives TrimExpectedMs: the length to show progress against
// when the progress events do not know it (a save of the whole file).
// The run fails with its reason when the span holds no picture and no sound, when the
// source cannot be read on, or when the output cannot take its name; a source that ends
// before the span does finishes with the warning "The input ended early: ..." in the
// component's log and in its task's LastRun().EndedEarly.
int AddTrimTask(TCustomConverter& Converter, const TTrimRequest& Request, std::string& Error,
                int* ExpectedMs = nullptr);

#pragma once
// Opening one input file of a job: the demuxer gets the job's format parameters, every
// stream a decoder context of the job's own, and the job's settings take over the file's
// frame size, aspect, rates and duration, so that an output made afterwards inherits
// them unless options say otherwise.
#include "media/binding/LibAV.h"
#include "media/convert/job/JobTables.h"
#include "platform/WideText.h"

class TInputOpener {
public:
    explicit TInputOpener(TJobTables AJob);

    // Opens FileName with the options set so far and adds its record to the job's
    // inputs; false with the job's LastErrorText on failure. The options that belong to
    // one input go with this call whatever its outcome.
    bool Open(const TPathFileName& FileName);

private:
    // The decoders named for the demuxer (false with LastErrorText); what the job takes
    // over from each stream of the file.
    bool ChooseInputDecoders(AVFormatContext* Context);
    void TakeInputStream(AVStream* Stream, AVCodecContext* Codec, int Index);
    void TakeInputVideoStream(AVStream* Stream, AVCodecContext* Codec, int Index);
    void TakeInputAudioStream(AVStream* Stream, AVCodecContext* Codec);
    // Takes the stream's place in the job's table of named decoders, with the decoder
    // Name names (null: chosen from the stream).
    void NameDecoder(const TLibText& Name);

    TJobTables Job;
    TJobSettings& Settings;   // the job's, which every step reads
};

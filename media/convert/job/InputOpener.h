#pragma once
// Opening one input file of a job: the demuxer gets the job's format parameters, every
// stream a decoder context of the job's own, and the job's settings take over the file's
// frame size, aspect, rates and duration, so that an output made afterwards inherits
// them unless options say otherwise.
#include <array>
#include <string>
#include <vector>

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
    // The generic options and the codec look-up over the job's store and error text.
    void ApplyOptions(void* Target, void* Source, int Flags) const;
    bool FindCodec(const char* Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId) const;

    TJobTables Job;
    TJobSettings& Settings;
    std::vector<TInputFile>& Inputs;
    std::array<const AVCodec*, MaxCodecs>& InputCodecs;
    int& InputCodecCount;
    std::string& FLastErrorText;
};

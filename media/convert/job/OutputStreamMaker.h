#pragma once
// Making the streams of an output file: each gets an encoder context built from the
// job's settings of its kind (video, audio, subtitle), or is set up to be copied. The
// settings that belong to one stream (its codec name, language, bitstream filters, copy
// and disable switches) go with the stream made, or with the attempt that failed.
#include <array>
#include <string>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/convert/job/JobTables.h"

class TOutputStreamMaker {
public:
    explicit TOutputStreamMaker(TJobTables AJob);

    // Adds a stream of the type to Context, the file of the job's last output (or of an
    // earlier one showing it); failures raise FFmpegException.
    void NewOutputStream(AVFormatContext* Context, AVMediaType Type);

private:
    // The one path of the three: what is common to every kind of stream, with the
    // settings of that kind, and the encoder set-up that differs.
    struct TStreamKind {
        TLibText& CodecName;
        std::string* Language;           // none for video
        TBsfChain& Filters;
        int& StreamCopy;
        bool& Disable;
    };
    TStreamKind StreamKind(AVMediaType Type);
    void SetUpVideoStream(AVFormatContext* Context, AVStream* Stream, AVCodecContext* Codec);
    void SetUpAudioStream(AVFormatContext* Context, AVStream* Stream, AVCodecContext* Codec);
    void SetUpSubtitleStream(AVCodecContext* Codec);
    // The generic options and the codec look-up over the job's store and error text.
    void ApplyOptions(void* Target, void* Source, int Flags) const;
    bool FindCodec(const char* Name, AVMediaType MediaType, bool Encoder, AVCodecID& CodecId) const;

    TJobTables Job;
    TJobSettings& Settings;
    std::vector<TOutputFile>& Outputs;
    std::array<const AVCodec*, MaxCodecs>& OutputCodecs;
    int& OutputCodecCount;
    std::string& FLastErrorText;
};

#pragma once
// Making the streams of an output file: each gets an encoder context built from the
// job's settings of its kind (video, audio, subtitle), or is set up to be copied. The
// settings that belong to one stream (its codec name, language, bitstream filters, copy
// and disable switches) go with the stream made, or with the attempt that failed.
#include <string>

#include "media/binding/LibAV.h"
#include "media/convert/job/JobTables.h"

class TOutputStreamMaker {
public:
    explicit TOutputStreamMaker(TJobTables AJob);

    // Adds a stream of the type to Context, the file of the job's last output (or of an
    // earlier one showing it); failures raise FFmpegException.
    void NewOutputStream(AVFormatContext* Context, AVMediaType Type);

private:
    // NewOutputStream is the one path of the three: what is common to every kind of
    // stream, with the settings of that kind; these are the encoder set-ups that differ.
    void SetUpVideoStream(AVFormatContext* Context, AVStream* Stream, AVCodecContext* Codec);
    void SetUpAudioStream(AVFormatContext* Context, AVStream* Stream, AVCodecContext* Codec);
    void SetUpSubtitleStream(AVCodecContext* Codec);
    // The encoder of a coded video or audio stream and its id: the one named for the kind
    // (checked, and kept in the job's table of named encoders), else the format's own.
    const AVCodec* CodedStreamEncoder(const AVFormatContext* Context, AVMediaType Type, AVCodecID& Id);

    TJobTables Job;
    TJobSettings& Settings;   // the job's, which every step reads
};

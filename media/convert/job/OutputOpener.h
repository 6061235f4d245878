#pragma once
// Opening one output file of a job: whether it can be made at all, its format, the kinds
// of stream it gets (made by TOutputStreamMaker), its tags, the opened file and the
// muxing parameters, and the records of a joined output, one per input.
#include <string>

#include "media/binding/LibAV.h"
#include "media/convert/job/JobTables.h"
#include "platform/WideText.h"

class TOutputOpener {
public:
    explicit TOutputOpener(TJobTables AJob);

    // Creates FileName's output and its streams with the options set so far; the new
    // count of outputs, or -1 with the job's LastErrorText (and nothing of the attempt
    // left in the job's tables).
    int Open(const TPathFileName& FileName, bool AJoin);

private:
    // Why the output cannot be made (empty when it can).
    std::string OutputRefusal(const TPathFileName& FileName, bool AJoin) const;
    // Why the inputs cannot be joined by copying their streams (empty when they can).
    std::string JoinMismatch() const;
    // The kinds of stream the output gets, from its format, the options and the inputs.
    void WantedStreams(const AVOutputFormat* OutFormat, bool AJoin, bool& Video, bool& Audio, bool& Subtitle);
    void CheckInputStreams(bool& HasVideo, bool& HasAudio, bool AJoin, bool& HasSubtitle);
    void TagOutputFile(AVFormatContext* Context);
    // The records of a joined output after the one in Slot, one per further input.
    void JoinInputsInto(int Slot);

    TJobTables Job;
    TJobSettings& Settings;   // the job's, which every step reads
};

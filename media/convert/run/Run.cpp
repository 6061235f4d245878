// The run itself: made from what it sees of its job, its view of the job's tables and
// option defaults, its log, and what it hands back when it ends.
#include <algorithm>
#include <string>
#include <utility>

#include "media/binding/AVUtilStubs.h"
#include "media/convert/run/Run.h"

// Job is declared first, so it is copied before the reference members are bound to its tables; the
// hook functions are copies of the job's. FCustomHookGiven records whether a picture hook was
// given, so that CustomHookStopped can later tell that the hook was cleared.
TRun::TRun(TRunJob AJob)
    : Job(std::move(AJob)), Settings(Job.Settings), Inputs(Job.Inputs), Outputs(Job.Outputs),
      InputCodecs(Job.InputCodecs), InputCodecCount(Job.InputCodecCount), OutputCodecs(Job.OutputCodecs),
      CutRanges(Job.CutRanges), HookChain(Job.HookChain), PreviewFlags(Job.PreviewFlags),
      ActivePreviewer(Job.ActivePreviewer), OnLog(Job.OnLog), OnBeforeHook(Job.OnBeforeHook),
      OnCustomHook(Job.OnCustomHook), OnPreviewBitmap(Job.OnPreviewBitmap), OnProgress(Job.OnProgress),
      FCustomHookGiven(static_cast<bool>(Job.OnCustomHook))
{
    // The plug-in state starts from what the job kept from earlier runs.
    Hooks.Active = Job.HooksActive;
    Hooks.FrameNumber = Job.HookFrameNumber;
}

// Members are destroyed in reverse declaration order, so EncodeWorkers goes first and OpenCodecs
// after the records.
TRun::~TRun() = default;

void TRun::LogLine(int Level, const std::string& Msg) const
{
    if (OnLog)
        OnLog(Level, Msg);
}

AVCodecContext* TRun::EncoderOf(int FileIndex, int StreamIndex) const
{
    // FileIndex and StreamIndex are range-checked here; the Owner index taken from the output is
    // not.
    if (FileIndex < 0 || FileIndex >= OutputFileCount() || StreamIndex < 0 || StreamIndex >= MaxStreams)
        return nullptr;
    // Joined outputs read the encoder table of the output named by their Owner.
    return Outputs[Outputs[FileIndex].Owner].Encoders[StreamIndex].get();
}

AVCodecContext* TRun::OptionDefaults(AVMediaType Type) const
{
    // Null until the job has an option store.
    return Job.OptionStore ? Job.OptionStore->CodecDefaultsOf(Type) : nullptr;
}

SwsContext* TRun::ScalerOptionDefaults() const
{
    return Job.OptionStore ? Job.OptionStore->ScalerDefaults.get() : nullptr;
}

// One stream entry for each output stream, in order; a stream with no encoder is reported as
// AVMEDIA_TYPE_UNKNOWN.
TRunSummary TRun::Summary() const
{
    TRunSummary summary;
    summary.VideoSize = VideoSize;
    summary.AudioSize = AudioSize;
    summary.FramesDuplicated = FramesDuplicated;
    summary.FramesDropped = FramesDropped;
    summary.EndedEarly = EndedEarly;
    for (const auto& ost : OutputStreams) {
        TRunSummary::TStream stream;
        stream.Type = ost->Encoder ? ost->Encoder->codec_type : AVMEDIA_TYPE_UNKNOWN;
        stream.Copied = !ost->EncodingNeeded;
        stream.Scaled = ost->VideoResample || ost->Scaler;
        stream.Resampled = static_cast<bool>(ost->Resampler);
        stream.Reformatted = static_cast<bool>(ost->ReformatContext);
        stream.Frames = ost->FrameNumber;
        stream.OnWorker = EncodeWorkers.Takes(*ost);
        summary.Streams.push_back(stream);
    }
    return summary;
}

// Any input without a positive duration makes the whole answer AV_NOPTS_VALUE. For example, joined
// inputs of 10 s and 5 s, where the first starts at 1 s with offset 0, end at 16 s (in µs).
int64_t TRun::InputsEnd() const
{
    if (Inputs.empty())
        return AV_NOPTS_VALUE;
    // Joined inputs follow one another. Alone, an input sought past its end ends before
    // the run's clock starts: below 0.
    int64_t end = Settings.Join ? 0 : INT64_MIN + 1;
    for (const TInputFile& input : Inputs) {
        const AVFormatContext* context = input.Context.get();
        if (!context || context->duration == AV_NOPTS_VALUE || context->duration <= 0)
            return AV_NOPTS_VALUE;
        if (Settings.Join) {
            end += context->duration;
            continue;
        }
        const int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
        end = std::max(end, start + context->duration + input.TsOffset);
    }
    if (Settings.Join && !Inputs.empty()) {
        // Here Inputs[0].Context is non-null, because the loop above would have returned
        // otherwise.
        const int64_t first = Inputs[0].Context->start_time;
        end += Inputs[0].TsOffset + (first != AV_NOPTS_VALUE ? first : 0);
    }
    return end;
}

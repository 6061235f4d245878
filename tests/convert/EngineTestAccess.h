#pragma once
// The stage-level tests' way into a job: the steps of a run called one at a time, and
// records built by hand, where the whole run cannot bring about the case in question.
#include "media/convert/FFmpeg.h"
#include "media/convert/run/RunRecords.h"

struct TEngineTestAccess {
    TCustomFFmpeg& Engine;

    std::vector<TOutputFile>& Outputs() { return Engine.Outputs; }
    TRun* CurrentRun() { return Engine.CurrentRun(); }
    TRun& BeginRun() { return Engine.BeginRun(); }
    void EndRun() { Engine.EndRun(); }
    void CreateInputStreams() { Engine.CreateInputStreams(); }
    void CreateOutputStreams() { Engine.CreateOutputStreams(); }
    void OpenInputCodecs() { Engine.OpenInputCodecs(); }
    void InitInputTimes() { Engine.InitInputTimes(); }
    int DecodePacket(TInputStream& InStream, int InputIndex, const AVPacket* Packet)
    {
        return Engine.DecodePacket(InStream, InputIndex, Packet);
    }
    void AudioOut(TOutputStream& OutStream, TInputStream& InStream, const uint8_t* Buf, int Size)
    {
        Engine.AudioOut(Engine.Outputs[0].Context.get(), OutStream, InStream, Buf, Size);
    }
    void VideoOut(TOutputStream& OutStream, TInputStream& InStream, AVFrame* Picture, int& EncodedSize)
    {
        Engine.VideoOut(Engine.Outputs[0].Context.get(), OutStream, InStream, Picture, EncodedSize);
    }
    void PrintReport(bool IsLast) { Engine.PrintReport(IsLast); }
    std::shared_ptr<TPreviewer>& ActivePreviewer() { return Engine.ActivePreviewer; }
};

inline TEngineTestAccess Stages(TCustomFFmpeg& Engine)
{
    return TEngineTestAccess{Engine};
}

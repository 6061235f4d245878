#pragma once
// What the engine's own helper functions outside the class (the steps of one source file
// that need no object of their own) may reach of a job. Not for callers of the engine.
#include "media/convert/FFmpeg.h"

struct TOutputStream;

struct TEngineAccess {
    static std::vector<TOutputFile>& Outputs(TCustomFFmpeg& Engine) { return Engine.Outputs; }
    static const std::vector<TOutputFile>& Outputs(const TCustomFFmpeg& Engine) { return Engine.Outputs; }
    static int OutputCodecCount(const TCustomFFmpeg& Engine) { return Engine.OutputCodecCount; }
    static TRun* CurrentRun(const TCustomFFmpeg& Engine) { return Engine.CurrentRun(); }
    static const TEngineLogHook& OnLog(const TCustomFFmpeg& Engine) { return Engine.OnLog; }
    static std::string WriteErrorText(const char* What, int Code) { return TCustomFFmpeg::WriteErrorText(What, Code); }
    static int ReceiveEncodedPackets(TCustomFFmpeg& Engine, TOutputStream& OutStream)
    {
        return Engine.ReceiveEncodedPackets(OutStream);
    }
    static int SendToEncoder(TCustomFFmpeg& Engine, TOutputStream& OutStream, const AVFrame* Frame)
    {
        return Engine.SendToEncoder(OutStream, Frame);
    }
};

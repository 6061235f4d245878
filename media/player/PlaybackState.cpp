/*
 * Keeps the one waiting seek or step-back request under a lock, numbered so the read thread can
 * take it and later mark it done, and opens a stream's decoder under the library lock. New
 * requests merge with or replace the waiting one; Take copies it without clearing it, and only
 * Done with the matching number ends it.
 */
#include "media/player/PlaybackState.h"

#include "media/binding/AVCodecStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/player/PlaybackSink.h"

void TSeekRequests::RequestSeek(int64_t Position, bool ToStart)
{
    std::lock_guard<std::mutex> lock(FLock);
    // A waiting plain seek keeps its target; a later request only adds the move to the start, and
    // takes that request's position with it.
    if (FPending && FStepBackCount == 0) {
        FToStart = FToStart || ToStart;
        if (ToStart)
            FPosition = Position;
        return;
    }
    // Steps back still waiting give way to a seek the user asked for.
    FPosition = Position;
    FToStart = ToStart;
    FStepBackCount = 0;
    FPending = true;
    // The number changes, so a Done for the request taken earlier (say number 4, now 5) leaves
    // this one waiting.
    ++FNumber;
}

bool TSeekRequests::RequestStepBack(double Anchor, int Count)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FPending || Count <= 0)
        return false;
    FAnchor = Anchor;
    FStepBackCount = Count;
    FToStart = false;
    FPending = true;
    ++FNumber;
    return true;
}

bool TSeekRequests::Pending() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FPending;
}

TSeekRequests::TRequest TSeekRequests::Take() const
{
    std::lock_guard<std::mutex> lock(FLock);
    TRequest request;
    request.Position = FPosition;
    request.ToStart = FToStart;
    request.StepBack = FStepBackCount;
    request.Anchor = FAnchor;
    request.Number = FNumber;
    return request;
}

void TSeekRequests::Done(unsigned Number)
{
    std::lock_guard<std::mutex> lock(FLock);
    if (FNumber == Number) {
        FPending = false;
        FStepBackCount = 0;
    }
}

bool OpenStreamDecoder(AVStream* Stream, TCodecContextPtr& Decoder, TSinkLink& Sink)
{
    const AVCodec* codec = av::avcodec_find_decoder(Stream->codecpar->codec_id);
    std::lock_guard<std::recursive_mutex> lock(LibraryLock());
    if (codec)
        Decoder.reset(av::avcodec_alloc_context3(codec));
    // Fails when no decoder exists for the codec, the context cannot be made, or the stream's
    // parameters do not fit it.
    bool ok = codec && Decoder && av::avcodec_parameters_to_context(Decoder.get(), Stream->codecpar) >= 0;
    if (ok) {
        Decoder->pkt_timebase = Stream->time_base;
        Decoder->workaround_bugs = 1;
        Decoder->err_recognition = 1;
        Decoder->error_concealment = 3;
        Decoder->thread_count = 1;
        ok = av::avcodec_open2(Decoder.get(), codec, nullptr) >= 0;
    }
    if (!ok) {
        Decoder.reset();
        Sink.Tell(ltError, "avcodec_open() failed.");
    }
    return ok;
}

#include "media/player/VideoDisplay.h"

#include <algorithm>
#include <cmath>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/SwScaleStubs.h"
#include "media/binding/libsdl.h"
#include "media/picture/PictureWork.h"
#include "media/player/AudioOutput.h"
#include "media/player/PacketQueue.h"
#include "media/player/PlaybackSink.h"
#include "media/player/PlaybackState.h"
#include "media/span/Span.h"

namespace {
double NowSeconds() { return static_cast<double>(av::av_gettime()) / 1e6; }

constexpr Uint32 VideoModeFlags = SDL_HWSURFACE | SDL_ASYNCBLIT | SDL_RESIZABLE | SDL_HWACCEL;
} // namespace

TVideoDisplay::~TVideoDisplay()
{
    Close();
}

int TVideoDisplay::Open(AVFormatContext* Format, int StreamIndex)
{
    if (StreamIndex < 0 || StreamIndex >= static_cast<int>(Format->nb_streams))
        return -1;
    AVStream* st = Format->streams[StreamIndex];
    if (!OpenStreamDecoder(st, FDecoder, FSink))
        return -1;
    FTimeBase = st->time_base;
    FTurn = StreamPictureTurn(st);
    FFieldOrder = st->codecpar->field_order;
    FStreamAspect = st->sample_aspect_ratio;
    if (FTurn.SwapsSides() && FStreamAspect.num > 0 && FStreamAspect.den > 0)
        FStreamAspect = av_inv_q(FStreamAspect);
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    FFrameDuration = rate.num > 0 && rate.den > 0 ? static_cast<double>(rate.den) / rate.num : 0.04;
    FLastFrameDelay = 0.04;
    FFrameTimer = NowSeconds();
    FStreamIndex = StreamIndex;
    st->discard = AVDISCARD_DEFAULT;
    try {
        FThread = std::thread(&TVideoDisplay::DecodeThread, this);
    } catch (...) {
        // Treated like a decoder that does not open.
        FStreamIndex = -1;
        FDecoder.reset();
        FSink.Tell(ltError, "SDL_CreateThread() failed.");
        return -1;
    }
    return 0;
}

void TVideoDisplay::WakeDecoder()
{
    std::lock_guard<std::mutex> lock(FSlotLock);
    FSlotChanged.notify_all();
}

void TVideoDisplay::Close()
{
    WakeDecoder();
    if (FThread.joinable())
        FThread.join();
    FDecoder.reset();
    FScaler.reset();
    FTurnScaler.reset();
    FTurnSource.reset();
    FTurn = TPictureTurn();
    FFieldOrder = AV_FIELD_UNKNOWN;
    FStreamIndex = -1;
}

void TVideoDisplay::ReleaseOverlay()
{
    std::lock_guard<std::mutex> lock(FSlotLock);
    if (FSlot.Overlay)
        sdl::SDL_FreeYUVOverlay(FSlot.Overlay);
    FSlot = TSlot();
    FScreen = nullptr;
}

void TVideoDisplay::SeekDone()
{
    std::lock_guard<std::mutex> lock(FSlotLock);
    FShowNext = true;
    FSlotChanged.notify_all();
}

void TVideoDisplay::ScheduleRefresh(int DelayMs)
{
    FWakeup(TWakeReason::Refresh, NowSeconds() + std::max(DelayMs, 1) / 1000.0);
}

// Decoding thread --------------------------------------------------------------------

void TVideoDisplay::DecodeThread()
{
    AVCodecContext* dec = FDecoder.get();
    TFramePtr frame = MakeFrame();
    TFramePtr held = MakeFrame();
    bool holding = false;
    double heldPts = 0;
    int serial = FState.Serial;
    double skipUntil = -1;
    if (!frame || !held)
        return;
    for (;;) {
        TQueuedPacket entry;
        if (FQueue.Get(entry, true) < 0)
            break;
        if (entry.Flush) {
            av::avcodec_flush_buffers(dec);
            serial = entry.Serial;
            skipUntil = entry.SeekTarget == INT64_MIN ? -1 : static_cast<double>(entry.SeekTarget) / 1e6;
            av::av_frame_unref(held.get());
            holding = false;
            FDrained = false;
            continue;
        }
        if (entry.Serial != FState.Serial)
            continue;
        const bool atEnd = entry.Packet->size == 0;
        av::avcodec_send_packet(dec, atEnd ? nullptr : entry.Packet.get());
        for (;;) {
            const int r = av::avcodec_receive_frame(dec, frame.get());
            if (r == AVERROR_EOF) {
                // A seek beyond the last picture shows the last one.
                if (holding) {
                    holding = false;
                    skipUntil = -1;
                    if (OutputFrame(held.get(), heldPts, serial) < 0)
                        return;
                    av::av_frame_unref(held.get());
                }
                FDrained = true;
                av::avcodec_flush_buffers(dec);
                break;
            }
            if (r < 0)
                break;
            const int64_t ts = frame->best_effort_timestamp;
            // NaN: the picture has no time; the video clock gives it one.
            double pts = ts == AV_NOPTS_VALUE ? NAN : static_cast<double>(ts) * FTimeBase.num / FTimeBase.den;
            double duration = frame->pkt_duration > 0 ? static_cast<double>(frame->pkt_duration) * FTimeBase.num / FTimeBase.den
                                                      : FFrameDuration;
            if (skipUntil >= 0) {
                const double start = std::isnan(pts) ? FVideoClock : pts;
                // Exact seek: pictures that end before the target are decoded and dropped;
                // the last one is kept in case nothing follows it.
                if (start + duration <= skipUntil + 0.0005) {
                    av::av_frame_unref(held.get());
                    av::av_frame_ref(held.get(), frame.get());
                    av::av_frame_unref(frame.get());
                    heldPts = pts;
                    holding = true;
                    FVideoClock = start + duration;
                    continue;
                }
                skipUntil = -1;
                holding = false;
                av::av_frame_unref(held.get());
            }
            const int out = OutputFrame(frame.get(), pts, serial);
            av::av_frame_unref(frame.get());
            if (out < 0)
                return;
        }
    }
}

int TVideoDisplay::OutputFrame(AVFrame* Frame, double Pts, int Serial)
{
    if (!std::isnan(Pts))
        FVideoClock = Pts;
    else
        Pts = FVideoClock;
    const double tick = Frame->pkt_duration > 0 ? static_cast<double>(Frame->pkt_duration) * FTimeBase.num / FTimeBase.den
                                                : FFrameDuration;
    FVideoClock += tick + Frame->repeat_pict * tick * 0.5;
    return QueuePicture(Frame, Pts, Serial);
}

int TVideoDisplay::QueuePicture(AVFrame* Frame, double Pts, int Serial)
{
    // The two fields of an interlaced picture were taken at different times: woven, they
    // comb wherever something moves. The player has no filter library, and a filter that
    // looks a picture ahead would hold back the picture a step or a seek shows; the
    // low-pass works on the picture alone. The fields are rows of the stored picture, so
    // this comes before the turn. A format it does not take is shown as it is.
    TFramePtr progressive;
    if (PictureInterlaced(Frame, FFieldOrder) && (progressive = DeinterlacedPicture(Frame)))
        Frame = progressive.get();
    // Everything from here on (the overlay, the hook, the aspect) sees the picture
    // upright; one that cannot be turned is shown as it is.
    TFramePtr turned;
    if (FTurn.Turns() && (turned = TurnedPicture(Frame, FTurn.Rotation, FTurn.Mirrored, FTurnScaler, FTurnSource)))
        Frame = turned.get();
    const int w = Frame->width;
    const int h = Frame->height;
    std::unique_lock<std::mutex> lock(FSlotLock);
    FSlotChanged.wait(lock, [&] { return !FSlot.Filled || FQueue.Aborted() || Serial != FState.Serial; });
    if (FQueue.Aborted())
        return -1;
    if (Serial != FState.Serial)
        return 0;
    if (!FSlot.Overlay || FSlot.Width != w || FSlot.Height != h) {
        FSlot.Allocated = false;
        FSlot.Width = w;
        FSlot.Height = h;
        lock.unlock();
        FWakeup(TWakeReason::AllocPicture);
        lock.lock();
        FSlotChanged.wait(lock, [&] { return FSlot.Allocated || FQueue.Aborted(); });
        if (FQueue.Aborted())
            return -1;
    }
    SDL_Overlay* overlay = FSlot.Overlay;
    if (!overlay)
        return 0;   // dropped; the next picture tries again
    lock.unlock();

    sdl::SDL_LockYUVOverlay(overlay);
    // YV12 keeps V before U; the scaler writes Y, U, V.
    uint8_t* dst[4] = {overlay->pixels[0], overlay->pixels[2], overlay->pixels[1], nullptr};
    int dstLine[4] = {overlay->pitches[0], overlay->pitches[2], overlay->pitches[1], 0};
    if (!HookProcess(Frame, Pts, dst, dstLine)) {
        FScaler.reset(av::sws_getCachedContext(FScaler.release(), w, h, static_cast<AVPixelFormat>(Frame->format), w, h,
                                               AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!FScaler) {
            sdl::SDL_UnlockYUVOverlay(overlay);
            FSink.Tell(ltError, "Cannot initialize the conversion context.");
            return -1;
        }
        av::sws_scale(FScaler.get(), Frame->data, Frame->linesize, 0, h, dst, dstLine);
    }
    sdl::SDL_UnlockYUVOverlay(overlay);

    lock.lock();
    FSlot.Pts = Pts;
    FSlot.Serial = Serial;
    FSlot.Due = -1;
    FSlot.Filled = true;
    FSlotChanged.notify_all();
    lock.unlock();
    // The play thread plans the picture's time as soon as it is there.
    FWakeup(TWakeReason::Refresh, 0);
    return 0;
}

bool TVideoDisplay::HookProcess(AVFrame* Frame, double Pts, uint8_t* const Dst[], const int DstLineSize[])
{
    const TPlaybackSink* sink = FSink.Get();
    if (!sink || !sink->HookWanted || !sink->HookPicture || !sink->HookWanted())
        return false;
    if (!FHookConverter)
        FHookConverter = std::make_unique<TRGBConverter>();
    TRGBConverter& conv = *FHookConverter;
    const int w = Frame->width;
    const int h = Frame->height;
    if (!PictureToBitmap(conv, Frame->data, Frame->linesize, Frame->format, h, w)) {
        if (sink->HookError)
            sink->HookError("Cannot initialize the toRGB conversion context");
        return false;
    }
    {
        TCanvasLock canvas(*conv.Bitmap);
        if (!sink->HookPicture(*conv.Bitmap, std::llround(Pts * 1e6) - FState.StartTime))
            return false;
    }
    if (!BitmapToPicture(conv, Dst, DstLineSize, AV_PIX_FMT_YUV420P, h, w)) {
        if (sink->HookError)
            sink->HookError("Cannot initialize the fromRGB conversion context");
        return false;
    }
    return true;
}

// Play thread ------------------------------------------------------------------------

void TVideoDisplay::OnAllocPicture()
{
    if (!FScreen && VideoOpen() < 0) {
        // Without a surface there is no overlay: the decoder drops the picture.
    }
    std::lock_guard<std::mutex> lock(FSlotLock);
    if (FSlot.Overlay) {
        sdl::SDL_FreeYUVOverlay(FSlot.Overlay);
        FSlot.Overlay = nullptr;
    }
    if (FScreen && FSlot.Width > 0 && FSlot.Height > 0)
        FSlot.Overlay = sdl::SDL_CreateYUVOverlay(FSlot.Width, FSlot.Height, SDL_YV12_OVERLAY, FScreen);
    FSlot.Allocated = true;
    FSlotChanged.notify_all();
}

int TVideoDisplay::VideoOpen()
{
    int w = 640;
    int h = 480;
    int sw = 0;
    int sh = 0;
    if (const TPlaybackControls* controls = FSink.Controls()) {
        sw = controls->ScreenWidth;
        sh = controls->ScreenHeight;
    }
    if (sw > 0 && sh > 0) {
        w = sw;
        h = sh;
    } else if (IsOpen() && Width() > 0) {
        w = Width();
        h = Height();
    }
    FScreen = sdl::SDL_SetVideoMode(w, h, 0, VideoModeFlags);
    if (!FScreen) {
        FSink.Tell(ltError, "SDL: could not set video mode.");
        return -1;
    }
    FDisplayWidth = FScreen->w;
    FDisplayHeight = FScreen->h;
    return 0;
}

void TVideoDisplay::OnResize(int W, int H)
{
    FScreen = sdl::SDL_SetVideoMode(W, H, 0, VideoModeFlags);
    if (!FScreen) {
        FSink.Tell(ltError, "SDL: could not set video mode.");
        return;
    }
    if (TPlaybackControls* controls = FSink.Controls()) {
        controls->ScreenWidth = W;
        controls->ScreenHeight = H;
    }
    FDisplayWidth = FScreen->w;
    FDisplayHeight = FScreen->h;
    ClearDisplay();
    DisplayStep();
}

void TVideoDisplay::OnExpose()
{
    DisplayStep();
}

void TVideoDisplay::ClearDisplay()
{
    // A smaller or moved picture would leave the old one showing in its bars.
    if (!FScreen)
        return;
    SDL_Rect area{static_cast<Sint16>(FDisplayX), static_cast<Sint16>(FDisplayY),
                  static_cast<Uint16>(FDisplayWidth), static_cast<Uint16>(FDisplayHeight)};
    sdl::SDL_FillRect(FScreen, &area, sdl::SDL_MapRGB(FScreen->format, 0, 0, 0));
    sdl::SDL_UpdateRect(FScreen, area.x, area.y, area.w, area.h);
}

void TVideoDisplay::OnRelayout()
{
    if (VideoOpen() == 0) {
        ClearDisplay();
        DisplayStep();
    }
}

void TVideoDisplay::DisplayStep()
{
    if (!FScreen && VideoOpen() < 0)
        return;
    if (FAudio.IsOpen() && FState.Waveform)
        WaveformDisplay();
    else if (IsOpen())
        PictureDisplay();
}

void TVideoDisplay::PictureDisplay()
{
    SDL_Overlay* overlay = FSlot.Overlay;
    if (!overlay || !FScreen)
        return;
    const TPlaybackControls* controls = FSink.Controls();
    const float ratio = controls ? controls->Aspect.load() : 0.0f;
    const int dw = FDisplayWidth;
    const int dh = FDisplayHeight;
    float aspect;
    if (ratio < 0 && dw != 0 && dh != 0) {
        aspect = static_cast<float>(dw) / static_cast<float>(dh);
    } else if (ratio > 0) {
        aspect = ratio;
    } else {
        AVRational sar = FStreamAspect.num ? FStreamAspect : (FDecoder ? FDecoder->sample_aspect_ratio : AVRational{0, 1});
        if (!FStreamAspect.num && FTurn.SwapsSides() && sar.num > 0 && sar.den > 0)
            sar = av_inv_q(sar);
        aspect = sar.num && sar.den ? static_cast<float>(sar.num) / static_cast<float>(sar.den) : 0.0f;
        if (aspect <= 0)
            aspect = 1.0f;
        aspect *= static_cast<float>(FSlot.Width) / static_cast<float>(std::max(FSlot.Height, 1));
    }
    int height = dh;
    // A damaged stream's sample aspect can be anything: the width is bounded before it
    // becomes an int, and neither side may round to nothing, as SDL's stretch divides
    // by both.
    const float fullWidth = std::min(static_cast<float>(height) * aspect, static_cast<float>(dw) + 2.0f);
    int width = static_cast<int>(std::nearbyint(fullWidth)) & ~1;
    if (width > dw) {
        width = dw;
        height = static_cast<int>(std::nearbyint(static_cast<float>(width) / aspect)) & ~1;
    }
    width = std::max(width, std::min(dw, 2));
    height = std::max(height, std::min(dh, 2));
    if (width <= 0 || height <= 0)
        return;
    SDL_Rect rect;
    rect.x = static_cast<Sint16>(FDisplayX + (dw - width) / 2);
    rect.y = static_cast<Sint16>(FDisplayY + (dh - height) / 2);
    rect.w = static_cast<Uint16>(std::max(width, 0));
    rect.h = static_cast<Uint16>(std::max(height, 0));
    sdl::SDL_DisplayYUVOverlay(overlay, &rect);
}

void TVideoDisplay::WaveformDisplay()
{
    TAudioOutput& audio = FAudio;
    const int channels = std::max(audio.Channels(), 1);
    const int ring = TAudioOutput::RingSize;
    const int dw = FDisplayWidth;
    const int dh = FDisplayHeight;
    if (dw <= 0 || dh <= 0 || !FScreen)
        return;
    const int16_t* samples = audio.Ring();
    int start;
    if (!FState.Paused) {
        // Start about where the sound being heard is, then look back for a rising edge so
        // a steady tone stands still.
        int delay = audio.SampleRate() / 20;
        delay = std::max(delay - dw / 2, dw);
        start = ((audio.RingWrite() - delay * channels) % ring + ring) % ring;
        int best = INT32_MIN;
        for (int i = 0; i < 1000; i += channels) {
            const int idx = (ring + start - i) % ring;
            const int a = samples[idx];
            const int b = samples[(idx + 4 * channels) % ring];
            const int c = samples[(idx + 5 * channels) % ring];
            const int d = samples[(idx + 9 * channels) % ring];
            if (a - d > best && (b ^ c) < 0) {
                best = a - d;
                start = idx;
            }
        }
        audio.LastWaveStart = start;
    } else {
        start = audio.LastWaveStart;
    }
    const Uint32 black = sdl::SDL_MapRGB(FScreen->format, 0, 0, 0);
    const Uint32 white = sdl::SDL_MapRGB(FScreen->format, 255, 255, 255);
    SDL_Rect area{static_cast<Sint16>(FDisplayX), static_cast<Sint16>(FDisplayY),
                  static_cast<Uint16>(dw), static_cast<Uint16>(dh)};
    sdl::SDL_FillRect(FScreen, &area, black);
    const int h = dh / channels;
    const int h2 = h * 9 / 20;
    for (int ch = 0; ch < channels; ++ch) {
        int i = (start + ch) % ring;
        const int y1 = FDisplayY + ch * h + h / 2;
        for (int x = 0; x < dw; ++x) {
            int y = (samples[i] * h2) >> 15;
            int ys;
            if (y < 0) {
                y = -y;
                ys = y1;
            } else {
                ys = y1 - y;
            }
            SDL_Rect r{static_cast<Sint16>(FDisplayX + x), static_cast<Sint16>(ys), 1, static_cast<Uint16>(y)};
            if (y > 0)
                sdl::SDL_FillRect(FScreen, &r, white);
            i = (i + channels) % ring;
        }
    }
    for (int ch = 1; ch < channels; ++ch) {
        SDL_Rect r{static_cast<Sint16>(FDisplayX), static_cast<Sint16>(FDisplayY + ch * h),
                   static_cast<Uint16>(dw), 1};
        sdl::SDL_FillRect(FScreen, &r, white);
    }
    sdl::SDL_UpdateRect(FScreen, area.x, area.y, area.w, area.h);
}

double TVideoDisplay::TargetDelay(double Pts)
{
    double delay = Pts - FLastFramePts;
    if (delay <= 0 || delay >= 2.0)
        delay = FLastFrameDelay;
    else
        FLastFrameDelay = delay;
    FLastFramePts = Pts;
    // The sound is the master: compare the picture's time with the audio clock as it
    // will stand when the picture is due, and move the picture by the difference.
    // Once the sound has played out its clock stands still; the pictures after it keep
    // their own pace.
    const double clock = FAudio.IsOpen() && !FAudio.Drained() ? FAudio.Clock() : NAN;
    if (!std::isnan(clock)) {
        const double now = NowSeconds();
        const double due = FFrameTimer + delay;
        const double diff = Pts - (clock + (due - now));
        if (std::fabs(diff) < 10.0 && std::fabs(diff) >= 0.005)
            delay = std::max(0.0, delay + diff);
    }
    return delay;
}

TVideoDisplay::TLimitAction TVideoDisplay::ApplyLimit(int64_t Us, bool Picture)
{
    int64_t end = -1, loopFrom = -1;
    FState.Limit.Get(end, loopFrom);
    // The span's rule: a picture belongs to it when it starts more than a mark's reach
    // before its end; the sound plays up to the end itself.
    if (end < 0 || (Picture ? TSpan::StartsBeforeEnd(Us, end) : Us < end))
        return TLimitAction::Play;
    // While the seek back is carried out, the picture past the end waits unseen.
    if (FState.Seeks.Pending())
        return loopFrom >= 0 ? TLimitAction::Looping : TLimitAction::Play;
    if (loopFrom >= 0) {
        ClearSteps();
        FState.Seeks.RequestSeek(loopFrom + FState.StartTime, loopFrom <= 0);
        return TLimitAction::Looping;
    }
    FState.Limit.Clear(end);
    FState.Paused = true;
    return TLimitAction::Paused;
}

void TVideoDisplay::OnRefresh()
{
    if (!IsOpen()) {
        if (FAudio.IsOpen()) {
            ScheduleRefresh(40);
            const double clock = FAudio.Clock();
            if (!FState.Paused && !std::isnan(clock) &&
                ApplyLimit(std::llround(clock * 1e6) - FState.StartTime, false) == TLimitAction::Paused)
                TellState(psPause);
            if (FState.Waveform)
                DisplayStep();
            PositionUpdate();
        } else {
            ScheduleRefresh(100);
        }
        return;
    }
    const double now = NowSeconds();
    std::unique_lock<std::mutex> lock(FSlotLock);
    if (FSlot.Filled && FSlot.Serial != FState.Serial) {
        FSlot.Filled = false;
        FSlotChanged.notify_all();
    }
    if (FState.Paused && FShown && !FShowNext) {
        // Steps back are a seek from the picture on show; those asked for while it is
        // carried out wait here and go together into the next one.
        int steps = FStepRequests.load();
        if (steps < 0 && !FState.Seeks.Pending() && FStepRequests.compare_exchange_strong(steps, 0) &&
            !FState.Seeks.RequestStepBack(FCurrentPts, -steps))
            FStepRequests += steps;
        // Past the last picture a step forward has nothing to show; kept, it would
        // cancel a later step back.
        steps = FStepRequests.load();
        if (steps > 0 && !FSlot.Filled && FDrained && FState.Eof)
            FStepRequests.compare_exchange_strong(steps, 0);
    }
    if (!FSlot.Filled) {
        lock.unlock();
        // The decoding thread wakes the loop when it fills the slot.
        ScheduleRefresh(10);
        PositionUpdate();
        return;
    }
    bool step = false;
    if (FShowNext && !FState.Paused && FAudio.IsOpen() && !FAudio.Drained() &&
        std::isnan(FAudio.Clock()) && FWaitForSound++ < 50) {
        // The first picture after the open or a seek waits (half a second at most) for
        // the sound to start, so both start together; past the end of the sound there is
        // nothing to wait for.
        lock.unlock();
        ScheduleRefresh(10);
        return;
    }
    if (FShowNext) {
        FShowNext = false;
        step = FSlot.Serial == FState.StepSerial;
        FWaitForSound = 0;
        FForceReport = true;
        FFrameTimer = now;
        FLastFramePts = FSlot.Pts;
    } else if (FState.Paused) {
        // Steps wait for a seek that is still to be carried out (steps back among them).
        if (FStepRequests.load() <= 0 || FState.Seeks.Pending()) {
            lock.unlock();
            ScheduleRefresh(10);
            PositionUpdate();
            return;
        }
        --FStepRequests;
        FState.SteppedWhilePaused = true;
        step = true;
        FForceReport = true;
        FFrameTimer = now;
        FLastFramePts = FSlot.Pts;
    } else {
        if (FResync.exchange(false)) {
            FFrameTimer = now;
            FSlot.Due = -1;
        }
        if (FSlot.Due < 0)
            FSlot.Due = FFrameTimer + TargetDelay(FSlot.Pts);
        if (now >= FSlot.Due - 0.0005) {
            // The time was planned against the clock as it stood when the picture came;
            // if the sound has fallen behind since (the device asked late), the picture
            // waits for it rather than going up early. A clock that stands is not
            // waited for: the sound may have stopped.
            const double clock = FAudio.IsOpen() ? FAudio.RunningClock() : NAN;
            const double ahead = FSlot.Pts - clock;
            if (!std::isnan(clock) && ahead > 0.001 && ahead < 10.0)
                FSlot.Due = now + ahead;
        }
        if (now < FSlot.Due - 0.0005) {
            // The loop wakes at the picture's time; meanwhile it serves other events.
            const double due = FSlot.Due;
            lock.unlock();
            FWakeup(TWakeReason::Refresh, due);
            return;
        }
        // The span the host plays ends before this picture: the one before stays on show.
        if (const TLimitAction limit = ApplyLimit(std::llround(FSlot.Pts * 1e6) - FState.StartTime, true);
            limit != TLimitAction::Play) {
            lock.unlock();
            ScheduleRefresh(10);
            if (limit == TLimitAction::Paused)
                TellState(psPause);
            return;
        }
        FFrameTimer = FSlot.Due;
        if (now - FFrameTimer > 0.2)
            FFrameTimer = now;
    }
    if (!FScreen)
        VideoOpen();
    PictureDisplay();
    FCurrentPts = FSlot.Pts;
    FShown = true;
    FShownSerial = FSlot.Serial;
    FSlot.Filled = false;
    TShownPicture shown;
    shown.PTS = std::llround(FCurrentPts * 1e6) - FState.StartTime;
    shown.WallTime = av::av_gettime();
    const double clock = FAudio.IsOpen() ? FAudio.Clock() : NAN;
    shown.AudioClock = std::isnan(clock) ? -1 : std::llround(clock * 1e6) - FState.StartTime;
    const TPlaybackSink* sink = FSink.Get();
    if (sink && sink->PicturesWatched && sink->PictureOnScreen && sink->PicturesWatched() && FSlot.Overlay) {
        sdl::SDL_LockYUVOverlay(FSlot.Overlay);
        shown.Luma = FSlot.Overlay->pixels[0];
        shown.LumaPitch = FSlot.Overlay->pitches[0];
        shown.Width = FSlot.Width;
        shown.Height = FSlot.Height;
        sink->PictureOnScreen(shown);
        sdl::SDL_UnlockYUVOverlay(FSlot.Overlay);
    }
    FSlotChanged.notify_all();
    lock.unlock();
    // The next picture wakes the loop when it is decoded; this is the round while paused
    // (steps, position reports) and the fallback.
    ScheduleRefresh(FState.Paused ? 1 : 10);
    PositionUpdate();
    if (step)
        TellState(psStep);
}

void TVideoDisplay::TellState(TPlayState AState)
{
    const TPlaybackSink* sink = FSink.Get();
    if (sink && sink->StateReached)
        sink->StateReached(AState);
}

void TVideoDisplay::PositionUpdate()
{
    // Numbered pictures report their times and their end as any file does: without
    // them a window can neither mark them nor tell that they ended.
    int64_t pos;
    if (IsOpen()) {
        if (!FShown)
            return;
        pos = std::llround(FCurrentPts * 1e6) - FState.StartTime;
    } else if (FAudio.IsOpen()) {
        const double clock = FAudio.Clock();
        if (std::isnan(clock) && FState.Serial == 0)
            return;
        // Right after a seek (paused, say) the sound has not started yet: the position
        // is the target.
        pos = std::isnan(clock) ? FState.LastSeekTarget - FState.StartTime : std::llround(clock * 1e6) - FState.StartTime;
        const int64_t audioDuration = FAudio.StreamDuration();
        if (audioDuration > 0 && pos >= audioDuration && pos < FState.Duration)
            pos = FState.Duration;
    } else {
        return;
    }
    bool ended = FState.Eof && FQueue.Count() == 0 && FAudioQueue.Count() == 0;
    if (ended && IsOpen()) {
        std::lock_guard<std::mutex> lock(FSlotLock);
        ended = FDrained && !FSlot.Filled;
    }
    if (ended && FAudio.IsOpen())
        ended = FAudio.Drained();
    if (FState.Duration > 0 && (pos >= FState.Duration || ended))
        pos = FState.Duration;
    const bool forced = FLastReported == AV_NOPTS_VALUE || FForceReport || (ended && pos != FLastReported);
    const bool report = forced || std::llabs(pos - FLastReported) > 10000;
    FForceReport = false;
    const TPlaybackSink* sink = FSink.Get();
    if (report && sink && sink->PositionReached) {
        FLastReported = pos;
        // The reports while playing do not wait for the main thread; the first, those
        // after a seek or a step and the last do, so they and all before them have
        // arrived by the time the state that follows is raised.
        sink->PositionReached(pos, forced);
    }
    // Every position handed over so far reaches the host before the end does.
    if (ended && !FState.StateEndRaised.exchange(true))
        TellState(psEnd);
}

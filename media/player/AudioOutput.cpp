#include "media/player/AudioOutput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/SwResampleStubs.h"
#include "media/binding/libsdl.h"
#include "media/player/PacketQueue.h"
#include "media/player/PlaybackSink.h"
#include "media/player/PlaybackState.h"

TAudioOutput::~TAudioOutput()
{
    Close();
    av::av_channel_layout_uninit(&FSwrLayout);
}

int TAudioOutput::Open(AVFormatContext* Format, int StreamIndex)
{
    if (StreamIndex < 0 || StreamIndex >= static_cast<int>(Format->nb_streams))
        return -1;
    AVStream* st = Format->streams[StreamIndex];
    if (!OpenStreamDecoder(st, FDecoder, FSink))
        return -1;
    FSampleRate = FDecoder->sample_rate;
    // The device gets at most two channels; the resampler mixes the rest down.
    FChannels = std::clamp(FDecoder->ch_layout.nb_channels, 1, 2);
    FFrame = MakeFrame();
    FTimeBase = st->time_base;
    FStreamDuration = st->duration == AV_NOPTS_VALUE ? -1 : av::av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
    FBufferSize = FBufferIndex = 0;
    FNextTimeValid = false;
    FSerial = FState.Serial.load();
    FStreamIndex = StreamIndex;

    SDL_AudioSpec wanted{};
    wanted.freq = FSampleRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = static_cast<Uint8>(FChannels);
    wanted.silence = 0;
    wanted.samples = DeviceSamples;
    wanted.callback = &TAudioOutput::Callback;
    wanted.userdata = this;
    // No obtained format: SDL converts to whatever the device takes.
    if (sdl::SDL_OpenAudio(&wanted, nullptr) < 0) {
        FSink.Tell(ltError, std::string("SDL_OpenAudio() failed: ") + sdl::SDL_GetError());
        FStreamIndex = -1;
        FDecoder.reset();
        return -1;
    }
    FDeviceOpen = true;
    st->discard = AVDISCARD_DEFAULT;
    sdl::SDL_PauseAudio(0);
    return 0;
}

void TAudioOutput::Close()
{
    if (FDeviceOpen) {
        // The queue is aborted by now, so a callback in progress returns at its next
        // decode attempt and SDL_CloseAudio does not wait long.
        sdl::SDL_CloseAudio();
        FDeviceOpen = false;
    }
    FDecoder.reset();
    FResampler.reset();
    FFrame.reset();
    FStreamIndex = -1;
}

void TAudioOutput::Callback(void* UserData, uint8_t* Stream, int Len)
{
    static_cast<TAudioOutput*>(UserData)->Fill(Stream, Len);
}

double TAudioOutput::Clock() const
{
    std::lock_guard<std::mutex> lock(FClockLock);
    // Before the sound from a new seek position plays, the old sound tells nothing.
    if (!FClockValid || FSerial != FState.Serial)
        return std::numeric_limits<double>::quiet_NaN();
    const double elapsed = static_cast<double>(av::av_gettime() - FClockWall) / 1e6;
    return FClockBase + std::clamp(elapsed, 0.0, FClockSpan);
}

double TAudioOutput::RunningClock() const
{
    if (FDrained.load())
        return std::numeric_limits<double>::quiet_NaN();
    std::lock_guard<std::mutex> lock(FClockLock);
    if (!FClockValid || FSerial != FState.Serial || FClockSpan <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    // The device asks again about when the sound it was given runs out; a little later
    // is the usual scheduling delay, much later means it stopped taking sound.
    const double elapsed = static_cast<double>(av::av_gettime() - FClockWall) / 1e6;
    if (elapsed > 3 * FClockSpan)
        return std::numeric_limits<double>::quiet_NaN();
    return FClockBase + std::clamp(elapsed, 0.0, FClockSpan);
}

void TAudioOutput::Fill(uint8_t* Stream, int Len)
{
    const int64_t now = av::av_gettime();
    FCallbackTime = now;
    std::memset(Stream, 0, static_cast<size_t>(Len));
    const TPlaybackControls* controls = FSink.Controls();
    // SDL_MixAudio takes 0..SDL_MIX_MAXVOLUME (128); the window's slider goes further,
    // so larger values are clamped here rather than overdriving the mix.
    const int volume = controls ? std::clamp(controls->Volume.load(), 0, SDL_MIX_MAXVOLUME) : SDL_MIX_MAXVOLUME;
    const bool mute = controls ? controls->Muted.load() : false;
    const int frameBytes = 2 * FChannels;
    double firstTime = 0;
    int played = 0;
    while (Len > 0) {
        if (FBufferIndex >= FBufferSize) {
            if (!DecodeNext()) {
                if (FQueue.Aborted())
                    return;
                break;   // underrun or paused: the rest stays silent
            }
        }
        const int chunk = std::min(FBufferSize - FBufferIndex, Len);
        if (played == 0)
            firstTime = FBufferTime + static_cast<double>(FBufferIndex / frameBytes) / FSampleRate;
        if (!mute)
            sdl::SDL_MixAudio(Stream, FBuffer.data() + FBufferIndex, static_cast<Uint32>(chunk), volume);
        Stream += chunk;
        Len -= chunk;
        FBufferIndex += chunk;
        played += chunk;
    }
    std::lock_guard<std::mutex> lock(FClockLock);
    if (played > 0 && FSerial == FState.Serial) {
        FClockBase = firstTime;
        FClockSpan = static_cast<double>(played / frameBytes) / FSampleRate;
        FClockWall = now;
        FClockValid = true;
    } else if (FClockValid) {
        // Silence: the clock stands where the sound ended.
        FClockBase += FClockSpan;
        FClockSpan = 0;
        FClockWall = now;
    }
}

bool TAudioOutput::DecodeNext()
{
    AVCodecContext* dec = FDecoder.get();
    if (!dec)
        return false;
    for (;;) {
        if (FState.Paused || FQueue.Aborted())
            return false;
        int r = av::avcodec_receive_frame(dec, FFrame.get());
        if (r == 0) {
            const bool ok = ConvertFrame(FFrame.get());
            av::av_frame_unref(FFrame.get());
            if (ok)
                return true;
            continue;
        }
        if (r == AVERROR_EOF) {
            // A decoder that gave its last says so at every call until it is flushed, so
            // the queue would not be read again and a seek made after the end (playback
            // held paused there, say) would never be heard. Flushed now, it takes what
            // the queue brings next.
            FDrained = true;
            av::avcodec_flush_buffers(dec);
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            // A decoder fault: go on with the next packet.
        }
        TQueuedPacket entry;
        if (FQueue.Get(entry, false) <= 0)
            return false;
        if (entry.Flush) {
            av::avcodec_flush_buffers(dec);
            FSerial = entry.Serial;
            FSkipUntil = entry.SeekTarget == INT64_MIN ? -1 : static_cast<double>(entry.SeekTarget) / 1e6;
            FNextTimeValid = false;
            FDrained = false;
            FBufferSize = FBufferIndex = 0;
            std::lock_guard<std::mutex> lock(FClockLock);
            FClockValid = false;
            continue;
        }
        if (entry.Serial != FState.Serial)
            continue;
        if (entry.Packet->size == 0)
            av::avcodec_send_packet(dec, nullptr);
        else if (av::avcodec_send_packet(dec, entry.Packet.get()) < 0) {
            // The packet is dropped; decoding goes on with the next one.
        }
    }
}

bool TAudioOutput::ConvertFrame(const AVFrame* Frame)
{
    const int nb = Frame->nb_samples;
    if (nb <= 0 || Frame->sample_rate <= 0)
        return false;
    if (!FResampler || FSwrFormat != Frame->format || FSwrRate != Frame->sample_rate ||
        av::av_channel_layout_compare(&FSwrLayout, const_cast<AVChannelLayout*>(&Frame->ch_layout)) != 0) {
        AVChannelLayout out{};
        av::av_channel_layout_default(&out, FChannels);
        SwrContext* swr = nullptr;
        int r = av::swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, FSampleRate, const_cast<AVChannelLayout*>(&Frame->ch_layout),
                                         static_cast<AVSampleFormat>(Frame->format), Frame->sample_rate, 0, nullptr);
        FResampler.reset(swr);
        if (r < 0 || av::swr_init(swr) < 0) {
            FResampler.reset();
            const char* name = av::av_get_sample_fmt_name(static_cast<AVSampleFormat>(Frame->format));
            FSink.Tell(ltError,
                       std::string("Cannot convert ") + (name ? name : "?") + " sample format to s16 sample format");
            return false;
        }
        FSwrFormat = Frame->format;
        FSwrRate = Frame->sample_rate;
        av::av_channel_layout_uninit(&FSwrLayout);
        av::av_channel_layout_copy(&FSwrLayout, &Frame->ch_layout);
    }
    const int maxOut = static_cast<int>(static_cast<int64_t>(nb) * FSampleRate / Frame->sample_rate) + 256;
    const size_t need = static_cast<size_t>(maxOut) * 2 * FChannels;
    if (FBuffer.size() < need)
        FBuffer.resize(need);
    uint8_t* out[1] = {FBuffer.data()};
    const int got = av::swr_convert(FResampler.get(), out, maxOut, const_cast<const uint8_t**>(Frame->extended_data), nb);
    if (got <= 0)
        return false;

    double t;
    const int64_t ts = Frame->best_effort_timestamp != AV_NOPTS_VALUE ? Frame->best_effort_timestamp : Frame->pts;
    if (ts != AV_NOPTS_VALUE)
        t = static_cast<double>(ts) * FTimeBase.num / FTimeBase.den;
    else
        t = FNextTimeValid ? FNextTime : 0;
    FNextTime = t + static_cast<double>(got) / FSampleRate;
    FNextTimeValid = true;

    // Exact seek: the sound starts at the target, to the sample.
    int skip = 0;
    if (FSkipUntil >= 0) {
        if (FNextTime <= FSkipUntil)
            return false;
        skip = std::clamp(static_cast<int>(std::llround((FSkipUntil - t) * FSampleRate)), 0, got);
        FSkipUntil = -1;
    }
    if (FState.Waveform)
        PutToRing(reinterpret_cast<const int16_t*>(FBuffer.data()) + skip * FChannels, (got - skip) * FChannels);
    FBufferTime = t;
    FBufferSize = got * 2 * FChannels;
    FBufferIndex = skip * 2 * FChannels;
    return FBufferIndex < FBufferSize;
}

void TAudioOutput::PutToRing(const int16_t* Samples, int Count)
{
    int w = FRingWrite.load();
    while (Count > 0) {
        const int piece = std::min(Count, RingSize - w);
        std::memcpy(FRing.data() + w, Samples, static_cast<size_t>(piece) * sizeof(int16_t));
        Samples += piece;
        Count -= piece;
        w = (w + piece) % RingSize;
    }
    FRingWrite = w;
}

/*
 * Reads a media file in the background to build a strip of thumbnails and a waveform of per-bucket
 * sound peaks, reporting each result through a caller's callback. Start launches a lower-priority
 * thread running ReadOverview, which opens the file, emits Opened with the stream facts, then
 * replays cached peaks or starts a second thread running TPeakReader, while TPictureReader runs on
 * the first thread. The picture reader makes two passes: a quick key-picture sketch per place,
 * then the picture actually on show there. Every event goes through TShared::Emit, which drops
 * events once Stop is set, and a default-constructed event closes the sequence. Peaks read to the
 * end are kept in a process-wide least-recently-used cache.
 */
#include "media/overview/OverviewReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <list>
#include <numeric>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/MyUtils.h"
#include "media/binding/SwScaleStubs.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/probe/AVProbe.h"
#include "platform/Thread.h"

// Held through shared_ptr by both the owner and the worker thread, so it stays alive after Cancel
// resets FShared. Cancel and RequestStop set Stop, and every decoding loop polls it. The thread
// sets Finished once ReadOverview has returned.
struct TOverviewReader::TShared {
    TPathFileName FileName;
    TOverviewRequest Request;
    TCallback Callback;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Finished{false};
    std::mutex CallbackLock;

    // Nothing reaches the caller once it asked to stop: Cancel returns with no call
    // under way and none to come.
    void Emit(const TOverviewEvent& Event)
    {
        // The lock also serializes the picture thread and the sound thread, so the callback never
        // runs concurrently with itself.
        std::lock_guard<std::mutex> lock(CallbackLock);
        if (!Stop.load() && Callback)
            Callback(Event);
    }
};

namespace {

// ---- the peaks cache

struct TPeakCache {
    // Peaks are shared, so a vector handed to a reader stays valid even if its entry is evicted
    // meanwhile.
    struct TEntry {
        std::string Key;
        std::shared_ptr<const std::vector<float>> Peaks;
    };
    std::mutex Lock;
    std::list<TEntry> Entries;   // most recent first
    size_t Bytes = 0;
    // 64 MiB, that is 67,108,864 bytes.
    size_t Limit = 64u << 20;

    // Counts the float payload plus the key's bytes, not list overhead: 10,000 peaks under a
    // 60-byte key count as 40,060 bytes.
    static size_t SizeOf(const TEntry& E) { return E.Peaks->size() * sizeof(float) + E.Key.size(); }

    // Linear search; a hit is spliced to the front, which keeps the iterator valid, so it becomes
    // the last to be evicted.
    std::shared_ptr<const std::vector<float>> Find(const std::string& Key)
    {
        std::lock_guard<std::mutex> lock(Lock);
        for (auto it = Entries.begin(); it != Entries.end(); ++it)
            if (it->Key == Key) {
                Entries.splice(Entries.begin(), Entries, it);
                return it->Peaks;
            }
        return nullptr;
    }
    // A key already present is replaced, not duplicated. The new entry goes to the front before
    // trimming, so it is evicted only when it alone exceeds Limit.
    void Put(const std::string& Key, std::shared_ptr<const std::vector<float>> Peaks)
    {
        std::lock_guard<std::mutex> lock(Lock);
        for (auto it = Entries.begin(); it != Entries.end(); ++it)
            if (it->Key == Key) {
                Bytes -= SizeOf(*it);
                Entries.erase(it);
                break;
            }
        Entries.push_front({Key, std::move(Peaks)});
        Bytes += SizeOf(Entries.front());
        Trim();
    }
    // Callers must already hold Lock. Evicts from the back, the least recently used end.
    void Trim()
    {
        while (Bytes > Limit && !Entries.empty()) {
            Bytes -= SizeOf(Entries.back());
            Entries.pop_back();
        }
    }
};

// A function-local static is built on first use with thread-safe initialization and is shared by
// every reader in the process.
TPeakCache& PeakCache()
{
    static TPeakCache cache;
    return cache;
}

// The file as it is now: a file written again under the same name is another file.
std::string CacheKey(const TPathFileName& FileName, const TOverviewRequest& Request)
{
    std::error_code ec;
    const std::filesystem::path path(WideToUtf8(FileName));
    const auto size = std::filesystem::file_size(path, ec);
    // An empty key means the file could not be examined; callers then neither look up nor store
    // peaks.
    if (ec)
        return {};
    const auto changed = std::filesystem::last_write_time(path, ec);
    if (ec)
        return {};
    // Joins name, byte size, write-time ticks and the request's raw BucketUs with newlines.
    // Because the unclamped BucketUs is used, requests of 50 µs and 100 µs get different keys even
    // though both read with 100 µs buckets.
    return WideToUtf8(FileName) + '\n' + std::to_string(size) + '\n' +
           std::to_string(changed.time_since_epoch().count()) + '\n' + std::to_string(Request.BucketUs);
}

// ---- opening

int InterruptRead(void* Opaque)
{
    // libavformat polls this during blocking I/O, and a nonzero result aborts the operation.
    // Opaque is the Stop flag of the shared state.
    return static_cast<const std::atomic<bool>*>(Opaque)->load() ? 1 : 0;
}

// Returns null and fills Error on every failure. A stop during opening also shows up as a failure
// here, so callers check Stop before reporting it.
TFormatInputPtr OpenInput(const TPathFileName& FileName, std::atomic<bool>& Stop, std::string& Error)
{
    const std::string shown = WideToUtf8(FileName);
    if (MediaNameTooLong(FileName)) {
        Error = MediaNameTooLongText(FileName);
        return {};
    }
    AVFormatContext* context = av::avformat_alloc_context();
    if (!context) {
        Error = FileOpenErrorText(shown, AVERROR(ENOMEM));
        return {};
    }
    // A close during a slow read (a network share, a huge index) ends the read at once.
    context->interrupt_callback.callback = InterruptRead;
    context->interrupt_callback.opaque = &Stop;
    const std::string name = MediaFileName(FileName);
    const int r = OpenMediaInput(&context, name.c_str(), nullptr, nullptr);
    if (r < 0) {
        Error = FileOpenErrorText(shown, r);
        return {};
    }
    // Ownership is taken before probing, so the early return below frees the context.
    TFormatInputPtr input(context);
    if (av::avformat_find_stream_info(context, nullptr) < 0) {
        Error = Format("%s: could not find codec parameters", {shown});
        return {};
    }
    return input;
}

// Returns the index of the first stream of the type that is not an attached picture, or -1 when
// there is none.
int FirstStream(const AVFormatContext* Context, AVMediaType Type)
{
    for (unsigned i = 0; i < Context->nb_streams; ++i) {
        const AVStream* stream = Context->streams[i];
        // A cover picture has no pictures in time.
        if (stream->codecpar->codec_type == Type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

// Returns null on any failure, whether no decoder, bad parameters or a failed open. Setting
// pkt_timebase lets the decoder give frames timestamps in the stream's units.
TCodecContextPtr OpenDecoder(const AVStream* Stream, int Threads, int ThreadTypes)
{
    const AVCodec* codec = av::avcodec_find_decoder(Stream->codecpar->codec_id);
    if (!codec)
        return {};
    TCodecContextPtr decoder(av::avcodec_alloc_context3(codec));
    if (!decoder || av::avcodec_parameters_to_context(decoder.get(), Stream->codecpar) < 0)
        return {};
    decoder->pkt_timebase = Stream->time_base;
    decoder->thread_count = Threads;
    decoder->thread_type = ThreadTypes;
    if (av::avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return {};
    return decoder;
}

// The container's start in microseconds, or 0 when it is unknown. It is subtracted from every
// time, so a file starting at 1,400,000 µs shows its first picture at 0.
int64_t OriginOf(const AVFormatContext* Context)
{
    return Context->start_time != AV_NOPTS_VALUE ? Context->start_time : 0;
}

// ---- pictures

class TPictureReader {
public:
    // Keeps references to Shared and Info, so both must outlive the reader; ReadOverview owns them
    // and runs the reader to completion on its own thread.
    TPictureReader(TOverviewReader::TShared& Shared, AVFormatContext* Context, int Stream, const TOverviewInfo& Info)
        : FShared(Shared), FContext(Context), FIndex(Stream), FStream(Context->streams[Stream]),
          FOrigin(OriginOf(Context)), FInfo(Info), FTurn(StreamPictureTurn(FStream))
    {
    }

    void Run()
    {
        // One thread of its own. Frame threads would decode the exact pass's runs about twice
        // as fast on two cores, and slices help only the few streams coded in several, but
        // both pass pictures between the library's threads through atomics that the thread
        // checker cannot see, so its runs could no longer vouch for this reader; the sound
        // is decoded meanwhile on the other core anyway.
        FDecoder = OpenDecoder(FStream, 1, FF_THREAD_SLICE);
        FPacket = MakePacket();
        if (!FDecoder || !FPacket)
            return;
        // Only this stream's packets are needed. The sound thread opens its own input, so
        // discarding here does not starve it.
        for (AVStream* const* s = FContext->streams; s != FContext->streams + FContext->nb_streams; ++s)
            if (*s != FStream)
                (*s)->discard = AVDISCARD_ALL;
        const size_t count = FInfo.Places.size();
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), size_t{0});
        // Indices sorted by place; stable, so equal places keep request order. Thumbnails still
        // carry the original index.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return FInfo.Places[a] < FInfo.Places[b]; });

        // First a sketch of the whole strip: one key picture per place.
        FKeyTimes.assign(count, AV_NOPTS_VALUE);
        std::vector<TOverviewThumb> sketches(count);
        for (size_t i : order) {
            if (Stopped())
                return;
            TFramePtr key = KeyPictureBefore(FInfo.Places[i]);
            if (!key)
                continue;
            FKeyTimes[i] = TimeOf(key.get());
            sketches[i] = Thumb(key.get(), i, false);
            if (sketches[i].Width > 0)
                Send(sketches[i]);
        }
        // Then the picture on show at each place, in the order of the places so that
        // places close together share one run of decoding.
        FPositioned = false;
        for (size_t i : order) {
            if (Stopped())
                return;
            const AVFrame* shown = ShownAt(FInfo.Places[i], FKeyTimes[i]);
            if (!shown)
                continue;
            const int64_t time = TimeOf(shown);
            TOverviewThumb exact;
            // When the key picture is itself the one on show (say both at 10.0 s), the sketch's
            // pixels are reused instead of scaling again.
            if (sketches[i].Width > 0 && sketches[i].TimeUs == time) {
                exact = std::move(sketches[i]);
                exact.Exact = true;
            } else {
                exact = Thumb(shown, i, true);
            }
            if (exact.Width > 0)
                Send(exact);
        }
    }

private:
    bool Stopped() const { return FShared.Stop.load(); }

    // Microseconds from the file's start, or AV_NOPTS_VALUE when the frame carries no time.
    int64_t TimeOf(const AVFrame* Frame) const
    {
        int64_t t = Frame->best_effort_timestamp;
        if (t == AV_NOPTS_VALUE)
            t = Frame->pts;
        if (t == AV_NOPTS_VALUE)
            return AV_NOPTS_VALUE;
        return av::av_rescale_q(t, FStream->time_base, AV_TIME_BASE_Q) - FOrigin;
    }

    // Flushing first keeps pictures from before the seek from coming out afterwards. Negative
    // places clamp to 0. A backward seek is tried first to land on a key at or before the place,
    // then any-direction seeking, then the start of the file on all streams.
    void SeekTo(int64_t PlaceUs)
    {
        av::avcodec_flush_buffers(FDecoder.get());
        FDrained = false;
        const int64_t at = av::av_rescale_q(FOrigin + std::max<int64_t>(PlaceUs, 0), AV_TIME_BASE_Q, FStream->time_base);
        if (av::av_seek_frame(FContext, FIndex, at, AVSEEK_FLAG_BACKWARD) < 0 &&
            av::av_seek_frame(FContext, FIndex, at, 0) < 0)
            av::av_seek_frame(FContext, -1, FOrigin, AVSEEK_FLAG_BACKWARD);
    }

    // The key picture at or before the place, decoded alone. Demuxers seek by decoding
    // times, which run ahead of showing times where pictures are reordered: a key
    // picture found after the place sends the search further back.
    TFramePtr KeyPictureBefore(int64_t PlaceUs)
    {
        // Looks back 0, 1, 2, 4, 8 and 16 s over the six attempts. The latest key found is kept
        // even if the last attempt finds none, and the search stops once the key lies at or before
        // the place or the start of the file has been reached.
        TFramePtr found;
        int64_t margin = 0;
        for (int attempt = 0; attempt < 6 && !Stopped(); ++attempt) {
            const int64_t from = std::max<int64_t>(PlaceUs - margin, 0);
            TFramePtr key = KeyPictureFrom(from);
            if (key)
                found = std::move(key);
            if (!found || TimeOf(found.get()) <= PlaceUs || from == 0)
                break;
            margin = std::max<int64_t>(2 * margin, AV_TIME_BASE);
        }
        return found;
    }

    // Only key packets of this stream are decoded, each alone. The 5000-packet cap stops a search
    // that finds no usable key from reading the rest of the file.
    TFramePtr KeyPictureFrom(int64_t PlaceUs)
    {
        SeekTo(PlaceUs);
        FDecoder->skip_frame = AVDISCARD_DEFAULT;
        TFramePtr frame = MakeFrame();
        if (!frame)
            return {};
        constexpr int MaxPackets = 5000;
        for (int n = 0; n < MaxPackets && !Stopped(); ++n) {
            if (av::av_read_frame(FContext, FPacket.get()) < 0)
                break;
            const bool key = FPacket->stream_index == FIndex && (FPacket->flags & AV_PKT_FLAG_KEY);
            // Non-key packets get -1 so the unref below still runs for them.
            int sent = key ? av::avcodec_send_packet(FDecoder.get(), FPacket.get()) : -1;
            av::av_packet_unref(FPacket.get());
            if (sent < 0)
                continue;
            // Draining gives the picture of this one packet whatever delay the decoder keeps.
            av::avcodec_send_packet(FDecoder.get(), nullptr);
            const bool got = av::avcodec_receive_frame(FDecoder.get(), frame.get()) >= 0;
            // After a drain the decoder accepts no more packets until flushed, so this reopens it
            // for the next key packet.
            av::avcodec_flush_buffers(FDecoder.get());
            if (got && TimeOf(frame.get()) != AV_NOPTS_VALUE)
                return frame;
        }
        return {};
    }

    // Decodes the next picture in showing order into Frame; false at the end.
    bool DecodeNext(AVFrame* Frame)
    {
        while (!Stopped()) {
            const int r = av::avcodec_receive_frame(FDecoder.get(), Frame);
            if (r >= 0) {
                if (TimeOf(Frame) != AV_NOPTS_VALUE)
                    return true;
                continue;   // a picture without a time has no place on the strip
            }
            if (r != AVERROR(EAGAIN))
                return false;
            if (FDrained)
                return false;
            if (av::av_read_frame(FContext, FPacket.get()) < 0) {
                av::avcodec_send_packet(FDecoder.get(), nullptr);
                FDrained = true;
                continue;
            }
            if (FPacket->stream_index == FIndex) {
                // A picture that two pictures follow before the place is not the one on
                // show there: when no other picture leans on it, it is not decoded at all.
                FDecoder->skip_frame = LongBeforeTarget(FPacket.get()) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
                av::avcodec_send_packet(FDecoder.get(), FPacket.get());
            }
            av::av_packet_unref(FPacket.get());
        }
        return false;
    }

    // True when the picture ends two frame lengths before the target. With pts at 10.00 s and 40
    // ms frames, the end is 10.08 s, so a target of 10.5 s gives true. Without a packet duration,
    // one frame length is derived from avg_frame_rate; with neither, the picture is always
    // decoded.
    bool LongBeforeTarget(const AVPacket* Packet) const
    {
        if (Packet->pts == AV_NOPTS_VALUE || FTargetUs == AV_NOPTS_VALUE)
            return false;
        int64_t duration = Packet->duration;
        if (duration <= 0 && FStream->avg_frame_rate.num > 0 && FStream->avg_frame_rate.den > 0)
            duration = av::av_rescale_q(1, av_inv_q(FStream->avg_frame_rate), FStream->time_base);
        if (duration <= 0)
            return false;
        const int64_t end = av::av_rescale_q(Packet->pts + 2 * duration, FStream->time_base, AV_TIME_BASE_Q) - FOrigin;
        return end <= FTargetUs;
    }

    // The last picture whose time is at or before the place (the first picture when the
    // place lies before it). Decoding runs on from the previous place when the key
    // picture before this one lies no further on than where it stands.
    const AVFrame* ShownAt(int64_t PlaceUs, int64_t KeyUs)
    {
        FTargetUs = PlaceUs;
        const int64_t standing = FHeld ? TimeOf(FHeld.get()) : FLast ? TimeOf(FLast.get()) : AV_NOPTS_VALUE;
        const bool runOn = FPositioned && KeyUs != AV_NOPTS_VALUE && standing != AV_NOPTS_VALUE && KeyUs <= standing;
        if (!runOn) {
            // A seek may land after the place (an index that is no index); then from
            // further back, as far as the file's start.
            int64_t margin = 0;
            // Same widening look-back as KeyPictureBefore: 0, 1, 2, 4, 8, 16 s.
            for (int attempt = 0; attempt < 6 && !Stopped(); ++attempt) {
                const int64_t from = std::max<int64_t>(PlaceUs - margin, 0);
                SeekTo(from);
                // Pictures from before the seek no longer belong to this run.
                FLast.reset();
                FHeld = MakeFrame();
                if (!FHeld || !DecodeNext(FHeld.get())) {
                    FHeld.reset();
                    break;
                }
                if (TimeOf(FHeld.get()) <= PlaceUs || from == 0)
                    break;
                margin = std::max<int64_t>(2 * margin, AV_TIME_BASE);
            }
            FPositioned = true;
        }
        // Steps forward until FHeld passes the place or decoding ends; the swap reuses the old
        // FLast frame as the buffer for the next decode.
        while (FHeld && TimeOf(FHeld.get()) <= PlaceUs && !Stopped()) {
            std::swap(FLast, FHeld);
            if (!FHeld)
                FHeld = MakeFrame();
            if (!FHeld || !DecodeNext(FHeld.get()))
                FHeld.reset();
        }
        if (Stopped())
            return nullptr;
        // FLast is null when the first picture after the seek already lies past the place, and
        // that first picture is then returned.
        return FLast ? FLast.get() : FHeld.get();
    }

    // A Width of 0 in the result means no pixels; callers check it. Example: 720×576 with a 16:15
    // sample aspect gives aspect 1.333, so ThumbHeight 90 gives width 120; with a quarter turn the
    // aspect is 0.75 and the width lround(67.5) = 68.
    TOverviewThumb Thumb(const AVFrame* Frame, size_t Index, bool Exact)
    {
        TOverviewThumb thumb;
        thumb.Index = static_cast<int>(Index);
        thumb.AtUs = FInfo.Places[Index];
        thumb.TimeUs = TimeOf(Frame);
        thumb.Exact = Exact;
        if (Frame->width <= 0 || Frame->height <= 0)
            return thumb;
        AVRational sar = Frame->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0)
            sar = FStream->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0)
            sar = FStream->codecpar->sample_aspect_ratio;
        if (sar.num <= 0 || sar.den <= 0)
            sar = AVRational{1, 1};
        double aspect = static_cast<double>(Frame->width) * sar.num / sar.den / Frame->height;
        if (FTurn.SwapsSides())
            aspect = 1 / aspect;
        const TOverviewRequest& request = FShared.Request;
        int height = std::max(request.ThumbHeight, 1);
        int width = std::max(static_cast<int>(std::lround(height * aspect)), 1);
        // Caps the width and recomputes the height from the same aspect.
        if (request.ThumbMaxWidth > 0 && width > request.ThumbMaxWidth) {
            width = request.ThumbMaxWidth;
            height = std::max(static_cast<int>(std::lround(width / aspect)), 1);
        }
        // Scaled as stored, then turned upright.
        const int storedW = FTurn.SwapsSides() ? height : width;
        const int storedH = FTurn.SwapsSides() ? width : height;
        // sws_getCachedContext reuses the context when the parameters match, otherwise frees it
        // and returns a new one, so ownership is released to it and taken back.
        SwsContext* sws = av::sws_getCachedContext(FScaler.release(), Frame->width, Frame->height,
                                                   static_cast<AVPixelFormat>(Frame->format), storedW, storedH,
                                                   AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
        FScaler.reset(sws);
        if (!sws)
            return thumb;
        // Tightly packed RGB24, with rows storedW*3 bytes long.
        std::vector<uint8_t> stored(static_cast<size_t>(storedW) * storedH * 3);
        uint8_t* planes[4] = {stored.data(), nullptr, nullptr, nullptr};
        int strides[4] = {storedW * 3, 0, 0, 0};
        if (av::sws_scale(sws, Frame->data, Frame->linesize, 0, Frame->height, planes, strides) <= 0)
            return thumb;
        thumb.Width = width;
        thumb.Height = height;
        if (!FTurn.Turns()) {
            thumb.Rgb = std::move(stored);
            return thumb;
        }
        thumb.Rgb.resize(stored.size());
        // For each upright pixel, reads the matching stored pixel. With rotation 90 and storedW 4,
        // storedH 2, upright (0,0) reads stored (0,1).
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The upright pixel's place in the stored picture.
                const int u = FTurn.Mirrored ? width - 1 - x : x;
                int sx = u, sy = y;
                switch (FTurn.Rotation) {
                case 90: sx = y; sy = storedH - 1 - u; break;
                case 180: sx = storedW - 1 - u; sy = storedH - 1 - y; break;
                case 270: sx = storedW - 1 - y; sy = u; break;
                default: break;
                }
                const uint8_t* from = &stored[(static_cast<size_t>(sy) * storedW + sx) * 3];
                uint8_t* to = &thumb.Rgb[(static_cast<size_t>(y) * width + x) * 3];
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        return thumb;
    }

    // The event points into the reader's own storage, so a callback that keeps the pixels must
    // copy them.
    void Send(const TOverviewThumb& Thumb)
    {
        TOverviewEvent event;
        event.Kind = TOverviewEventKind::Thumbnail;
        event.Thumb = &Thumb;
        FShared.Emit(event);
    }

    TOverviewReader::TShared& FShared;
    AVFormatContext* FContext;
    int FIndex;
    AVStream* FStream;
    int64_t FOrigin;
    const TOverviewInfo& FInfo;
    TPictureTurn FTurn;
    TCodecContextPtr FDecoder;
    TPacketPtr FPacket;
    TSwsPtr FScaler;
    std::vector<int64_t> FKeyTimes;
    // Whether FLast and FHeld come from a seek made in the current exact pass.
    bool FPositioned = false;
    // Set once the end-of-file drain has been sent since the last seek.
    bool FDrained = false;
    int64_t FTargetUs = AV_NOPTS_VALUE;   // the place the exact pass decodes towards
    TFramePtr FLast;   // the last picture decoded at or before the place
    TFramePtr FHeld;   // the picture after it, decoded already
};

// ---- sound

float SampleMagnitude(const uint8_t* P, AVSampleFormat Packed)
{
    switch (Packed) {
    case AV_SAMPLE_FMT_U8: return std::fabs((static_cast<int>(*P) - 128) / 128.0f);
    case AV_SAMPLE_FMT_S16: { int16_t v; std::memcpy(&v, P, sizeof v); return std::fabs(v / 32768.0f); }
    case AV_SAMPLE_FMT_S32: { int32_t v; std::memcpy(&v, P, sizeof v); return static_cast<float>(std::fabs(v / 2147483648.0)); }
    case AV_SAMPLE_FMT_S64: { int64_t v; std::memcpy(&v, P, sizeof v); return static_cast<float>(std::fabs(v / 9223372036854775808.0)); }
    case AV_SAMPLE_FMT_FLT: { float v; std::memcpy(&v, P, sizeof v); return std::isfinite(v) ? std::fabs(v) : 0.0f; }
    case AV_SAMPLE_FMT_DBL: { double v; std::memcpy(&v, P, sizeof v); return std::isfinite(v) ? static_cast<float>(std::fabs(v)) : 0.0f; }
    default: return 0;
    }
}

// Opens its own input, so it reads in parallel with the picture reader without sharing demuxer
// state.
class TPeakReader {
public:
    TPeakReader(TOverviewReader::TShared& Shared, const TOverviewInfo& Info, std::string CacheKey)
        : FShared(Shared), FInfo(Info), FKey(std::move(CacheKey))
    {
    }

    // Even when nothing could be read, a final event is sent, padded to the full length, so the
    // waveform always ends.
    void Run()
    {
        std::string error;
        TFormatInputPtr input = OpenInput(FShared.FileName, FShared.Stop, error);
        const int index = input ? FirstStream(input.get(), AVMEDIA_TYPE_AUDIO) : -1;
        bool complete = false;
        if (index >= 0)
            complete = Read(input.get(), index);
        // A stopped run sends nothing and caches nothing.
        if (FShared.Stop.load())
            return;
        if (FInfo.DurationUs > 0) {
            // Rounds up: 10,050,000 µs at 20,000 µs per bucket is 502.5, giving 503 buckets.
            const size_t whole = static_cast<size_t>((FInfo.DurationUs + FInfo.BucketUs - 1) / FInfo.BucketUs);
            if (FPeaks.size() < whole)
                FPeaks.resize(whole, 0.0f);
        }
        // Only peaks read to the end are cached; partial ones would otherwise be served from the
        // cache later.
        if (complete && !FKey.empty())
            PeakCache().Put(FKey, std::make_shared<const std::vector<float>>(FPeaks));
        Send(true);
    }

private:
    // True when the sound was read to its end.
    bool Read(AVFormatContext* Context, int Index)
    {
        AVStream* stream = Context->streams[Index];
        // The demuxer skips the pictures' bytes instead of handing them over.
        for (unsigned i = 0; i < Context->nb_streams; ++i)
            if (static_cast<int>(i) != Index)
                Context->streams[i]->discard = AVDISCARD_ALL;
        TCodecContextPtr decoder = OpenDecoder(stream, 1, FF_THREAD_SLICE);
        TPacketPtr packet = MakePacket();
        TFramePtr frame = MakeFrame();
        if (!decoder || !packet || !frame)
            return false;
        const int64_t origin = OriginOf(Context);
        // One hour in microseconds. FLimit is max(twice the duration, 1 h) plus 1 h in buckets: a
        // 10-minute file with 20 ms buckets gets 7,200 s, that is 360,000 buckets; an unknown
        // duration gets the same.
        constexpr size_t Hours = size_t{3600} * 1000000;
        const size_t known = FInfo.DurationUs > 0 ? static_cast<size_t>(FInfo.DurationUs) : 0;
        FLimit = (std::max(2 * known, Hours) + Hours) / static_cast<size_t>(FInfo.BucketUs);
        auto lastSent = std::chrono::steady_clock::now();
        bool ended = false;
        while (!FShared.Stop.load()) {
            int r = av::av_read_frame(Context, packet.get());
            if (r < 0) {
                // End of file counts as complete; other read errors count only when the I/O layer
                // is at its end. The null packet drains the decoder's last frames.
                ended = r == AVERROR_EOF || av::avio_feof(Context->pb);
                av::avcodec_send_packet(decoder.get(), nullptr);
            } else if (packet->stream_index != Index) {
                av::av_packet_unref(packet.get());
                continue;
            } else {
                av::avcodec_send_packet(decoder.get(), packet.get());
                av::av_packet_unref(packet.get());
            }
            // Collects every frame the decoder can give after each packet, including those of the
            // final drain.
            while (av::avcodec_receive_frame(decoder.get(), frame.get()) >= 0)
                Add(frame.get(), stream->time_base, origin);
            if (r < 0)
                break;
            const auto now = std::chrono::steady_clock::now();
            // Progress goes out at most every 250 ms.
            if (now - lastSent > std::chrono::milliseconds(250)) {
                lastSent = now;
                Send(false);
            }
        }
        return ended && !FShared.Stop.load();
    }

    // Takes the loudest channel of each sample and keeps the maximum per bucket. Frames without a
    // time continue from where the previous frame ended. At 48,000 Hz with 20,000 µs buckets, each
    // bucket covers 960 samples; negative times fall into bucket 0.
    void Add(const AVFrame* Frame, AVRational TimeBase, int64_t Origin)
    {
        const int rate = Frame->sample_rate;
        const int channels = Frame->ch_layout.nb_channels;
        const auto format = static_cast<AVSampleFormat>(Frame->format);
        const int bytes = av::av_get_bytes_per_sample(format);
        if (rate <= 0 || channels <= 0 || bytes <= 0)
            return;
        const bool planar = av::av_sample_fmt_is_planar(format) != 0;
        const AVSampleFormat packed = av::av_get_packed_sample_fmt(format);
        int64_t start = Frame->best_effort_timestamp;
        double t0 = start != AV_NOPTS_VALUE ? static_cast<double>(av::av_rescale_q(start, TimeBase, AV_TIME_BASE_Q) - Origin)
                                            : FNextUs;
        FNextUs = t0 + Frame->nb_samples * 1e6 / rate;
        const double bucket = static_cast<double>(FInfo.BucketUs);
        for (int i = 0; i < Frame->nb_samples; ++i) {
            float peak = 0;
            for (int c = 0; c < channels; ++c) {
                // Planar data has one plane per channel; packed data interleaves channels within
                // plane 0.
                const uint8_t* p = planar ? Frame->extended_data[c] + static_cast<ptrdiff_t>(i) * bytes
                                          : Frame->extended_data[0] + (static_cast<ptrdiff_t>(i) * channels + c) * bytes;
                peak = std::max(peak, SampleMagnitude(p, packed));
            }
            const double t = t0 + i * 1e6 / rate;
            const size_t b = t <= 0 ? 0 : static_cast<size_t>(t / bucket);
            if (b >= FPeaks.size()) {
                // A time far past the file's length is a broken one, not a place to grow to.
                if (b > FLimit)
                    continue;
                FPeaks.resize(b + 1, 0.0f);
            }
            FPeaks[b] = std::max(FPeaks[b], std::min(peak, 1.0f));
        }
    }

    // The event points at FPeaks itself, which this thread changes again only after Emit returns;
    // callbacks copy what they keep.
    void Send(bool Final)
    {
        TOverviewEvent event;
        event.Kind = TOverviewEventKind::Peaks;
        event.Peaks = &FPeaks;
        event.PeaksFinal = Final;
        FShared.Emit(event);
    }

    TOverviewReader::TShared& FShared;
    const TOverviewInfo& FInfo;
    std::string FKey;
    std::vector<float> FPeaks;
    // Bucket index past which sample times are dropped.
    size_t FLimit = 0;   // buckets
    // End time of the previous frame, used for frames without a timestamp.
    double FNextUs = 0;
};

// Emits Opened, then Peaks and Thumbnail events from the two readers, then PicturesDone, then the
// default event. An open failure gives Failed followed by the default event; a stop during opening
// gives neither.
void ReadOverview(const std::shared_ptr<TOverviewReader::TShared>& Shared)
{
    TOverviewReader::TShared& shared = *Shared;
    const TOverviewRequest& request = shared.Request;
    std::string error;
    TFormatInputPtr input = OpenInput(shared.FileName, shared.Stop, error);
    if (!input) {
        if (shared.Stop.load())
            return;
        TOverviewEvent failed;
        failed.Kind = TOverviewEventKind::Failed;
        failed.Error = error;
        shared.Emit(failed);
        shared.Emit(TOverviewEvent{});
        return;
    }
    const int video = FirstStream(input.get(), AVMEDIA_TYPE_VIDEO);
    const int audio = FirstStream(input.get(), AVMEDIA_TYPE_AUDIO);
    TOverviewInfo info;
    // -1 when the container reports no positive duration.
    info.DurationUs = input->duration != AV_NOPTS_VALUE && input->duration > 0 ? input->duration : -1;
    info.HasPictures = video >= 0;
    info.HasSound = audio >= 0;
    // Buckets shorter than 100 µs are raised to 100.
    info.BucketUs = std::max<int64_t>(request.BucketUs, 100);
    if (video >= 0) {
        const AVStream* stream = input->streams[video];
        // One picture's length: 25 fps gives 40,000 µs, and 30000/1001 gives 33,367 µs after
        // rounding.
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = stream->r_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            info.PictureUs = av::av_rescale_q(1, av_inv_q(rate), AV_TIME_BASE_Q);
    }
    // Places from the request win. Otherwise they are spaced evenly from 0: four thumbnails over
    // 10 s give 0, 2.5, 5 and 7.5 s. With unknown duration or Thumbnails ≤ 0 there are none.
    if (!request.Places.empty())
        info.Places = request.Places;
    else if (info.DurationUs > 0)
        for (int k = 0; k < request.Thumbnails; ++k)
            info.Places.push_back(info.DurationUs * k / request.Thumbnails);
    if (!request.Pictures || !info.HasPictures)
        info.Places.clear();
    TOverviewEvent opened;
    opened.Kind = TOverviewEventKind::Opened;
    // Points at the local info, which the sound thread also reads; both last until the thread is
    // joined below.
    opened.Info = &info;
    shared.Emit(opened);

    std::thread sound;
    if (request.Sound && info.HasSound) {
        std::string key = CacheKey(shared.FileName, request);
        // A cache hit is reported at once as final and no sound thread is started.
        std::shared_ptr<const std::vector<float>> known = key.empty() ? nullptr : PeakCache().Find(key);
        if (known) {
            TOverviewEvent peaks;
            peaks.Kind = TOverviewEventKind::Peaks;
            peaks.Peaks = known.get();
            peaks.PeaksFinal = true;
            peaks.FromCache = true;
            shared.Emit(peaks);
        } else {
            // shared and info are captured by reference; both outlive the thread because it is
            // joined before ReadOverview returns.
            sound = std::thread([&shared, &info, key = std::move(key)]() mutable {
                TPeakReader(shared, info, std::move(key)).Run();
            });
        }
    }
    if (!info.Places.empty())
        TPictureReader(shared, input.get(), video, info).Run();
    // The input is closed before PicturesDone, so the file is released while sound may still be
    // read.
    input.reset();
    TOverviewEvent done;
    done.Kind = TOverviewEventKind::PicturesDone;
    shared.Emit(done);
    // Waiting here makes the default event the last one, after every Peaks event.
    if (sound.joinable())
        sound.join();
    shared.Emit(TOverviewEvent{});
}

} // namespace

// Blocks until the worker thread has ended.
TOverviewReader::~TOverviewReader()
{
    Cancel();
}

// Cancels any previous run first, so each reader has at most one thread. The callback runs on
// worker threads, never on the caller's.
void TOverviewReader::Start(const TPathFileName& FileName, const TOverviewRequest& Request, TCallback Callback)
{
    Cancel();
    FShared = std::make_shared<TShared>();
    FShared->FileName = FileName;
    FShared->Request = Request;
    FShared->Callback = std::move(Callback);
    // The copy captured by the thread keeps TShared alive after Cancel resets FShared.
    std::shared_ptr<TShared> shared = FShared;
    FThread = std::thread([shared] {
        // Background work: the window and the player come first when they want a core.
        SetCurrentThreadPriority(TThreadPriority::tpLower);
        ReadOverview(shared);
        // Set only after every event, including the closing default one, has been emitted.
        shared->Finished = true;
    });
}

// Blocks until the thread ends; afterwards Running is false because FShared is gone.
void TOverviewReader::Cancel()
{
    if (FShared)
        FShared->Stop = true;
    Join();
    FShared.reset();
}

// Does not wait: the thread may still be winding down, and Join or Cancel waits for it.
void TOverviewReader::RequestStop()
{
    if (FShared)
        FShared->Stop = true;
}

void TOverviewReader::Join()
{
    if (FThread.joinable())
        FThread.join();
}

// False before Start, after Cancel and once the thread has finished; after RequestStop it stays
// true until the thread ends.
bool TOverviewReader::Running() const
{
    return FShared && !FShared->Finished.load();
}

// A smaller limit evicts least-recently-used entries at once.
void TOverviewReader::SetPeakCacheLimit(size_t Bytes)
{
    TPeakCache& cache = PeakCache();
    std::lock_guard<std::mutex> lock(cache.Lock);
    cache.Limit = Bytes;
    cache.Trim();
}

// Peaks already handed out stay valid through their shared pointers.
void TOverviewReader::ClearPeakCache()
{
    TPeakCache& cache = PeakCache();
    std::lock_guard<std::mutex> lock(cache.Lock);
    cache.Entries.clear();
    cache.Bytes = 0;
}

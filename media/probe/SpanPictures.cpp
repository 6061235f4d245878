#include "media/probe/SpanPictures.h"

#include <algorithm>
#include <vector>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/LibAVPtr.h"

namespace {

int FirstPictureStream(const AVFormatContext* Context)
{
    for (unsigned i = 0; i < Context->nb_streams; ++i) {
        const AVStream* stream = Context->streams[i];
        // A cover picture has no pictures in time.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

struct TPictureRun {
    std::vector<int64_t> Times;   // in order
    int64_t LastEndUs = -1;       // where the last picture ends when the file ended after it
};

// Adds the times of the pictures from one before ReachUs through the first after it.
// Packets are read in decoding order, so once a picture is decoded after the reach every
// later one also shows after it.
void ReadAround(AVFormatContext* Context, int Video, int64_t Origin, int64_t ReachUs, TPictureRun& Run)
{
    const AVStream* stream = Context->streams[Video];
    TPacketPtr packet = MakePacket();
    if (!packet)
        return;
    constexpr int Attempts = 6;
    constexpr int MaxPackets = 100000;
    int64_t margin = 0;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int64_t at = std::max(Origin + ReachUs - margin, Origin);
        if (av::av_seek_frame(Context, -1, at, AVSEEK_FLAG_BACKWARD) < 0 && at > Origin)
            av::av_seek_frame(Context, -1, Origin, AVSEEK_FLAG_BACKWARD);
        std::vector<int64_t> times;
        int64_t lastEnd = -1;
        bool ended = true;
        int afterReach = 0;
        for (int n = 0; n < MaxPackets && av::av_read_frame(Context, packet.get()) >= 0; ++n) {
            const bool picture = packet->stream_index == Video && !(packet->flags & AV_PKT_FLAG_DISCARD);
            const int64_t pts = packet->pts;
            const int64_t dts = packet->dts;
            const int64_t duration = packet->duration;
            av::av_packet_unref(packet.get());
            if (!picture || (pts == AV_NOPTS_VALUE && dts == AV_NOPTS_VALUE))
                continue;
            const int64_t t = av::av_rescale_q(pts != AV_NOPTS_VALUE ? pts : dts, stream->time_base, AV_TIME_BASE_Q) - Origin;
            times.push_back(t);
            if (duration > 0)
                lastEnd = std::max(lastEnd, t + av::av_rescale_q(duration, stream->time_base, AV_TIME_BASE_Q));
            const int64_t decoded =
                dts != AV_NOPTS_VALUE ? av::av_rescale_q(dts, stream->time_base, AV_TIME_BASE_Q) - Origin : t;
            // Without decoding times a few more pictures cover any reordering.
            if (decoded > ReachUs && (dts != AV_NOPTS_VALUE || ++afterReach > 16)) {
                ended = false;
                break;
            }
        }
        std::sort(times.begin(), times.end());
        Run.Times.insert(Run.Times.end(), times.begin(), times.end());
        if (ended && !times.empty())
            Run.LastEndUs = std::max(lastEnd, times.back());
        // Done when the first picture read shows by the reach, or there is nothing before.
        if (times.empty() || times.front() <= ReachUs || at <= Origin)
            return;
        margin = std::max<int64_t>(2 * margin, AV_TIME_BASE);
    }
}

} // namespace

TSpanTimes ExactSpan(AVFormatContext* Context, const TSpan& Span)
{
    const int video = Context ? FirstPictureStream(Context) : -1;
    if (video < 0)
        return Span.PictureSpan({});
    const int64_t origin = Context->start_time != AV_NOPTS_VALUE ? Context->start_time : 0;
    TPictureRun run;
    ReadAround(Context, video, origin, TSpan::ShowTimeOf(Span.StartMs), run);
    if (Span.HasEnd())
        ReadAround(Context, video, origin, TSpan::ShowTimeOf(Span.EndMs), run);
    std::sort(run.Times.begin(), run.Times.end());
    run.Times.erase(std::unique(run.Times.begin(), run.Times.end()), run.Times.end());
    if (run.LastEndUs >= 0 && (run.Times.empty() || run.LastEndUs < run.Times.back()))
        run.LastEndUs = -1;
    return Span.PictureSpan(run.Times, run.LastEndUs);
}

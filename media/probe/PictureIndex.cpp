/*
 * Reads a file's picture times on a background thread and answers lookups on them. Start cancels
 * any earlier reading, then runs ReadTimes on a new thread with a fresh stop flag. ReadTimes
 * demuxes only the first video stream that is not a cover picture, and hands the callback sorted
 * snapshots about once a second, then a final complete one. Cancel sets the flag, which both the
 * read loop and the demuxer's interrupt callback check, then joins the thread.
 */
#include "media/probe/PictureIndex.h"

#include <algorithm>
#include <chrono>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVFormatStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/LibAVPtr.h"
#include "media/binding/MyUtils.h"
#include "media/binding/UnicodeProtocol.h"
#include "media/span/Span.h"

namespace {

// A nonzero return makes a blocked demuxer read give up, so a set stop flag ends a slow read.
int InterruptRead(void* Opaque)
{
    return static_cast<const std::atomic<bool>*>(Opaque)->load() ? 1 : 0;
}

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

// The times read so far, sorted, for the caller.
std::shared_ptr<const TPictureTimes> Snapshot(const std::vector<int64_t>& Times, const std::vector<int64_t>& Keys,
                                              int64_t CoveredUs, bool Complete)
{
    // A new object each call, so a snapshot already handed out does not change. Packets come in
    // decoding order, hence the sort; times 0, 80, 40, 40 become 0, 40, 80.
    auto times = std::make_shared<TPictureTimes>();
    times->Times = Times;
    times->KeyTimes = Keys;
    std::sort(times->Times.begin(), times->Times.end());
    times->Times.erase(std::unique(times->Times.begin(), times->Times.end()), times->Times.end());
    std::sort(times->KeyTimes.begin(), times->KeyTimes.end());
    times->KeyTimes.erase(std::unique(times->KeyTimes.begin(), times->KeyTimes.end()), times->KeyTimes.end());
    times->CoveredUs = CoveredUs;
    times->Complete = Complete;
    return times;
}

void ReadTimes(const TPathFileName& FileName, const std::atomic<bool>& Stop, const TPictureIndex::TCallback& Callback)
{
    // Each early failure reports null once, and nothing follows it.
    if (MediaNameTooLong(FileName)) {
        Callback(nullptr);
        return;
    }
    AVFormatContext* context = av::avformat_alloc_context();
    if (!context) {
        Callback(nullptr);
        return;
    }
    // A close during a slow read ends it at once.
    context->interrupt_callback.callback = InterruptRead;
    // The callback only loads the flag, so casting away const is harmless here.
    context->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(&Stop);
    const std::string name = MediaFileName(FileName);
    if (OpenMediaInput(&context, name.c_str(), nullptr, nullptr) < 0) {
        Callback(nullptr);
        return;
    }
    TFormatInputPtr input(context);
    // A failed stream-info probe counts as no picture stream.
    const int video = av::avformat_find_stream_info(context, nullptr) >= 0 ? FirstPictureStream(context) : -1;
    TPacketPtr packet = MakePacket();
    if (video < 0 || !packet) {
        Callback(nullptr);
        return;
    }
    // Only the pictures' packets are wanted: the demuxer skips the others.
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (static_cast<int>(i) != video)
            context->streams[i]->discard = AVDISCARD_ALL;
    const AVRational timeBase = context->streams[video]->time_base;
    // Times count from the file's start time. Where it is unknown, 0 is used.
    const int64_t origin = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    std::vector<int64_t> times, keys;
    int64_t covered = 0;
    auto lastReport = std::chrono::steady_clock::now();
    while (!Stop.load() && av::av_read_frame(context, packet.get()) >= 0) {
        const bool picture = packet->stream_index == video && !(packet->flags & AV_PKT_FLAG_DISCARD);
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t dts = packet->dts;
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        // The fields are read before unref, which empties the packet for the next read.
        av::av_packet_unref(packet.get());
        if (!picture || pts == AV_NOPTS_VALUE)
            continue;
        // With time base 1/90000, pts 180000 and a start time of 1000000 µs: 2000000 − 1000000 =
        // 1000000 µs.
        const int64_t t = av::av_rescale_q(pts, timeBase, AV_TIME_BASE_Q) - origin;
        times.push_back(t);
        if (key)
            keys.push_back(t);
        // Pictures come in decoding order: none read later shows before this one decodes.
        if (dts != AV_NOPTS_VALUE)
            covered = std::max(covered, av::av_rescale_q(dts, timeBase, AV_TIME_BASE_Q) - origin);
        const auto now = std::chrono::steady_clock::now();
        // The loop ends on the stop flag, a read error or the file's end.
        if (now - lastReport > std::chrono::seconds(1)) {
            lastReport = now;
            Callback(Snapshot(times, keys, covered, false));
        }
    }
    // A cancelled reading sends no final report.
    if (!Stop.load())
        Callback(Snapshot(times, keys, covered, true));
}

} // namespace

int64_t TPictureTimes::PictureAt(int64_t Us) const
{
    if (!Covers(Us))
        return -1;
    // The first picture starting past the reach ends the search; the one before it is on show.
    // With Times 0, 40000, 80000, a 1000 µs reach and Us 39500, 40000 ≤ 40500 gives picture 1.
    const auto after = std::upper_bound(Times.begin(), Times.end(), Us + MarkReachUs);
    return after == Times.begin() ? -1 : static_cast<int64_t>(after - Times.begin()) - 1;
}

int64_t TPictureTimes::KeyBefore(int64_t Us) const
{
    const int64_t n = PictureAt(Us);
    const int64_t shown = n >= 0 ? Times[static_cast<size_t>(n)] : Us;
    // Looking strictly before the picture on show means a key picture on show yields the previous
    // key.
    const auto at = std::lower_bound(KeyTimes.begin(), KeyTimes.end(), shown);
    return at == KeyTimes.begin() ? -1 : *(at - 1);
}

int64_t TPictureTimes::KeyAfter(int64_t Us) const
{
    const int64_t n = PictureAt(Us);
    const int64_t shown = n >= 0 ? Times[static_cast<size_t>(n)] : Us;
    const auto at = std::upper_bound(KeyTimes.begin(), KeyTimes.end(), shown);
    // A key picture past CoveredUs is refused, since an earlier one might still be unread.
    return at == KeyTimes.end() || !Covers(*at) ? -1 : *at;
}

TPictureIndex::~TPictureIndex()
{
    // Joining here keeps a joinable std::thread from being destroyed, which would terminate the
    // program.
    Cancel();
}

void TPictureIndex::Start(const TPathFileName& FileName, TCallback Callback)
{
    // Assigning to a still-joinable FThread would terminate, so the old reading ends first.
    Cancel();
    // The thread keeps its own share of the flag, so the flag outlives this member's replacement.
    FStop = std::make_shared<std::atomic<bool>>(false);
    FThread = std::thread([FileName, Callback = std::move(Callback), stop = FStop] { ReadTimes(FileName, *stop, Callback); });
}

void TPictureIndex::Cancel()
{
    if (FStop)
        FStop->store(true);
    // Called from the reader's own thread, this join would throw, hence the rule on the callback.
    if (FThread.joinable())
        FThread.join();
}

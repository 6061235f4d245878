/*
 * Runs each encoder on its own thread while keeping packet output in the order frames were
 * submitted. Submit references the caller's frame and waits for room. It then appends a place to
 * the shared line FLine and a work item to that worker's Queue. Run pops the work, codes it
 * outside FLock through Code, and marks the place done. HandOnHead runs on the caller's thread
 * from Submit, Collect and Drain, and hands on only the head of the line, so a finished later
 * place waits behind an unfinished earlier one. FLock guards the line, the queues and FStopping;
 * Stop must join the threads before places and frames are freed.
 */
#include "media/convert/run/EncodeWorkers.h"

#include <exception>
#include <utility>

#include "media/binding/AVCodecStubs.h"
#include "media/binding/AVUtilStubs.h"
#include "media/binding/FFmpegLogger.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/run/RunRecords.h"
#include "platform/NumericLocale.h"

namespace {

const char* FailureText(const AVCodecContext* Encoder)
{
    return Encoder->codec_type == AVMEDIA_TYPE_AUDIO ? "Audio encoding failed" : "Video encoding failed";
}

// Takes the lock back however the code run without it ends.
struct TRelock {
    std::unique_lock<std::mutex>& Lock;
    ~TRelock() { Lock.lock(); }
};

} // namespace

TEncodeWorkers::~TEncodeWorkers()
{
    Stop();
}

void TEncodeWorkers::Start(const std::vector<TOutputStream*>& Streams, TDeliver Deliver, unsigned SpeakFor,
                           TLimits Limits)
{
    Stop();
    FWorkers.clear();
    FStopping = false;
    FDeliver = std::move(Deliver);
    FSpeakFor = SpeakFor;
    FLimits = Limits;
    // A limit of zero would leave Submit waiting forever for room. With Line clamped to 1, each
    // frame must be handed on before the next is accepted, so coding runs one frame at a time.
    if (FLimits.Frames == 0)
        FLimits.Frames = 1;
    if (FLimits.Line == 0)
        FLimits.Line = 1;
    for (TOutputStream* stream : Streams)
        if (stream && stream->Encoder && !WorkerOf(*stream)) {
            auto worker = std::make_unique<TWorker>();
            worker->Encoder = stream->Encoder;
            FWorkers.push_back(std::move(worker));
        }
    FThreads.reserve(FWorkers.size());
    for (const auto& worker : FWorkers)
        FThreads.emplace_back([this, w = worker.get()] { Run(*w); });
}

TEncodeWorkers::TWorker* TEncodeWorkers::WorkerOf(const TOutputStream& Stream) const
{
    for (const auto& worker : FWorkers)
        if (worker->Encoder == Stream.Encoder)
            return worker.get();
    return nullptr;
}

bool TEncodeWorkers::Takes(const TOutputStream& Stream) const
{
    return WorkerOf(Stream) != nullptr;
}

bool TEncodeWorkers::Delivered(const TOutputStream& Stream) const
{
    const TWorker* worker = WorkerOf(Stream);
    return worker && worker->Delivered;
}

size_t TEncodeWorkers::Waiting() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FLine.size();
}

void TEncodeWorkers::SetAspect(const TOutputStream& Stream, AVRational Aspect)
{
    if (TWorker* worker = WorkerOf(Stream))
        worker->Aspect = Aspect;
}

void TEncodeWorkers::Submit(TOutputStream& Stream, const AVFrame* Frame)
{
    TWorker* worker = WorkerOf(Stream);
    if (!worker)
        return;
    TFramePtr frame;
    if (Frame) {
        // The caller reuses its frame and its buffers (a picture made writable again gets
        // a fresh buffer while this reference holds the old one).
        frame = MakeFrame();
        if (!frame || av::av_frame_ref(frame.get(), Frame) < 0)
            throw FFmpegException(FailureText(worker->Encoder));
    }
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        // After Stop the frame reference is released on return and no place is added.
        if (FStopping)
            return;
        if (FLine.size() < FLimits.Line && worker->Queue.size() < FLimits.Frames)
            break;
        // While waiting for room, finished heads are handed on. The wait only happens when the
        // head is not done, and Run's notifications wake it.
        if (!HandOnHead(lock))
            FPlaceDone.wait(lock);
    }
    auto place = std::make_unique<TPlace>();
    place->Worker = worker;
    place->Stream = &Stream;
    TFrameWork work;
    work.Place = place.get();
    work.Frame = std::move(frame);
    work.Aspect = worker->Aspect;
    // The aspect applies to this frame only; {0,0} tells Code to leave the encoder's aspect alone.
    worker->Aspect = AVRational{0, 0};
    FLine.push_back(std::move(place));
    worker->Queue.push_back(std::move(work));
    worker->Wake.notify_one();
    while (HandOnHead(lock)) {
    }
}

void TEncodeWorkers::Collect()
{
    std::unique_lock<std::mutex> lock(FLock);
    while (HandOnHead(lock)) {
    }
}

void TEncodeWorkers::Drain()
{
    std::unique_lock<std::mutex> lock(FLock);
    while (!FLine.empty() && !FStopping)
        if (!HandOnHead(lock))
            FPlaceDone.wait(lock);
}

bool TEncodeWorkers::HandOnHead(std::unique_lock<std::mutex>& Lock)
{
    // Only the head is handed on, which keeps packets in submission order even when another
    // encoder finished later frames first.
    if (FLine.empty() || !FLine.front()->Done)
        return false;
    const std::unique_ptr<TPlace> place = std::move(FLine.front());
    FLine.pop_front();
    // Handed on without the lock: the muxer takes its time, and the workers go on.
    Lock.unlock();
    const TRelock relock{Lock};
    // The failed place's packets are not delivered; the place is freed as the exception leaves,
    // and TRelock retakes the lock.
    if (!place->Error.empty())
        throw FFmpegException(place->Error);
    for (TPacketPtr& packet : place->Packets) {
        // Set only when the place holds packets, so a frame that produced none leaves Delivered
        // unchanged.
        place->Worker->Delivered = true;
        FDeliver(*place->Stream, packet.get());
    }
    return true;
}

void TEncodeWorkers::Stop()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Set under the lock so a worker cannot test FStopping and then sleep past this notify.
        FStopping = true;
        for (const auto& worker : FWorkers)
            worker->Wake.notify_all();
        FPlaceDone.notify_all();
    }
    for (std::thread& thread : FThreads)
        if (thread.joinable())
            thread.join();
    FThreads.clear();
    // The workers are gone: what they left is freed here, their frames with it.
    std::lock_guard<std::mutex> lock(FLock);
    FLine.clear();
    for (const auto& worker : FWorkers)
        worker->Queue.clear();
}

void TEncodeWorkers::Run(TWorker& Worker)
{
    const TClassicNumbers classicNumbers;
    const TLogOnBehalf speaker(FSpeakFor);
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        // Stop wins over queued work: frames still in the queue are not coded.
        Worker.Wake.wait(lock, [&] { return FStopping || !Worker.Queue.empty(); });
        if (FStopping)
            return;
        TFrameWork work = std::move(Worker.Queue.front());
        Worker.Queue.pop_front();
        // Room for another frame of this encoder.
        FPlaceDone.notify_all();
        TPlace& place = *work.Place;
        lock.unlock();
        // The place is this worker's until it is marked done; the line keeps it alive.
        try {
            Code(Worker, work, place);
        } catch (const std::exception& e) {
            // Keeping the message in Worker.Error makes Code refuse every later frame of this
            // encoder.
            Worker.Error = e.what();
            place.Error = Worker.Error;
        }
        work.Frame.reset();
        lock.lock();
        // Done is set under the lock after Packets and Error are final, so HandOnHead on the
        // caller's thread reads complete results.
        place.Done = true;
        FPlaceDone.notify_all();
    }
}

void TEncodeWorkers::Code(TWorker& Worker, TFrameWork& Work, TPlace& Place)
{
    // An encoder that failed codes nothing more; its frames carry its message on.
    if (!Worker.Error.empty()) {
        Place.Error = Worker.Error;
        return;
    }
    AVCodecContext* enc = Worker.Encoder;
    const auto fail = [&] {
        Worker.Error = FailureText(enc);
        Place.Error = Worker.Error;
    };
    // A numerator of 0 means no aspect was set for this frame, so the encoder keeps its current
    // one.
    if (Work.Aspect.num != 0)
        enc->sample_aspect_ratio = Work.Aspect;
    const int sent = av::avcodec_send_frame(enc, Work.Frame.get());
    // A second drain request (an encoder drained before) is refused harmlessly.
    if (sent < 0 && !(sent == AVERROR_EOF && !Work.Frame))
        return fail();
    for (;;) {
        TPacketPtr packet = MakePacket();
        if (!packet)
            return fail();
        const int r = av::avcodec_receive_packet(enc, packet.get());
        // EAGAIN means the encoder wants more input and EOF that it is fully drained. Either way,
        // the packets gathered so far belong to this frame.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            break;
        if (r < 0)
            return fail();
        Place.Packets.push_back(std::move(packet));
    }
}

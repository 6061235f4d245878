#pragma once
// Encoders on threads of their own. The job's thread decodes and prepares the frames; a
// worker per encoder codes them meanwhile. Each frame handed over takes a place in one
// ordered line, and the packets its encoder gave for it are handed on from that place
// only, on the job's thread: the muxer gets the same packets in the same order as when
// the job's thread coded every frame itself. Both the frames waiting for a worker and
// the places in the line are bounded, so a slow encoder holds the job's thread back
// instead of letting decoded pictures pile up.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/binding/LibAV.h"
#include "media/binding/LibAVPtr.h"

struct TOutputStream;

class TEncodeWorkers {
public:
    // Runs on the job's thread for every packet, in the order of the frames that made them.
    using TDeliver = std::function<void(TOutputStream& Stream, AVPacket* Packet)>;
    struct TLimits {
        size_t Frames = 3;   // frames waiting for one worker
        size_t Line = 64;    // places in the line not handed on yet
    };

    TEncodeWorkers() = default;
    // Stops the workers; what they had not coded yet is dropped.
    ~TEncodeWorkers();
    TEncodeWorkers(const TEncodeWorkers&) = delete;
    TEncodeWorkers& operator=(const TEncodeWorkers&) = delete;

    // One worker for each encoder of Streams (streams that share an encoder share its
    // worker). Lines the encoders log on the workers are delivered as SpeakFor's lines.
    void Start(const std::vector<TOutputStream*>& Streams, TDeliver Deliver, unsigned SpeakFor, TLimits Limits);
    void Start(const std::vector<TOutputStream*>& Streams, TDeliver Deliver, unsigned SpeakFor)
    {
        Start(Streams, std::move(Deliver), SpeakFor, TLimits{});
    }
    // Whether workers were started (and not started again since).
    bool Active() const { return !FWorkers.empty(); }
    // Whether the stream's encoder is coded by a worker; stays so once they stopped.
    bool Takes(const TOutputStream& Stream) const;

    // The pixel aspect the stream's encoder takes before the next frame handed over.
    void SetAspect(const TOutputStream& Stream, AVRational Aspect);
    // Hands a new reference to Frame (a copy when its memory is not counted; null: the
    // drain request) to the stream's worker, handing on meanwhile what is ready at the
    // head of the line. Throws the message of an encoder that failed once the line
    // reaches the frame it failed on. Nothing after Stop.
    void Submit(TOutputStream& Stream, const AVFrame* Frame);
    // Hands on what is ready at the head of the line, without waiting.
    void Collect();
    // Waits for every frame handed over and hands on all their packets.
    void Drain();
    // Ends the workers once the frames they are coding are done; those still waiting and
    // packets not handed on are dropped, and frames handed over later too. Safe to call
    // more than once.
    void Stop();

    // Whether a packet of the stream's encoder has been handed on.
    bool Delivered(const TOutputStream& Stream) const;
    // Places in the line not handed on yet.
    size_t Waiting() const;

private:
    struct TPlace;
    struct TWorker;
    struct TFrameWork {
        TPlace* Place = nullptr;
        TFramePtr Frame;          // null: the drain request
        AVRational Aspect{0, 0};  // taken by the encoder first, when set
    };
    struct TPlace {
        TWorker* Worker = nullptr;
        TOutputStream* Stream = nullptr;
        bool Done = false;
        std::string Error;
        std::vector<TPacketPtr> Packets;
    };
    struct TWorker {
        AVCodecContext* Encoder = nullptr;
        std::deque<TFrameWork> Queue;
        AVRational Aspect{0, 0};
        std::string Error;        // the first failure; later frames are not coded
        bool Delivered = false;
        std::condition_variable Wake;
    };

    void Run(TWorker& Worker);
    void Code(TWorker& Worker, TFrameWork& Work, TPlace& Place);
    TWorker* WorkerOf(const TOutputStream& Stream) const;
    // Hands on the head of the line when it is done; false when it is not (or empty).
    bool HandOnHead(std::unique_lock<std::mutex>& Lock);

    mutable std::mutex FLock;
    std::condition_variable FPlaceDone;
    bool FStopping = false;
    TDeliver FDeliver;
    TLimits FLimits;
    unsigned FSpeakFor = 0;
    std::vector<std::unique_ptr<TWorker>> FWorkers;
    std::vector<std::thread> FThreads;
    std::deque<std::unique_ptr<TPlace>> FLine;
};

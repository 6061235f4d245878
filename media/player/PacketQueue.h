#pragma once
// The packet queue between the read thread and one decoder. Besides packets it carries
// the flush marker that a seek puts in front of the packets from the new position; the
// marker also carries the seek's target, so the decoder can drop what lies before it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "media/binding/LibAVPtr.h"

struct TQueuedPacket {
    TPacketPtr Packet;             // null for the flush marker
    bool Flush = false;
    int64_t SeekTarget = 0;        // µs on the file's timeline (the marker only)
    int Serial = 0;                // the seek count when the entry was queued
};

class TPacketQueue {
public:
    // Each queued packet counts its payload plus this, as the read thread's limits expect.
    static constexpr int NodeOverhead = 72;

    TPacketQueue() = default;
    TPacketQueue(const TPacketQueue&) = delete;
    TPacketQueue& operator=(const TPacketQueue&) = delete;

    // Takes a reference to the packet's data (copying data that is not reference
    // counted); -1 when that fails or the queue was aborted.
    int Put(const AVPacket* Packet, int Serial);
    // Puts the flush marker.
    int PutFlush(int64_t SeekTarget, int Serial);
    // 1 with an entry, 0 when empty and not blocking, -1 once aborted (even with entries
    // left).
    int Get(TQueuedPacket& Entry, bool Block);
    // Drops every entry; the abort flag stays.
    void Flush();
    // Every Get from now on returns -1; wakes a waiting Get.
    void Abort();
    bool Aborted() const;
    int Count() const;
    int Size() const;

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TQueuedPacket> FItems;
    int FSize = 0;
    bool FAbort = false;
};

/*
 * Hands packets from the read thread to a decoder under one mutex: Put and PutFlush append and
 * wake waiters, Get pops the front or waits, and FSize tracks payload bytes plus per-entry
 * overhead so the read thread can hold back when a queue is full.
 */
#include "media/player/PacketQueue.h"

#include "media/binding/AVCodecStubs.h"

int TPacketQueue::Put(const AVPacket* Packet, int Serial)
{
    // Reference or copy the data before taking the lock, so the readers never wait for
    // an allocation.
    TQueuedPacket entry;
    entry.Packet = MakePacket();
    if (!entry.Packet || av::av_packet_ref(entry.Packet.get(), Packet) < 0)
        return -1;
    entry.Serial = Serial;
    // Read before the move; Get subtracts the same sum, so FSize returns to zero once the queue is
    // drained.
    const int size = entry.Packet->size + NodeOverhead;
    std::lock_guard<std::mutex> lock(FLock);
    if (FAbort)
        return -1;
    FItems.push_back(std::move(entry));
    FSize += size;
    FChanged.notify_all();
    return 0;
}

// The marker has no packet, so it counts only NodeOverhead, matching what Get subtracts.
int TPacketQueue::PutFlush(int64_t SeekTarget, int Serial)
{
    TQueuedPacket entry;
    entry.Flush = true;
    entry.SeekTarget = SeekTarget;
    entry.Serial = Serial;
    std::lock_guard<std::mutex> lock(FLock);
    if (FAbort)
        return -1;
    FItems.push_back(std::move(entry));
    FSize += NodeOverhead;
    FChanged.notify_all();
    return 0;
}

int TPacketQueue::Get(TQueuedPacket& Entry, bool Block)
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        // Checked before the items, so entries still queued are never returned after Abort.
        if (FAbort)
            return -1;
        if (!FItems.empty()) {
            Entry = std::move(FItems.front());
            FItems.pop_front();
            FSize -= (Entry.Packet ? Entry.Packet->size : 0) + NodeOverhead;
            return 1;
        }
        if (!Block)
            return 0;
        FChanged.wait(lock);
    }
}

void TPacketQueue::Flush()
{
    std::deque<TQueuedPacket> old;
    {
        std::lock_guard<std::mutex> lock(FLock);
        // Swapping keeps the lock short; old's destructor frees the packets once the lock is
        // released.
        old.swap(FItems);
        FSize = 0;
    }
    // The packets are freed outside the lock.
}

void TPacketQueue::Abort()
{
    std::lock_guard<std::mutex> lock(FLock);
    FAbort = true;
    FChanged.notify_all();
}

bool TPacketQueue::Aborted() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FAbort;
}

int TPacketQueue::Count() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FItems.size());
}

int TPacketQueue::Size() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return FSize;
}

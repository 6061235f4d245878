#pragma once
// The times of a file's pictures and of its key pictures, read in the background from
// the packets of its first video stream (nothing is decoded, so an hour of video takes
// the time of reading the file once): a window numbers the picture on show with them
// and jumps from key picture to key picture without waiting for the file.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/WideText.h"

struct TPictureTimes {
    // Microseconds from the file's start time (positions as the player reports them), in
    // order; picture N is Times[N].
    std::vector<int64_t> Times;
    std::vector<int64_t> KeyTimes;
    // Every picture before this time is in (later ones may still come), or the whole file
    // when Complete.
    int64_t CoveredUs = 0;
    bool Complete = false;

    bool Covers(int64_t Us) const { return Complete || Us < CoveredUs; }
    // The number of the picture on show at Us (the last that starts by it, a
    // millisecond's reach allowed, as the player's times are rounded); -1 before the
    // first picture or where the times are not read yet.
    int64_t PictureAt(int64_t Us) const;
    // The key picture before the picture on show at Us, and the one after it; -1 when
    // there is none (or not read yet).
    int64_t KeyBefore(int64_t Us) const;
    int64_t KeyAfter(int64_t Us) const;
};

class TPictureIndex {
public:
    // On the reader's thread: the times read so far (every second or so, and once at
    // the end with Complete set), or null when the file has no pictures or cannot be
    // read. It must not start, cancel or destroy the index.
    using TCallback = std::function<void(std::shared_ptr<const TPictureTimes> Times)>;

    TPictureIndex() = default;
    ~TPictureIndex();
    TPictureIndex(const TPictureIndex&) = delete;
    TPictureIndex& operator=(const TPictureIndex&) = delete;

    // Starts reading FileName (a reading still going is cancelled first). The media
    // libraries must be loaded.
    void Start(const TPathFileName& FileName, TCallback Callback);
    // Stops the reading at once and waits for its thread; nothing comes after it returns.
    void Cancel();

private:
    std::thread FThread;
    std::shared_ptr<std::atomic<bool>> FStop;
};

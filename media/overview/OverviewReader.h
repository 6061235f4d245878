#pragma once
// An overview of a media file for a timeline: thumbnails spread over the file and the
// sound's peaks, read in the background and handed back piece by piece as they come.
//
// Pictures and sound are read on threads of their own, each through its own opening of
// the file, so the first strip of thumbnails does not wait behind the whole sound and the
// player's reading is never touched. Thumbnails come twice: first the key picture before
// each place (one packet decoded per place, so a strip is there almost at once), then the
// picture really on show at the place, the last picture whose time is at or before it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/WideText.h"

struct TOverviewRequest {
    // Thumbnails spread over the file: place k of N at k * duration / N (0: none).
    int Thumbnails = 10;
    // Places of one's own choosing instead, in microseconds from the file's start time
    // (positions as the player reports them); when set, Thumbnails is not used.
    std::vector<int64_t> Places;
    // Thumbnail size: this many rows, as wide as the upright picture's shape makes them,
    // but no wider than ThumbMaxWidth (then less high) when that is set.
    int ThumbHeight = 90;
    int ThumbMaxWidth = 0;
    // Length of one peak bucket; 10 ms reaches single pictures of any usual rate.
    int64_t BucketUs = 10000;
    bool Pictures = true;
    bool Sound = true;
};

// One thumbnail: 24-bit RGB rows, Width * 3 bytes each, upright.
struct TOverviewThumb {
    int Index = 0;         // of the place
    int64_t AtUs = 0;      // the place
    int64_t TimeUs = 0;    // the picture's own time (both from the file's start time)
    bool Exact = false;    // false: the key picture before the place, a first sketch
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Rgb;
};

struct TOverviewInfo {
    int64_t DurationUs = -1;     // -1: the file does not tell
    bool HasPictures = false;
    bool HasSound = false;
    std::vector<int64_t> Places;
    int64_t BucketUs = 0;
    // One picture's length at the pictures' stated rate; 0 when there are none or no rate.
    int64_t PictureUs = 0;
};

enum class TOverviewEventKind {
    Opened,        // Info is filled; nothing else comes before it
    Thumbnail,     // Thumb: a place's picture (sketch, then exact)
    Peaks,         // Peaks: every bucket so far; PeaksFinal on the last
    PicturesDone,  // every place has its exact picture (or the pictures ended)
    Failed,        // Error: the file cannot be read; nothing follows but Done
    Done,          // the last event of a reading that was not cancelled
};

struct TOverviewEvent {
    TOverviewEventKind Kind = TOverviewEventKind::Done;
    const TOverviewInfo* Info = nullptr;
    const TOverviewThumb* Thumb = nullptr;
    const std::vector<float>* Peaks = nullptr;   // largest absolute sample, 0..1, per bucket
    bool PeaksFinal = false;
    bool FromCache = false;                      // the peaks of a file read before
    std::string Error;
};

class TOverviewReader {
public:
    // Called on the reader's threads, one call at a time; the pointers in the event are
    // valid during the call only. It must not start, cancel or destroy the reader, nor
    // wait for a thread that does.
    using TCallback = std::function<void(const TOverviewEvent& Event)>;

    TOverviewReader() = default;
    // Cancels and waits for the threads, which stop within a packet's work.
    ~TOverviewReader();
    TOverviewReader(const TOverviewReader&) = delete;
    TOverviewReader& operator=(const TOverviewReader&) = delete;

    // Starts reading FileName; a reading still going is cancelled first. The media
    // libraries must be loaded.
    void Start(const TPathFileName& FileName, const TOverviewRequest& Request, TCallback Callback);
    // Stops the reading at once and waits for its threads; no event comes after it returns.
    void Cancel();
    // Asks the reading to stop without waiting: no event starts after it returns (one
    // under way may still finish); Cancel or the destructor then waits for the threads.
    void RequestStop();
    // Whether threads of a reading are still running.
    bool Running() const;

    // The peaks cache shared by every reader of the process: files are known by name, size
    // and change time, so a file changed since is read again.
    static void SetPeakCacheLimit(size_t Bytes);
    static void ClearPeakCache();

    // The reading's state, shared by the reader and its threads.
    struct TShared;

private:
    void Join();

    std::thread FThread;
    std::shared_ptr<TShared> FShared;
};

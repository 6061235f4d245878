#pragma once
// The span to save as the user marked it, and the one rule that turns its marks into
// pictures. Positions count from the file's start time; a span [start, end) begins with
// the picture on show at the start mark and ends before the picture on show at the end
// mark, also when a mark falls inside a picture. Marks are kept in whole milliseconds cut
// from the position of the picture on show, so a picture whose time lies inside a
// millisecond must still be selected by its own mark: a mark reaches MarkReachUs past
// its millisecond.
#include <cstdint>
#include <string>
#include <vector>

constexpr int64_t MarkReachUs = 999;

// The span in picture times (microseconds from the file's start): what is saved is
// [StartUs, EndUs); an EndUs of -1 runs to the end of the file.
struct TSpanTimes {
    int64_t StartUs = 0;
    int64_t EndUs = -1;
};

// What a new mark did to the span.
enum class TMarkResult {
    Kept,        // the mark is stored and the other one stays where it was
    EndCleared,  // the start is stored; the end, not after it any more, is gone
    Refused,     // nothing changed; Reason says why
};

struct TSpan {
    int32_t StartMs = 0;
    int32_t EndMs = 0;   // not after StartMs: no end marked

    bool HasEnd() const { return EndMs > StartMs; }
    // Nothing marked at all: the state of a file just added.
    bool Empty() const { return StartMs == 0 && !HasEnd(); }
    int32_t LengthMs() const { return HasEnd() ? EndMs - StartMs : 0; }
    bool operator==(const TSpan&) const = default;

    // The span of a record that keeps a start and a length, and back.
    static TSpan FromLength(int32_t StartMs, int32_t LengthMs);

    // The mark for a position: cut to the millisecond.
    static int32_t MarkOf(int64_t PositionUs);
    // Where to send the player so that it shows the picture a mark selects.
    static int64_t ShowTimeOf(int32_t MarkMs);
    // True when the mark selects the picture at PictureUs or one after it, that is when
    // the picture starts by the mark's reach.
    static bool Reaches(int32_t MarkMs, int64_t PictureUs);
    // The time of the picture on show at the mark, from the picture times in order; the
    // first picture's when the mark lies before it, the mark's own time when there are
    // no pictures or when the pictures end (LastEndUs: where the last of Times ends, -1
    // when more follow) by the mark's reach.
    static int64_t PictureTimeAt(const std::vector<int64_t>& Times, int32_t MarkMs, int64_t LastEndUs = -1);
    // The exact span of pictures the marks select, from the picture times around both
    // marks in order (sound only: the marks' own times).
    TSpanTimes PictureSpan(const std::vector<int64_t>& Times, int64_t LastEndUs = -1) const;

    // The engine's side of the rule, on times relative to the start it was given: a
    // picture that ends by the start (a millisecond's reach allowed) comes before it; a
    // picture belongs before the end when it starts more than that reach before it.
    static bool EndsByStart(int64_t PictureEndUs, int64_t StartUs);
    static bool StartsBeforeEnd(int64_t PictureUs, int64_t EndUs);

    // Marks at a position of a file of DurationMs (<= 0: unknown), whose last MarginMs
    // the player never holds long enough to mark: no start there, and an end there is the
    // file's end. A start keeps the end when the span stays valid and clears it
    // otherwise; an end must come after the start. A refusal changes nothing.
    TMarkResult SetStart(int64_t PositionUs, int64_t DurationMs, int64_t MarginMs, std::string& Reason);
    TMarkResult SetEnd(int64_t PositionUs, int64_t DurationMs, int64_t MarginMs, std::string& Reason);
};

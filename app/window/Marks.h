#pragma once
// The start and end marks of one play-list entry, kept in the entry's start and length,
// over the one rule of TSpan: a mark is taken at the picture on show, never in the last
// moments of the file the player cannot hold, and a refusal says why and changes nothing.
#include <cstdint>
#include <string>

#include "app/window/PlayList.h"
#include "media/span/Span.h"

class TMarks {
public:
    // Playback counts as ended this close to the duration; the marks refuse the same margin.
    static constexpr int64_t EndMarginUs = 200000;

    // The marks of Entry (null: no entry, so nothing is marked) in a file of DurationUs
    // (<= 0: its length is not known).
    TMarks(rInputStreamInfo* Entry, int64_t DurationUs) : FEntry(Entry), FDurationUs(DurationUs) {}

    // The span an entry keeps as its start and length.
    static TSpan SpanOf(const rInputStreamInfo& Entry);
    // The stored span; empty without an entry.
    TSpan Span() const;
    // A span to save: both marks are set.
    bool HasSpan() const { return Span().HasEnd(); }

    // A mark at the position of the picture on show (< 0: none is on show). A new start
    // keeps the end while it still lies after it, else the end is gone; an end must come
    // after the start, and in the last moments it is the file's end. Reason: why a mark
    // was refused, empty otherwise.
    TMarkResult SetStart(int64_t PositionUs, std::string& Reason);
    TMarkResult SetEnd(int64_t PositionUs, std::string& Reason);

    // Where the player goes to show the picture a mark selects; -1 when the mark is not set.
    int64_t StartShowTime() const;
    int64_t EndShowTime() const;

private:
    int64_t DurationMs() const { return FDurationUs > 0 ? FDurationUs / 1000 : -1; }
    TMarkResult Apply(TMarkResult (TSpan::*Mark)(int64_t, int64_t, int64_t, std::string&), int64_t PositionUs,
                      std::string& Reason);

    rInputStreamInfo* FEntry;
    int64_t FDurationUs;
};

#pragma once
// The spans of one play-list entry without their view: kept in order of time, never
// overlapping, each with an optional name; one of them may be selected, and its marks are
// then the entry's marks, so that marking again moves it. The window mirrors it row for
// row in its span list.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WideText.h"

struct TNamedSpan {
    int32_t StartMs = 0;
    int32_t EndMs = -1;   // -1: to the end of the file
    std::string Name;
    bool operator==(const TNamedSpan&) const = default;
};

// How the spans of a file are saved.
enum class TSpanSaveMode {
    Apart,    // each span as a file of its own
    Joined,   // all spans, in order of time, in one file
    CutOut,   // everything but the spans, joined
};

class TSpanList {
public:
    int Count() const { return static_cast<int>(FSpans.size()); }
    bool Empty() const { return FSpans.empty(); }
    const TNamedSpan& At(int Row) const { return FSpans.at(static_cast<size_t>(Row)); }
    const std::vector<TNamedSpan>& Spans() const { return FSpans; }

    // Adds a span in its place by time; its row, or -1 with Reason when it is empty or
    // overlaps one already listed. The selection stays with the span it was on.
    int Add(const TNamedSpan& Span, std::string& Reason);
    // Gives a row new marks (its name stays), moving it to its place by time; its new
    // row, or -1 with Reason as Add (nothing changes then).
    int Remark(int Row, int32_t StartMs, int32_t EndMs, std::string& Reason);
    void Rename(int Row, const std::string& Name);
    void Remove(int Row);
    void Clear();
    // Replaces the spans (a cut list or a session read back); false with Reason, and
    // nothing changed, when they overlap or one is empty.
    bool Assign(const std::vector<TNamedSpan>& Spans, std::string& Reason);

    // The selected row, -1 for none.
    int Selected() const { return FSelected; }
    void Select(int Row) { FSelected = Row >= 0 && Row < Count() ? Row : -1; }

    // The rows as the list shows them: the name (the number counted from 1 when it has
    // none), the start and the end ("end" for an open end).
    struct TRow {
        std::string Name, Start, End;
        bool operator==(const TRow&) const = default;
    };
    std::vector<TRow> Rows() const;

    // What is kept when the spans are taken out of a file: the stretches around them in
    // order; empty when the spans take everything.
    std::vector<TNamedSpan> Around() const;
    // The spans a save writes in a mode: the spans themselves, or for a cut-out what is
    // around them.
    std::vector<TNamedSpan> ForSave(TSpanSaveMode Mode) const { return Mode == TSpanSaveMode::CutOut ? Around() : FSpans; }

private:
    // The row a span goes to, or -1 with Reason; Skip is a row left out of the check.
    int PlaceOf(const TNamedSpan& Span, int Skip, std::string& Reason) const;

    std::vector<TNamedSpan> FSpans;
    int FSelected = -1;
};

// "h:mm:ss.mmm" of a mark, hours left out when none: "1:05.250", "1:02:03.000".
std::string SpanTimeText(int32_t Ms);

// The output of one span saved apart: Output's name with "-NAME" (the span's name, with
// characters no file name may hold replaced by "_") or "-K" (its number, from 1) before
// its extension: "a/clip.mp4" -> "a/clip-intro.mp4", "a/clip-2.mp4". Used also lists
// the names given so far: a name met again takes its number as well ("clip-intro-3").
TPathFileName SpanOutputName(const TPathFileName& Output, const TNamedSpan& Span, int Number,
                             std::vector<TPathFileName>& Used);

/*
 * Keeps a file's spans sorted by start and never overlapping, and derives the texts and output
 * names shown and saved. PlaceOf checks a span against every row but one and counts the earlier
 * starts to find its row. Add, Remark and Assign all go through PlaceOf and shift FSelected so
 * that it stays on the same span. Around turns the spans into the stretches between them for a
 * cut-out save.
 */
#include "app/window/SpanList.h"

#include <algorithm>
#include <cstdio>

namespace {

bool Overlaps(const TNamedSpan& A, const TNamedSpan& B)
{
    // [start, end) with an open end running on for ever.
    const bool aBeforeB = A.EndMs >= 0 && A.EndMs <= B.StartMs;
    const bool bBeforeA = B.EndMs >= 0 && B.EndMs <= A.StartMs;
    return !aBeforeB && !bBeforeA;
}

std::string RangeText(const TNamedSpan& S)
{
    return SpanTimeText(S.StartMs) + " - " + (S.EndMs < 0 ? std::string("end") : SpanTimeText(S.EndMs));
}

} // namespace

std::string SpanTimeText(int32_t Ms)
{
    if (Ms < 0)
        Ms = 0;
    // 3723500 ms gives h 1, m 2, s 3, ms 500, printed "1:02:03.500".
    const int32_t h = Ms / 3600000, m = Ms / 60000 % 60, s = Ms / 1000 % 60, ms = Ms % 1000;
    char text[32];
    if (h > 0)
        std::snprintf(text, sizeof text, "%d:%02d:%02d.%03d", h, m, s, ms);
    else
        std::snprintf(text, sizeof text, "%d:%02d.%03d", m, s, ms);
    return text;
}

int TSpanList::PlaceOf(const TNamedSpan& Span, int Skip, std::string& Reason) const
{
    if (Span.StartMs < 0 || (Span.EndMs >= 0 && Span.EndMs <= Span.StartMs)) {
        Reason = "The span " + RangeText(Span) + " is empty: its end must lie after its start";
        return -1;
    }
    int place = 0;
    for (int i = 0; i < Count(); ++i) {
        if (i == Skip)
            continue;
        const TNamedSpan& other = FSpans[static_cast<size_t>(i)];
        if (Overlaps(Span, other)) {
            Reason = "The span " + RangeText(Span) + " overlaps the span " + RangeText(other);
            return -1;
        }
        // Since the others are sorted and none overlaps the span, the count of those starting
        // earlier is its row.
        if (other.StartMs < Span.StartMs)
            ++place;
    }
    return place;
}

int TSpanList::Add(const TNamedSpan& Span, std::string& Reason)
{
    const int place = PlaceOf(Span, -1, Reason);
    if (place < 0)
        return -1;
    FSpans.insert(FSpans.begin() + place, Span);
    // A selection at or after the insertion row moves down by one, so it stays on its span.
    if (FSelected >= place)
        ++FSelected;
    return place;
}

int TSpanList::Remark(int Row, int32_t StartMs, int32_t EndMs, std::string& Reason)
{
    if (Row < 0 || Row >= Count())
        return -1;
    TNamedSpan span = FSpans[static_cast<size_t>(Row)];
    span.StartMs = StartMs;
    span.EndMs = EndMs;
    int place = PlaceOf(span, Row, Reason);
    if (place < 0)
        return -1;
    const bool selected = FSelected == Row;
    FSpans.erase(FSpans.begin() + Row);
    FSpans.insert(FSpans.begin() + place, span);
    if (selected)
        FSelected = place;
    else if (FSelected >= 0) {
        // The others keep their order; only the moved row's leaving and arriving shift them.
        int s = FSelected;
        if (s > Row)
            --s;
        if (s >= place)
            ++s;
        FSelected = s;
    }
    return place;
}

void TSpanList::Rename(int Row, const std::string& Name)
{
    if (Row >= 0 && Row < Count())
        FSpans[static_cast<size_t>(Row)].Name = Name;
}

void TSpanList::Remove(int Row)
{
    if (Row < 0 || Row >= Count())
        return;
    FSpans.erase(FSpans.begin() + Row);
    if (FSelected == Row)
        FSelected = -1;
    else if (FSelected > Row)
        --FSelected;
}

void TSpanList::Clear()
{
    FSpans.clear();
    FSelected = -1;
}

bool TSpanList::Assign(const std::vector<TNamedSpan>& Spans, std::string& Reason)
{
    // Built on a separate list so that a failure partway leaves this one untouched; the selection
    // ends up as none.
    TSpanList list;
    for (const TNamedSpan& s : Spans)
        if (list.Add(s, Reason) < 0)
            return false;
    *this = list;
    return true;
}

std::vector<TSpanList::TRow> TSpanList::Rows() const
{
    std::vector<TRow> rows;
    for (size_t i = 0; i < FSpans.size(); ++i) {
        const TNamedSpan& s = FSpans[i];
        rows.push_back({s.Name.empty() ? std::to_string(i + 1) : s.Name, SpanTimeText(s.StartMs),
                        s.EndMs < 0 ? std::string("end") : SpanTimeText(s.EndMs)});
    }
    return rows;
}

std::vector<TNamedSpan> TSpanList::Around() const
{
    std::vector<TNamedSpan> kept;
    int32_t from = 0;
    for (const TNamedSpan& s : FSpans) {
        // Spans [2000, 5000) and [7000, end) give [0, 2000) and [5000, 7000); a span starting at 0
        // adds no leading stretch.
        if (s.StartMs > from)
            kept.push_back({from, s.StartMs, {}});
        // An open end means nothing follows, so no trailing stretch is added.
        from = s.EndMs;
        if (from < 0)
            return kept;
    }
    kept.push_back({from, -1, {}});
    return kept;
}

TPathFileName SpanOutputName(const TPathFileName& Output, const TNamedSpan& Span, int Number,
                             std::vector<TPathFileName>& Used)
{
    // Only a dot after the last separator counts as the extension, so "a.b/clip" gets its tag at
    // the end.
    const size_t slash = Output.find_last_of(u"/\\");
    const size_t nameStart = slash == TPathFileName::npos ? 0 : slash + 1;
    size_t dot = Output.rfind(u'.');
    if (dot == TPathFileName::npos || dot < nameStart)
        dot = Output.size();
    std::string tag = Span.Name;
    for (char& c : tag)
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || static_cast<unsigned char>(c) < 32)
            c = '_';
    // A name of dots alone would make a hidden or parent name of the file.
    if (std::all_of(tag.begin(), tag.end(), [](char c) { return c == '.' || c == ' '; }))
        tag.clear();
    if (tag.empty())
        tag = std::to_string(Number);
    auto named = [&](const std::string& Tag) { return Output.substr(0, dot) + Utf8ToWide("-" + Tag) + Output.substr(dot); };
    TPathFileName name = named(tag);
    // A name already handed out gets the number as well: two spans named "intro", the second
    // numbered 3, give "clip-intro" and "clip-intro-3".
    if (std::find(Used.begin(), Used.end(), name) != Used.end())
        name = named(tag + "-" + std::to_string(Number));
    Used.push_back(name);
    return name;
}

/*
 * Marks go through a copy of the entry's span: Apply turns the entry's start and length into a
 * TSpan, lets one of its setters move it, and writes it back only when the mark was taken.
 */
#include "app/window/Marks.h"

TSpan TMarks::SpanOf(const rInputStreamInfo& Entry)
{
    return TSpan::FromLength(Entry.TrimStart, Entry.TrimLength);
}

TSpan TMarks::Span() const
{
    return FEntry ? SpanOf(*FEntry) : TSpan();
}

TMarkResult TMarks::Apply(TMarkResult (TSpan::*Mark)(int64_t, int64_t, int64_t, std::string&), int64_t PositionUs,
                          std::string& Reason)
{
    Reason.clear();
    if (!FEntry)
        return TMarkResult::Refused;
    TSpan span = SpanOf(*FEntry);
    // The duration goes in as milliseconds, -1 when unknown, and the margin as 200 ms.
    const TMarkResult result = (span.*Mark)(PositionUs, DurationMs(), EndMarginUs / 1000, Reason);
    if (result != TMarkResult::Refused) {
        FEntry->TrimStart = span.StartMs;
        FEntry->TrimLength = span.LengthMs();
    }
    return result;
}

TMarkResult TMarks::SetStart(int64_t PositionUs, std::string& Reason)
{
    return Apply(&TSpan::SetStart, PositionUs, Reason);
}

TMarkResult TMarks::SetEnd(int64_t PositionUs, std::string& Reason)
{
    return Apply(&TSpan::SetEnd, PositionUs, Reason);
}

int64_t TMarks::StartShowTime() const
{
    return FEntry ? TSpan::ShowTimeOf(Span().StartMs) : -1;
}

int64_t TMarks::EndShowTime() const
{
    const TSpan span = Span();
    // A span without an end has no end mark to show.
    return FEntry && span.HasEnd() ? TSpan::ShowTimeOf(span.EndMs) : -1;
}

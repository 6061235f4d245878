#include "media/smartcut/CutPlan.h"

#include <algorithm>
#include <cmath>

#include "media/smartcut/CutFailure.h"
#include "media/span/Span.h"

namespace smartcut {

long double Seconds(int64_t T, AVRational Tb, long double Origin)
{
    return static_cast<long double>(T) * Tb.num / Tb.den - Origin;
}

int64_t PicturesIn(const std::vector<int64_t>& SortedPts, int64_t First, int64_t Limit)
{
    return std::lower_bound(SortedPts.begin(), SortedPts.end(), Limit) -
           std::lower_bound(SortedPts.begin(), SortedPts.end(), First);
}

TPlan MakePlan(const std::vector<TPacketInfo>& Packets, AVRational Tb, long double Origin, int64_t StartMs, int64_t EndMs,
               bool CopyAllowed)
{
    std::vector<int64_t> shown;
    int64_t lastEnd = std::numeric_limits<int64_t>::min();
    for (const TPacketInfo& p : Packets) {
        shown.push_back(p.Pts);
        lastEnd = std::max(lastEnd, p.Pts + std::max<int64_t>(p.Duration, 1));
    }
    std::sort(shown.begin(), shown.end());
    if (shown.empty())
        Fail("The file holds no pictures");
    // The picture on show at a mark, by the span's rule, on the pictures' times in whole
    // microseconds cut down (a nanosecond's slack for the sums of a rational time base).
    std::vector<int64_t> shownUs;
    shownUs.reserve(shown.size());
    for (int64_t t : shown)
        shownUs.push_back(static_cast<int64_t>(std::floor(Seconds(t, Tb, Origin) * 1000000 + 1e-3L)));
    auto onShow = [&](int64_t Ms) -> int64_t {
        const int32_t mark = static_cast<int32_t>(std::clamp<int64_t>(Ms, 0, std::numeric_limits<int32_t>::max()));
        if (!TSpan::Reaches(mark, shownUs.front()))
            return std::numeric_limits<int64_t>::min();
        const int64_t at = TSpan::PictureTimeAt(shownUs, mark);
        return shown[static_cast<size_t>(std::upper_bound(shownUs.begin(), shownUs.end(), at) - shownUs.begin()) - 1];
    };
    TPlan plan;
    plan.LastEnd = lastEnd;
    // After the last picture has gone, none is on show.
    if (static_cast<long double>(StartMs) / 1000 >= Seconds(lastEnd, Tb, Origin))
        Fail("The span starts after the last picture");
    const int64_t start = onShow(StartMs);
    plan.FirstPts = start == std::numeric_limits<int64_t>::min() ? shown.front() : start;
    plan.EndPts = NoLimit;
    if (EndMs >= 0 && static_cast<long double>(EndMs) / 1000 < Seconds(lastEnd, Tb, Origin)) {
        const int64_t end = onShow(EndMs);
        if (end == std::numeric_limits<int64_t>::min())
            Fail("The span ends before the first picture");
        plan.EndPts = end;
    }
    plan.Total = PicturesIn(shown, plan.FirstPts, plan.EndPts);
    if (plan.Total <= 0)
        Fail("The span holds no picture");

    // The key picture at or before the span's start from which its first pictures decode.
    auto keyAtOrBefore = [&](int64_t Pts, size_t Before) -> size_t {
        size_t found = 0;
        bool any = false;
        for (size_t i = 0; i < Before; ++i)
            if (Packets[i].Key && Packets[i].Pts <= Pts) {
                found = i;
                any = true;
            }
        if (!any)
            Fail("No key picture before the span's start");
        return found;
    };
    const size_t decodeHead = keyAtOrBefore(plan.FirstPts, Packets.size());

    // The copied run: from the first IDR picture at or after the start up to the last key
    // picture at or before the end (or the stream's end). Every group in it must be
    // closed: no picture decoded after its key picture is shown before it, or the copied
    // and coded parts would need each other's pictures.
    size_t from = Packets.size();
    for (size_t i = decodeHead; i < Packets.size(); ++i)
        if (Packets[i].Fresh && Packets[i].Pts >= plan.FirstPts && Packets[i].Pts < plan.EndPts) {
            from = i;
            break;
        }
    size_t to = Packets.size();
    if (plan.EndPts != NoLimit) {
        to = from;
        for (size_t i = from; i < Packets.size(); ++i)
            if (Packets[i].Key && Packets[i].Pts <= plan.EndPts)
                to = i;
        // A key picture at the end itself closes the last whole group.
    }
    // The group the end falls in is copied too, up to the end, when the pictures it shows
    // before the end are the first it decodes: then the packets after them are left out
    // and nothing shown before the end needs them (always so without pictures out of
    // order; with them, at the end of each run of pictures that lean on a later one).
    size_t copyEnd = to;
    if (plan.EndPts != NoLimit && from < Packets.size() && to < Packets.size() && Packets[to].Pts < plan.EndPts) {
        const int64_t wanted = PicturesIn(shown, Packets[to].Pts, plan.EndPts);
        size_t k = to;
        while (k < Packets.size() && static_cast<int64_t>(k - to) < wanted && Packets[k].Pts >= Packets[to].Pts &&
               Packets[k].Pts < plan.EndPts)
            ++k;
        if (static_cast<int64_t>(k - to) == wanted)
            copyEnd = k;
    }
    bool closed = from < Packets.size() && (to > from || copyEnd > to);
    for (size_t i : {from, to}) {
        for (size_t j = i + 1; closed && j < Packets.size() && !Packets[j].Key; ++j)
            if (Packets[j].Pts < Packets[i].Pts)
                closed = false;
    }
    for (size_t i = 0; closed && i < from; ++i)
        if (Packets[i].Pts >= Packets[from].Pts)
            closed = false;
    for (size_t i = from; closed && i < to; ++i)
        if (to < Packets.size() && Packets[i].Pts >= Packets[to].Pts)
            closed = false;

    // Whether a whole group lay in the span: a key picture in it, and the next one by its
    // end or none before the stream's end.
    bool wholeGroup = false;
    for (size_t i = 0; i < Packets.size() && !wholeGroup; ++i) {
        if (!Packets[i].Key || Packets[i].Pts < plan.FirstPts || Packets[i].Pts >= plan.EndPts)
            continue;
        wholeGroup = plan.EndPts == NoLimit;
        for (size_t j = i + 1; j < Packets.size() && !wholeGroup; ++j)
            wholeGroup = Packets[j].Key && Packets[j].Pts > Packets[i].Pts && Packets[j].Pts <= plan.EndPts;
    }
    if (CopyAllowed && !closed && wholeGroup)
        plan.Why = "The source's groups of pictures are open (their first pictures need the group before): "
                   "the whole span was coded again";
    if (!CopyAllowed || !closed) {
        plan.Parts.push_back({decodeHead, Packets.size(), plan.FirstPts, plan.EndPts, plan.Total});
        return plan;
    }
    plan.Copy = true;
    plan.CopyFrom = from;
    plan.CopyTo = copyEnd;
    const int64_t copyFirst = Packets[from].Pts;
    const int64_t copyLimit = copyEnd > to || to >= Packets.size() ? NoLimit : Packets[to].Pts;
    if (copyFirst > plan.FirstPts) {
        plan.HeadBeforeCopy = true;
        plan.Parts.push_back({decodeHead, from, plan.FirstPts, copyFirst, PicturesIn(shown, plan.FirstPts, copyFirst)});
    }
    if (copyLimit != NoLimit && copyLimit < plan.EndPts)
        plan.Parts.push_back({to, Packets.size(), copyLimit, plan.EndPts, PicturesIn(shown, copyLimit, plan.EndPts)});
    return plan;
}

} // namespace smartcut

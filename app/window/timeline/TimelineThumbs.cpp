/*
 * Keeps one thumbnail per place in a map ordered by place, so the picture nearest any place is
 * found with lower_bound. An exact picture is never replaced by a sketch. The view's places drive
 * the counts and the not-exact list, and DropFar trims the map once it grows past ThumbsKept.
 */
#include "app/window/timeline/TimelineThumbs.h"

#include <iterator>
#include <set>

#include "app/window/timeline/TimelineView.h"

namespace {

// Thumbnails kept beyond those of the widest view and those around the view.
constexpr size_t ThumbsKept = 1500;

} // namespace

bool TTimelineThumbs::Put(int64_t Place, int64_t TimeUs, bool Exact, const QImage& Picture)
{
    // A new place gets a default entry, which is not exact, so any picture fills it.
    TThumb& thumb = FThumbs[Place];
    if (thumb.Exact && !Exact)
        return false;
    thumb = {TimeUs, Exact, Picture};
    return true;
}

const TTimelineThumbs::TThumb* TTimelineThumbs::At(int64_t Place) const
{
    auto it = FThumbs.find(Place);
    return it == FThumbs.end() ? nullptr : &it->second;
}

// Ties go to the earlier place. For example, with pictures at 100 and 300, place 200 gets 100 and
// place 201 gets 300; places outside the range get the first or last picture.
const TTimelineThumbs::TThumb* TTimelineThumbs::Nearest(int64_t Place) const
{
    if (FThumbs.empty())
        return nullptr;
    auto after = FThumbs.lower_bound(Place);
    if (after != FThumbs.end() && after->first == Place)
        return &after->second;
    if (after == FThumbs.begin())
        return &after->second;
    auto before = std::prev(after);
    if (after == FThumbs.end() || Place - before->first <= after->first - Place)
        return &before->second;
    return &after->second;
}

int TTimelineThumbs::CountShown(const TTimelineView& View, int* Exact) const
{
    int shown = 0, exact = 0;
    for (int64_t place : View.PlacesInView())
        if (const TThumb* thumb = At(place)) {
            ++shown;
            exact += thumb->Exact ? 1 : 0;
        }
    if (Exact)
        *Exact = exact;
    return shown;
}

std::vector<int64_t> TTimelineThumbs::NotExact(const TTimelineView& View) const
{
    std::vector<int64_t> missing;
    for (int64_t place : View.PlacesInView()) {
        const TThumb* thumb = At(place);
        if (!thumb || !thumb->Exact)
            missing.push_back(place);
    }
    return missing;
}

void TTimelineThumbs::DropFar(const TTimelineView& View)
{
    // Nothing is dropped until the map holds more than ThumbsKept pictures.
    if (FThumbs.size() <= ThumbsKept)
        return;
    const std::vector<int64_t> overview = View.PlacesOfAll();
    const std::set<int64_t> keep(overview.begin(), overview.end());
    const int64_t start = View.Start(), length = View.Length();
    for (auto it = FThumbs.begin(); it != FThumbs.end();) {
        // Near means one view length on either side of the view. For example, start 60 s and
        // length 20 s keep 40 s to 100 s.
        const bool near = it->first >= start - length && it->first <= start + 2 * length;
        if (!near && !keep.count(it->first))
            it = FThumbs.erase(it);
        else
            ++it;
    }
}

#pragma once
// The pictures read for the timeline's places: the exact picture once read, a sketch until
// then, and for a place not read yet the nearest picture that was. A long file read at
// many zoom levels would fill memory, so those far from the view are let go, all but the
// widest view's.
#include <cstdint>
#include <map>
#include <vector>

#include <QImage>

class TTimelineView;

class TTimelineThumbs {
public:
    struct TThumb {
        int64_t TimeUs = 0;
        bool Exact = false;
        QImage Picture;
    };

    void Clear() { FThumbs.clear(); }
    bool Empty() const { return FThumbs.empty(); }
    // The picture on show at a place; false when a sketch came after the exact picture,
    // which it does not replace.
    bool Put(int64_t Place, int64_t TimeUs, bool Exact, const QImage& Picture);
    // The place's own picture, or null.
    const TThumb* At(int64_t Place) const;
    // The place's own picture, else the nearest one read, until the place's comes.
    const TThumb* Nearest(int64_t Place) const;
    // Of the places the view shows, how many have a picture (and how many an exact one),
    // and which have no exact one yet.
    int CountShown(const TTimelineView& View, int* Exact) const;
    std::vector<int64_t> NotExact(const TTimelineView& View) const;
    // Lets go of those beyond a number kept that are neither near the view nor of the
    // widest view.
    void DropFar(const TTimelineView& View);

private:
    std::map<int64_t, TThumb> FThumbs;   // by place
};

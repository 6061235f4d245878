#pragma once
// Feeds the timeline from the file on show: one reading of the whole file's overview
// (the widest view's thumbnails and the sound's peaks), a reading of the exact pictures
// of the places a zoom or a scroll brings into view, and the picture on show at a place
// a handle was dropped on. The readers report on their own threads; what they find is
// copied there and queued onto this object's thread, so the window never waits for them:
// a reader replaced or closed is told to stop, and waited for on a thread of its own.
#include <cstdint>
#include <functional>
#include <memory>

#include <QObject>

#include "platform/WideText.h"

class QTimer;
class TOverviewReader;
class TTimeline;

class TTimelineFeed : public QObject {
    Q_OBJECT
public:
    explicit TTimelineFeed(TTimeline* ATimeline, QObject* Parent = nullptr);
    ~TTimelineFeed() override;

    // A file opened in the player: the timeline is reset to it and the reading starts.
    // DurationUs <= 0 (not known): the timeline stays empty.
    void Open(const TPathFileName& FileName, int64_t DurationUs, double Aspect);
    // The file closed: every reading stops at once and the timeline empties.
    void Close();
    const TPathFileName& FileName() const { return FFileName; }

    // The time of the picture on show at Us, found in the background; Done gets it on
    // this thread (Us itself for a file without pictures or when none is found). A new
    // question replaces one still open, whose Done is then never called.
    void FindPicture(int64_t Us, std::function<void(int64_t PictureUs)> Done);

    // Whether the overview's reading is still under way (pictures or sound).
    bool Reading() const;
    // Readings started for places the view brought in, for the tests.
    int DetailReadings() const { return FDetailReadings; }

private:
    class TRetirer;
    void ReadVisible();
    void Stop();
    // Stops a reader without waiting for its threads and puts a new one in its place; the
    // old one is waited for and destroyed off this thread.
    void Retire(std::unique_ptr<TOverviewReader>& Reader);

    TTimeline* FTimeline;
    TPathFileName FFileName;
    std::unique_ptr<TOverviewReader> FOverview;
    std::unique_ptr<TOverviewReader> FDetail;
    std::unique_ptr<TOverviewReader> FPicture;
    std::unique_ptr<TRetirer> FRetirer;
    QTimer* FDetailTimer;
    // Which opening the readers' reports belong to: those of a file closed since are
    // dropped when they arrive.
    unsigned FGeneration = 0;
    unsigned FPictureQuestion = 0;
    bool FOverviewDone = true;
    bool FPicturesDone = true;
    int FDetailReadings = 0;
    std::function<void(int64_t)> FPictureDone;
};

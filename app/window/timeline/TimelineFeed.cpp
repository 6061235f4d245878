/*
 * Feeds a TTimeline from three readers: the overview reading of the whole file that Open starts, a
 * detail reading of the places the view still needs once a zoom or scroll settles, and a one-place
 * reading that answers FindPicture. Reports arrive on the readers' threads, are copied there, and
 * are queued to this object's thread together with the generation current when the reading began.
 * Close bumps that generation, so reports from a file closed since are dropped on arrival. A
 * replaced or stopped reader is told to stop and handed to a retirer thread that destroys it, so
 * the window never waits for it.
 */
#include "app/window/timeline/TimelineFeed.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QImage>
#include <QTimer>

#include "app/window/timeline/Timeline.h"
#include "media/overview/OverviewReader.h"

namespace {

// Until the file tells its rate, the places and the zoom count with this.
constexpr int64_t AssumedPictureUs = 40000;
// A zoom or a scroll settles this long before its pictures are asked for: a wheel turned
// fast asks once.
constexpr int DetailDelayMs = 120;

// Each row is Width * 3 bytes, three bytes per pixel with no padding, as Format_RGB888 is told
// here.
QImage ImageOf(const TOverviewThumb& Thumb)
{
    // The reader's rows are its own until the call returns: the picture is copied here,
    // on the reader's thread.
    return QImage(Thumb.Rgb.data(), Thumb.Width, Thumb.Height, Thumb.Width * 3, QImage::Format_RGB888).copy();
}

} // namespace

// A thread that waits for stopped readers and destroys them, one after the other.
class TTimelineFeed::TRetirer {
public:
    // FThread is the last member declared, so the mutex, condition and queue are built before Run
    // can touch them.
    TRetirer() : FThread([this] { Run(); }) {}
    // Run returns only when the queue is empty, so the join waits until every reader queued before
    // FEnding was set has been destroyed.
    ~TRetirer()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FEnding = true;
        }
        FWake.notify_all();
        FThread.join();
    }
    void Add(std::unique_ptr<TOverviewReader> Reader)
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FReaders.push_back(std::move(Reader));
        }
        FWake.notify_all();
    }

private:
    // Once FEnding is set, Run keeps going until the queue is drained.
    void Run()
    {
        std::unique_lock<std::mutex> lock(FLock);
        for (;;) {
            FWake.wait(lock, [this] { return FEnding || !FReaders.empty(); });
            if (FReaders.empty())
                return;
            std::unique_ptr<TOverviewReader> reader = std::move(FReaders.front());
            FReaders.pop_front();
            // The lock is released while a reader is destroyed, so Add is not blocked while that
            // reader waits for its own threads.
            lock.unlock();
            reader.reset();
            lock.lock();
        }
    }

    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<std::unique_ptr<TOverviewReader>> FReaders;
    bool FEnding = false;
    std::thread FThread;
};

// All three readers are made here, and Retire puts a new one in each place it empties, so none of
// the three pointers is ever null.
TTimelineFeed::TTimelineFeed(TTimeline* ATimeline, QObject* Parent)
    : QObject(Parent), FTimeline(ATimeline), FOverview(std::make_unique<TOverviewReader>()),
      FDetail(std::make_unique<TOverviewReader>()), FPicture(std::make_unique<TOverviewReader>())
{
    FDetailTimer = new QTimer(this);
    FDetailTimer->setSingleShot(true);
    FDetailTimer->setInterval(DetailDelayMs);
    connect(FDetailTimer, &QTimer::timeout, this, &TTimelineFeed::ReadVisible);
    // Each view change restarts the single-shot timer, so a burst of changes leads to one
    // ReadVisible, DetailDelayMs after the last change.
    connect(FTimeline, &TTimeline::ViewChanged, this, [this] {
        if (!FFileName.empty())
            FDetailTimer->start();
    });
}

TTimelineFeed::~TTimelineFeed()
{
    Stop();
    // Every reader stopped and waited for before this object goes: their reports name it.
    FRetirer.reset();
    // Only the readers now in place are left here: fresh ones, or ones that were not running.
    FOverview->Cancel();
    FDetail->Cancel();
    FPicture->Cancel();
}

void TTimelineFeed::Retire(std::unique_ptr<TOverviewReader>& Reader)
{
    // A reader that is not running is cancelled and kept in place; no new object is made.
    if (!Reader->Running()) {
        Reader->Cancel();   // nothing left to wait for
        return;
    }
    Reader->RequestStop();
    // The retirer thread is created the first time a running reader has to be retired.
    if (!FRetirer)
        FRetirer = std::make_unique<TRetirer>();
    FRetirer->Add(std::move(Reader));
    // The slot is refilled at once so later calls can use it without a null check.
    Reader = std::make_unique<TOverviewReader>();
}

void TTimelineFeed::Stop()
{
    FDetailTimer->stop();
    Retire(FOverview);
    Retire(FDetail);
    Retire(FPicture);
    // An open FindPicture's Done is dropped, so its queued answer finds nothing to call and
    // returns.
    FPictureDone = nullptr;
}

bool TTimelineFeed::Reading() const
{
    // True from Open until the overview's Done report is taken on this thread; Close sets the flag
    // back.
    return !FOverviewDone;
}

void TTimelineFeed::Close()
{
    Stop();
    // Every report already queued from earlier readings now carries an older generation and is
    // ignored.
    ++FGeneration;
    FFileName.clear();
    FOverviewDone = true;
    FPicturesDone = true;
    FTimeline->Clear();
}

void TTimelineFeed::Open(const TPathFileName& FileName, int64_t DurationUs, double Aspect)
{
    Close();
    // With an unknown duration the timeline stays as Close left it, both flags stay true, and no
    // reading starts.
    if (DurationUs <= 0)
        return;
    FFileName = FileName;
    FTimeline->SetFile(DurationUs, AssumedPictureUs, Aspect);
    FOverviewDone = false;
    FPicturesDone = false;
    TOverviewRequest request;
    request.Places = FTimeline->OverviewPlaces();
    request.ThumbHeight = FTimeline->ThumbHeight();
    const unsigned generation = FGeneration;
    // The request's default bucket is captured and sent along with the peaks, so the timeline
    // knows how far apart they are.
    const int64_t bucket = request.BucketUs;
    FOverview->Start(FileName, request, [this, generation, bucket](const TOverviewEvent& Event) {
        switch (Event.Kind) {
        case TOverviewEventKind::Opened: {
            // Zero for a file without pictures, which makes ReadVisible and FindPicture do no
            // reading; a reported rate of zero or less falls back to AssumedPictureUs.
            const int64_t picture =
                Event.Info->HasPictures ? (Event.Info->PictureUs > 0 ? Event.Info->PictureUs : AssumedPictureUs) : 0;
            QMetaObject::invokeMethod(
                this,
                [this, generation, picture] {
                    if (generation == FGeneration)
                        FTimeline->SetPictureLength(picture);
                },
                Qt::QueuedConnection);
            break;
        }
        case TOverviewEventKind::Thumbnail: {
            const TOverviewThumb& t = *Event.Thumb;
            QMetaObject::invokeMethod(
                this,
                [this, generation, at = t.AtUs, time = t.TimeUs, exact = t.Exact, image = ImageOf(t)] {
                    if (generation == FGeneration)
                        FTimeline->AddThumb(at, time, exact, image);
                },
                Qt::QueuedConnection);
            break;
        }
        case TOverviewEventKind::Peaks: {
            QMetaObject::invokeMethod(
                this,
                [this, generation, bucket, peaks = *Event.Peaks]() mutable {
                    if (generation == FGeneration)
                        FTimeline->SetPeaks(std::move(peaks), bucket);
                },
                Qt::QueuedConnection);
            break;
        }
        case TOverviewEventKind::PicturesDone:
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation != FGeneration)
                        return;
                    FPicturesDone = true;
                    // The view may have moved while the widest view's pictures came.
                    FDetailTimer->start();
                },
                Qt::QueuedConnection);
            break;
        case TOverviewEventKind::Failed:
            break;
        case TOverviewEventKind::Done:
            QMetaObject::invokeMethod(
                this,
                [this, generation] {
                    if (generation == FGeneration)
                        FOverviewDone = FPicturesDone = true;
                },
                Qt::QueuedConnection);
            break;
        }
    });
}

void TTimelineFeed::ReadVisible()
{
    if (FFileName.empty() || FTimeline->PictureLength() <= 0)
        return;
    // The widest view's places come with the overview's own reading.
    if (!FPicturesDone && FTimeline->ZoomLevel() == 0)
        return;
    TOverviewRequest request;
    request.Places = FTimeline->MissingPlaces();
    if (request.Places.empty())
        return;
    request.ThumbHeight = FTimeline->ThumbHeight();
    request.Sound = false;
    // This counts only readings actually started, not every timer expiry.
    ++FDetailReadings;
    // The previous detail reading is stopped first, so only the latest view's places are read.
    Retire(FDetail);
    const unsigned generation = FGeneration;
    FDetail->Start(FFileName, request, [this, generation](const TOverviewEvent& Event) {
        if (Event.Kind != TOverviewEventKind::Thumbnail)
            return;
        const TOverviewThumb& t = *Event.Thumb;
        QMetaObject::invokeMethod(
            this,
            [this, generation, at = t.AtUs, time = t.TimeUs, exact = t.Exact, image = ImageOf(t)] {
                if (generation == FGeneration)
                    FTimeline->AddThumb(at, time, exact, image);
            },
            Qt::QueuedConnection);
    });
}

void TTimelineFeed::FindPicture(int64_t Us, std::function<void(int64_t PictureUs)> Done)
{
    // Any earlier question's reader is stopped, and the bumped counter makes its queued answer be
    // dropped; its Done is replaced and never called.
    Retire(FPicture);
    ++FPictureQuestion;
    // Without a file or pictures, Done is called right away with Us itself, before this call
    // returns, rather than through the queue.
    if (FFileName.empty() || FTimeline->PictureLength() <= 0) {
        FPictureDone = nullptr;
        Done(Us);
        return;
    }
    FPictureDone = std::move(Done);
    TOverviewRequest request;
    request.Places = {Us};
    // Only the found picture's time is used, so a small picture is asked for.
    request.ThumbHeight = 8;
    request.Sound = false;
    const unsigned generation = FGeneration;
    const unsigned question = FPictureQuestion;
    auto answer = [this, generation, question](int64_t PictureUs) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, question, PictureUs] {
                if (generation != FGeneration || question != FPictureQuestion || !FPictureDone)
                    return;
                // The callback is moved out and cleared before it is called, so a Done that asks a
                // new question keeps the callback it installs.
                auto done = std::move(FPictureDone);
                FPictureDone = nullptr;
                done(PictureUs);
            },
            Qt::QueuedConnection);
    };
    // An exact picture followed by Done answers twice; the second answer finds FPictureDone empty
    // and returns.
    FPicture->Start(FFileName, request, [Us, answer](const TOverviewEvent& Event) {
        // The exact picture answers; a reading that ends without one leaves the time as it is.
        if (Event.Kind == TOverviewEventKind::Thumbnail && Event.Thumb->Exact)
            answer(Event.Thumb->TimeUs);
        else if (Event.Kind == TOverviewEventKind::Done)
            answer(Us);
    });
}

// How long the window's main thread is kept from its event loop while the timeline reads
// a long file's overview: the timeline and its feed on the GUI thread as the window has
// them, a 5 ms timer on that thread noting the longest gap between its ticks (and the
// longest processor time the thread spent on one event, which a busy machine does not
// lengthen), while the
// play head moves as in playback, the view zooms in and out (each zoom starts a reading
// of the new places, stopping the one before), a dropped mark asks for its picture, and
// at last the file is closed in the middle of a reading.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include "app/window/timeline/Timeline.h"
#include "app/window/timeline/TimelineFeed.h"
#include "bench/BenchSupport.h"
#include "media/overview/OverviewReader.h"
#include "media/probe/AVProbe.h"
#include "media/startup/MediaStartup.h"
#include "platform/FileSystem.h"
#include "platform/QtMainThread.h"
#include "tests/media/TestMedia.h"

namespace {

// The gaps between a 5 ms timer's ticks on this thread.
class TStallProbe {
public:
    TStallProbe()
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.nsecsElapsed();
            FGaps.push_back((now - FLast) / 1e6);
            FLast = now;
        });
        FClock.start();
        FTimer.start();
    }
    double Longest() const { return FGaps.empty() ? 0 : *std::max_element(FGaps.begin(), FGaps.end()); }
    double Percentile(double P) const
    {
        if (FGaps.empty())
            return 0;
        std::vector<double> g = FGaps;
        std::sort(g.begin(), g.end());
        return g[std::min(g.size() - 1, static_cast<size_t>(P * g.size()))];
    }
    size_t Count() const { return FGaps.size(); }

private:
    QElapsedTimer FClock;
    QTimer FTimer;
    qint64 FLast = 0;
    std::vector<double> FGaps;
};

// Runs the event loop until Done holds or Seconds pass; the seconds it took.
template <typename F>
double RunUntil(F Done, double Seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!Done() && clock.elapsed() < Seconds * 1000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return clock.elapsed() / 1000.0;
}

// The main thread's own work for each event it handles, in processor time of that thread:
// what a busy machine adds to the timer's gaps (the thread waiting for a core) is not in it.
class TTimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* Receiver, QEvent* Event) override
    {
        if (FDepth++ > 0) {
            const bool r = QApplication::notify(Receiver, Event);
            --FDepth;
            return r;
        }
        const double t0 = ThreadSeconds();
        QElapsedTimer wall;
        wall.start();
        const bool r = QApplication::notify(Receiver, Event);
        const double spent = (ThreadSeconds() - t0) * 1000;
        --FDepth;
        LongestWall = std::max(LongestWall, wall.nsecsElapsed() / 1e6);
        Longest = std::max(Longest, spent);
        Total += spent;
        return r;
    }
    static double ThreadSeconds()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    }
    double Longest = 0;   // ms
    double LongestWall = 0;   // ms, waits and the machine's load included
    double Total = 0;     // ms

private:
    int FDepth = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Without a display the timeline is drawn off screen, which is the same work.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TMediaStartup startup;
    TTimedApplication app(argc, argv);
    TQtDispatcher dispatcher;
    const int seconds = argc > 1 ? std::stoi(argv[1]) : 600;
    const int height = argc > 2 ? std::stoi(argv[2]) : 720;
    if (!LoadBenchLibraries())
        return 2;
    const std::string clip = OverviewClip(seconds, height);
    TAVProbe probe;
    if (!probe.LoadFile(Utf8ToWide(clip)))
        return 2;
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    probe.Close();
    std::printf("%d s %dx%d 25 fps H.264 (a key picture every 10 s) + AAC; the timeline 1150 x 110\n", seconds,
                height * 16 / 9, height);

    TTimeline timeline;
    timeline.resize(1150, 110);
    timeline.show();
    TTimelineFeed feed(&timeline);
    TOverviewReader::ClearPeakCache();

    TStallProbe probe5;
    QElapsedTimer clock;
    clock.start();
    feed.Open(Utf8ToWide(clip), info.Duration, 16.0 / 9.0);
    // Playback: the play head moves on every 40 ms.
    int64_t position = 0;
    QTimer play;
    play.setInterval(40);
    QObject::connect(&play, &QTimer::timeout, [&] {
        position += 40000;
        timeline.SetPosition(position);
    });
    play.start();
    double firstStrip = -1, exactStrip = -1;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        int exact = 0;
        const int shown = timeline.ShownThumbs(&exact);
        const int places = static_cast<int>(timeline.VisiblePlaces().size());
        if (firstStrip < 0 && timeline.ZoomLevel() == 0 && shown == places && places > 0)
            firstStrip = clock.elapsed() / 1000.0;
        if (exactStrip < 0 && timeline.ZoomLevel() == 0 && exact == places && places > 0)
            exactStrip = clock.elapsed() / 1000.0;
    });
    watch.start();
    RunUntil([&] { return exactStrip >= 0; }, 600);
    // The user zooms in and out while the sound is still being read, and drops a mark.
    int zooms = 0;
    for (int i = 0; i < 6; ++i) {
        timeline.ZoomIn();
        ++zooms;
        RunUntil([] { return false; }, 0.3);
    }
    bool found = false;
    feed.FindPicture(position + 123456, [&](int64_t) { found = true; });
    for (int i = 0; i < 3; ++i) {
        timeline.ZoomOut();
        ++zooms;
        RunUntil([] { return false; }, 0.3);
    }
    RunUntil([&] { return !feed.Reading(); }, 3600);
    const double waveAt = clock.elapsed() / 1000.0;
    RunUntil([&] { return found; }, 60);
    // Open again (the peaks from the cache) and close in the middle of the pictures.
    feed.Open(Utf8ToWide(clip), info.Duration, 16.0 / 9.0);
    RunUntil([] { return false; }, 0.5);
    QElapsedTimer closing;
    closing.start();
    feed.Close();
    const double closeMs = closing.nsecsElapsed() / 1e6;
    RunUntil([] { return false; }, 0.2);

    std::printf("%-52s %10s\n", "case", "value");
    std::printf("%-52s %10.3f\n", "first strip in the timeline (s)", firstStrip);
    std::printf("%-52s %10.3f\n", "exact strip in the timeline (s)", exactStrip);
    std::printf("%-52s %10.3f\n", "whole waveform in the timeline (s)", waveAt);
    std::printf("%-52s %10d\n", "zooms, each reading its new places", zooms);
    std::printf("%-52s %10d\n", "readings of places brought into view", feed.DetailReadings());
    std::printf("%-52s %10.1f\n", "close during a reading, on the main thread (ms)", closeMs);
    std::printf("%-52s %10.1f\n", "main thread: longest work on one event (ms cpu)", app.Longest);
    std::printf("%-52s %10.1f\n", "main thread: longest on one event (ms wall)", app.LongestWall);
    std::printf("%-52s %10.1f\n", "main thread: all its work (ms cpu)", app.Total);
    std::printf("%-52s %10zu\n", "main thread: timer ticks seen", probe5.Count());
    std::printf("%-52s %10.1f\n", "main thread: 99th percentile gap (ms)", probe5.Percentile(0.99));
    std::printf("%-52s %10.1f\n", "main thread: longest gap (ms)", probe5.Longest());
    std::printf("peak memory: %.1f MiB\n", PeakMemoryMiB());
    return 0;
}

// The timeline control alone, without a file: its grid of places, its zoom and its
// handles, over several spans.
#include <algorithm>
#include <cstdlib>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "app/window/timeline/Timeline.h"

class TimelinePartsTest : public QObject {
    Q_OBJECT
private slots:
    void placesOfALevelAreAmongTheNextLevels();
    void handlesOfSeveralSpansAreDraggedApart();
    void anEmptyTimelineTakesNoClicks();
};

namespace {

constexpr int64_t Minute = 60000000;
constexpr int64_t Picture = 40000;

void Drag(TTimeline& Line, int From, int To)
{
    const int y = Line.StripRect().center().y();
    QTest::mousePress(&Line, Qt::LeftButton, {}, QPoint(From, y));
    QTest::mouseMove(&Line, QPoint(To, y));
    QTest::mouseRelease(&Line, Qt::LeftButton, {}, QPoint(To, y));
}

} // namespace

void TimelinePartsTest::placesOfALevelAreAmongTheNextLevels()
{
    TTimeline line;
    line.resize(800, 110);
    line.SetFile(10 * Minute, Picture, 16.0 / 9.0);
    line.SetPosition(4 * Minute);
    QVERIFY(line.ViewLength() >= 10 * Minute && line.ViewLength() <= 10 * Minute * 102 / 100);
    // The widest view: the whole file, a place a thumbnail, and those the first reading asks for.
    const std::vector<int64_t> widest = line.VisiblePlaces();
    QCOMPARE(widest, line.OverviewPlaces());
    QCOMPARE(static_cast<int64_t>(widest.size()), (10 * Minute + line.SlotLength() - 1) / line.SlotLength());
    std::vector<int64_t> before = widest;
    while (line.ZoomLevel() < line.MaxZoomLevel()) {
        const int64_t slot = line.SlotLength();
        line.ZoomIn();
        QVERIFY(line.SlotLength() < slot);
        // The play head stays in view, and the places in view that the level before had
        // are the same places: their pictures need no second reading.
        QVERIFY(line.ViewStart() <= line.Position() && line.Position() <= line.ViewStart() + line.ViewLength());
        const std::vector<int64_t> now = line.VisiblePlaces();
        QCOMPARE(line.SlotLength() * 2 == slot, line.ZoomLevel() < line.MaxZoomLevel());
        if (line.ZoomLevel() < line.MaxZoomLevel()) {
            const int64_t from = now.front(), to = now.back();
            for (int64_t place : before)
                if (place >= from && place <= to)
                    QVERIFY2(std::binary_search(now.begin(), now.end(), place),
                             qPrintable(QString("level %1: %2").arg(line.ZoomLevel()).arg(place)));
        }
        before = now;
    }
    // The last level: one picture per thumbnail, each place in the middle of its picture.
    QCOMPARE(line.SlotLength(), Picture);
    for (int64_t place : line.VisiblePlaces())
        QCOMPARE(place % Picture, Picture / 2);
    line.ZoomIn();
    QCOMPARE(line.SlotLength(), Picture);
}

void TimelinePartsTest::handlesOfSeveralSpansAreDraggedApart()
{
    TTimeline line;
    line.resize(1000, 110);
    line.SetFile(100000000, Picture, 4.0 / 3.0);   // 100 s: about 0.1 s a pixel
    line.SetSpans({{10000000, 20000000}, {50000000, 60000000}, {80000000, -1}}, 1);
    QSignalSpy moved(&line, &TTimeline::HandleMoved);
    QSignalSpy dropped(&line, &TTimeline::HandleDropped);
    QSignalSpy seek(&line, &TTimeline::SeekRequested);
    auto x = [&](int64_t Us) { return line.XOf(Us); };
    QCOMPARE(line.HandleX(0, false), x(10000000));
    QCOMPARE(line.HandleX(1, true), x(60000000));
    QCOMPARE(line.HandleX(2, true), -1);   // no end marked

    // The first span's end, dragged later: that span and that end.
    Drag(line, x(20000000), x(25000000));
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped[0][0].toInt(), 0);
    QCOMPARE(dropped[0][1].toBool(), true);
    const qint64 end = line.TimeAt(x(25000000));
    QVERIFY(std::abs(end - 25000000) < 200000);
    QCOMPARE(dropped[0][2].toLongLong(), end);
    QVERIFY(moved.size() >= 1);
    // Drawn there until the window says where the mark went.
    QCOMPARE(line.Spans()[0].EndUs, end);
    QCOMPARE(line.HandleX(0, true), x(end));

    // A start cannot pass its end, an end cannot pass the file's end.
    Drag(line, x(50000000), x(70000000));
    QCOMPARE(dropped.size(), 2);
    QCOMPARE(dropped[1][0].toInt(), 1);
    QCOMPARE(dropped[1][1].toBool(), false);
    QCOMPARE(dropped[1][2].toLongLong(), 60000000LL - Picture);
    Drag(line, x(80000000), line.width() - 1);
    QCOMPARE(dropped[2][0].toInt(), 2);
    QCOMPARE(dropped[2][2].toLongLong(), std::min<qint64>(line.TimeAt(line.width() - 1), 100000000));

    // Away from the handles, the mouse seeks.
    QCOMPARE(seek.size(), 0);
    Drag(line, x(40000000), x(42000000));
    QCOMPARE(dropped.size(), 3);
    QCOMPARE(seek.size(), 1);
    QCOMPARE(seek[0][0].toLongLong(), line.TimeAt(x(42000000)));
    QCOMPARE(line.Position(), line.TimeAt(x(42000000)));
}

void TimelinePartsTest::anEmptyTimelineTakesNoClicks()
{
    TTimeline line;
    line.resize(500, 110);
    QSignalSpy seek(&line, &TTimeline::SeekRequested);
    Drag(line, 100, 200);
    QCOMPARE(seek.size(), 0);
    QVERIFY(line.VisiblePlaces().empty());
    line.ZoomIn();
    QCOMPARE(line.ZoomLevel(), 0);
    // A file of sound only: no thumbnails to read.
    line.SetFile(Minute, 0, 1.0);
    QVERIFY(line.VisiblePlaces().empty());
    QVERIFY(line.MaxZoomLevel() > 0);
}

QTEST_MAIN(TimelinePartsTest)
#include "TimelinePartsTest.moc"

// The window's timeline with the real player, overview reader and conversion component,
// on a real X server with SDL's disk audio driver: the strip and the waveform of a clip,
// zoom around the play head, marks dragged on to pictures and saved, and the room the
// timeline and the play list take as the window grows.
#include <algorithm>
#include <cmath>
#include <utility>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <QWheelEvent>

#include "app/window/Dialogs.h"
#include "app/window/PositionBar.h"
#include "app/window/PreviewHost.h"
#include "app/window/UnitMain.h"
#include "app/window/timeline/Timeline.h"
#include "app/window/timeline/TimelineFeed.h"
#include "media/span/Span.h"
#include "platform/QtMainThread.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

class TAnswers : public TDialogs {
public:
    QList<QStringList> OpenAnswers;
    QList<QString> SaveAnswers;
    QStringList Messages;

    QStringList OpenFiles(QWidget*, const QString&) override
    {
        return OpenAnswers.isEmpty() ? QStringList() : OpenAnswers.takeFirst();
    }
    QString SaveFile(QWidget*, const QString&, int& FilterIndex) override
    {
        FilterIndex = 1;
        return SaveAnswers.isEmpty() ? QString() : SaveAnswers.takeFirst();
    }
    void Message(QWidget*, const QString& Text) override { Messages << Text; }
    void Information(QWidget*, const QString& Text) override { Messages << Text; }
    bool Confirm(QWidget*, const QString&) override { return false; }
    bool OpenUrl(const QUrl&) override { return true; }
};

QString Q(const std::string& S)
{
    return QString::fromStdString(S);
}

constexpr int64_t PictureUs = 40000;   // the clips' 25 pictures a second

// The number of the picture on show at a time of the clips.
int PictureAt(int64_t Us)
{
    return static_cast<int>(Us / PictureUs);
}

// Whether a column of the waveform has anything drawn off its middle line.
bool WaveDrawnAt(const QImage& Shot, const QRect& Wave, int X)
{
    const int mid = Wave.top() + Wave.height() / 2;
    for (int y = Wave.top() + 1; y < Wave.bottom(); ++y) {
        if (std::abs(y - mid) <= 1)
            continue;
        const QColor c = Shot.pixelColor(X, y);
        if (c.green() > 150 && c.green() > c.red() + 40)
            return true;
    }
    return false;
}

} // namespace

class TimelineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void theStripAndTheWaveformFillAfterOpening();
    void zoomKeepsThePlayHeadInViewDownToOnePicturePerThumbnail();
    void theViewFollowsPlayback();
    void draggedMarksTakeThePictureOnShowAndTheSaveFollows();
    void aListedSpansHandleMovesThatSpan();
    void clickingTheStripSeeks();
    void theWindowGrowsAndThePlayListNarrows();

    void screenshots();

private:
    TfrmMain& Window() { return *FWindow; }
    TTimeline& Line() { return *FWindow->tlTimeline; }
    void OpenClip(const std::string& File);
    void SeekWithBar(int64_t Us);
    void WaitForStrip();
    int PictureOnShow();
    // Drags a handle of the span to a time; the time it was let go at.
    int64_t DragHandle(bool End, int64_t ToUs, int Span = 0);

    std::unique_ptr<TQtDispatcher> FDispatcher;
    std::unique_ptr<TScratchDir> FScratch;
    std::unique_ptr<TAnswers> FAnswers;
    std::unique_ptr<TfrmMain> FWindow;
    std::string FClip;   // 20 s, silent from 6 s to 9 s
};

void TimelineTest::initTestCase()
{
    FDispatcher = std::make_unique<TQtDispatcher>();
    FScratch = std::make_unique<TScratchDir>("ondrix-timeline");
    // The user's own settings stay untouched.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(FScratch->Path("settings")));
    TMediaRecipe recipe = ClipRecipe(20, 320, 240, 25);
    recipe.Silences = {{6.0, 9.0}};
    FClip = MakeMedia(recipe, FScratch->Path("clip.mp4"));
}

void TimelineTest::init()
{
    FAnswers = std::make_unique<TAnswers>();
    // Each case starts from the window's first size, not where the last one left it.
    TfrmMain::OpenSettings()->clear();
    FWindow = std::make_unique<TfrmMain>(FAnswers.get());
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    FWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
}

void TimelineTest::cleanup()
{
    FWindow.reset();
}

void TimelineTest::OpenClip(const std::string& File)
{
    FAnswers->OpenAnswers << QStringList{Q(File)};
    QTest::mouseClick(Window().bbAdd, Qt::LeftButton);
    // The file is read on the window's reading thread.
    QTRY_VERIFY_WITH_TIMEOUT(!Window().Adding(), 30000);
    QTest::mouseClick(Window().bbPlay, Qt::LeftButton);
    QVERIFY2(Window().FFPlayer.Playing(), qPrintable(FAnswers->Messages.join("\n")));
    QTRY_VERIFY_WITH_TIMEOUT(Window().Position() > 200000, 10000);
    QTest::keyClick(&Window(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(Window().FFPlayer.Paused(), 5000);
}

void TimelineTest::SeekWithBar(int64_t Us)
{
    TPositionBar* bar = Window().tbPreview;
    const int value = static_cast<int>(Us * bar->maximum() / Window().Duration());
    const QPoint at(bar->ValueToPixel(value), bar->height() / 2);
    const int64_t target = Window().Duration() * bar->PixelToValue(at.x()) / bar->maximum();
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    QTRY_VERIFY_WITH_TIMEOUT(Window().Position() <= target && Window().Position() > target - 200000, 20000);
}

void TimelineTest::WaitForStrip()
{
    // Every place in view has its exact picture.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            int exact = 0;
            const int shown = Line().ShownThumbs(&exact);
            return shown > 0 && exact == static_cast<int>(Line().VisiblePlaces().size());
        }(),
        60000);
}

int TimelineTest::PictureOnShow()
{
    TPreviewHost* panel = Window().panPreview;
    QImage shot = panel->screen()->grabWindow(panel->winId()).toImage().convertToFormat(QImage::Format_RGB888);
    return ReadFrameNumber(shot.constBits(), static_cast<int>(shot.bytesPerLine()), shot.width(), shot.height(), 3);
}

int64_t TimelineTest::DragHandle(bool End, int64_t ToUs, int Span)
{
    TTimeline& line = Line();
    const int from = line.HandleX(Span, End);
    const int to = line.XOf(ToUs);
    const int y = line.StripRect().center().y();
    if (from < 0 || to < 0 || to > line.width())
        return -1;
    QTest::mousePress(&line, Qt::LeftButton, {}, QPoint(from, y));
    QTest::mouseMove(&line, QPoint((from + to) / 2, y));
    QTest::mouseMove(&line, QPoint(to, y));
    QTest::mouseRelease(&line, Qt::LeftButton, {}, QPoint(to, y));
    return line.TimeAt(to);
}

void TimelineTest::theStripAndTheWaveformFillAfterOpening()
{
    TfrmMain& w = Window();
    OpenClip(FClip);
    TTimeline& line = Line();
    QCOMPARE(line.Duration(), w.Duration());
    QTRY_COMPARE_WITH_TIMEOUT(line.PictureLength(), PictureUs, 10000);
    WaitForStrip();
    // Each thumbnail is the picture on show at its place.
    for (int64_t place : line.VisiblePlaces()) {
        int64_t time = -1;
        bool exact = false;
        QVERIFY(line.ThumbTime(place, time, exact));
        QVERIFY2(exact && PictureAt(time + 1000) == PictureAt(place),
                 qPrintable(QString("place %1 shows %2").arg(place).arg(time)));
    }
    // The whole sound's peaks: silent from 6 s to 9 s, sounding around it.
    QTRY_VERIFY_WITH_TIMEOUT(!w.TimelineFeed()->Reading(), 60000);
    const std::vector<float>& peaks = line.Peaks();
    QVERIFY(peaks.size() >= 1990);
    for (int b = 620; b < 880; ++b)
        QVERIFY2(peaks[b] == 0.0f, qPrintable(QString("bucket %1: %2").arg(b).arg(peaks[b])));
    for (int b : {200, 400, 1000, 1500})
        QVERIFY2(peaks[b] > 0.1f, qPrintable(QString("bucket %1: %2").arg(b).arg(peaks[b])));
    // And so the waveform is drawn: nothing where the clip is silent.
    const QImage shot = line.grab().toImage();
    const QRect wave = line.WaveRect();
    QVERIFY(WaveDrawnAt(shot, wave, line.XOf(3000000)));
    QVERIFY(WaveDrawnAt(shot, wave, line.XOf(15000000)));
    QVERIFY(!WaveDrawnAt(shot, wave, line.XOf(7500000)));
    // The play list tells the file's length.
    QCOMPARE(w.lvInputFiles->topLevelItem(0)->text(1), QString("0:20"));

    // Stopped: the reading ends and the timeline is empty.
    QTest::mouseClick(w.bbStop, Qt::LeftButton);
    QVERIFY(!w.TimelineFeed()->Reading());
    QCOMPARE(line.Duration(), int64_t(0));
    QCOMPARE(line.ShownThumbs(), 0);
}

void TimelineTest::zoomKeepsThePlayHeadInViewDownToOnePicturePerThumbnail()
{
    TfrmMain& w = Window();
    OpenClip(FClip);
    TTimeline& line = Line();
    QTRY_COMPARE_WITH_TIMEOUT(line.PictureLength(), PictureUs, 10000);
    SeekWithBar(13000000);
    const int64_t head = w.Position();
    QVERIFY(line.MaxZoomLevel() >= 3);
    // In with the keys, as far as it goes: the play head stays in view at each step.
    int levels = 0;
    while (line.ZoomLevel() < line.MaxZoomLevel()) {
        const int before = line.ZoomLevel();
        QTest::keyClick(&w, levels % 2 ? Qt::Key_Plus : Qt::Key_Equal);
        QCOMPARE(line.ZoomLevel(), before + 1);
        const int x = line.XOf(head);
        QVERIFY2(x >= 0 && x <= line.width(), qPrintable(QString("level %1: head at %2").arg(before + 1).arg(x)));
        QVERIFY(line.ViewStart() <= head && head <= line.ViewStart() + line.ViewLength());
        ++levels;
    }
    QTest::keyClick(&w, Qt::Key_Plus);
    QCOMPARE(line.ZoomLevel(), line.MaxZoomLevel());
    // One picture per thumbnail, each the next picture, read exactly for the new places.
    QCOMPARE(line.SlotLength(), PictureUs);
    WaitForStrip();
    QVERIFY(w.TimelineFeed()->DetailReadings() > 0);
    const std::vector<int64_t> places = line.VisiblePlaces();
    QVERIFY(places.size() >= 5);
    for (size_t i = 0; i < places.size(); ++i) {
        int64_t time = -1;
        bool exact = false;
        QVERIFY(line.ThumbTime(places[i], time, exact));
        QCOMPARE(PictureAt(time + 1000), PictureAt(places[0]) + static_cast<int>(i));
    }
    // Out again with the wheel, around the head, to the whole file.
    const QPoint at = line.rect().center();
    for (int i = 0; i < 20 && line.ZoomLevel() > 0; ++i) {
        QWheelEvent wheel(at, line.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&line, &wheel);
        const int x = line.XOf(head);
        QVERIFY(x >= 0 && x <= line.width());
    }
    QCOMPARE(line.ZoomLevel(), 0);
    QCOMPARE(line.ViewStart(), int64_t(0));
    QTest::keyClick(&w, Qt::Key_Minus);
    QCOMPARE(line.ZoomLevel(), 0);
}

void TimelineTest::theViewFollowsPlayback()
{
    TfrmMain& w = Window();
    OpenClip(FClip);
    TTimeline& line = Line();
    QTRY_COMPARE_WITH_TIMEOUT(line.PictureLength(), PictureUs, 10000);
    SeekWithBar(2000000);
    // A view of about two seconds.
    while (line.ViewLength() > 2500000)
        QTest::keyClick(&w, Qt::Key_Plus);
    const int64_t firstEnd = line.ViewStart() + line.ViewLength();
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > firstEnd + 1000000, 30000);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Paused(), 5000);
    // The view went on with the play head.
    const int x = line.XOf(w.Position());
    QVERIFY2(x >= 0 && x <= line.width(), qPrintable(QString("head at %1").arg(x)));
    QVERIFY(line.ViewStart() > firstEnd - line.ViewLength());
}

void TimelineTest::draggedMarksTakeThePictureOnShowAndTheSaveFollows()
{
    TfrmMain& w = Window();
    OpenClip(FClip);
    TTimeline& line = Line();
    QTRY_COMPARE_WITH_TIMEOUT(line.PictureLength(), PictureUs, 10000);
    SeekWithBar(3000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(12000000);
    QTest::keyClick(&w, Qt::Key_O);
    QVERIFY(w.Entry(0)->TrimLength > 0);
    QCOMPARE(line.Spans().size(), size_t(1));
    QVERIFY(line.HandleX(0, false) >= 0 && line.HandleX(0, true) > line.HandleX(0, false));

    // The start dragged to a time inside a picture: the mark is that picture's time.
    const int64_t startAt = DragHandle(false, 4513000);
    QVERIFY(startAt > 4000000 && startAt < 5000000);
    const int startPicture = PictureAt(startAt);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(w.Entry(0)->TrimStart - startPicture * 40) <= 1, 30000);
    // It shows that picture, and draws the mark where it is.
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), startPicture, 20000);
    QVERIFY(std::abs(line.Spans()[0].StartUs - int64_t(startPicture) * PictureUs) <= 1000);

    // Zoomed in, the end dragged back inside a picture.
    SeekWithBar(10000000);
    QTest::keyClick(&w, Qt::Key_Plus);
    QTest::keyClick(&w, Qt::Key_Plus);
    QVERIFY(line.HandleX(0, true) >= 0);
    const int64_t endAt = DragHandle(true, line.Spans()[0].EndUs - 1730000);
    QVERIFY(endAt > 0);
    const int endPicture = PictureAt(endAt);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(w.Entry(0)->TrimStart + w.Entry(0)->TrimLength - endPicture * 40) <= 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), endPicture, 20000);
    QVERIFY(w.bbVideoSave->isEnabled());

    // The save is the span the handles left: from the start's picture to the one before the end's.
    const std::string out = FScratch->Path("dragged.mp4");
    FAnswers->SaveAnswers << Q(out);
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Saving(), 240000);
    QVERIFY2(FAnswers->Messages.isEmpty(), qPrintable(FAnswers->Messages.join("\n")));
    const TDecodedMedia media = DecodeMedia(out);
    const TDecodedStream* video = media.Find(AVMEDIA_TYPE_VIDEO);
    QVERIFY(video && !video->FrameNumbers.empty());
    QCOMPARE(video->FrameNumbers.front(), startPicture);
    QCOMPARE(video->FrameNumbers.back(), endPicture - 1);
}

// Every listed span is on the timeline; a handle of one that is not the marked one moves
// that span, and only that span.
void TimelineTest::aListedSpansHandleMovesThatSpan()
{
    TfrmMain& w = Window();
    OpenClip(FClip);
    TTimeline& line = Line();
    QTRY_COMPARE_WITH_TIMEOUT(line.PictureLength(), PictureUs, 10000);
    for (const auto& [from, to] : {std::pair{2000000, 4000000}, std::pair{10000000, 14000000}}) {
        SeekWithBar(from);
        QTest::keyClick(&w, Qt::Key_I);
        SeekWithBar(to);
        QTest::keyClick(&w, Qt::Key_O);
        QTest::keyClick(&w, Qt::Key_A);
    }
    const TSpanList& spans = w.Entry(0)->Spans;
    QCOMPARE(spans.Count(), 2);
    const TNamedSpan second = spans.At(1);
    // The marks are the second span's: drawn once, as it.
    QCOMPARE(line.Spans().size(), size_t(2));
    QCOMPARE(line.CurrentSpan(), 1);

    const int64_t startAt = DragHandle(false, 1513000, 0);
    QVERIFY(startAt > 1000000 && startAt < 2000000);
    const int startPicture = PictureAt(startAt);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(spans.At(0).StartMs - startPicture * 40) <= 1, 30000);
    QCOMPARE(spans.Selected(), 0);
    QCOMPARE(spans.At(1), second);
    QCOMPARE(line.CurrentSpan(), 0);
    QVERIFY(std::abs(line.Spans()[0].StartUs - int64_t(startPicture) * PictureUs) <= 1000);
}

void TimelineTest::clickingTheStripSeeks()
{
    TfrmMain& w = Window();
    OpenClip(FClip);
    TTimeline& line = Line();
    const int x = line.XOf(15000000);
    const int y = line.WaveRect().center().y();
    QTest::mousePress(&line, Qt::LeftButton, {}, QPoint(x - 30, y));
    QTest::mouseMove(&line, QPoint(x, y));
    QTest::mouseRelease(&line, Qt::LeftButton, {}, QPoint(x, y));
    const int64_t target = line.TimeAt(x);
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() <= target && w.Position() > target - PictureUs, 20000);
    // Paused before, paused after.
    QVERIFY(w.FFPlayer.Paused());
    QCOMPARE(w.PlayTag(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), PictureAt(target), 20000);
}

void TimelineTest::theWindowGrowsAndThePlayListNarrows()
{
    TfrmMain& w = Window();
    if (w.logicalDpiX() != 96)
        QSKIP("the places are those of 96 dots per inch");
    const int band = w.tlTimeline->height() + 2;
    // The design's panel at the start, the timeline between it and the bar.
    QCOMPARE(w.size(), QSize(765, 482 + band));
    QCOMPARE(w.panBackground->geometry(), QRect(0, 24, 600, 400));
    QCOMPARE(w.tlTimeline->geometry(), QRect(5, 426, 750, band - 2));
    QCOMPARE(w.tbPreview->geometry(), QRect(5, 426 + band, 750, 28));
    // The design's size is the least.
    w.resize(300, 200);
    QCOMPARE(w.size(), QSize(765, 482));
    QCOMPARE(w.panBackground->geometry(), QRect(0, 24, 600, 400 - band));
    QVERIFY(w.tlTimeline->geometry().bottom() < w.tbPreview->geometry().top());
    QVERIFY(w.bbPlay->geometry().bottom() < w.height());
    // Larger: the panel takes the height, the panel and the timeline the width.
    w.resize(1165, 782 + band);
    QCOMPARE(w.panBackground->geometry(), QRect(0, 24, 1000, 700));
    QCOMPARE(w.tlTimeline->geometry(), QRect(5, 726, 1150, band - 2));
    QCOMPARE(w.lvInputFiles->geometry(), QRect(1009, 26, 150, 675));

    // The splitter between them: the play list narrower, then wider.
    QWidget* split = w.splPlayList;
    QCOMPARE(split->geometry(), QRect(1000, 24, 9, 700));
    auto drag = [&](int dx) {
        // The mouse's places on the screen: the handle moves under it.
        const QPoint at = split->rect().center();
        const QPoint origin = split->mapToGlobal(QPoint(0, 0));
        auto send = [&](QEvent::Type type, QPoint to, Qt::MouseButton button, Qt::MouseButtons buttons) {
            QMouseEvent event(type, to, origin + to, button, buttons, Qt::NoModifier);
            QApplication::sendEvent(split, &event);
        };
        send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, at + QPoint(dx / 2, 0), Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, at + QPoint(dx, 0), Qt::LeftButton, Qt::NoButton);
    };
    QCOMPARE(w.bbRemove->text(), QString("Remove"));
    drag(200);
    const int least = w.lvInputFiles->width();
    QVERIFY(least < 150);
    QCOMPARE(w.panBackground->width(), 1150 - least);
    // The buttons under the narrow list: inside its width, their signs in place of their
    // texts, and still at work.
    for (QPushButton* b : {w.bbAdd, w.bbRemove, w.bbClear}) {
        QVERIFY(b->geometry().left() >= w.lvInputFiles->geometry().left() - 1);
        QVERIFY(b->geometry().right() <= w.lvInputFiles->geometry().right() + 1);
        QVERIFY(b->fontMetrics().horizontalAdvance(b->text()) < b->width());
    }
    QCOMPARE(w.bbAdd->text(), QString("+"));
    FAnswers->OpenAnswers << QStringList{Q(FClip)};
    QTest::mouseClick(w.bbAdd, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Adding(), 30000);
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 1);
    drag(-300);
    QCOMPARE(w.lvInputFiles->width(), least + 300);
    QCOMPARE(w.bbRemove->text(), QString("Remove"));
    QCOMPARE(w.panBackground->width(), 1150 - least - 300);
    // The width stays the user's as the window changes.
    w.resize(1065, 782 + band);
    QCOMPARE(w.lvInputFiles->width(), least + 300);
    QCOMPARE(w.panBackground->width(), 1050 - least - 300);
}

void TimelineTest::screenshots()
{
    const QByteArray folder = qgetenv("ONDRIX_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("set ONDRIX_SCREENSHOTS to a folder to keep pictures of the timeline");
    // A filmed-looking scene with a voice that pauses between phrases.
    TMediaRecipe recipe = ClipRecipe(95, 640, 360, 25, 50);
    recipe.Scene = true;
    recipe.FrameNumbered = false;
    recipe.Speech = true;
    recipe.AudioCodecs = {"aac"};
    recipe.Silences = {{11.5, 13.6}, {29.0, 31.2}, {47.5, 50.0}, {66.0, 67.4}, {81.0, 83.5}};
    const std::string talk = MakeMedia(recipe, FScratch->Path("interview.mp4"));
    TfrmMain& w = Window();
    w.resize(1100, 720);
    w.move(0, 0);
    FAnswers->OpenAnswers << QStringList{Q(talk), Q(FClip)};
    QTest::mouseClick(w.bbAdd, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Adding(), 30000);
    QTest::mouseClick(w.bbPlay, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 200000, 10000);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Paused(), 5000);
    SeekWithBar(31300000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(47400000);
    QTest::keyClick(&w, Qt::Key_O);
    SeekWithBar(38000000);
    WaitForStrip();
    QTRY_VERIFY_WITH_TIMEOUT(!w.TimelineFeed()->Reading(), 60000);
    auto shoot = [&](const QString& name) {
        QTest::qWait(300);
        const QRect r = w.frameGeometry();
        const QPixmap shot = w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        QVERIFY(shot.save(QString::fromLocal8Bit(folder) + "/" + name, "PNG"));
    };
    shoot("timeline-window.png");
    // Zoomed in around the play head: the span's start and its pause.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(&w, Qt::Key_Plus);
    WaitForStrip();
    shoot("timeline-zoomed.png");
    // As far as it goes: a picture per thumbnail.
    while (Line().ZoomLevel() < Line().MaxZoomLevel())
        QTest::keyClick(&w, Qt::Key_Plus);
    WaitForStrip();
    shoot("timeline-pictures.png");
    // The least size, the play list narrowed.
    while (Line().ZoomLevel() > 0)
        QTest::keyClick(&w, Qt::Key_Minus);
    w.resize(w.minimumSize());
    WaitForStrip();
    // The paused picture drawn again at the panel's new size.
    SeekWithBar(38000000);
    shoot("timeline-least.png");
}

QTEST_MAIN(TimelineTest)
#include "TimelineTest.moc"

// The window's own controls and helpers under a real X server: the position bar, the
// dialogs' filters, the main-thread dispatcher on Qt's event loop, the frame previewer
// and the play button's pictures.
#include <atomic>
#include <chrono>
#include <thread>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "media/startup/MediaStartup.h"
#include "app/window/Dialogs.h"
#include "app/window/PositionBar.h"
#include "app/window/PreviewWindow.h"
#include "app/window/Previewer.h"
#include "app/trim/UnitFunction.h"
#include "platform/Bitmap.h"
#include "platform/QtMainThread.h"
#include "platform/Thread.h"

namespace {

// Runs a given body on a TThread that the test starts with Resume. The destructor waits for it, so
// the body never outlives the locals it captures by reference.
class TWaitingThread : public TThread {
public:
    explicit TWaitingThread(std::function<void()> ABody) : TThread(true), FBody(std::move(ABody)) {}
    ~TWaitingThread() override { WaitFor(); }

protected:
    void Execute() override { FBody(); }

private:
    std::function<void()> FBody;
};

} // namespace

// qExec runs each private slot as a test function; previewTimeText_data feeds the rows that
// previewTimeText reads with QFETCH. FDispatcher lives as long as the test object, across every
// slot.
class WindowPartsTest : public QObject {
    Q_OBJECT
private slots:
    void positionBarMapsClicksAndReportsMouseDownAndUp();
    void positionBarPaintsTheSelectionAndCanHideTheThumb();
    void nameFiltersTakeBothLetterCases();
    void aTypeChosenInTheSaveDialogGivesALowerCaseExtension();
    void dispatcherRunsHandedCallsInTheEventLoop();
    void dispatcherServesWhileTheMainThreadWaitsForAThread();
    void previewTimeText_data();
    void previewTimeText();
    void previewerShowsStaysOnTopAndStopsWhenClosed();
    void playButtonPicturesAreBesideTheProgram();

private:
    TQtDispatcher FDispatcher;
};

void WindowPartsTest::positionBarMapsClicksAndReportsMouseDownAndUp()
{
    // The bar is 420 pixels wide for values 0 to 400, with a 20-pixel thumb. Clicks go through
    // ValueToPixel, so the test does not depend on how the bar maps values to pixels.
    TPositionBar bar;
    bar.resize(420, 28);
    bar.SetThumbLength(20);
    bar.setRange(0, 400);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy down(&bar, &TPositionBar::MouseDown);
    QSignalSpy up(&bar, &TPositionBar::MouseUp);
    int valueAtDown = -1;
    // The lambda reads the value inside MouseDown. It must still be 0 there, which shows the
    // signal goes out before the press moves the thumb to 100.
    connect(&bar, &TPositionBar::MouseDown, &bar, [&] { valueAtDown = bar.value(); });

    QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(bar.ValueToPixel(100), 14));
    QCOMPARE(down.count(), 1);
    QCOMPARE(up.count(), 0);
    QCOMPARE(valueAtDown, 0); // told before the thumb moves
    QCOMPARE(bar.value(), 100);
    QVERIFY(bar.isSliderDown());
    QTest::mouseMove(&bar, QPoint(bar.ValueToPixel(300), 14));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(bar.ValueToPixel(300), 14));
    QCOMPARE(up.count(), 1);
    QCOMPARE(bar.value(), 300);
    QVERIFY(!bar.isSliderDown());

    // Ends clamp; a disabled bar reports nothing.
    QCOMPARE(bar.PixelToValue(-50), 0);
    QCOMPARE(bar.PixelToValue(5000), 400);
    bar.setEnabled(false);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(50, 14));
    QCOMPARE(down.count(), 1);
    QCOMPARE(up.count(), 1);
}

void WindowPartsTest::positionBarPaintsTheSelectionAndCanHideTheThumb()
{
    TPositionBar bar;
    bar.resize(420, 28);
    bar.setRange(0, 400);
    bar.SetSelStart(100);
    bar.SetSelEnd(200);
    bar.setValue(350);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Samples one pixel at half the height (14 of 28) at a value's x, from a fresh grab each time
    // so changes after the first paint are seen.
    auto at = [&](int value) { return bar.grab().toImage().pixelColor(bar.ValueToPixel(value), 14); };
    // Only values between SelStart 100 and SelEnd 200 take the selection colour; 50 and 250 lie
    // outside.
    QCOMPARE(at(150), TPositionBar::SelectionColor());
    QVERIFY(at(50) != TPositionBar::SelectionColor());
    QVERIFY(at(250) != TPositionBar::SelectionColor());
    // The colour under the thumb is kept to show that hiding the thumb changes that pixel and
    // showing it again brings back the same colour.
    const QColor thumb = at(350);
    bar.SetThumbHidden(true);
    QVERIFY(at(350) != thumb);
    bar.SetThumbHidden(false);
    QCOMPARE(at(350), thumb);
}

void WindowPartsTest::nameFiltersTakeBothLetterCases()
{
    // Each description is paired with its patterns, and each pattern gets its lower-case twin:
    // "*.MP4" gives "*.MP4 *.mp4". The empty pattern after a trailing ';' is dropped, and "*.*",
    // with no letters to change, stays single.
    const QStringList filters = QtNameFilters("*.MP4|*.MP4|*.MP3|*.MP3");
    QCOMPARE(filters, QStringList({"*.MP4 (*.MP4 *.mp4)", "*.MP3 (*.MP3 *.mp3)"}));
    const QStringList four = QtNameFilters("Video|*.AVI;*.MKV;|Audio|*.WAV|All Files|*.*");
    QCOMPARE(four.size(), 3);
    QCOMPARE(four[0], QString("Video (*.AVI *.avi *.MKV *.mkv)"));
    QCOMPARE(four[2], QString("All Files (*.*)"));
}

// The real save dialog: choosing another type puts that type's extension on the name,
// as the user reads and the file is written, in lower case.
void WindowPartsTest::aTypeChosenInTheSaveDialogGivesALowerCaseExtension()
{
    // The dialog is modal, so SaveFile returns only after the single-shot timer, run by the
    // dialog's own event loop, picks the second type, reads the name field and rejects.
    TQtDialogs dialogs;
    dialogs.Propose(QString(), "clip.mp4");
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->selectNameFilter(dialog->nameFilters().at(1));
        // If no line edit of that name is found, shown stays empty and the final compare fails.
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            shown = name->text();
        dialog->reject();
    });
    // The type is counted from 1, so the dialog opens on MP4; the rejected dialog gives an empty
    // name.
    int type = 1;
    QVERIFY(dialogs.SaveFile(nullptr, "MP4|*.MP4|MP3|*.MP3", type).isEmpty());
    QCOMPARE(shown, QString("clip.mp3"));
}

void WindowPartsTest::dispatcherRunsHandedCallsInTheEventLoop()
{
    // Atomics because the worker thread writes these flags while the main thread reads them.
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        // Synchronize keeps the worker waiting until the call has run, so ranOnMain is set before
        // returned.
        Synchronize([&] { ranOnMain = IsMainThread(); });
        returned = true;
    });
    // The event loop serves the call; the worker waits until it ran.
    QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 5000);
    worker.join();
    QVERIFY(ranOnMain.load());

    // PumpMessages serves them too, without returning to the loop.
    returned = false;
    std::thread second([&] {
        Synchronize([] {});
        returned = true;
    });
    // The loop ends on the flag or after five seconds. ProcessMainThreadMessages is what runs the
    // handed call here, not the event loop.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!returned && std::chrono::steady_clock::now() < until)
        ProcessMainThreadMessages();
    second.join();
    QVERIFY(returned.load());
}

void WindowPartsTest::dispatcherServesWhileTheMainThreadWaitsForAThread()
{
    // A thread that hands a call to the main thread while the main thread waits for it
    // must not lock both up.
    int calls = 0;
    // calls needs no atomic: each increment runs on the main thread through Synchronize. It
    // reaches 20 only if the main thread serves those calls while blocked in WaitFor.
    TWaitingThread thread([&] {
        for (int i = 0; i < 20; ++i)
            Synchronize([&] { ++calls; });
    });
    thread.Resume();
    thread.WaitFor();
    QCOMPARE(calls, 20);
}

void WindowPartsTest::previewTimeText_data()
{
    // INT64_MIN prints "N/A"; other times are microseconds. 3723456789 us is 1 h 2 min 3.456789 s,
    // shown as .456, so the digits past the millisecond are dropped, not rounded. 90000000000 us
    // is 90000 s, so hours run on to 25.
    QTest::addColumn<qint64>("pts");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(INT64_MIN) << "N/A";
    QTest::newRow("zero") << qint64(0) << "00:00:00.000";
    QTest::newRow("example") << qint64(3723456789) << "01:02:03.456";
    QTest::newRow("past a day") << qint64(90000000000) << "25:00:00.000";
}

void WindowPartsTest::previewTimeText()
{
    QFETCH(qint64, pts);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(PreviewTimeText(pts)), text);
}

void WindowPartsTest::previewerShowsStaysOnTopAndStopsWhenClosed()
{
    // The two pictures differ in size and colour, so a pixel tells which one the window shows.
    TBitmap first(64, 48);
    first.Fill(RGBColor(200, 10, 10));
    TBitmap larger(100, 80);
    larger.Fill(RGBColor(10, 10, 200));
    auto previewer = std::make_unique<TFramePreviewer>();

    // Pictures come from a worker thread, as in a conversion.
    std::atomic<int> step{0};
    std::atomic<bool> firstShown{false}, secondShown{false};
    std::thread worker([&] {
        // Preview returns whether the picture was shown. Its last argument is the time that
        // becomes the window's title.
        firstShown = previewer->Preview(&first, 1, 3723456789);
        while (step.load() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        secondShown = previewer->Preview(&larger, 2, INT64_MIN);
        step = 2;
    });
    QTRY_VERIFY_WITH_TIMEOUT(firstShown.load(), 5000);
    TPreviewWindow* window = previewer->Window();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    // A tool window kept above the others, sized to the first picture, 64 x 48.
    QVERIFY(window->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(window->windowFlags() & Qt::Tool);
    QCOMPARE(window->size(), QSize(64, 48));
    QCOMPARE(window->windowTitle(), QString("01:02:03.456"));
    QCOMPARE(window->grab().toImage().pixelColor(10, 10), QColor(200, 10, 10));

    step = 1;
    QTRY_COMPARE_WITH_TIMEOUT(step.load(), 2, 5000);
    worker.join();
    QVERIFY(secondShown.load());
    // The window keeps its first size; the larger picture is cut at its edge.
    QCOMPARE(window->size(), QSize(64, 48));
    QCOMPARE(window->windowTitle(), QString("N/A"));
    // The corner pixel turning blue shows the second picture replaced the first over the whole
    // window.
    QCOMPARE(window->grab().toImage().pixelColor(63, 47), QColor(10, 10, 200));

    // Closing the window marks the previewer closed. A later Preview from another thread returns
    // false and leaves the title as it was.
    window->close();
    QVERIFY(previewer->Closed());
    std::atomic<bool> afterClose{true};
    std::thread late([&] { afterClose = previewer->Preview(&first, 3, 0); });
    late.join();
    QVERIFY(!afterClose.load());
    QCOMPARE(window->windowTitle(), QString("N/A"));
    previewer.reset();
}

void WindowPartsTest::playButtonPicturesAreBesideTheProgram()
{
    // The pictures are looked for in an "ondrix" folder inside the program's folder; each must
    // load as a 16 x 16 BMP.
    const QString folder = QString::fromStdU16String(ExeFolder()) + "ondrix/";
    for (const char* name : {"play.bmp", "pause.bmp"}) {
        QImage image;
        QVERIFY2(image.load(folder + name, "BMP"), name);
        QCOMPARE(image.size(), QSize(16, 16));
        // The bottom-left pixel is the transparent colour; the symbol is drawn over it.
        const QColor key = image.pixelColor(0, 15);
        // Counts the pixels that differ from the key colour. More than 30 of the 256 means a
        // symbol is drawn, not a blank square.
        int ink = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ink += image.pixelColor(x, y) != key;
        QVERIFY2(ink > 30, name);
    }
}

// QTEST_MAIN's own body, after the media code's process set-up.
int main(int argc, char** argv)
{
    // The media set-up is built before QApplication and lasts until main returns, around every
    // test.
    TMediaStartup startup;
    QApplication app(argc, argv);
    // Qt assumes 96 DPI whatever the screen reports, so the run does not depend on the display's
    // setting.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    WindowPartsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "WindowPartsTest.moc"

// The window's exact times with the real player on a real X server: the position and
// picture on show, places and marks typed, the keys that move by seconds and key
// pictures, playing the marked span, and what the window remembers between runs.
#include <algorithm>
#include <mutex>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include "app/window/Dialogs.h"
#include "app/window/PositionBar.h"
#include "app/window/PreviewHost.h"
#include "app/window/UnitMain.h"
#include "media/startup/MediaStartup.h"
#include "platform/QtMainThread.h"
#include "tests/convert/DecodedMedia.h"
#include "tests/media/TestMedia.h"
#include "tests/support/TestSupport.h"

namespace {

class TTestDialogs : public TDialogs {
public:
    QList<QStringList> OpenAnswers;
    struct TSaveAnswer {
        QString Name;
        int Filter;
    };
    QList<TSaveAnswer> SaveAnswers;
    QStringList Messages;
    QList<QUrl> Urls;
    // Where each file dialog was asked to start: folder and name.
    QStringList ProposedFolders, ProposedNames;
    QList<int> ShownSaveFilters;

    QStringList OpenFiles(QWidget*, const QString&) override
    {
        return OpenAnswers.isEmpty() ? QStringList() : OpenAnswers.takeFirst();
    }
    QString SaveFile(QWidget*, const QString&, int& FilterIndex) override
    {
        ShownSaveFilters << FilterIndex;
        if (SaveAnswers.isEmpty())
            return {};
        const TSaveAnswer a = SaveAnswers.takeFirst();
        FilterIndex = a.Filter;
        return a.Name;
    }
    void Message(QWidget*, const QString& Text) override { Messages << Text; }
    void Information(QWidget*, const QString& Text) override { Messages << Text; }
    bool Confirm(QWidget*, const QString&) override { return false; }
    bool OpenUrl(const QUrl& Url) override
    {
        Urls << Url;
        return true;
    }
    void Propose(const QString& Folder, const QString& Name) override
    {
        ProposedFolders << Folder;
        ProposedNames << Name;
    }
};

QString Q(const std::string& S)
{
    return QString::fromStdString(S);
}

// The files given to the window are read on a thread of their own: they are all in once
// it is adding none.
void WaitAdded(TfrmMain& W)
{
    QTRY_VERIFY_WITH_TIMEOUT(!W.Adding(), 30000);
}

constexpr int64_t PictureUs = 40000;   // 25 pictures a second

} // namespace

class WindowTimesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void typedPlacesGoToTheirPictureAndShowItsNumber();
    void typedMarksLandOnPicturesAndAreSaved();
    void pPlaysExactlyTheSpanAndShiftPLoopsIt();
    void aSpanToTheFilesEndHoldsItsLastPictureOrGoesRound();
    void secondsAndKeyPicturesByKey();
    void settingsFoldersAndTheSaveSurviveARestart();
    void screenshots();

private:
    TfrmMain& Window() { return *FWindow; }
    void NewWindow();
    void PlayPaused(const std::string& File);
    void Type(QLineEdit* Edit, const QString& Text);
    // The number the picture on show carries, as the screen shows it.
    int PictureOnShow();
    void WaitForPosition(int64_t Us);

    std::unique_ptr<TQtDispatcher> FDispatcher;
    std::unique_ptr<TScratchDir> FScratch;
    std::unique_ptr<TTestDialogs> FDialogs;
    std::unique_ptr<TfrmMain> FWindow;
    std::string FClip;   // 5 s, 160 x 120, numbered pictures, a key picture every 12
};

void WindowTimesTest::initTestCase()
{
    FDispatcher = std::make_unique<TQtDispatcher>();
    FScratch = std::make_unique<TScratchDir>("ondrix-window-times");
    // The user's own settings stay untouched.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(FScratch->Path("settings")));
    FClip = MakeMedia(ClipRecipe(5, 160, 120, 25, 12), FScratch->Path("clip.mp4"));
}

void WindowTimesTest::NewWindow()
{
    FWindow.reset();
    FDialogs = std::make_unique<TTestDialogs>();
    FWindow = std::make_unique<TfrmMain>(FDialogs.get());
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    FWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
}

void WindowTimesTest::init()
{
    TfrmMain::OpenSettings()->clear();
    NewWindow();
}

void WindowTimesTest::cleanup()
{
    FWindow.reset();
}

void WindowTimesTest::PlayPaused(const std::string& File)
{
    FDialogs->OpenAnswers << QStringList{Q(File)};
    QTest::mouseClick(Window().bbAdd, Qt::LeftButton);
    WaitAdded(Window());
    QTest::mouseClick(Window().bbPlay, Qt::LeftButton);
    QVERIFY2(Window().FFPlayer.Playing(), qPrintable(FDialogs->Messages.join("\n")));
    QTest::keyClick(&Window(), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(Window().FFPlayer.Paused(), 5000);
    // The picture times are read in the background; the number shows once they are in.
    QTRY_VERIFY_WITH_TIMEOUT(Window().PictureNumber() >= 0, 30000);
    QVERIFY(Window().panTimes->isVisible());
}

void WindowTimesTest::Type(QLineEdit* Edit, const QString& Text)
{
    QTest::mouseClick(Edit, Qt::LeftButton);
    QVERIFY(Edit->hasFocus());
    Edit->selectAll();
    QTest::keyClicks(Edit, Text);
    QTest::keyClick(Edit, Qt::Key_Return);
}

int WindowTimesTest::PictureOnShow()
{
    TPreviewHost* panel = Window().panPreview;
    QImage shot = panel->screen()->grabWindow(panel->winId()).toImage().convertToFormat(QImage::Format_RGB888);
    return ReadFrameNumber(shot.constBits(), static_cast<int>(shot.bytesPerLine()), shot.width(), shot.height(), 3);
}

void WindowTimesTest::WaitForPosition(int64_t Us)
{
    // Reported times are rounded to the microsecond.
    QTRY_VERIFY2_WITH_TIMEOUT(std::llabs(Window().Position() - Us) <= 2,
                              qPrintable(QString("at %1, not %2").arg(Window().Position()).arg(Us)), 30000);
}

// ---------------------------------------------------------------------------------------

void WindowTimesTest::typedPlacesGoToTheirPictureAndShowItsNumber()
{
    PlayPaused(FClip);
    TfrmMain& w = Window();
    const struct {
        const char* Text;
        int Picture;
    } cases[] = {
        {"0:02.500", 62},   // between two pictures: the one on show there
        {"#75", 75},
        {"f10", 10},
        {"1.04", 26},
        {"0:00:04.000", 100},
    };
    for (const auto& c : cases) {
        Type(w.edGoTo, c.Text);
        WaitForPosition(c.Picture * PictureUs);
        QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), c.Picture, 10000);
        QCOMPARE(w.PictureNumber(), int64_t(c.Picture));
        const QString shown = QStringLiteral("0:00:%1.%2  #%3")
                                  .arg(c.Picture * PictureUs / 1000000, 2, 10, QChar('0'))
                                  .arg(c.Picture * PictureUs / 1000 % 1000, 3, 10, QChar('0'))
                                  .arg(c.Picture);
        QCOMPARE(w.labExactTime->text(), shown);
        // The keys act on the window again.
        QVERIFY(!w.edGoTo->hasFocus());
    }
    // What is no place says so and moves nothing.
    for (const char* bad : {"abc", "#500", "1:5"}) {
        Type(w.edGoTo, bad);
        QVERIFY2(w.labState->text().contains(bad == QString("#500") ? "no picture #500" : "Not a time"),
                 qPrintable(w.labState->text()));
        QCOMPARE(w.Position(), 100 * PictureUs);
    }

    // Another file opened while this one plays: the numbers are the new file's.
    const std::string longer = MakeMedia(ClipRecipe(10, 160, 120, 25, 12), FScratch->Path("longer.mp4"));
    w.AddFiles({Q(longer)});
    WaitAdded(w);
    w.SelectRow(1);
    w.lvInputFilesDblClick();
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Playing() && w.Position() > 0, 10000);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Paused(), 5000);
    Type(w.edGoTo, "#200");
    WaitForPosition(200 * PictureUs);
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), 200, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(w.PictureNumber(), int64_t(200), 30000);
}

void WindowTimesTest::typedMarksLandOnPicturesAndAreSaved()
{
    PlayPaused(FClip);
    TfrmMain& w = Window();
    // An end with no start is refused as its button is.
    QVERIFY(!w.bbSetEnd->isEnabled());
    Type(w.edEnd, "#55");
    QVERIFY2(w.labState->text().contains("Mark a start first"), qPrintable(w.labState->text()));
    QCOMPARE(w.Entry(0)->TrimLength, 0);
    // A time between two pictures marks the picture on show there, as Set Start does.
    Type(w.edStart, "1.23");
    QCOMPARE(w.Entry(0)->TrimStart, 1200);
    QCOMPARE(w.edStart->text(), QString("0:00:01.200"));
    WaitForPosition(30 * PictureUs);
    Type(w.edEnd, "#55");
    QCOMPARE(w.Entry(0)->TrimStart, 1200);
    QCOMPARE(w.Entry(0)->TrimLength, 1000);
    QCOMPARE(w.edEnd->text(), QString("0:00:02.200"));
    QVERIFY(w.labSpan->text().startsWith("Span 00:00:01.200 - 00:00:02.200"));
    // An end before the start is refused as the button refuses it.
    Type(w.edEnd, "0:00.5");
    QVERIFY(w.labSpan->text().contains("End not set: it must come after the start"));
    QCOMPARE(w.Entry(0)->TrimLength, 1000);
    QCOMPARE(w.edEnd->text(), QString("0:00:02.200"));

    // The save takes the typed span: pictures 30 to 54.
    const std::string out = FScratch->Path("typed.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Saving(), 120000);
    QVERIFY2(w.SaveDone() && FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    const TDecodedMedia saved = DecodeMedia(out);
    QVERIFY(saved.Opened && !saved.Streams.empty() && saved.Streams[0].Type == AVMEDIA_TYPE_VIDEO);
    const std::vector<int>& numbers = saved.Streams[0].FrameNumbers;
    QVERIFY(!numbers.empty());
    QCOMPARE(numbers.front(), 30);
    QCOMPARE(numbers.back(), 54);
    QCOMPARE(static_cast<int>(numbers.size()), 25);
}

void WindowTimesTest::pPlaysExactlyTheSpanAndShiftPLoopsIt()
{
    PlayPaused(FClip);
    TfrmMain& w = Window();
    Type(w.edStart, "#30");
    Type(w.edEnd, "#55");
    QCOMPARE(w.Entry(0)->TrimLength, 1000);

    std::mutex lock;
    std::vector<int> shown;
    w.FFPlayer.OnPictureShown = [&](TCustomPlayer*, const TShownPicture& P) {
        const int n = P.Luma ? ReadFrameNumber(P.Luma, P.LumaPitch, P.Width, P.Height, 1) : -1;
        std::lock_guard<std::mutex> guard(lock);
        shown.push_back(n);
    };
    auto pictures = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return shown;
    };

    // P: from the start mark's picture to the last before the end mark's, then paused.
    QTest::keyClick(&w, Qt::Key_P);
    QTRY_VERIFY_WITH_TIMEOUT(w.PlayingSpan(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.PlayingSpan() && w.FFPlayer.Paused(), 30000);
    QCOMPARE(w.PlayTag(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(w.labState->text(), QString("Pause"), 5000);
    QTest::qWait(500);
    std::vector<int> run = pictures();
    // Pictures of the old place may show before the seek lands: the run starts at the
    // last start picture.
    const auto start = std::find(run.rbegin(), run.rend(), 30);
    QVERIFY2(start != run.rend(), qPrintable(QString::number(run.size())));
    const std::vector<int> played(start.base() - 1, run.end());
    std::vector<int> expected;
    for (int n = 30; n <= 54; ++n)
        expected.push_back(n);
    QCOMPARE(played, expected);
    QCOMPARE(w.PictureNumber(), int64_t(54));
    QCOMPARE(PictureOnShow(), 54);
    // Space goes on past the end as always.
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.PictureNumber() > 55, 10000);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Paused(), 5000);

    // Shift+P: round and round, the end's picture never shown, until Space.
    {
        std::lock_guard<std::mutex> guard(lock);
        shown.clear();
    }
    QTest::keyClick(&w, Qt::Key_P, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(w.PlayingSpan(), 10000);
    auto ends = [&] {
        const std::vector<int> now = pictures();
        return std::count(now.begin(), now.end(), 54);
    };
    QTRY_VERIFY_WITH_TIMEOUT(ends() >= 2, 30000);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!w.PlayingSpan() && w.FFPlayer.Paused(), 5000);
    run = pictures();
    const auto first = std::find(run.begin(), run.end(), 30);
    QVERIFY(first != run.end());
    for (auto it = first + 1; it != run.end(); ++it)
        QVERIFY2(*it == (*(it - 1) == 54 ? 30 : *(it - 1) + 1), qPrintable(QString("%1 after %2").arg(*it).arg(*(it - 1))));
    w.FFPlayer.OnPictureShown = nullptr;
}

void WindowTimesTest::aSpanToTheFilesEndHoldsItsLastPictureOrGoesRound()
{
    PlayPaused(FClip);
    TfrmMain& w = Window();
    Type(w.edStart, "#110");
    Type(w.edEnd, "5");
    QCOMPARE(w.Entry(0)->TrimStart, 4400);
    QCOMPARE(w.Entry(0)->TrimLength, 600);

    std::mutex lock;
    std::vector<int> shown;
    w.FFPlayer.OnPictureShown = [&](TCustomPlayer*, const TShownPicture& P) {
        const int n = P.Luma ? ReadFrameNumber(P.Luma, P.LumaPitch, P.Width, P.Height, 1) : -1;
        std::lock_guard<std::mutex> guard(lock);
        shown.push_back(n);
    };
    auto count = [&](int N) {
        std::lock_guard<std::mutex> guard(lock);
        return std::count(shown.begin(), shown.end(), N);
    };
    // Played to the file's end, the span holds its last picture: no move to another entry.
    QTest::keyClick(&w, Qt::Key_P);
    QTRY_VERIFY_WITH_TIMEOUT(w.PlayingSpan(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.PlayingSpan() && w.FFPlayer.Paused(), 30000);
    QCOMPARE(w.PlayTag(), 2);
    QVERIFY(w.FFPlayer.Playing());
    QCOMPARE(count(124), 1);
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), 124, 10000);
    // Over and over: from the last picture back to the start's.
    QTest::keyClick(&w, Qt::Key_P, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(count(124) >= 3 && count(110) >= 3, 60000);
    QVERIFY(w.PlayingSpan());
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!w.PlayingSpan() && w.FFPlayer.Paused(), 5000);
    // Once more from there: it holds the last picture again.
    const auto before = count(124);
    QTest::keyClick(&w, Qt::Key_P);
    QTRY_VERIFY_WITH_TIMEOUT(w.PlayingSpan(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.PlayingSpan() && w.FFPlayer.Paused(), 30000);
    QCOMPARE(count(124), before + 1);
    QCOMPARE(w.PlayTag(), 2);
    QVERIFY(w.FFPlayer.Playing());
    w.FFPlayer.OnPictureShown = nullptr;
}

void WindowTimesTest::secondsAndKeyPicturesByKey()
{
    PlayPaused(FClip);
    TfrmMain& w = Window();
    Type(w.edGoTo, "#75");
    WaitForPosition(75 * PictureUs);
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Picture;
    } steps[] = {
        {Qt::Key_Left, Qt::ShiftModifier, 50},   {Qt::Key_Left, Qt::ShiftModifier, 25},
        {Qt::Key_Right, Qt::ShiftModifier, 50},  {Qt::Key_Up, Qt::NoModifier, 48},
        {Qt::Key_Up, Qt::NoModifier, 36},        {Qt::Key_Down, Qt::NoModifier, 48},
        {Qt::Key_Down, Qt::NoModifier, 60},      {Qt::Key_Right, Qt::ShiftModifier, 85},
        {Qt::Key_Left, Qt::ShiftModifier, 60},   {Qt::Key_Up, Qt::NoModifier, 48},
    };
    for (const auto& s : steps) {
        QTest::keyClick(&w, s.Key, s.Modifiers);
        WaitForPosition(s.Picture * PictureUs);
        QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), s.Picture, 10000);
        QVERIFY(w.FFPlayer.Paused());
    }
    // The hints name the keys.
    QVERIFY(w.tbPreview->toolTip().contains("Shift+Left/Right"));
    QVERIFY(w.tbPreview->toolTip().contains("Up/Down"));
    QVERIFY(w.bbSetEnd->toolTip().contains("Shift+P"));
}

void WindowTimesTest::settingsFoldersAndTheSaveSurviveARestart()
{
    TfrmMain& w = Window();
    const QString sources = Q(FScratch->Path("sources"));
    const QString saves = Q(FScratch->Path("saves"));
    QDir().mkpath(sources);
    QDir().mkpath(saves);
    const QString clip = sources + "/my clip.mp4";
    QVERIFY(QFile::copy(Q(FClip), clip));

    w.setGeometry(40, 60, 900, 640);
    QTRY_COMPARE_WITH_TIMEOUT(w.size(), QSize(900, 640), 5000);
    const QPoint place = w.pos();
    FDialogs->OpenAnswers << QStringList{clip};
    QTest::mouseClick(w.bbAdd, Qt::LeftButton);
    WaitAdded(w);
    QTest::mouseClick(w.bbPlay, Qt::LeftButton);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(w.PictureNumber() >= 0, 30000);
    Type(w.edStart, "1.2");
    Type(w.edEnd, "0:00:02.32");
    QCOMPARE(w.Entry(0)->TrimLength, 1120);
    // The save proposes the source's name with the span, in the source's folder at first.
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{saves + "/cut.mp4", 3};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QCOMPARE(FDialogs->ProposedNames.last(), QString("my clip 0m01.200-0m02.320.mp4"));
    QCOMPARE(FDialogs->ProposedFolders.last(), sources);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Saving(), 120000);
    QVERIFY2(w.SaveDone() && FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    // A finished save says where the file went and shows its folder on asking.
    QVERIFY2(w.labState->text().contains(saves + "/cut.mp4"), qPrintable(w.labState->text()));
    QVERIFY(w.bbShowFolder->isVisible());
    QTest::mouseClick(w.bbShowFolder, Qt::LeftButton);
    QCOMPARE(FDialogs->Urls.size(), 1);
    QCOMPARE(FDialogs->Urls[0], QUrl::fromLocalFile(saves));

    // Another run of the window: its place, its size, the two folders and the type.
    NewWindow();
    TfrmMain& again = Window();
    QCOMPARE(again.size(), QSize(900, 640));
    QCOMPARE(again.pos(), place);
    FDialogs->OpenAnswers << QStringList{Q(FClip)};
    QTest::mouseClick(again.bbAdd, Qt::LeftButton);
    WaitAdded(again);
    QCOMPARE(FDialogs->ProposedFolders.last(), sources);
    QTest::mouseClick(again.bbPlay, Qt::LeftButton);
    QTest::keyClick(&again, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(again.FFPlayer.Paused(), 5000);
    QTest::mouseClick(again.bbSetStart, Qt::LeftButton);
    QTest::keyClick(&again, Qt::Key_Right, Qt::ShiftModifier);
    QTRY_VERIFY_WITH_TIMEOUT(again.Position() >= 1000000, 10000);
    QTest::mouseClick(again.bbSetEnd, Qt::LeftButton);
    QTest::mouseClick(again.bbVideoSave, Qt::LeftButton);   // cancelled: no answer
    QCOMPARE(FDialogs->ShownSaveFilters.last(), 3);
    QCOMPARE(FDialogs->ProposedFolders.last(), saves);
    QVERIFY2(FDialogs->ProposedNames.last().startsWith("clip 0m00.000-0m01."), qPrintable(FDialogs->ProposedNames.last()));
}

void WindowTimesTest::screenshots()
{
    const QByteArray folder = qgetenv("ONDRIX_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("set ONDRIX_SCREENSHOTS to a folder to keep pictures of the window");
    const std::string clip = MakeMedia(ClipRecipe(20, 640, 360), FScratch->Path("holiday.mp4"));
    PlayPaused(clip);
    TfrmMain& w = Window();
    // A seek asked for while another is carried out is dropped: each waits for the last.
    Type(w.edStart, "0:00:03.000");
    WaitForPosition(75 * PictureUs);
    Type(w.edEnd, "0:00:10.520");
    QCOMPARE(w.Entry(0)->TrimLength, 7520);
    Type(w.edGoTo, "0:00:06.400");
    WaitForPosition(160 * PictureUs);
    QVERIFY(!QTest::currentTestFailed());
    QTest::qWait(500);
    const QRect r = w.frameGeometry();
    const QPixmap shot = w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
    QVERIFY(shot.save(QString::fromLocal8Bit(folder) + "/window-times.png", "PNG"));
}

// QTEST_MAIN's own body, after the media code's process set-up.
int main(int argc, char** argv)
{
    TMediaStartup startup;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    WindowTimesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "WindowTimesTest.moc"

// The main window with the real player and conversion component, on a real X server
// with SDL's disk audio driver. The dialogs are answered by the test.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include "media/startup/MediaStartup.h"
#include "app/window/Dialogs.h"
#include "app/window/PositionBar.h"
#include "app/window/PreviewHost.h"
#include "app/window/PreviewWindow.h"
#include "app/window/Previewer.h"
#include "app/window/UnitMain.h"
#include "app/window/SpanPanel.h"
#include "media/probe/AVProbe.h"
#include "platform/FileSystem.h"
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
    QStringList Informations;
    QList<QUrl> Urls;
    int OpenAsked = 0;

    QStringList OpenFiles(QWidget*, const QString&) override
    {
        ++OpenAsked;
        return OpenAnswers.isEmpty() ? QStringList() : OpenAnswers.takeFirst();
    }
    QString SaveFile(QWidget*, const QString& Filter, int& FilterIndex) override
    {
        LastSaveFilter = Filter;
        ShownSaveFilters << FilterIndex;
        if (SaveAnswers.isEmpty())
            return {};
        const TSaveAnswer a = SaveAnswers.takeFirst();
        FilterIndex = a.Filter;
        return a.Name;
    }
    void Message(QWidget*, const QString& Text) override { Messages << Text; }
    void Information(QWidget*, const QString& Text) override
    {
        Informations << Text;
        CoverWhileOpen();
    }
    // When set, messages cover this part of the screen while they are "open", as a
    // real dialog would.
    QRect Cover;
    void CoverWhileOpen()
    {
        if (Cover.isEmpty())
            return;
        QWidget cover;
        cover.setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
        cover.setAutoFillBackground(true);
        QPalette pal = cover.palette();
        pal.setColor(QPalette::Window, Qt::white);
        cover.setPalette(pal);
        cover.setGeometry(Cover);
        cover.show();
        // Without the cover shown the picture is never covered, and the check that follows
        // would prove nothing.
        if (!QTest::qWaitForWindowExposed(&cover))
            QTest::qFail("the covering window was never shown", __FILE__, __LINE__);
        QTest::qWait(300);
    }
    // Questions are answered from the list, No when it is empty.
    QList<bool> ConfirmAnswers;
    QStringList Questions;
    bool Confirm(QWidget*, const QString& Text) override
    {
        Questions << Text;
        return ConfirmAnswers.isEmpty() ? false : ConfirmAnswers.takeFirst();
    }
    bool OpenUrl(const QUrl& Url) override
    {
        Urls << Url;
        return true;
    }
    QString LastSaveFilter;
    QList<int> ShownSaveFilters;   // the filter each save dialog showed first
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

// Writes Text into a pipe and closes it, once a reader waits at its other end; false
// while none does.
bool FeedPipe(const std::string& Path, const std::string& Text)
{
    const int fd = ::open(Path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    ::close(fd);
    return written;
}

std::string U8(const TPathFileName& Name)
{
    return QString::fromStdU16String(Name).toStdString();
}

// Frames per second of a clip recipe as a number.
double Rate(const TMediaRecipe& Recipe)
{
    return static_cast<double>(Recipe.Fps) / Recipe.FpsDenominator;
}

// The picture shown at a time, counted from 0.
int PictureAt(const TMediaRecipe& Recipe, int64_t Us)
{
    // Times come rounded to the microsecond, a little before the picture they stand for.
    return static_cast<int>(std::floor(Us * Rate(Recipe) / 1e6 + 1e-4));
}

// The frame previewer on show, or null.
TPreviewWindow* ShownPreviewer()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* preview = qobject_cast<TPreviewWindow*>(w); preview && preview->isVisible())
            return preview;
    return nullptr;
}

bool FileThere(const std::string& Path)
{
    struct stat st;
    return ::stat(Path.c_str(), &st) == 0;
}

// Any file of Path's folder for it: the file itself, or the work file it is written
// under until the save is done (".NAME.*.part").
bool AnyFileFor(const std::string& Path)
{
    const std::filesystem::path path(Path);
    const std::string name = path.filename().string();
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        const std::string file = entry.path().filename().string();
        if (file == name || file.rfind("." + name + ".", 0) == 0)
            return true;
    }
    return false;
}

// How long this thread was ever kept from its event loop, seen by a 5 ms timer on it.
class TStallProbe {
public:
    TStallProbe()
    {
        FTimer.setInterval(5);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.elapsed();
            FLongest = std::max(FLongest, now - FLast);
            FLast = now;
        });
    }
    void Start()
    {
        FClock.start();
        FTimer.start();
    }
    // The longest gap, in milliseconds.
    qint64 Stop()
    {
        FTimer.stop();
        return FLongest;
    }

private:
    QElapsedTimer FClock;
    QTimer FTimer;
    qint64 FLast = 0, FLongest = 0;
};

// The height the timeline's band adds between the panel and the position bar.
int Band(const TfrmMain& W)
{
    return W.tbPreview->y() - W.panBackground->geometry().bottom() - 3;
}

// Two sound tracks, 440 Hz and 660 Hz, the first with a language and a title.
TMediaRecipe TwoTrackRecipe(double Duration, int Width, int Height)
{
    TMediaRecipe recipe = ClipRecipe(Duration, Width, Height);
    recipe.Format.clear();
    recipe.PitchSteps = false;
    recipe.AudioCodecs = {"aac", "libmp3lame"};
    recipe.AudioTags = {{{"language", "eng"}, {"title", "Mix"}}, {{"title", "Microphone"}}};
    return recipe;
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addsReadableFilesAndNamesTheOthersInOneMessage();
    void removeClearAndTheirButtons();
    void nextAndPreviousMoveTheSelectionOrPlay();
    void timerAdvancesOnlyAfterTheEnd();
    void droppedFilesJoinThePlayList();
    void addedFilesAreReadWhileTheWindowGoesOn();
    void webButtonsOpenTheMakersAddresses();
    void sizeLimitsAndLayout();
    void sizeLimitsFollowTheDensity();

    void panelKeepsThePicturesAspect();
    void marksRefuseAnEmptySpanAndTheLastMoments();
    void aNewMarkKeepsTheOtherWhereTheUserPutIt();
    void theBarAndTheStatusDrawTheOneSpan();
    void keysStepBackAndForthWhilePaused();

    void savesTheMarkedSpan_data();
    void savesTheMarkedSpan();
    void mp3FilterAndSaveTheWhole();
    void theH264TypeIsSavedAndShownFirstNextTime();
    void theOriginalFormatKeepsTheSourcesCodecsAndPictures();
    void stopDuringSaveLeavesNothingAndNeverBlocks();
    void previewerShowsTheSavedPicturesAndTogglingNeverBlocks();
    void saveFailuresSayWhyAndReturnToIdle();
    void aConversionThatFailsSaysSoAndLeavesNoFile();
    void aSourceCutShortIsSavedWithANoteOfWhereItEnds();
    void theChosenSoundTrackIsPlayedAndSaved();

    void thePlayingEntryOwnsItsMarksAndItsRemovalStopsIt();
    void saveDialogNamesTypesAndExistingFiles_data();
    void saveDialogNamesTypesAndExistingFiles();
    void closingDuringASaveAsks();
    void theSavedFileKeepsTheSourcesComment();
    void afterASaveTheSpanStaysAndTheStatusSaysWhere();
    void theEndWaitsForTheEndMarkWhileASpanIsOpen();
    void theEndMovesOnFromTheFileOnShow();
    void aFileOfUnknownLengthPlaysToItsEndAndTakesMarks_data();
    void aFileOfUnknownLengthPlaysToItsEndAndTakesMarks();
    void thePictureAndThePlayButtonShareOnePauseState();
    void thePausedPictureComesBackAfterBeingCovered();
    void statusLineVolumeMissingFilesAndDelete();

    void screenshots();

private:
    TfrmMain& Window() { return *FWindow; }
    void NewWindow();
    void Add(const QStringList& Files);
    void Play();
    void PauseWithSpace();
    // Seeks through the position bar, as a user drags it, and waits for the report.
    void SeekWithBar(int64_t Us);
    // Right until the picture on show is at or after Us.
    void StepTo(int64_t Us);
    int PictureOnShow();
    bool PanelIsBlack();
    void WaitIdle(int TimeoutMs);
    // A long clip for saves that must still run when the test acts; made once.
    std::string LongClip();

    std::unique_ptr<TQtDispatcher> FDispatcher;
    std::unique_ptr<TScratchDir> FScratch;
    TTestDialogs* FDialogs = nullptr;
    std::unique_ptr<TTestDialogs> FOwnedDialogs;
    std::unique_ptr<TfrmMain> FWindow;
    std::string FClip640;       // 640 x 480, 4 s
    std::string FClip3s, FClip4s, FClip5s;
    std::string FShort;         // 1 s
    std::string FAudioOnly;
    std::string FTextFile;
};

void WindowTest::initTestCase()
{
    FDispatcher = std::make_unique<TQtDispatcher>();
    FScratch = std::make_unique<TScratchDir>("ondrix-window");
    // The user's own settings stay untouched.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, Q(FScratch->Path("settings")));
    auto make = [&](TMediaRecipe recipe, const std::string& name) { return MakeMedia(recipe, FScratch->Path(name)); };
    TMediaRecipe big = ClipRecipe(4, 640, 480);
    FClip640 = make(big, "big.mp4");
    FClip3s = make(ClipRecipe(3, 160, 120), "three.mp4");
    FClip4s = make(ClipRecipe(4, 160, 120), "four.mp4");
    FClip5s = make(ClipRecipe(5, 160, 120), "five.mp4");
    FShort = make(ClipRecipe(1, 160, 120), "short.mp4");
    TMediaRecipe sound = ClipRecipe(3);
    sound.VideoCodec.clear();
    sound.AudioCodecs = {"libmp3lame"};
    FAudioOnly = make(sound, "sound.mp3");
    FTextFile = FScratch->Path("notes.txt");
    std::ofstream(FTextFile) << "this is not a media file\n";
}

void WindowTest::NewWindow()
{
    FWindow.reset();
    FOwnedDialogs = std::make_unique<TTestDialogs>();
    FDialogs = FOwnedDialogs.get();
    FWindow = std::make_unique<TfrmMain>(FDialogs);
    FWindow->show();
    QVERIFY(QTest::qWaitForWindowExposed(FWindow.get()));
    // The keys act in the active window.
    FWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FWindow.get()));
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
}

void WindowTest::init()
{
    // Each test starts from a first run: no place, folders or type remembered.
    TfrmMain::OpenSettings()->clear();
    NewWindow();
}

void WindowTest::cleanup()
{
    FWindow.reset();
}

void WindowTest::Add(const QStringList& Files)
{
    FDialogs->OpenAnswers << Files;
    QTest::mouseClick(Window().bbAdd, Qt::LeftButton);
    WaitAdded(Window());
}

void WindowTest::Play()
{
    QTest::mouseClick(Window().bbPlay, Qt::LeftButton);
    QVERIFY2(Window().FFPlayer.Playing(), qPrintable(FDialogs->Messages.join("\n")));
    QCOMPARE(Window().PlayTag(), 1);
}

void WindowTest::PauseWithSpace()
{
    QTest::keyClick(&Window(), Qt::Key_Space);
    QCOMPARE(Window().PlayTag(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(Window().FFPlayer.Paused(), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(Window().labState->text(), QString("Pause"), 2000);
}

void WindowTest::SeekWithBar(int64_t Us)
{
    TPositionBar* bar = Window().tbPreview;
    const int value = static_cast<int>(Us * bar->maximum() / Window().Duration());
    const QPoint at(bar->ValueToPixel(value), bar->height() / 2);
    const int64_t target = Window().Duration() * bar->PixelToValue(at.x()) / bar->maximum();
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    // The report after a seek is the time of the picture on show at the target.
    QTRY_VERIFY2_WITH_TIMEOUT(Window().Position() <= target && Window().Position() > target - 200000,
                              qPrintable(QString("at %1 for %2").arg(Window().Position()).arg(target)), 20000);
}

void WindowTest::StepTo(int64_t Us)
{
    for (int i = 0; i < 50 && Window().Position() < Us; ++i) {
        const int64_t before = Window().Position();
        QTest::keyClick(&Window(), Qt::Key_Right);
        QTRY_VERIFY_WITH_TIMEOUT(Window().Position() > before, 10000);
    }
    QVERIFY(Window().Position() >= Us);
}

int WindowTest::PictureOnShow()
{
    // What the screen shows in the panel, as a user sees it.
    TPreviewHost* panel = Window().panPreview;
    QImage shot = panel->screen()->grabWindow(panel->winId()).toImage().convertToFormat(QImage::Format_RGB888);
    return ReadFrameNumber(shot.constBits(), static_cast<int>(shot.bytesPerLine()), shot.width(), shot.height(), 3);
}

bool WindowTest::PanelIsBlack()
{
    TPreviewHost* panel = Window().panPreview;
    const QImage shot = panel->screen()->grabWindow(panel->winId()).toImage();
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            if (qGray(shot.pixel(x, y)) > 16)
                return false;
    return true;
}

void WindowTest::WaitIdle(int TimeoutMs)
{
    QTRY_VERIFY_WITH_TIMEOUT(!Window().Saving(), TimeoutMs);
    QVERIFY(Window().SaveDone() || !FDialogs->Messages.isEmpty());
}

// ---------------------------------------------------------------------------------------

void WindowTest::addsReadableFilesAndNamesTheOthersInOneMessage()
{
    Add({Q(FClip3s), Q(FTextFile), Q(FClip4s)});
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 2);
    QCOMPARE(Window().lvInputFiles->topLevelItem(0)->text(0), QString("three.mp4"));
    QCOMPARE(Window().lvInputFiles->topLevelItem(1)->text(0), QString("four.mp4"));
    QCOMPARE(U8(Window().Entry(0)->FileName), FClip3s);
    QCOMPARE(Window().Entry(0)->TrimStart, 0);
    QCOMPARE(Window().Entry(0)->TrimLength, 0);
    QCOMPARE(Window().Entry(0)->Comment, std::string("https://ondrix.org"));
    QCOMPARE(FDialogs->Informations.size(), 1);
    QCOMPARE(FDialogs->Informations[0], "\r\n" + Q(FTextFile) + "\r\r" + UnreadableFilesText);
    QVERIFY(Window().bbRemove->isEnabled());
    QVERIFY(Window().bbClear->isEnabled());
    // No file opened yet: Next and Previous stay off.
    QVERIFY(!Window().bbNext->isEnabled());

    // The same file again, also by another spelling of its path, is not added twice.
    const QString other = Q(FScratch->Path()) + "/./three.mp4";
    Add({Q(FClip3s), other, Q(FClip5s)});
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 3);
    QCOMPARE(FDialogs->Informations.size(), 1);

    // A cancelled dialog changes nothing.
    QTest::mouseClick(Window().bbAdd, Qt::LeftButton);
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 3);
}

void WindowTest::removeClearAndTheirButtons()
{
    Add({Q(FClip3s), Q(FClip4s), Q(FClip5s)});
    Window().lvInputFiles->clearSelection();
    QTest::mouseClick(Window().bbRemove, Qt::LeftButton);
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 2);
    QCOMPARE(U8(Window().Entry(1)->FileName), FClip4s);

    // Delete removes the selected entry.
    Window().SelectRow(0);
    QTest::keyClick(&Window(), Qt::Key_Delete);
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 1);
    QCOMPARE(U8(Window().Entry(0)->FileName), FClip4s);
    QVERIFY(Window().bbRemove->isEnabled());
    QVERIFY(!Window().bbNext->isEnabled());

    QTest::mouseClick(Window().bbRemove, Qt::LeftButton);
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 0);
    QVERIFY(!Window().bbRemove->isEnabled());
    QVERIFY(!Window().bbClear->isEnabled());

    Add({Q(FClip3s), Q(FClip4s)});
    QTest::mouseClick(Window().bbClear, Qt::LeftButton);
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 0);
    QVERIFY(!Window().bbClear->isEnabled());
    QVERIFY(!Window().bbSetStart->isEnabled());
}

void WindowTest::nextAndPreviousMoveTheSelectionOrPlay()
{
    Add({Q(FClip3s), Q(FClip4s), Q(FClip5s)});
    // Nothing opened yet: the selection moves and nothing plays. Without a selection
    // Next lands on the second entry, Previous on the one before the last.
    Window().lvInputFiles->clearSelection();
    Window().bbNextClick();
    QCOMPARE(Window().SelectedRow(), 1);
    Window().lvInputFiles->clearSelection();
    Window().bbPreviousClick();
    QCOMPARE(Window().SelectedRow(), 1);
    Window().SelectRow(2);
    Window().bbNextClick();
    QCOMPARE(Window().SelectedRow(), 0);
    QVERIFY(!Window().FFPlayer.Playing());

    // Playing: the first entry when none is selected.
    Window().lvInputFiles->clearSelection();
    Play();
    QCOMPARE(Window().SelectedRow(), 0);
    QCOMPARE(Window().Duration() / 1000000, 3);
    QVERIFY(Window().bbNext->isEnabled());
    QVERIFY(Window().bbPrevious->isEnabled());
    QVERIFY(Window().bbStop->isEnabled());
    QVERIFY(Window().bbSetStart->isEnabled());

    // Volume and mute reach the player (it takes up to its own maximum of 128).
    Window().tbAudioVolume->setValue(64);
    QCOMPARE(Window().FFPlayer.AudioVolume(), 64);
    Window().tbAudioVolume->setValue(192);
    QCOMPARE(Window().FFPlayer.AudioVolume(), 128);
    QTest::mouseClick(Window().cbMute, Qt::LeftButton);
    QVERIFY(Window().FFPlayer.Mute());
    QTest::mouseClick(Window().cbMute, Qt::LeftButton);
    QVERIFY(!Window().FFPlayer.Mute());

    QTest::mouseClick(Window().bbNext, Qt::LeftButton);
    QCOMPARE(Window().SelectedRow(), 1);
    QVERIFY(Window().FFPlayer.Playing());
    QCOMPARE(Window().Duration() / 1000000, 4);
    QVERIFY(Window().bbNext->isEnabled());

    QTest::mouseClick(Window().bbPrevious, Qt::LeftButton);
    QTest::mouseClick(Window().bbPrevious, Qt::LeftButton);
    QCOMPARE(Window().SelectedRow(), 2);
    QCOMPARE(Window().Duration() / 1000000, 5);
    QTRY_COMPARE_WITH_TIMEOUT(Window().labState->text(), QString("Play"), 3000);

    QTRY_VERIFY_WITH_TIMEOUT(!PanelIsBlack(), 5000);
    QTest::mouseClick(Window().bbStop, Qt::LeftButton);
    QVERIFY(!Window().FFPlayer.Playing());
    // Stopped: the panel shows black, not the last picture.
    QTRY_VERIFY_WITH_TIMEOUT(PanelIsBlack(), 3000);
    QCOMPARE(Window().PlayTag(), 0);
    QVERIFY(!Window().bbStop->isEnabled());
    QVERIFY(!Window().bbSetStart->isEnabled());
    QCOMPARE(Window().labPts->text(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(Window().labState->text(), QString("Ready"), 3000);
}

void WindowTest::timerAdvancesOnlyAfterTheEnd()
{
    Add({Q(FShort), Q(FClip3s)});
    QTest::qWait(2500); // the timer ticks with nothing played: nothing happens
    QCOMPARE(Window().SelectedRow(), -1);
    QVERIFY(!Window().FFPlayer.Playing());

    Play();
    QCOMPARE(Window().SelectedRow(), 0);
    QVERIFY(!Window().EndReached());
    // The one-second clip ends; within a second of that the second entry plays.
    QTRY_COMPARE_WITH_TIMEOUT(Window().SelectedRow(), 1, 6000);
    QVERIFY(Window().FFPlayer.Playing());
    QCOMPARE(Window().Duration() / 1000000, 3);
    QCOMPARE(Window().PlayTag(), 1);
}

void WindowTest::droppedFilesJoinThePlayList()
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Q(FClip3s)), QUrl::fromLocalFile(Q(FTextFile)), QUrl::fromLocalFile(Q(FClip4s))});
    QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Window(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&Window(), &drop);
    WaitAdded(Window());
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 2);
    QCOMPARE(FDialogs->Informations.size(), 1);
    QVERIFY(FDialogs->Informations[0].contains(Q(FTextFile)));
    QVERIFY(Window().bbRemove->isEnabled());
}

void WindowTest::addedFilesAreReadWhileTheWindowGoesOn()
{
    TfrmMain& w = Window();
    // A pipe opens only once something writes to it: while the window waits for it, its
    // event loop must go on.
    const std::string pipe = FScratch->Path("pipe.mp4");
    QCOMPARE(mkfifo(pipe.c_str(), 0600), 0);
    // Were the files read here, the add would wait for this and the checks below fail
    // rather than hang.
    std::atomic<bool> fed{false};
    std::thread rescue([&] {
        for (int i = 0; i < 1200 && !fed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 200 && !fed && !FeedPipe(pipe, "not media"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    struct TJoin {
        std::thread& T;
        std::atomic<bool>& Fed;
        ~TJoin()
        {
            Fed = true;
            T.join();
        }
    } join{rescue, fed};
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(0);
    w.AddFiles({Q(FClip3s), Q(pipe), Q(FTextFile), Q(FClip4s)});
    QTRY_COMPARE_WITH_TIMEOUT(w.lvInputFiles->topLevelItemCount(), 1, 20000);
    const int before = ticks;
    QTRY_VERIFY(ticks > before + 2);
    QVERIFY(w.Adding());
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 1);
    QVERIFY(FDialogs->Informations.isEmpty());
    // Fed what is no media, the pipe is named with the text file in one message, and the
    // files join in the order given.
    QTRY_VERIFY(fed || (fed = FeedPipe(pipe, "not media")));
    WaitAdded(w);
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 2);
    QCOMPARE(w.lvInputFiles->topLevelItem(0)->text(0), QString("three.mp4"));
    QCOMPARE(w.lvInputFiles->topLevelItem(1)->text(0), QString("four.mp4"));
    QCOMPARE(FDialogs->Informations,
             QStringList{"\r\n" + Q(pipe) + "\r\n" + Q(FTextFile) + "\r\r" + UnreadableFilesText});

    // Closed while a file is read: nothing joins or is said after the close.
    const std::string pipe2 = FScratch->Path("pipe2.mp4");
    QCOMPARE(mkfifo(pipe2.c_str(), 0600), 0);
    w.AddFiles({Q(pipe2), Q(FClip5s)});
    bool fed2 = false;
    QTRY_VERIFY(fed2 || (fed2 = FeedPipe(pipe2, "not media")));
    QVERIFY(w.close());
    WaitAdded(w);
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 2);
    QCOMPARE(FDialogs->Informations.size(), 1);

    // Play with an empty list asks for files and plays them once they are in.
    NewWindow();
    FDialogs->OpenAnswers << QStringList{Q(FClip3s), Q(FClip4s)};
    QTest::mouseClick(Window().bbPlay, Qt::LeftButton);
    QCOMPARE(FDialogs->OpenAsked, 1);
    QTRY_VERIFY_WITH_TIMEOUT(Window().FFPlayer.Playing(), 20000);
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 2);
    QCOMPARE(Window().CurrentEntry(), Window().Entry(0));
    QCOMPARE(Window().PlayTag(), 1);
    // Pressed while files are on their way to an empty list: no dialog, they play once in.
    NewWindow();
    Window().AddFiles({Q(FClip4s)});
    QTest::mouseClick(Window().bbPlay, Qt::LeftButton);
    QCOMPARE(FDialogs->OpenAsked, 0);
    QTRY_VERIFY_WITH_TIMEOUT(Window().FFPlayer.Playing(), 20000);
    QCOMPARE(Window().lvInputFiles->topLevelItemCount(), 1);

    // Gone while files are read: the window waits for the one under way, no longer.
    NewWindow();
    Window().AddFiles({Q(FClip3s), Q(FClip4s), Q(FClip5s), Q(FShort), Q(FClip640)});
    QVERIFY(Window().Adding());
    FWindow.reset();
}

void WindowTest::webButtonsOpenTheMakersAddresses()
{
    QTest::mouseClick(Window().sbHome, Qt::LeftButton);
    QTest::mouseClick(Window().sbNews, Qt::LeftButton);
    QTest::mouseClick(Window().sbEmail, Qt::LeftButton);
    QCOMPARE(FDialogs->Urls.size(), 3);
    QCOMPARE(FDialogs->Urls[0].toString(), QString(OndrixHomePage).toLower());
    QCOMPARE(FDialogs->Urls[1].toString(), QString(OndrixNewsPage));
    QCOMPARE(FDialogs->Urls[2].scheme(), QString("mailto"));
    QCOMPARE(FDialogs->Urls[2].path(), QString(OndrixSupportMail));
    QVERIFY(FDialogs->Urls[2].query(QUrl::FullyDecoded).contains("subject=Ondrix 1.0"));
    QVERIFY(FDialogs->Urls[2].query(QUrl::FullyDecoded).contains("Body=Welcome you for using this software!"));
    QCOMPARE(Window().sbEmail->toolTip(), QString("Mailto:%1").arg(OndrixSupportMail));
    QCOMPARE(Window().sbNews->toolTip(), QString("News"));
    // The hints name the keys.
    QVERIFY(Window().bbPlay->toolTip().contains("Space"));
    QVERIFY(Window().bbSetStart->toolTip().contains("(I)"));
    QVERIFY(Window().bbSetEnd->toolTip().contains("(O)"));
    QVERIFY(Window().bbConvertStop->toolTip().contains("Esc"));
    QVERIFY(Window().bbRemove->toolTip().contains("Delete"));
}

void WindowTest::sizeLimitsFollowTheDensity()
{
    // Run at 96 dots per inch with the rest, and once more at 120 (a test of its own,
    // with Qt scaling the window by 1.25).
    TfrmMain& w = Window();
    const int density = w.ScreenDensity();
    const double ratio = w.devicePixelRatioF();
    QCOMPARE(density, static_cast<int>(std::lround(96 * ratio)));
    // Sizes in Qt's pixels of 96 dots per inch: the layout is the same at any density.
    const int band = Band(w);
    QVERIFY(band > 0);
    QCOMPARE(w.size(), QSize(765, 482 + band));
    QCOMPARE(w.bbSetStart->geometry(), QRect(419, 457 + band, 50, 20));
    const QSize least = density == 96 ? QSize(600, 400) : QSize(800, 535);
    QCOMPARE(TfrmMain::MinimumOuterSize(density), least);
    w.resize(200, 150);
    // Refused below the limit, counted in the screen's own pixels, and below the design's
    // client area, which the timeline's band needs.
    QCOMPARE(w.frameGeometry().width(), std::max(765, static_cast<int>(std::ceil(least.width() / ratio))));
    QCOMPARE(w.frameGeometry().height(), std::max(482, static_cast<int>(std::ceil(least.height() / ratio))));
    qInfo("at %d dots per inch the window is at least %d x %d of its pixels", density, least.width(), least.height());
}

void WindowTest::sizeLimitsAndLayout()
{
    TfrmMain& w = Window();
    if (w.logicalDpiX() != 96)
        QSKIP("the places are those of 96 dots per inch");
    QCOMPARE(w.windowTitle(), QString("Ondrix 1.0"));
    // The design's places, with the timeline's band between the panel and the bar.
    const int band = Band(w);
    QCOMPARE(w.size(), QSize(765, 482 + band));
    // Controls at their places in the client area.
    const struct {
        QWidget* Control;
        QRect Place;
    } places[] = {
        {w.panBackground, QRect(0, 24, 600, 400)},       {w.lvInputFiles, QRect(609, 26, 150, 375)},
        {w.bbAdd, QRect(608, 403, 48, 20)},             {w.tbPreview, QRect(5, 426 + band, 750, 28)},
        {w.bbPlay, QRect(6, 457 + band, 30, 20)},       {w.bbSetStart, QRect(419, 457 + band, 50, 20)},
        {w.bbVideoSave, QRect(523, 457 + band, 80, 20)}, {w.bbConvertStop, QRect(709, 457 + band, 50, 20)},
        {w.sbNews, QRect(731, 1, 25, 25)},              {w.tbAudioVolume, QRect(136, 469 + band, 100, 12)},
    };
    for (const auto& p : places)
        QCOMPARE(p.Control->geometry(), p.Place);
    QCOMPARE(w.tbAudioVolume->maximum(), 128);
    QCOMPARE(w.tbAudioVolume->value(), 128);
    QVERIFY(!w.pbConvert->isVisible());
    QVERIFY(!w.bbConvertStop->isVisible());
    QVERIFY(!w.cbAll->isEnabled());
    // The check boxes show their whole text, inside the window.
    for (QWidget* box : {static_cast<QWidget*>(w.cbAll), static_cast<QWidget*>(w.cbMute)}) {
        QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(box->objectName()));
        QVERIFY(box->geometry().right() < w.width());
    }

    // Anchors: wider and taller by 100 each.
    w.resize(865, 582 + band);
    QCOMPARE(w.panBackground->geometry(), QRect(0, 24, 700, 500));
    QCOMPARE(w.lvInputFiles->geometry(), QRect(709, 26, 150, 475));
    QCOMPARE(w.bbPlay->geometry(), QRect(6, 557 + band, 30, 20));
    QCOMPARE(w.bbSetStart->geometry(), QRect(519, 557 + band, 50, 20));
    QCOMPARE(w.tbPreview->geometry(), QRect(5, 526 + band, 850, 28));
    QCOMPARE(w.sbNews->geometry(), QRect(831, 1, 25, 25));

    // At 96 dots per inch the window is at least 600 x 400, and no less than the design's
    // 765 x 482, which the timeline's band needs.
    QCOMPARE(w.minimumSize(), QSize(765, 482));
    w.resize(300, 200);
    QVERIFY(w.width() >= w.minimumWidth());
    QVERIFY(w.frameGeometry().width() >= 600);
    QVERIFY(w.frameGeometry().height() >= 400);
}

void WindowTest::panelKeepsThePicturesAspect()
{
    TfrmMain& w = Window();
    Add({Q(FClip640), Q(FAudioOnly)});
    Play();
    QCOMPARE(w.panBackground->size(), QSize(600, 400));
    QCOMPARE(w.panPreview->geometry(), QRect(34, 0, 533, 400));
    // The player draws at the panel's size.
    QCOMPARE(w.FFPlayer.ScreenWidth(), 533);
    QCOMPARE(w.FFPlayer.ScreenHeight(), 400);
    QCOMPARE(w.labDuration->text(), QString("00:00:04"));
    QVERIFY(!w.tbPreview->ThumbHidden());
    QCOMPARE(w.tbPreview->maximum(), w.tbPreview->width());

    // Wider: the panel grows with the background's height; the half pixel goes to even.
    const int band = Band(w);
    w.resize(965, 582 + band);
    QCOMPARE(w.panBackground->size(), QSize(800, 500));
    QCOMPARE(w.panPreview->geometry(), QRect(66, 0, 667, 500));
    // The player hears of it and draws at the new size.
    QTRY_COMPARE_WITH_TIMEOUT(w.FFPlayer.ScreenWidth(), 667, 3000);
    QCOMPARE(w.FFPlayer.ScreenHeight(), 500);
    // Narrow: the panel takes the width and is centred in the height.
    w.panBackground->resize(300, 400);
    QCOMPARE(w.panPreview->geometry(), QRect(0, 88, 300, 225));
    QTRY_COMPARE_WITH_TIMEOUT(w.FFPlayer.ScreenWidth(), 300, 3000);
    QCOMPARE(w.FFPlayer.ScreenHeight(), 225);
    w.resize(765, 482 + band);

    // Sound only: a square panel.
    QTest::mouseClick(w.bbNext, Qt::LeftButton);
    QVERIFY(w.FFPlayer.Playing());
    QCOMPARE(w.AspectRatio(), 1.0);
    QCOMPARE(w.panPreview->geometry(), QRect(100, 0, 400, 400));
}

void WindowTest::marksRefuseAnEmptySpanAndTheLastMoments()
{
    TfrmMain& w = Window();
    Add({Q(FClip640)});
    Play();
    PauseWithSpace();
    SeekWithBar(3000000);
    const int64_t at3 = w.Position();
    QTest::keyClick(&w, Qt::Key_I);
    QCOMPARE(w.Entry(0)->TrimStart, static_cast<int32_t>(at3 / 1000));
    QVERIFY(w.bbSetEnd->isEnabled());
    const int startValue = w.BarValueOf(int64_t(w.Entry(0)->TrimStart) * 1000);
    QVERIFY(std::abs(startValue - w.tbPreview->value()) <= 1);
    QCOMPARE(w.tbPreview->SelStart(), startValue);
    QVERIFY(w.labSpan->text().contains(QString(".%1").arg(at3 / 1000 % 1000, 3, 10, QChar('0'))));

    // An end before the start: refused and said so; the start stays where it was, on the
    // bar as in the status line, and Save stays off.
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_O);
    QCOMPARE(w.Entry(0)->TrimStart, static_cast<int32_t>(at3 / 1000));
    QCOMPARE(w.Entry(0)->TrimLength, 0);
    QCOMPARE(w.tbPreview->SelStart(), startValue);
    QVERIFY(w.labSpan->text().contains("End not set: it must come after the start"));
    QCOMPARE(w.labSpan->toolTip(), QString("Span 00:00:%1.%2 - ?")
                                       .arg(at3 / 1000000, 2, 10, QChar('0'))
                                       .arg(at3 / 1000 % 1000, 3, 10, QChar('0')));
    QVERIFY(!w.bbVideoSave->isEnabled());

    // A start in the last 200 ms is refused and said so; the bar keeps the stored start.
    const int32_t kept = w.Entry(0)->TrimStart;
    SeekWithBar(w.Duration() - 150000);
    QVERIFY(w.Position() > w.Duration() - 200000);
    // Paused there, the window does not move on to the next file.
    QTest::qWait(1500);
    QVERIFY(w.FFPlayer.Playing());
    QCOMPARE(w.PlayTag(), 2);
    QTest::keyClick(&w, Qt::Key_I);
    QCOMPARE(w.Entry(0)->TrimStart, kept);
    QCOMPARE(w.tbPreview->SelStart(), startValue);
    QVERIFY(w.labSpan->text().contains("Start not set: within the last 0.2 s of the file"));

    // A good span enables Save, and the reason is gone.
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_O);
    QVERIFY(w.Entry(0)->TrimLength > 0);
    QVERIFY(w.bbVideoSave->isEnabled());
    QVERIFY(!w.labSpan->text().contains("not set"));

    // Set End in the last moments of the file: the span runs to the end.
    SeekWithBar(w.Duration() - 150000);
    QTest::keyClick(&w, Qt::Key_O);
    QCOMPARE(int64_t(w.Entry(0)->TrimStart) + w.Entry(0)->TrimLength, w.Duration() / 1000);
    QVERIFY(w.tbPreview->SelEnd() >= w.tbPreview->maximum() - 1);
}

void WindowTest::aNewMarkKeepsTheOtherWhereTheUserPutIt()
{
    TfrmMain& w = Window();
    Add({Q(FClip5s)});
    Play();
    PauseWithSpace();
    const auto markAt = [&](int64_t Us, Qt::Key Key) {
        SeekWithBar(Us);
        const int32_t mark = static_cast<int32_t>(w.Position() / 1000);
        QTest::keyClick(&w, Key);
        return mark;
    };
    const auto end = [&] { return int64_t(w.Entry(0)->TrimStart) + w.Entry(0)->TrimLength; };
    const int32_t start1 = markAt(2000000, Qt::Key_I);
    const int32_t end1 = markAt(3000000, Qt::Key_O);
    QCOMPARE(w.Entry(0)->TrimStart, start1);
    QCOMPARE(end(), int64_t(end1));
    QVERIFY(w.bbVideoSave->isEnabled());

    // An earlier start: the end stays where it was marked, not the length.
    const int32_t start2 = markAt(1000000, Qt::Key_I);
    QCOMPARE(w.Entry(0)->TrimStart, start2);
    QCOMPARE(end(), int64_t(end1));
    QVERIFY(w.bbVideoSave->isEnabled());
    QCOMPARE(w.tbPreview->SelEnd(), w.BarValueOf(int64_t(end1) * 1000));
    QCOMPARE(w.labSpan->text(), QString("Span 00:00:01.%1 - 00:00:03.%2")
                                    .arg(start2 % 1000, 3, 10, QChar('0'))
                                    .arg(end1 % 1000, 3, 10, QChar('0')));
    // A start inside the span: the same.
    const int32_t start3 = markAt(2500000, Qt::Key_I);
    QCOMPARE(w.Entry(0)->TrimStart, start3);
    QCOMPARE(end(), int64_t(end1));
    QVERIFY(w.bbVideoSave->isEnabled());

    // A start after the end: the end is gone, Save waits for a new one.
    const int32_t start4 = markAt(4000000, Qt::Key_I);
    QCOMPARE(w.Entry(0)->TrimStart, start4);
    QCOMPARE(w.Entry(0)->TrimLength, 0);
    QVERIFY(!w.bbVideoSave->isEnabled());
    QVERIFY(w.labSpan->text().endsWith(" - ?"));
    QCOMPARE(w.tbPreview->SelEnd(), w.tbPreview->SelStart());
    const int32_t end2 = markAt(4500000, Qt::Key_O);
    QCOMPARE(end(), int64_t(end2));
    QVERIFY(w.bbVideoSave->isEnabled());
}

void WindowTest::theBarAndTheStatusDrawTheOneSpan()
{
    TfrmMain& w = Window();
    // Two copies of a clip, the second to go missing.
    const std::string first = FScratch->Path("span-first.mp4");
    const std::string second = FScratch->Path("span-second.mp4");
    std::filesystem::copy_file(FClip3s, first, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(FClip3s, second, std::filesystem::copy_options::overwrite_existing);
    Add({Q(first), Q(FClip4s), Q(second)});
    Play();
    PauseWithSpace();
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_O);
    const QString span = w.labSpan->text();
    QVERIFY(span.startsWith("Span 00:00:01."));
    const int selStart = w.tbPreview->SelStart();
    const int selEnd = w.tbPreview->SelEnd();
    QVERIFY(selStart > 0 && selEnd > selStart);

    // Another file: its own (empty) span on both.
    QTest::mouseClick(w.bbNext, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Playing() && w.SelectedRow() == 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(w.labSpan->text(), QString(), 3000);
    QCOMPARE(w.tbPreview->SelStart(), 0);
    QCOMPARE(w.tbPreview->SelEnd(), 0);

    // Back to the first: the stored span on the bar as in the status line.
    QTest::mouseClick(w.bbPrevious, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Playing() && w.SelectedRow() == 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(w.tbPreview->SelStart(), selStart, 3000);
    QCOMPARE(w.tbPreview->SelEnd(), selEnd);
    QCOMPARE(w.labSpan->text(), span);

    // A file that no longer opens: no span of a file before stays drawn, in the status
    // line or on the bar, also when it is the marked file itself.
    std::filesystem::remove(second);
    std::filesystem::remove(first);
    for (const int row : {2, 0}) {
        QTest::mouseClick(w.bbStop, Qt::LeftButton);
        w.SelectRow(row);
        QTest::mouseClick(w.bbPlay, Qt::LeftButton);
        QVERIFY(!w.FFPlayer.Playing());
        QCOMPARE(w.labSpan->text(), QString());
        QCOMPARE(w.tbPreview->SelStart(), 0);
        QCOMPARE(w.tbPreview->SelEnd(), 0);
    }
    QCOMPARE(FDialogs->Messages.size(), 2);
}

void WindowTest::keysStepBackAndForthWhilePaused()
{
    TfrmMain& w = Window();
    Add({Q(FClip640)});
    Play();
    PauseWithSpace();
    SeekWithBar(2000000);
    const int64_t start = w.Position();
    QTest::keyClick(&w, Qt::Key_Right);
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > start, 3000);
    const int64_t next = w.Position();
    QCOMPARE(next - start, int64_t(40000));
    QTRY_COMPARE_WITH_TIMEOUT(w.labState->text(), QString("Step"), 2000);
    QTest::keyClick(&w, Qt::Key_Left);
    QTRY_COMPARE_WITH_TIMEOUT(w.Position(), start, 3000);
    QCOMPARE(PictureOnShow(), PictureAt(ClipRecipe(4, 640, 480), start));

    // Key repeat, its presses piling up while the window is busy: every one counts,
    // back and forth.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(&w, Qt::Key_Left);
        QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.Position(), start - 400000, 5000);
    QTest::qWait(300);
    QCOMPARE(w.Position(), start - 400000);
    QCOMPARE(PictureOnShow(), PictureAt(ClipRecipe(4, 640, 480), start - 400000));
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(&w, Qt::Key_Right);
        QTest::qWait(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.Position(), start, 5000);
    QTest::qWait(300);
    QCOMPARE(w.Position(), start);
    QCOMPARE(PictureOnShow(), PictureAt(ClipRecipe(4, 640, 480), start));

    // Home and End go to the marks.
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(3000000);
    QTest::keyClick(&w, Qt::Key_O);
    const int64_t end = w.Position();
    QTest::keyClick(&w, Qt::Key_Home);
    QTRY_COMPARE_WITH_TIMEOUT(w.Position(), start, 3000);
    QTest::keyClick(&w, Qt::Key_End);
    QTRY_COMPARE_WITH_TIMEOUT(w.Position(), end, 3000);
}

void WindowTest::savesTheMarkedSpan_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("fpsDen");
    QTest::addColumn<int64_t>("startUs");   // the marks go on the first picture from here
    QTest::addColumn<int64_t>("endUs");
    QTest::newRow("25 fps") << 25 << 1 << int64_t(10000000) << int64_t(25000000);
    QTest::newRow("29.97 fps") << 30000 << 1001 << int64_t(10000000) << int64_t(25000000);
    // Pictures 317 and 772: the start picture's time lies further into its millisecond
    // than the end picture's.
    QTest::newRow("29.97 fps, 317 to 772") << 30000 << 1001 << int64_t(10577000) << int64_t(25759000);
}

void WindowTest::savesTheMarkedSpan()
{
    QFETCH(int, fps);
    QFETCH(int, fpsDen);
    QFETCH(int64_t, startUs);
    QFETCH(int64_t, endUs);
    TMediaRecipe recipe = ClipRecipe(30, 320, 240, 25);
    recipe.Fps = fps;
    recipe.FpsDenominator = fpsDen;
    recipe.Tags = {{"title", "Clip title"}, {"artist", "Someone"}, {"album", "An album"}};
    const std::string source = MakeMedia(recipe, FScratch->Path(QString("marks-%1.mp4").arg(fps).toStdString()));

    TfrmMain& w = Window();
    Add({Q(source)});
    Play();
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 300000, 5000);
    PauseWithSpace();

    SeekWithBar(startUs - 200000);
    StepTo(startUs);
    const int64_t startPos = w.Position();
    const int startPicture = PictureOnShow();
    QCOMPARE(startPicture, PictureAt(recipe, startPos));
    QTest::keyClick(&w, Qt::Key_I);

    SeekWithBar(endUs - 200000);
    StepTo(endUs);
    const int endPicture = PictureOnShow();
    QCOMPARE(endPicture, PictureAt(recipe, w.Position()));
    QTest::keyClick(&w, Qt::Key_O);
    QCOMPARE(w.Entry(0)->TrimStart, static_cast<int32_t>(startPos / 1000));
    QVERIFY(w.bbVideoSave->isEnabled());

    int progressMax = 0;
    connect(w.pbConvert, &QProgressBar::valueChanged, this, [&](int v) { progressMax = std::max(progressMax, v); });
    const std::string out = FScratch->Path(QString("span-%1-%2.mp4").arg(fps).arg(startUs).toStdString());
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QCOMPARE(FDialogs->LastSaveFilter, QString("MP4 (MPEG-4, MP3)|*.MP4|MP3|*.MP3|MP4 (H.264, AAC)|*.MP4|"
                                                     "Original format (exact, fast)|*.MP4;*.MKV;*.MOV;*.WEBM;*.TS"));
    QVERIFY(w.Saving());
    QVERIFY(w.pbConvert->isVisible());
    QVERIFY(w.bbConvertStop->isVisible() && w.bbConvertStop->isEnabled());
    QVERIFY(!w.bbSetStart->isEnabled() && !w.bbSetEnd->isEnabled() && !w.bbVideoSave->isEnabled());
    QVERIFY(!w.cbAll->isVisible());
    WaitIdle(240000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    QCOMPARE(progressMax, 100);
    QVERIFY(!w.pbConvert->isVisible());
    QVERIFY(w.bbSetStart->isEnabled());
    // The span stays marked, to be saved again.
    QVERIFY(w.bbVideoSave->isEnabled());
    QVERIFY(w.cbAll->isVisible() && !w.cbAll->isChecked());

    // The span is [start, end): from the picture on show at Set Start to the one
    // before the picture on show at Set End.
    const TDecodedMedia media = DecodeMedia(out);
    QVERIFY(media.Opened);
    const TDecodedStream* video = media.Find(AVMEDIA_TYPE_VIDEO);
    const TDecodedStream* audio = media.Find(AVMEDIA_TYPE_AUDIO);
    QVERIFY(video && audio);
    QCOMPARE(video->CodecId, AV_CODEC_ID_MPEG4);
    QCOMPARE(audio->CodecId, AV_CODEC_ID_MP3);
    QVERIFY(!video->FrameNumbers.empty());
    QCOMPARE(video->FrameNumbers.front(), startPicture);
    QCOMPARE(video->FrameNumbers.back(), endPicture - 1);
    QCOMPARE(static_cast<int>(video->FrameNumbers.size()), endPicture - startPicture);
    // Sound and picture start together, within one audio frame.
    QVERIFY(!audio->FrameTimes.empty());
    QVERIFY(std::abs(audio->FrameTimes.front() - video->FrameTimes.front()) <= 1152.0 / 48000);
    QCOMPARE(audio->SampleRate, 48000);

    TAVProbe probe;
    QVERIFY(probe.LoadFile(QString::fromStdString(out).toStdU16String()));
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    QCOMPARE(info.Title, std::string("Clip title"));
    QCOMPARE(info.Author, std::string("Someone"));
    QCOMPARE(info.Album, std::string("An album"));
    QCOMPARE(info.Comment, std::string("https://ondrix.org"));
}

// The H.264 type saves the span's pictures as H.264 with AAC sound, and the next save
// offers the type last chosen; a typed ".mp4" keeps the MP4 type chosen.
void WindowTest::theH264TypeIsSavedAndShownFirstNextTime()
{
    TfrmMain& w = Window();
    Add({Q(FClip3s)});
    Play();
    PauseWithSpace();
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_O);

    const std::string first = FScratch->Path("h264-first.mp4");
    const std::string second = FScratch->Path("h264-second.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(first), 3};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(120000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    // The dialog returns the type it showed first, as when the user leaves it.
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(second), 3};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(120000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    QCOMPARE(FDialogs->ShownSaveFilters, (QList<int>{1, 3}));

    for (const std::string& out : {first, second}) {
        const TDecodedMedia media = DecodeMedia(out);
        QVERIFY(media.Opened);
        const TDecodedStream* video = media.Find(AVMEDIA_TYPE_VIDEO);
        const TDecodedStream* audio = media.Find(AVMEDIA_TYPE_AUDIO);
        QVERIFY(video && audio);
        QCOMPARE(video->CodecId, AV_CODEC_ID_H264);
        QCOMPARE(audio->CodecId, AV_CODEC_ID_AAC);
        QVERIFY(!video->FrameNumbers.empty());
        QCOMPARE(static_cast<int>(video->FrameNumbers.size()),
                 video->FrameNumbers.back() - video->FrameNumbers.front() + 1);
    }
}

// The original format: the span's pictures exactly, in the source's codecs, into MP4 or
// into a Matroska name as typed.
void WindowTest::theOriginalFormatKeepsTheSourcesCodecsAndPictures()
{
    TfrmMain& w = Window();
    Add({Q(FClip3s)});
    Play();
    PauseWithSpace();
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    const int startPicture = PictureOnShow();
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_O);
    const int endPicture = PictureOnShow();
    const TDecodedMedia source = DecodeMedia(FClip3s);
    QVERIFY(source.Opened);
    const TDecodedStream* sourceVideo = source.Find(AVMEDIA_TYPE_VIDEO);
    QVERIFY(sourceVideo);

    const std::string typed = FScratch->Path("original.avi");
    const std::string mp4 = FScratch->Path("original.mp4");
    const std::string mkv = FScratch->Path("original.mkv");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(typed), 4} << TTestDialogs::TSaveAnswer{Q(mkv), 4};
    for (int save = 0; save < 2; ++save) {
        QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
        WaitIdle(120000);
        QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    }
    QVERIFY(!FileThere(typed));
    for (const std::string& out : {mp4, mkv}) {
        const TDecodedMedia media = DecodeMedia(out);
        QVERIFY(media.Opened);
        const TDecodedStream* video = media.Find(AVMEDIA_TYPE_VIDEO);
        QVERIFY(video && media.Find(AVMEDIA_TYPE_AUDIO));
        QCOMPARE(video->CodecId, sourceVideo->CodecId);
        QVERIFY(!video->FrameNumbers.empty());
        QCOMPARE(video->FrameNumbers.front(), startPicture);
        QCOMPARE(video->FrameNumbers.back(), endPicture - 1);
        QCOMPARE(static_cast<int>(video->FrameNumbers.size()), endPicture - startPicture);
    }
}

void WindowTest::mp3FilterAndSaveTheWhole()
{
    TfrmMain& w = Window();
    Add({Q(FClip3s)});
    Play();
    PauseWithSpace();
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_O);
    const double span = w.Entry(0)->TrimLength / 1000.0;

    // The MP3 filter with a name of another extension: saved as ".mp3", sound only
    // (a name ending in ".mp4" is followed instead; see the table of names).
    const std::string chosen = FScratch->Path("sound-only.wav");
    const std::string written = FScratch->Path("sound-only.mp3");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(chosen), 2};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(120000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    QVERIFY(!FileThere(chosen));
    QVERIFY(FileThere(written));
    TDecodedMedia mp3 = DecodeMedia(written);
    QVERIFY(mp3.Opened);
    QCOMPARE(static_cast<int>(mp3.Streams.size()), 1);
    QCOMPARE(mp3.Streams[0].Type, AVMEDIA_TYPE_AUDIO);
    QVERIFY(std::abs(mp3.Streams[0].Samples.size() / 48000.0 - span) < 0.06);

    // The whole file, whatever the marks (which stay, with Save, after a save).
    QVERIFY(w.bbVideoSave->isEnabled());
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    QVERIFY(w.cbAll->isChecked());
    QVERIFY(w.bbVideoSave->isEnabled());
    const std::string whole = FScratch->Path("whole.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(whole), 1};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(120000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    TDecodedMedia all = DecodeMedia(whole);
    const TDecodedStream* video = all.Find(AVMEDIA_TYPE_VIDEO);
    QVERIFY(video);
    QCOMPARE(video->FrameNumbers.front(), 0);
    QCOMPARE(static_cast<int>(video->FrameNumbers.size()), 75);
    QVERIFY(!w.cbAll->isChecked());
    QVERIFY(w.bbVideoSave->isEnabled());

    // A cancelled dialog brings the buttons back.
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QVERIFY(!w.Saving());
    QVERIFY(w.bbSetStart->isEnabled());
    QVERIFY(w.cbAll->isVisible() && !w.cbAll->isChecked());
    QVERIFY(w.bbVideoSave->isEnabled());
    // Without a span, only "Save the Whole" enables Save.
    w.Entry(0)->TrimLength = 0;
    w.cbAllClick();
    QVERIFY(!w.bbVideoSave->isEnabled());
}

void WindowTest::stopDuringSaveLeavesNothingAndNeverBlocks()
{
    const std::string source = MakeMedia(ClipRecipe(60, 640, 480), FScratch->Path("long.mp4"));
    TfrmMain& w = Window();
    Add({Q(source)});
    Play();
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    const std::string out = FScratch->Path("stopped.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};

    TStallProbe stalls;

    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QVERIFY(w.Saving());
    stalls.Start();
    QTRY_VERIFY_WITH_TIMEOUT(w.pbConvert->value() > 0, 60000);
    QVERIFY(AnyFileFor(out));
    QTest::keyClick(&w, Qt::Key_Escape);
    WaitIdle(30000);
    QTest::qWait(100);
    const qint64 longest = stalls.Stop();
    qInfo("longest time the window's thread was kept busy: %lld ms", static_cast<long long>(longest));
    QVERIFY(longest < 100);
    QVERIFY(!AnyFileFor(out));
    QVERIFY(!w.bbVideoSave->isEnabled());
    QVERIFY(w.bbSetStart->isEnabled());
    QVERIFY(!w.bbConvertStop->isVisible());
    QVERIFY(FDialogs->Messages.isEmpty());
}

void WindowTest::previewerShowsTheSavedPicturesAndTogglingNeverBlocks()
{
    // Long enough that the save is still under way when it is stopped at the end.
    TMediaRecipe recipe = ClipRecipe(120, 640, 480);
    recipe.FrameNumbered = true;
    const std::string source = MakeMedia(recipe, FScratch->Path("numbered.mp4"));
    TfrmMain& w = Window();
    Add({Q(source)});
    Play();
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    const std::string out = FScratch->Path("previewed.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};
    w.Saver.SetPreview(true);

    TStallProbe stalls;
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QVERIFY(w.Saving());
    stalls.Start();

    // The pictures being encoded, in order, with their times in the caption.
    QTRY_VERIFY_WITH_TIMEOUT(ShownPreviewer(), 30000);
    TPreviewWindow* shown = ShownPreviewer();
    QVERIFY(shown->windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(shown->size(), QSize(640, 480));
    QList<int> pictures;
    QStringList captions;
    for (int i = 0; i < 400 && pictures.size() < 4 && w.Saving(); ++i) {
        QTest::qWait(25);
        QImage picture = shown->Picture().convertToFormat(QImage::Format_RGB888);
        const int number = ReadFrameNumber(picture.constBits(), static_cast<int>(picture.bytesPerLine()),
                                           picture.width(), picture.height(), 3);
        if (number >= 0 && (pictures.isEmpty() || number != pictures.last())) {
            pictures << number;
            captions << shown->windowTitle();
        }
    }
    QVERIFY2(pictures.size() >= 4, qPrintable(captions.join(" ")));
    for (int i = 0; i < pictures.size(); ++i) {
        QVERIFY2(i == 0 || pictures[i] > pictures[i - 1], qPrintable(captions.join(" ")));
        // The caption is the picture's time (25 pictures a second from 0).
        const int64_t us = int64_t(pictures[i]) * 40000;
        QCOMPARE(captions[i], Q(PreviewTimeText(us)));
    }

    // Closing the window ends the preview of this save.
    shown->close();
    QTest::qWait(500);
    QVERIFY(!ShownPreviewer());

    // Switching the preview off and on while pictures come in never holds this thread up,
    // and each switch on brings the window back.
    int rounds = 0;
    for (; rounds < 4 && w.Saving(); ++rounds) {
        w.Saver.SetPreview(true);
        QTRY_VERIFY_WITH_TIMEOUT(ShownPreviewer() || !w.Saving(), 10000);
        for (int i = 0; i < 20; ++i) {
            w.Saver.SetPreview(i % 2 != 0);
            QTest::qWait(7 * (i % 3));
        }
        w.Saver.SetPreview(false);
        QTRY_VERIFY_WITH_TIMEOUT(!ShownPreviewer(), 5000);
    }
    QVERIFY2(rounds >= 3, "the save ended too soon to switch the preview");

    // The window goes with the save.
    w.Saver.SetPreview(true);
    QTRY_VERIFY_WITH_TIMEOUT(ShownPreviewer() || !w.Saving(), 10000);
    QVERIFY(w.Saving());
    // The previewer took no keys from the window.
    QVERIFY(w.isActiveWindow());
    QTest::keyClick(&w, Qt::Key_Escape);
    WaitIdle(30000);
    QTRY_VERIFY_WITH_TIMEOUT(!ShownPreviewer(), 5000);
    const qint64 longest = stalls.Stop();
    w.Saver.SetPreview(false);
    qInfo("longest time the window's thread was kept busy: %lld ms", static_cast<long long>(longest));
    // Each round makes and maps a top-level window, which waits on the X server (up to
    // about 100 ms on a busy virtual one); a thread stuck on a lock would stall for good.
    QVERIFY(longest < 250);
    QVERIFY(!FileThere(out));
    QVERIFY(FDialogs->Messages.isEmpty());
}

void WindowTest::saveFailuresSayWhyAndReturnToIdle()
{
    TfrmMain& w = Window();
    // A folder that cannot be written.
    TScratchDir locked("ondrix-locked");
    ::chmod(locked.Path().c_str(), 0555);
    bool immutable = false;
    if (::access(locked.Path().c_str(), W_OK) == 0) {
        // The superuser writes anywhere unless the folder is made immutable.
        immutable = std::system(("chattr +i " + ShellQuote(locked.Path()) + " 2>/dev/null").c_str()) == 0;
    }
    std::ofstream(locked.Path("probe")).good();
    const bool writable = FileThere(locked.Path("probe"));
    ::unlink(locked.Path("probe").c_str());

    const std::string copy = FScratch->Path("to-delete.mp4");
    QFile::copy(Q(FClip3s), Q(copy));
    Add({Q(FClip3s), Q(copy)});
    Play();
    QTest::mouseClick(w.cbAll, Qt::LeftButton);

    if (!writable) {
        const std::string out = locked.Path("out.mp4");
        FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};
        QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
        WaitIdle(30000);
        QCOMPARE(FDialogs->Messages.size(), 1);
        QVERIFY2(FDialogs->Messages[0].contains("out.mp4"), qPrintable(FDialogs->Messages[0]));
        QVERIFY(!w.Saving());
        QVERIFY(!w.pbConvert->isVisible());
        QVERIFY(!w.bbConvertStop->isVisible());
        QVERIFY(w.cbAll->isVisible() && !w.cbAll->isChecked());
        QVERIFY(w.bbSetStart->isEnabled());
        QVERIFY(!FileThere(out));
        FDialogs->Messages.clear();
    } else {
        qWarning("cannot make a folder read-only here; that case was not run");
    }
    if (immutable)
        std::system(("chattr -i " + ShellQuote(locked.Path())).c_str());

    // A source deleted after it was added (saves go to the file on show: play it first).
    w.SelectRow(1);
    w.lvInputFilesDblClick();
    QVERIFY(w.FFPlayer.Playing());
    ::unlink(copy.c_str());
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    const std::string out2 = FScratch->Path("from-deleted.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out2), 1};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QVERIFY(!w.Saving());
    QCOMPARE(FDialogs->Messages.size(), 1);
    QVERIFY2(FDialogs->Messages[0].contains("to-delete.mp4"), qPrintable(FDialogs->Messages[0]));
    QCOMPARE(FDialogs->SaveAnswers.size(), 1); // never asked for a name
    QVERIFY(!FileThere(out2));
    QVERIFY(FileThere(FClip3s));
    QVERIFY(w.cbAll->isVisible() && !w.cbAll->isChecked());
    QVERIFY(w.bbSetStart->isEnabled());
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 2);
    QVERIFY(!w.pbConvert->isVisible());
    if (!writable)
        return;
    QSKIP("the read-only folder case needs a folder this user cannot write");
}

void WindowTest::aConversionThatFailsSaysSoAndLeavesNoFile()
{
    TfrmMain& w = Window();
    Add({Q(FClip640)});
    Play();
    // No selection: the save takes the file on show.
    w.lvInputFiles->clearSelection();
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    const std::string out = FScratch->Path("too-large.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};
    // Files of this process may not grow past 20 KiB while the save runs; the write
    // that would fails instead of the signal ending the process.
    struct rlimit before;
    ::getrlimit(RLIMIT_FSIZE, &before);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 20 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Saving(), 60000);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(FDialogs->Messages.size(), 1);
    QVERIFY2(FDialogs->Messages[0].contains("File too large"), qPrintable(FDialogs->Messages[0]));
    // The status line no longer says where the file is going.
    QVERIFY2(w.labState->text().startsWith("Not saved: ") && w.labState->text().contains("File too large"),
             qPrintable(w.labState->text()));
    QVERIFY(!FileThere(out));
    QVERIFY(!w.pbConvert->isVisible());
    QVERIFY(!w.bbConvertStop->isVisible());
    QVERIFY(w.bbSetStart->isEnabled());
    QVERIFY(w.cbAll->isVisible() && !w.cbAll->isChecked());
    QCOMPARE(w.CurrentEntry(), w.Entry(0));
}

void WindowTest::aSourceCutShortIsSavedWithANoteOfWhereItEnds()
{
    // An MP3 file whose header still tells its three seconds; the data stops at 40 %.
    TMediaRecipe recipe = ClipRecipe(3);
    recipe.VideoCodec.clear();
    recipe.Format.clear();
    const std::string whole = MakeMedia(recipe, FScratch->Path("whole-sound.mp3"));
    const std::string cut = FScratch->Path("cut-short.mp3");
    std::filesystem::copy_file(whole, cut, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) * 4 / 10);
    const QRegularExpression early("; the source ended early: the file ends at (\\d+\\.\\d\\d) s instead of "
                                   "(\\d+\\.\\d\\d) s$");
    struct TCase {
        std::string Source;
        bool Early;
    } cases[] = {{cut, true}, {whole, false}};
    int n = 0;
    for (const TCase& c : cases) {
        if (n > 0)
            NewWindow();
        TfrmMain& w = Window();
        Add({Q(c.Source)});
        Play();
        QTest::mouseClick(w.cbAll, Qt::LeftButton);
        QVERIFY(w.cbAll->isChecked());
        const std::string out = FScratch->Path("noted" + std::to_string(++n) + ".mp3");
        FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 2};
        QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
        WaitIdle(60000);
        QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
        QVERIFY(FileThere(out));
        const QString text = w.labState->text();
        QVERIFY2(text.startsWith(QStringLiteral("Saved as MP3 to %1").arg(Q(out))), qPrintable(text));
        const QRegularExpressionMatch m = early.match(text);
        QCOMPARE(m.hasMatch(), c.Early);
        if (c.Early) {
            // The engine's figures: about 40 % of the three seconds, and the three.
            const double endsAt = m.captured(1).toDouble(), expected = m.captured(2).toDouble();
            QVERIFY2(endsAt > 0.5 && endsAt < 2.0 && std::abs(expected - 3.0) < 0.1, qPrintable(text));
            TDecodedMedia saved = DecodeMedia(out);
            QVERIFY(saved.Opened);
            QVERIFY(std::abs(saved.Streams[0].Samples.size() / 48000.0 - endsAt) < 0.1);
        }
    }
}

void WindowTest::theChosenSoundTrackIsPlayedAndSaved()
{
    const std::string source = MakeMedia(TwoTrackRecipe(3, 160, 120), FScratch->Path("two-tracks.mkv"));
    const std::string played = FScratch->Path("played.raw");
    // What the player sends to the sound device lands in this file, at about real time.
    qputenv("SDL_DISKAUDIOFILE", QByteArray::fromStdString(played));
    qputenv("SDL_DISKAUDIODELAY", "23");
    struct TRestore {
        ~TRestore()
        {
            qunsetenv("SDL_DISKAUDIOFILE");
            qunsetenv("SDL_DISKAUDIODELAY");
        }
    } restore;

    TfrmMain& w = Window();
    // A file of one sound track shows no list.
    Add({Q(FClip3s), Q(source)});
    Play();
    QVERIFY(!w.cbSoundTrack->isVisible());
    QTest::mouseClick(w.bbNext, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.CurrentEntry(), w.Entry(1), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(w.cbSoundTrack->isVisible(), 5000);
    QCOMPARE(w.cbSoundTrack->count(), 2);
    QCOMPARE(w.cbSoundTrack->itemText(0), QString::fromUtf8("1: eng \u2014 Mix"));
    QCOMPARE(w.cbSoundTrack->itemText(1), QString("2: Microphone"));
    QCOMPARE(w.cbSoundTrack->currentIndex(), 0);
    // It takes the foot of the play list, over its buttons.
    const QRect listBefore = w.lvInputFiles->geometry();
    QVERIFY(listBefore.bottom() < w.cbSoundTrack->geometry().top());
    QVERIFY(w.cbSoundTrack->geometry().bottom() < w.bbAdd->geometry().top());
    QCOMPARE(w.cbSoundTrack->geometry().width(), listBefore.width());

    // The second, chosen where the first has played for a while: the play goes on with it.
    PauseWithSpace();
    SeekWithBar(1000000);
    const int64_t before = w.Position();
    w.cbSoundTrack->setCurrentIndex(1);
    emit w.cbSoundTrack->activated(1);
    QCOMPARE(w.Entry(1)->AudioTrack, 2);
    QVERIFY(w.FFPlayer.Playing());
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Paused(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(w.Position() - before) < 200000, 5000);
    QCOMPARE(w.PlayTag(), 2);
    QVERIFY(w.cbSoundTrack->isVisible());
    // What the device gets once the play goes on (16-bit stereo at the source's rate;
    // silence while paused): the new tone.
    QVERIFY(FileThere(played));
    const auto from = static_cast<std::streamoff>(std::filesystem::file_size(played));
    constexpr std::streamoff second = 44100 * 4;
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(w.labState->text(), QString("Play"), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(static_cast<std::streamoff>(std::filesystem::file_size(played)) > from + second, 10000);
    {
        std::ifstream in(played, std::ios::binary);
        in.seekg(from + second / 4);
        std::vector<int16_t> raw(44100);   // half a second, both channels
        in.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(raw.size() * 2));
        QVERIFY(in);
        std::vector<float> left;
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            left.push_back(raw[i] / 32768.0f);
        const double hz = EstimatePitch(left.data(), left.size(), 44100);
        QVERIFY2(std::abs(hz - 660) < 20, qPrintable(QString::number(hz)));
    }

    // Saved: the chosen track alone.
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    const std::string out = FScratch->Path("second-track.mp3");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 2};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(60000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    const TDecodedMedia saved = DecodeMedia(out);
    QVERIFY(saved.Opened);
    QCOMPARE(static_cast<int>(saved.Streams.size()), 1);
    const TDecodedStream& audio = saved.Streams[0];
    QVERIFY(audio.Samples.size() > static_cast<size_t>(audio.SampleRate));
    const double hz =
        EstimatePitch(audio.Samples.data() + audio.SampleRate / 4, static_cast<size_t>(audio.SampleRate / 2), audio.SampleRate);
    QVERIFY2(std::abs(hz - 660) < 5, qPrintable(QString::number(hz)));

    // Stopped: no list, and the play list has its room back (its foot, while files are
    // listed, is the span list's).
    QTest::mouseClick(w.bbStop, Qt::LeftButton);
    QVERIFY(!w.cbSoundTrack->isVisible());
    QVERIFY(w.SpanPanel()->isVisible());
    const QRect foot = w.SpanPanel()->geometry();
    QVERIFY(foot.bottom() > w.cbSoundTrack->geometry().top());
    QVERIFY(foot.bottom() < w.bbAdd->geometry().top());
    QVERIFY(w.lvInputFiles->geometry().bottom() < foot.top());
    QCOMPARE(foot.width(), w.lvInputFiles->width());
}

std::string WindowTest::LongClip()
{
    const std::string path = FScratch->Path("long.mp4");
    if (!FileThere(path))
        MakeMedia(ClipRecipe(60, 640, 480), path);
    return path;
}

void WindowTest::thePlayingEntryOwnsItsMarksAndItsRemovalStopsIt()
{
    TfrmMain& w = Window();
    Add({Q(FClip3s), Q(FClip4s), Q(FClip5s)});
    Play();
    QCOMPARE(w.SelectedRow(), 0);
    PauseWithSpace();
    // The user picks another entry while the first one is on show: the marks and the
    // save still belong to the file on show.
    w.SelectRow(1);
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_O);
    QVERIFY(w.Entry(0)->TrimLength > 0);
    QCOMPARE(w.Entry(1)->TrimStart, 0);
    QCOMPARE(w.Entry(1)->TrimLength, 0);
    QVERIFY(w.labSpan->text().contains("00:00:01."));
    QVERIFY(w.bbVideoSave->isEnabled());
    const int32_t length = w.Entry(0)->TrimLength;
    const std::string out = FScratch->Path("on-show.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(60000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    // The pictures of the file on show: the three-second clip from its second second.
    const TDecodedMedia saved = DecodeMedia(out);
    const TDecodedStream* video = saved.Find(AVMEDIA_TYPE_VIDEO);
    QVERIFY(video && !video->FrameNumbers.empty());
    QCOMPARE(video->FrameNumbers.front(), PictureAt(ClipRecipe(3, 160, 120), int64_t(w.Entry(0)->TrimStart) * 1000 + 999));
    QVERIFY(std::abs(static_cast<int>(video->FrameNumbers.size()) - length / 40) <= 1);

    // Removing an entry that is not on show leaves playback alone.
    w.SelectRow(2);
    QTest::keyClick(&w, Qt::Key_Delete);
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 2);
    QVERIFY(w.FFPlayer.Playing());
    QCOMPARE(U8(w.Entry(0)->FileName), FClip3s);

    // Removing the file on show stops it; nothing is left to mark or save from it.
    w.SelectRow(0);
    QTest::keyClick(&w, Qt::Key_Delete);
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 1);
    QVERIFY(!w.FFPlayer.Playing());
    QCOMPARE(w.PlayTag(), 0);
    QVERIFY(!w.bbSetStart->isEnabled());
    QVERIFY(!w.bbVideoSave->isEnabled());
    QCOMPARE(w.labSpan->text(), QString());
    QCOMPARE(w.Entry(0)->TrimLength, 0);
    QTest::keyClick(&w, Qt::Key_O);
    QCOMPARE(w.Entry(0)->TrimLength, 0);
    QTRY_VERIFY_WITH_TIMEOUT(PanelIsBlack(), 3000);

    // Clearing the list while a file plays stops it as well.
    Play();
    QTest::mouseClick(w.bbClear, Qt::LeftButton);
    QVERIFY(!w.FFPlayer.Playing());
    QCOMPARE(w.PlayTag(), 0);
}

void WindowTest::saveDialogNamesTypesAndExistingFiles_data()
{
    // The name typed, the type chosen (1 MP4, 2 MP3), the files already there, the answers
    // to the questions (y/n), the file written (empty: none), whether it holds sound
    // only, and the names asked about.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("soundOnly");
    QTest::addColumn<QStringList>("asked");
    QTest::newRow("mp4 name, MP4") << "a.mp4" << 1 << QStringList() << "" << "a.mp4" << false << QStringList();
    QTest::newRow("mp3 name, MP4 type: MP3") << "b.mp3" << 1 << QStringList() << "" << "b.mp3" << true << QStringList();
    QTest::newRow("mp4 name, MP3 type: MP4") << "c.mp4" << 2 << QStringList() << "" << "c.mp4" << false << QStringList();
    QTest::newRow("upper-case MP3 name") << "f.MP3" << 1 << QStringList() << "" << "f.MP3" << true << QStringList();
    QTest::newRow("no extension, NAME.mp4 there, no") << "d" << 1 << QStringList{"d.mp4"} << "n" << "" << false
                                                       << QStringList{"d.mp4"};
    QTest::newRow("no extension, NAME.mp3 there, yes") << "e" << 2 << QStringList{"e.mp3"} << "y" << "e.mp3" << true
                                                        << QStringList{"e.mp3"};
    QTest::newRow("other extension, typed name there") << "g.avi" << 2 << QStringList{"g.avi"} << "" << "g.mp3"
                                                        << true << QStringList();
    QTest::newRow("no extension, typed name there") << "h" << 1 << QStringList{"h"} << "" << "h.mp4" << false
                                                     << QStringList();
    QTest::newRow("the name typed is there, yes") << "k.mp4" << 1 << QStringList{"k.mp4"} << "y" << "k.mp4" << false
                                                   << QStringList{"k.mp4"};
}

void WindowTest::saveDialogNamesTypesAndExistingFiles()
{
    QFETCH(QString, typed);
    QFETCH(int, type);
    QFETCH(QStringList, existing);
    QFETCH(QString, answers);
    QFETCH(QString, written);
    QFETCH(bool, soundOnly);
    QFETCH(QStringList, asked);
    TScratchDir dir("ondrix-names");
    const QString folder = Q(dir.Path()) + "/";
    for (const QString& name : existing)
        std::ofstream((folder + name).toStdString()) << "kept";
    for (QChar c : answers)
        FDialogs->ConfirmAnswers << (c == 'y');

    TfrmMain& w = Window();
    Add({Q(FShort)});
    Play();
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    // A "no" brings the dialog back; the test then cancels it.
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{folder + typed, type};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    const QString noteWhileSaving = w.labState->text();
    if (w.Saving())
        WaitIdle(60000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    QCOMPARE(FDialogs->Questions.size(), asked.size());
    for (int i = 0; i < asked.size(); ++i)
        QVERIFY2(FDialogs->Questions[i].contains(folder + asked[i]), qPrintable(FDialogs->Questions[i]));

    // Files that were there stay as they were unless they were the one written.
    for (const QString& name : existing) {
        if (name == written)
            continue;
        std::ifstream in((folder + name).toStdString());
        std::string text;
        in >> text;
        QCOMPARE(QString::fromStdString(text), QString("kept"));
    }
    // Nothing else appears in the folder.
    QStringList files;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        files << QString::fromStdString(e.path().filename().string());
    QStringList expected = existing;
    if (!written.isEmpty() && !expected.contains(written))
        expected << written;
    files.sort();
    expected.sort();
    QCOMPARE(files, expected);
    if (written.isEmpty()) {
        QVERIFY(!w.Saving());
        return;
    }
    const TDecodedMedia media = DecodeMedia((folder + written).toStdString());
    QVERIFY(media.Opened);
    QCOMPARE(media.Find(AVMEDIA_TYPE_VIDEO) == nullptr, soundOnly);
    QVERIFY(media.Find(AVMEDIA_TYPE_AUDIO) != nullptr);
    // A type that follows the name is said in the status line.
    if (soundOnly != (type == 2))
        QVERIFY2(noteWhileSaving.contains(soundOnly ? "MP3, sound only" : "MP4, with the pictures"),
                 qPrintable(noteWhileSaving));
    QVERIFY2(w.labState->text().contains(folder + written), qPrintable(w.labState->text()));
}

void WindowTest::closingDuringASaveAsks()
{
    TfrmMain& w = Window();
    Add({Q(LongClip())});
    Play();
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    const std::string out = FScratch->Path("closed.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.pbConvert->value() > 0, 60000);

    // No: the save goes on and the window stays.
    FDialogs->ConfirmAnswers << false;
    QVERIFY(!w.close());
    QCOMPARE(FDialogs->Questions.size(), 1);
    QVERIFY(w.isVisible());
    QVERIFY(w.Saving());
    const int before = w.pbConvert->value();
    // It goes on: it moves, or on a quick machine it was already at its end and its file
    // is there.
    QTRY_VERIFY_WITH_TIMEOUT(w.pbConvert->value() > before || !w.Saving(), 60000);
    std::string stopped = out;
    if (!w.Saving()) {
        QVERIFY(FileThere(out));
        // Another save, for the window to be closed on. A save that ends unticks "the
        // whole", and with no span marked the button waits for it again.
        stopped = FScratch->Path("closed-again.mp4");
        if (!w.cbAll->isChecked())
            QTest::mouseClick(w.cbAll, Qt::LeftButton);
        QVERIFY(w.bbVideoSave->isEnabled());
        FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(stopped), 1};
        QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(w.Saving() && w.pbConvert->value() > 0, 60000);
    }

    // Yes: the save stops, its file goes, the window closes.
    FDialogs->ConfirmAnswers << true;
    QVERIFY(w.close());
    QCOMPARE(FDialogs->Questions.size(), 2);
    QVERIFY(!w.isVisible());
    QVERIFY(!w.Saving());
    QVERIFY(!AnyFileFor(stopped));
    QVERIFY(!w.FFPlayer.Playing());

    // Closing when no save runs asks nothing.
    NewWindow();
    QVERIFY(Window().close());
    QCOMPARE(FDialogs->Questions.size(), 0);
}

void WindowTest::theSavedFileKeepsTheSourcesComment()
{
    TMediaRecipe recipe = ClipRecipe(1, 160, 120);
    recipe.Tags = {{"title", "Commented"}, {"comment", "Shot at the lake"}};
    const std::string source = MakeMedia(recipe, FScratch->Path("commented.mp4"));
    TfrmMain& w = Window();
    Add({Q(source), Q(FShort)});
    QCOMPARE(w.Entry(0)->Comment, std::string("Shot at the lake"));
    QCOMPARE(w.Entry(1)->Comment, std::string("https://ondrix.org"));
    Play();
    QTest::mouseClick(w.cbAll, Qt::LeftButton);
    const std::string out = FScratch->Path("commented-out.mp3");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 2};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(60000);
    TAVProbe probe;
    QVERIFY(probe.LoadFile(Q(out).toStdU16String()));
    TFileStreamInfo info;
    probe.GetFileStreamInfo(info);
    QCOMPARE(info.Title, std::string("Commented"));
    QCOMPARE(info.Comment, std::string("Shot at the lake"));
}

void WindowTest::afterASaveTheSpanStaysAndTheStatusSaysWhere()
{
    TfrmMain& w = Window();
    Add({Q(FClip3s)});
    Play();
    PauseWithSpace();
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_O);
    const int selStart = w.tbPreview->SelStart();
    const int selEnd = w.tbPreview->SelEnd();
    const QString span = w.labSpan->text();
    QVERIFY(selEnd > selStart);
    const std::string out = FScratch->Path("again.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(out), 1};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(60000);
    QVERIFY(FileThere(out));
    // The span is still marked and can be saved again, as MP3 this time.
    QCOMPARE(w.tbPreview->SelStart(), selStart);
    QCOMPARE(w.tbPreview->SelEnd(), selEnd);
    QCOMPARE(w.labSpan->text(), span);
    QVERIFY(w.bbVideoSave->isEnabled());
    QVERIFY(w.bbSetEnd->isEnabled());
    QVERIFY2(w.labState->text().contains(Q(out)), qPrintable(w.labState->text()));
    const std::string mp3 = FScratch->Path("again.mp3");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(mp3), 2};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(60000);
    QVERIFY(FileThere(mp3));
    QVERIFY2(w.labState->text().contains(Q(mp3)), qPrintable(w.labState->text()));
    QVERIFY(w.bbVideoSave->isEnabled());
    // The status goes back to the player's state when it changes.
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(w.labState->text(), QString("Play"), 2000);
}

void WindowTest::theEndWaitsForTheEndMarkWhileASpanIsOpen()
{
    TfrmMain& w = Window();
    Add({Q(FClip3s), Q(FShort)});
    Play();
    PauseWithSpace();
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_I);
    const int32_t start = w.Entry(0)->TrimStart;
    QTest::keyClick(&w, Qt::Key_Space);
    // Played up to its end, the file stays on its last picture, paused.
    QTRY_COMPARE_WITH_TIMEOUT(w.PlayTag(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(w.FFPlayer.Paused(), 3000);
    QTest::qWait(1500);
    QCOMPARE(w.SelectedRow(), 0);
    QVERIFY(w.FFPlayer.Playing());
    QCOMPARE(w.Duration() / 1000000, 3);
    QVERIFY(w.Position() + 200000 >= w.Duration());
    QVERIFY(!PanelIsBlack());
    // O marks the end of the file.
    QTest::keyClick(&w, Qt::Key_O);
    QCOMPARE(w.Entry(0)->TrimStart, start);
    QCOMPARE(int64_t(w.Entry(0)->TrimStart) + w.Entry(0)->TrimLength, w.Duration() / 1000);
    QCOMPARE(w.Entry(1)->TrimLength, 0);
    QVERIFY(w.bbVideoSave->isEnabled());
    // Going on from there moves to the next entry, as the end of a file does.
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(w.SelectedRow(), 1, 30000);
    QVERIFY(w.FFPlayer.Playing());
    QCOMPARE(w.PlayTag(), 1);
}

void WindowTest::theEndMovesOnFromTheFileOnShow()
{
    TfrmMain& w = Window();
    Add({Q(FShort), Q(FClip3s), Q(FClip4s)});
    Play();
    // Another entry selected while the first plays: the end plays the one after the
    // first, not the one after the selection.
    w.SelectRow(2);
    QTRY_VERIFY_WITH_TIMEOUT(w.CurrentEntry() != w.Entry(0), 30000);
    QCOMPARE(w.CurrentEntry(), w.Entry(1));
    QCOMPARE(w.SelectedRow(), 1);
    QVERIFY(w.FFPlayer.Playing());
    QCOMPARE(w.Duration() / 1000000, 3);
}

void WindowTest::aFileOfUnknownLengthPlaysToItsEndAndTakesMarks_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("Matroska without an index") << "mkv";
    QTest::newRow("raw H.264") << "h264";
    QTest::newRow("numbered pictures") << "png";
}

void WindowTest::aFileOfUnknownLengthPlaysToItsEndAndTakesMarks()
{
    QFETCH(QString, kind);
    TMediaRecipe recipe = ClipRecipe(3, 160, 120);
    if (kind == "mkv") {
        recipe.Format = "matroska";
        recipe.NoDuration = true;
        // MP3 sound would let the library guess a length from its bit rate.
        recipe.AudioCodecs = {"aac"};
    } else if (kind == "h264") {
        recipe.Format = "h264";
        recipe.VideoCodec = "libx264";
        recipe.AudioCodecs.clear();
    } else {
        recipe.Format = "image2";
        recipe.VideoCodec = "png";
        recipe.AudioCodecs.clear();
    }
    std::string source = FScratch->Path("unknown-length." + kind.toStdString());
    if (kind == "png") {
        source = FScratch->Path("numbered");
        std::filesystem::create_directories(source);
        source += "/img%03d.png";
    }
    MakeMedia(recipe, source);
    TfrmMain& w = Window();
    Add({Q(source), Q(FShort)});
    Play();
    QVERIFY(w.tbPreview->ThumbHidden());
    // It plays on, well past its first second, and is not started again.
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 1500000, 30000);
    QCOMPARE(w.SelectedRow(), 0);
    PauseWithSpace();
    QTest::keyClick(&w, Qt::Key_I);
    const int64_t start = w.Position();
    QCOMPARE(w.Entry(0)->TrimStart, static_cast<int32_t>(start / 1000));
    QTest::keyClick(&w, Qt::Key_Space);
    // The end of the stream is the end: held there while the span is open; O takes it.
    QTRY_COMPARE_WITH_TIMEOUT(w.PlayTag(), 2, 30000);
    QTest::qWait(1500);
    QCOMPARE(w.SelectedRow(), 0);
    QVERIFY(w.Position() >= 2900000);
    QTest::keyClick(&w, Qt::Key_O);
    QVERIFY(w.Entry(0)->TrimLength > 0);
    QVERIFY(int64_t(w.Entry(0)->TrimStart) + w.Entry(0)->TrimLength > w.Position() / 1000);
    QVERIFY(w.bbVideoSave->isEnabled());
    // Played to its end without an open span it moves on to the next entry.
    w.bbStopClick();
    w.SelectRow(0);
    Play();
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 2500000 || w.SelectedRow() != 0, 30000);
    QCOMPARE(w.SelectedRow(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(w.SelectedRow(), 1, 30000);
}

void WindowTest::thePictureAndThePlayButtonShareOnePauseState()
{
    TfrmMain& w = Window();
    Add({Q(FClip640)});
    Play();
    TPreviewHost* panel = w.panPreview;
    auto check = [&](bool paused) {
        QCOMPARE(w.PlayTag(), paused ? 2 : 1);
        QTRY_COMPARE_WITH_TIMEOUT(w.FFPlayer.Paused(), paused, 2000);
        QCOMPARE(w.PlayPicture(), QString(paused ? "play.bmp" : "pause.bmp"));
    };
    QTest::mouseClick(panel, Qt::LeftButton);
    check(true);
    QTest::mouseClick(w.bbPlay, Qt::LeftButton);
    check(false);
    QTest::mouseClick(panel, Qt::LeftButton);
    check(true);
    QTest::mouseClick(panel, Qt::LeftButton);
    check(false);
    QTest::keyClick(&w, Qt::Key_Space);
    check(true);
    QTest::mouseClick(panel, Qt::LeftButton);
    check(false);
    // A double click (press, release, press as a double click, release) maximises the
    // window and leaves playing as it was.
    QTest::mouseClick(panel, Qt::LeftButton);
    QTest::mouseDClick(panel, Qt::LeftButton);
    QTest::mouseRelease(panel, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.isMaximized(), 3000);
    check(false);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
}

void WindowTest::thePausedPictureComesBackAfterBeingCovered()
{
    TfrmMain& w = Window();
    Add({Q(FClip640)});
    Play();
    PauseWithSpace();
    SeekWithBar(2000000);
    const int shown = PictureAt(ClipRecipe(4, 640, 480), w.Position());
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), shown, 3000);
    const QRect panel(w.panPreview->mapToGlobal(QPoint(0, 0)), w.panPreview->size());
    // A message of the window's over the picture, then gone again.
    FDialogs->Cover = panel;
    w.AddFiles({Q(FScratch->Path("not-there.mp4"))});
    WaitAdded(w);
    FDialogs->Cover = QRect();
    QCOMPARE(FDialogs->Informations.size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), shown, 3000);
    QVERIFY(w.FFPlayer.Paused());

    // Another program's window over it, active meanwhile.
    QWidget cover;
    cover.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    cover.setAutoFillBackground(true);
    QPalette pal = cover.palette();
    pal.setColor(QPalette::Window, Qt::white);
    cover.setPalette(pal);
    cover.setGeometry(panel);
    cover.show();
    cover.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&cover));
    QTest::qWait(300);
    QVERIFY(PictureOnShow() != shown);
    cover.hide();
    w.activateWindow();
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), shown, 3000);
    QVERIFY(w.FFPlayer.Paused());
    // Seeks of the user's are not lost to the redraw.
    SeekWithBar(1000000);
    QTRY_COMPARE_WITH_TIMEOUT(PictureOnShow(), PictureAt(ClipRecipe(4, 640, 480), w.Position()), 3000);
}

void WindowTest::statusLineVolumeMissingFilesAndDelete()
{
    TfrmMain& w = Window();
    // The volume slider ends where the sound stops growing.
    QCOMPARE(w.tbAudioVolume->maximum(), w.FFPlayer.AudioVolume());
    QCOMPARE(w.tbAudioVolume->maximum(), 128);
    QCOMPARE(w.tbAudioVolume->value(), 128);

    // A file that is not there is named as such, apart from the unreadable ones.
    const QString missing = Q(FScratch->Path("not-there.mp4"));
    w.AddFiles({missing, Q(FTextFile), Q(FClip640), Q(FClip3s)});
    WaitAdded(w);
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 2);
    const QString all = FDialogs->Informations.join("\n");
    QVERIFY2(all.contains(missing + ": no such file"), qPrintable(all));
    QCOMPARE(all.count(UnreadableFilesText), 1);
    for (const QString& text : FDialogs->Informations)
        QVERIFY2(!(text.contains(missing) && text.contains(UnreadableFilesText)), qPrintable(text));

    // Delete with nothing selected removes nothing.
    w.lvInputFiles->clearSelection();
    QTest::keyClick(&w, Qt::Key_Delete);
    QCOMPARE(w.lvInputFiles->topLevelItemCount(), 2);

    // At the least width, the span and the times stay whole and apart, each labelled.
    Play();
    PauseWithSpace();
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(3000000);
    QTest::keyClick(&w, Qt::Key_O);
    w.resize(w.minimumSize());
    QTRY_COMPARE_WITH_TIMEOUT(w.width(), w.minimumWidth(), 2000);
    QTest::qWait(100);
    QVERIFY(w.labSpan->text().startsWith("Span "));
    QList<QLabel*> labels = {w.labStatus, w.labState, w.labSpan, w.labPts, w.labDuration};
    for (QLabel* label : w.panStatus->findChildren<QLabel*>())
        if (!labels.contains(label) && label->isVisible())
            labels << label;
    QStringList texts;
    for (QLabel* l : labels)
        texts << l->text();
    QVERIFY2(texts.join(' ').contains("Time"), qPrintable(texts.join('|')));
    for (QLabel* l : labels) {
        QVERIFY2(l->isVisible(), qPrintable(l->text()));
        QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) <= l->width(), qPrintable(l->text()));
        QVERIFY2(w.panStatus->rect().contains(l->geometry()), qPrintable(l->text()));
        for (QLabel* other : labels)
            if (other != l && !l->text().isEmpty() && !other->text().isEmpty())
                QVERIFY2(!l->geometry().intersects(other->geometry()),
                         qPrintable(l->text() + " / " + other->text()));
    }
    // The status line ends before the web buttons.
    QVERIFY(w.panStatus->geometry().right() < w.sbHome->geometry().left());
}

void WindowTest::screenshots()
{
    const QByteArray folder = qgetenv("ONDRIX_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("set ONDRIX_SCREENSHOTS to a folder to keep pictures of the window");
    TMediaRecipe recipe = ClipRecipe(40, 640, 480, 25);
    recipe.Tags = {{"title", "Sample"}};
    const std::string source = MakeMedia(recipe, FScratch->Path("sample.mp4"));
    TfrmMain& w = Window();
    Add({Q(source), Q(FClip3s), Q(FAudioOnly)});
    Play();
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 300000, 5000);
    PauseWithSpace();
    SeekWithBar(8000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(21000000);
    QTest::keyClick(&w, Qt::Key_O);
    QTest::keyClick(&w, Qt::Key_Space);
    QTest::qWait(1500);
    auto shoot = [&](const QString& name) {
        QTest::qWait(200);
        const QRect r = w.frameGeometry();
        const QPixmap shot = w.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height());
        QVERIFY(shot.save(QString::fromLocal8Bit(folder) + "/" + name, "PNG"));
    };
    shoot("window-playing.png");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(FScratch->Path("shot.mp4")), 1};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    // On a quick machine the save may be over before a third of it is reported.
    QTRY_VERIFY_WITH_TIMEOUT(w.pbConvert->value() >= 30 || !w.Saving(), 60000);
    if (w.Saving())
        shoot("window-saving.png");
    else
        qWarning("the save ended before its progress could be shown");
    WaitIdle(120000);
    // After the save: the span still marked, Save still on, where the file went.
    shoot("window-saved.png");
    // A start marked and the file played to its end: held on its last picture.
    w.SelectRow(1);
    w.lvInputFilesDblClick();
    PauseWithSpace();
    SeekWithBar(2000000);
    QTest::keyClick(&w, Qt::Key_I);
    QTest::keyClick(&w, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(w.PlayTag(), 2, 30000);
    QTest::qWait(1500);
    shoot("window-end-held.png");
    // A message over the paused picture, then gone: the picture is back.
    FDialogs->Cover = QRect(w.panPreview->mapToGlobal(QPoint(0, 0)), w.panPreview->size());
    w.AddFiles({Q(FScratch->Path("not-there.mp4"))});
    WaitAdded(w);
    FDialogs->Cover = QRect();
    QTest::qWait(1000);
    shoot("window-after-message.png");
    // The least width: the span and the clock side by side, whole.
    w.resize(w.minimumSize());
    QTest::qWait(300);
    shoot("window-narrow.png");
    // A file of two sound tracks: their list in the status line, at both widths.
    const std::string tracks = MakeMedia(TwoTrackRecipe(10, 640, 480), FScratch->Path("shot-tracks.mkv"));
    w.AddFiles({Q(tracks)});
    WaitAdded(w);
    w.SelectRow(w.lvInputFiles->topLevelItemCount() - 1);
    w.lvInputFilesDblClick();
    QTRY_VERIFY_WITH_TIMEOUT(w.cbSoundTrack->isVisible() && w.Position() > 1000000, 10000);
    PauseWithSpace();
    SeekWithBar(1000000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(8000000);
    QTest::keyClick(&w, Qt::Key_O);
    shoot("window-tracks-narrow.png");
    w.resize(765, 482 + Band(w));
    QTest::qWait(300);
    shoot("window-tracks.png");

    // A long H.264 clip saved in its own codecs (whole groups copied, the two ends coded
    // again): over in a moment, the note says where the file went.
    TMediaRecipe longRecipe = ClipRecipe(300, 960, 540, 25, 250);
    longRecipe.VideoCodec = "libx264";
    longRecipe.BFrames = 2;
    longRecipe.Scene = true;
    longRecipe.Speech = true;
    const std::string longClip = MakeMedia(longRecipe, FScratch->Path("lecture.mp4"));
    // All of it on the screen, or the grab loses what lies off it.
    w.move(0, 0);
    w.resize(1100, 720);
    w.AddFiles({Q(longClip)});
    WaitAdded(w);
    w.SelectRow(w.lvInputFiles->topLevelItemCount() - 1);
    w.lvInputFilesDblClick();
    QTRY_VERIFY_WITH_TIMEOUT(w.Position() > 300000, 10000);
    PauseWithSpace();
    SeekWithBar(61300000);
    QTest::keyClick(&w, Qt::Key_I);
    SeekWithBar(242700000);
    QTest::keyClick(&w, Qt::Key_O);
    QTest::qWait(2000);
    const std::string original = FScratch->Path("lecture-part.mp4");
    FDialogs->SaveAnswers << TTestDialogs::TSaveAnswer{Q(original), 4};
    QTest::mouseClick(w.bbVideoSave, Qt::LeftButton);
    WaitIdle(300000);
    QVERIFY2(FDialogs->Messages.isEmpty(), qPrintable(FDialogs->Messages.join("\n")));
    QVERIFY(FileThere(original));
    shoot("window-saved-original.png");
}

// QTEST_MAIN's own body, after the media code's process set-up.
int main(int argc, char** argv)
{
    TMediaStartup startup;
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    WindowTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "WindowTest.moc"

#include "app/window/UnitMain.h"
#include "app/window/UnitMain_Spans.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include "app/window/Dialogs.h"
#include "app/window/PreviewHost.h"
#include "app/window/Previewer.h"
#include "app/trim/TrimFormats.h"
#include "app/window/timeline/TimelineFeed.h"
#include "app/trim/UnitFunction.h"
#include "app/window/UnitMain_Shared.h"

using namespace UnitMainParts;

const char* const OndrixHomePage = "https://ondrix.org";
const char* const OndrixNewsPage = "https://ondrix.org/news/";
const char* const OndrixSupportMail = "support@ondrix.org";
const char* const UnreadableFilesText =
    "We cannot read this file.This is a not a valid file or its format is not currently supported.";

// The rows of the save formats' table, in the order the filter index counts them.
const char* const TfrmMain::SaveFilter = SaveDialogFilter();
const char* const TfrmMain::OpenFilter =
    "Video/Audio Files|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;"
    "*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;*.WMA;*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;"
    "*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS|Video Files|*.AVI;*.AVM;*.ASF;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;"
    "*.MP4;*.MPG;*.MPEG;*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;|Audio Files|*.MP3;*.AAC;*.WAV;*.WMA;"
    "*.CDA;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS|All Files|*.*";

namespace {

// The window's dialogs, with word to the window when one has closed: it covered the
// window, and a paused picture must be shown again.
class TNotifyingDialogs : public TDialogs {
public:
    TNotifyingDialogs(TDialogs& AInner, std::function<void()> AClosed) : FInner(AInner), FClosed(std::move(AClosed)) {}
    QStringList OpenFiles(QWidget* Parent, const QString& Filter) override
    {
        return Closed(FInner.OpenFiles(Parent, Filter));
    }
    QString SaveFile(QWidget* Parent, const QString& Filter, int& FilterIndex) override
    {
        return Closed(FInner.SaveFile(Parent, Filter, FilterIndex));
    }
    void Message(QWidget* Parent, const QString& Text) override
    {
        FInner.Message(Parent, Text);
        FClosed();
    }
    void Information(QWidget* Parent, const QString& Text) override
    {
        FInner.Information(Parent, Text);
        FClosed();
    }
    bool Confirm(QWidget* Parent, const QString& Text) override { return Closed(FInner.Confirm(Parent, Text)); }
    bool OpenUrl(const QUrl& Url) override { return FInner.OpenUrl(Url); }
    void Propose(const QString& Folder, const QString& Name) override { FInner.Propose(Folder, Name); }

private:
    template <typename T>
    T Closed(T Value)
    {
        FClosed();
        return Value;
    }
    TDialogs& FInner;
    std::function<void()> FClosed;
};

} // namespace

TfrmMain::TfrmMain(TDialogs* ADialogs, QWidget* Parent) : QWidget(Parent), FDialogs(ADialogs)
{
    if (!FDialogs) {
        FOwnDialogs = std::make_unique<TQtDialogs>();
        FDialogs = FOwnDialogs.get();
    }
    FNotifyingDialogs = std::make_unique<TNotifyingDialogs>(*FDialogs, [this] {
        if (FRedrawPaused)
            FRedrawPaused->start();
    });
    FDialogs = FNotifyingDialogs.get();
    // A save with the preview on shows its pictures in the frame previewer.
    InstallFramePreviewer();
    FormCreate();
    RestoreSettings();
}

TfrmMain::~TfrmMain()
{
    FSpans->Closing();
    SaveSettings();
    CloseTimes();
    Timer->stop();
    // End the threads first, then take the handlers away: a handler that is running
    // must not see itself replaced. What they queued here is dropped with the window.
    FTimelineFeed.reset();
    FFPlayer.Stop(true);
    Saver.StopTasks();
    Saver.ClearTasks();
    InstallFramePreviewer(true);
    FFPlayer.OnState = nullptr;
    FFPlayer.OnPosition = nullptr;
    FFPlayer.OnFileOpen = nullptr;
    panPreview->SetPlayer(nullptr);
    Saver.OnProgress = nullptr;
    Saver.OnTerminate = nullptr;
}

void TfrmMain::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (!FShownOnce) {
        FShownOnce = true;
        // Centred on the screen, unless it has a place of its own from the last run.
        if (QScreen* s = screen(); s && !FRestoredPlace) {
            const QRect avail = s->availableGeometry();
            move(avail.center() - rect().center());
        }
        ApplySizeLimits();
        FormShow();
    }
}

void TfrmMain::FormShow()
{
    if (!FFPlayer.AVLibLoaded()) {
        if (!FFPlayer.LoadAVLib(ExeFolder() + u"LibAV"))
            FDialogs->Message(this, QString::fromStdString(FFPlayer.LastErrMsg()));
    }
}

void TfrmMain::ApplySizeLimits()
{
    // The outer size is limited, in the screen's own pixels; Qt's sizes are in pixels of
    // 96 dots per inch, scaled by the device pixel ratio. The frame is whatever the
    // window manager adds.
    const QSize least = MinimumOuterSize(ScreenDensity());
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const QSize frame = frameGeometry().size() - size();
    // Never smaller than the design's client area, where the timeline's band leaves the
    // panel room.
    setMinimumSize(std::max(Scaled(DesignWidth), static_cast<int>(std::ceil(least.width() / ratio)) - frame.width()),
                   std::max(Scaled(DesignHeight), static_cast<int>(std::ceil(least.height() / ratio)) - frame.height()));
}

int TfrmMain::ScreenDensity() const
{
    return static_cast<int>(std::lround(logicalDpiY() * devicePixelRatioF()));
}

QSize TfrmMain::MinimumOuterSize(int Density)
{
    return Density == 96 ? QSize(600, 400) : QSize(800, 535);
}

void TfrmMain::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    LayOut(this);
}

void TfrmMain::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::ActivationChange && !isActiveWindow())
        FMayBeCovered = true;
}

bool TfrmMain::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == panBackground && Event->type() == QEvent::Resize)
        panBackgroundResize();
    return QWidget::eventFilter(Watched, Event);
}

void TfrmMain::sbHomeClick()
{
    FDialogs->OpenUrl(QUrl(QString::fromLatin1(OndrixHomePage).toLower()));
}

void TfrmMain::sbNewsClick()
{
    FDialogs->OpenUrl(QUrl(QString::fromLatin1(OndrixNewsPage)));
}

void TfrmMain::sbEmailClick()
{
    QUrl url(QStringLiteral("mailto:%1").arg(OndrixSupportMail));
    url.setQuery(QStringLiteral("subject=%1&Body=%2").arg(windowTitle(), "Welcome you for using this software!"));
    FDialogs->OpenUrl(url);
}

// ---------------------------------------------------------------------------------------
// Closing, dropping

void TfrmMain::closeEvent(QCloseEvent* Event)
{
    if (FSpans && !FSpans->MayClose()) {
        Event->ignore();
        return;
    }
    if (FSaving) {
        if (!FDialogs->Confirm(this, QStringLiteral("A save is under way. Stop it, delete the unfinished file and "
                                                    "close?"))) {
            Event->ignore();
            return;
        }
        FSaveStopped = true;
        Saver.StopTasks();
        Saver.ClearTasks();
        FSaving = false;
    }
    TimelineClosed();
    FFPlayer.Stop(true);
    Event->accept();
}

void TfrmMain::dragEnterEvent(QDragEnterEvent* Event)
{
    if (Event->mimeData()->hasUrls())
        Event->acceptProposedAction();
}

void TfrmMain::dropEvent(QDropEvent* Event)
{
    QStringList files;
    for (const QUrl& url : Event->mimeData()->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    if (!files.isEmpty()) {
        AddFiles(files);
        Event->acceptProposedAction();
    }
}

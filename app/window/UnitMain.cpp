#include "app/window/UnitMain.h"
#include "app/window/SpanPanel.h"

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
    // What they read comes back to the window: the reads end before it goes.
    FAddReader.Stop();
    FTrackReader.Stop();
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
    // Files still being read come to nothing: no list and no message after the close.
    ++FAddGeneration;
    ++FTrackGeneration;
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

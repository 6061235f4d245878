#include "app/window/Previewer.h"

#include <cinttypes>
#include <cstdio>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "app/window/PreviewWindow.h"
#include "platform/Bitmap.h"
#include "platform/MainThread.h"

namespace {
constexpr int64_t NoPts = INT64_MIN;

QImage ToImage(const TBitmap& Bitmap)
{
    QImage image(Bitmap.Width(), Bitmap.Height(), QImage::Format_RGB888);
    for (int y = 0; y < Bitmap.Height(); ++y) {
        const uint8_t* src = Bitmap.ScanLine(y);
        uint8_t* dst = image.scanLine(y);
        for (int x = 0; x < Bitmap.Width(); ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return image;
}
} // namespace

std::string PreviewTimeText(int64_t APTS)
{
    if (APTS == NoPts)
        return "N/A";
    const int64_t hours = APTS / 1000000 / 60 / 60;
    const int64_t minutes = (APTS / 1000000 / 60) % 60;
    const int64_t seconds = (APTS / 1000000) % 60;
    const int64_t ms = (APTS % 1000000) * 1000 / 1000000;
    char text[64];
    std::snprintf(text, sizeof text, "%.2" PRId64 ":%.2" PRId64 ":%.2" PRId64 ".%.3" PRId64, hours, minutes, seconds,
                  ms);
    return text;
}

TPreviewWindow::TPreviewWindow()
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    // It comes up on its own while the user works in the main window, whose keys (Esc
    // stops the save) must keep working.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void TPreviewWindow::SetPicture(QImage Picture)
{
    FPicture = std::move(Picture);
    // Painted with the next turn of the loop: the job's thread waits for this call, and
    // the window's thread is not kept on the drawing.
    update();
}

void TPreviewWindow::paintEvent(QPaintEvent*)
{
    // Pictures are drawn from the top left at their own size; a larger one is cut at
    // the window's edge. Kept, so uncovering the window shows the last picture again.
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.drawImage(0, 0, FPicture);
}

void TPreviewWindow::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton)
        return;
    // The window manager moves the window when it can; otherwise follow the mouse.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    FDragging = true;
    FDragOffset = Event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TPreviewWindow::mouseMoveEvent(QMouseEvent* Event)
{
    if (FDragging)
        move(Event->globalPosition().toPoint() - FDragOffset);
}

void TPreviewWindow::mouseReleaseEvent(QMouseEvent*)
{
    FDragging = false;
}

void TPreviewWindow::closeEvent(QCloseEvent* Event)
{
    if (OnClosed)
        OnClosed();
    Event->accept();
}

TFramePreviewer::TFramePreviewer() : FClosed(std::make_shared<std::atomic<bool>>(false)) {}

TFramePreviewer::~TFramePreviewer()
{
    if (!FWindow)
        return;
    if (IsMainThread()) {
        FWindow.reset();
        return;
    }
    // No picture is on its way (the caller owned the last reference), so the window is
    // not touched on the main thread until this call takes it down.
    TPreviewWindow* window = FWindow.release();
    MainThreadDispatcher().Post([window] { delete window; });
}

bool TFramePreviewer::Preview(const TBitmap* ABitmap, int AFrameNumber, int64_t APTS)
{
    if (FClosed->load())
        return false;
    if (!ABitmap)
        return true;
    FImage = ToImage(*ABitmap);
    FFrameNumber = AFrameNumber;
    FPTS = APTS;
    Synchronize([this] { ShowStep(); });
    FImage = QImage();
    return !FClosed->load();
}

void TFramePreviewer::ShowStep()
{
    if (FClosed->load() || FImage.isNull())
        return;
    if (!FWindow) {
        FWindow = std::make_unique<TPreviewWindow>();
        FWindow->OnClosed = [closed = FClosed] { *closed = true; };
        FWindow->resize(FImage.width(), FImage.height());
        if (QScreen* s = QGuiApplication::primaryScreen())
            FWindow->move(s->availableGeometry().center() - FWindow->rect().center());
        FWindow->show();
    }
    FWindow->setWindowTitle(QString::fromStdString(PreviewTimeText(FPTS)));
    FWindow->SetPicture(std::move(FImage));
}

void InstallFramePreviewer(bool Remove)
{
    if (Remove)
        SetPreviewerMaker(nullptr);
    else
        SetPreviewerMaker([] { return std::make_shared<TFramePreviewer>(); });
}

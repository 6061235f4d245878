#include "app/window/PreviewHost.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <utility>

TPreviewHost::TPreviewHost(QWidget* Parent) : QWidget(Parent)
{
    // A window of its own, so SDL has an X11 window to draw into; Qt must not clear it
    // behind the player's back.
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_DontCreateNativeAncestors);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

void TPreviewHost::SetPlayer(TCustomPlayer* APlayer)
{
    if (FPlayer)
        FPlayer->SetHost({});
    FPlayer = APlayer;
    if (FPlayer) {
        TPlayerHost host;
        host.ClientSize = [this](int& AWidth, int& AHeight) {
            AWidth = width();
            AHeight = height();
        };
        FPlayer->SetHost(std::move(host));
    }
}

void TPreviewHost::SetShowingPicture(bool Value)
{
    FShowingPicture = Value;
}

void TPreviewHost::RepaintNow()
{
    repaint();
}

bool TPreviewHost::event(QEvent* Event)
{
    // Uncovered parts of the native window are refilled from Qt's backing store without
    // a paint event: the player hears of them from the window's expose events.
    if ((Event->type() == QEvent::WinIdChange || Event->type() == QEvent::Show) && windowHandle() &&
        windowHandle() != FWatchedWindow) {
        FWatchedWindow = windowHandle();
        FWatchedWindow->installEventFilter(this);
    }
    return QWidget::event(Event);
}

bool TPreviewHost::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == FWatchedWindow && Event->type() == QEvent::Expose && FShowingPicture && FPlayer &&
        FPlayer->Playing()) {
        if (FPlayer->Paused())
            emit ExposedWhilePaused();
        else
            FPlayer->HostExposed();
    }
    return QWidget::eventFilter(Watched, Event);
}

void TPreviewHost::paintEvent(QPaintEvent* Event)
{
    if (FShowingPicture && FPlayer && FPlayer->Playing()) {
        if (FPlayer->Paused())
            emit ExposedWhilePaused();
        else
            FPlayer->HostExposed();
        return;
    }
    QPainter p(this);
    p.fillRect(Event->rect(), Qt::black);
}

void TPreviewHost::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    if (FPlayer && FPlayer->Playing()) {
        FPlayer->HostResized(width(), height());
        if (FPlayer->Paused())
            emit ExposedWhilePaused();
    }
}

void TPreviewHost::mousePressEvent(QMouseEvent* Event)
{
    FPressed = Event->button() == Qt::LeftButton;
    Event->accept();
}

void TPreviewHost::mouseReleaseEvent(QMouseEvent* Event)
{
    if (FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit Clicked();
    FPressed = false;
    Event->accept();
}

void TPreviewHost::mouseDoubleClickEvent(QMouseEvent* Event)
{
    // The release that follows ends the double click, not another click.
    FPressed = false;
    if (Event->button() == Qt::LeftButton)
        emit DoubleClicked();
    Event->accept();
}

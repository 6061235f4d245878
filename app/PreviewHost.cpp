/*
 * Hosts the player's picture in a widget with its own native window, and passes paint, resize and
 * mouse events on to the player or to the window. SetPlayer links one player at a time and unhooks
 * the previous one through SetHost(nullptr). While a picture is on show and the player plays, an
 * exposure or a resize is handed to the player; otherwise the widget paints the exposed area black
 * itself. Left clicks and double clicks come out as the Clicked and DoubleClicked signals.
 */
#include "app/PreviewHost.h"

#include <QMouseEvent>
#include <QPainter>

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
        FPlayer->SetHost(nullptr);
    FPlayer = APlayer;
    if (FPlayer)
        FPlayer->SetHost(this);
}

void TPreviewHost::SetShowingPicture(bool Value)
{
    FShowingPicture = Value;
}

void TPreviewHost::RepaintNow()
{
    repaint();
}

void TPreviewHost::HostClientSize(int& AWidth, int& AHeight)
{
    AWidth = width();
    AHeight = height();
}

void TPreviewHost::paintEvent(QPaintEvent* Event)
{
    if (FShowingPicture && FPlayer && FPlayer->Playing()) {
        FPlayer->HostExposed();
        return;
    }
    QPainter p(this);
    p.fillRect(Event->rect(), Qt::black);
}

void TPreviewHost::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    if (FPlayer && FPlayer->Playing())
        FPlayer->HostResized(width(), height());
}

void TPreviewHost::mousePressEvent(QMouseEvent* Event)
{
    FPressed = Event->button() == Qt::LeftButton;
    Event->accept();
}

void TPreviewHost::mouseReleaseEvent(QMouseEvent* Event)
{
    // A click counts only when the left press began here and the release lands inside the widget,
    // so dragging off before releasing cancels it.
    if (FPressed && Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()))
        emit Clicked();
    FPressed = false;
    Event->accept();
}

void TPreviewHost::mouseDoubleClickEvent(QMouseEvent* Event)
{
    if (Event->button() == Qt::LeftButton)
        emit DoubleClicked();
    Event->accept();
}

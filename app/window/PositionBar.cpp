/*
 * Draws its own groove, marked span and thumb over the value range of QSlider, and takes the mouse
 * itself: a press puts the value under the pointer at once, a drag follows it, and the release
 * sets it a last time. ValueToPixel and PixelToValue map between values and centre lines across
 * the width less one thumb length, so the thumb's centre stays inside the bar. The selection and
 * thumb setters repaint only on a change. MouseDown comes before the first new value and MouseUp
 * after the last, so the window sees the whole drag between them.
 */
#include "app/window/PositionBar.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>

TPositionBar::TPositionBar(QWidget* Parent) : QSlider(Qt::Horizontal, Parent)
{
    setMouseTracking(false);
    // The bar never takes the keyboard focus, so the keys stay with the window.
    setFocusPolicy(Qt::NoFocus);
}

QColor TPositionBar::SelectionColor()
{
    return QColor(51, 153, 255);
}

void TPositionBar::SetSelStart(int Value)
{
    if (FSelStart != Value) {
        FSelStart = Value;
        update();
    }
}

void TPositionBar::SetSelEnd(int Value)
{
    if (FSelEnd != Value) {
        FSelEnd = Value;
        update();
    }
}

void TPositionBar::SetThumbHidden(bool Value)
{
    if (FThumbHidden != Value) {
        FThumbHidden = Value;
        update();
    }
}

void TPositionBar::SetThumbLength(int Value)
{
    FThumbLength = std::max(4, Value);
    update();
}

int TPositionBar::ValueToPixel(int Value) const
{
    const int span = maximum() - minimum();
    const int usable = std::max(1, width() - FThumbLength);
    if (span <= 0)
        return FThumbLength / 2;
    // With width 220, thumb 20 and range 0 to 1000, the usable width is 200 and 500 lands at 10 +
    // 500 * 200 / 1000 = 110. The product is taken in long long so long ranges do not overflow
    // int.
    const long long offset = static_cast<long long>(std::clamp(Value, minimum(), maximum()) - minimum()) * usable / span;
    return FThumbLength / 2 + static_cast<int>(offset);
}

int TPositionBar::PixelToValue(int X) const
{
    const int span = maximum() - minimum();
    const int usable = std::max(1, width() - FThumbLength);
    const int x = std::clamp(X - FThumbLength / 2, 0, usable);
    // Rounds to the nearest value: x = 110 on that bar gives (100 * 1000 + 100) / 200 = 500.
    return minimum() + static_cast<int>((static_cast<long long>(x) * span + usable / 2) / usable);
}

void TPositionBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QPalette pal = palette();
    const int mid = height() / 2;
    const int left = FThumbLength / 2;
    const int right = width() - (FThumbLength - FThumbLength / 2);

    // The groove.
    const QRect groove(left, mid - 3, std::max(0, right - left), 6);
    p.fillRect(groove, isEnabled() ? QColor(200, 200, 200) : QColor(225, 225, 225));
    p.setPen(QColor(120, 120, 120));
    p.drawRect(groove.adjusted(0, 0, -1, -1));

    // The marked span, with a small flag at each end, drawn whenever one was set.
    if (FSelStart != FSelEnd || FSelStart != 0) {
        const int x1 = ValueToPixel(std::min(FSelStart, FSelEnd));
        const int x2 = ValueToPixel(std::max(FSelStart, FSelEnd));
        const QColor sel = SelectionColor();
        // Filled from the smaller mark to the larger, at least one pixel wide.
        p.fillRect(QRect(x1, mid - 3, std::max(1, x2 - x1 + 1), 6), sel);
        p.setPen(sel.darker(140));
        for (int x : {ValueToPixel(FSelStart), ValueToPixel(FSelEnd)}) {
            p.drawLine(x, mid - 8, x, mid + 8);
        }
    }

    if (!FThumbHidden) {
        const int x = ValueToPixel(value());
        const QRect thumb(x - FThumbLength / 4, 2, std::max(4, FThumbLength / 2), height() - 4);
        p.fillRect(thumb, isEnabled() ? (FDragging ? QColor(90, 90, 90) : QColor(60, 60, 60)) : QColor(160, 160, 160));
        p.setPen(pal.color(QPalette::Light));
        p.drawRect(thumb.adjusted(0, 0, -1, -1));
    }
}

void TPositionBar::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton || !isEnabled()) {
        Event->ignore();
        return;
    }
    emit MouseDown();
    FDragging = true;
    setSliderDown(true);
    setValue(PixelToValue(Event->position().toPoint().x()));
    Event->accept();
}

void TPositionBar::mouseMoveEvent(QMouseEvent* Event)
{
    if (!FDragging) {
        Event->ignore();
        return;
    }
    setValue(PixelToValue(Event->position().toPoint().x()));
    Event->accept();
}

void TPositionBar::mouseReleaseEvent(QMouseEvent* Event)
{
    if (!FDragging || Event->button() != Qt::LeftButton) {
        Event->ignore();
        return;
    }
    setValue(PixelToValue(Event->position().toPoint().x()));
    FDragging = false;
    setSliderDown(false);
    Event->accept();
    emit MouseUp();
}

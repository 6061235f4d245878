#pragma once
// The position bar of the preview: a slider that paints a selection range (the marked
// span), can hide its thumb, and tells when the mouse goes down on it and comes up
// again, so the window can hold the picture still while the user drags and seek once
// on release. A click puts the thumb where the mouse is.
#include <QSlider>

class TPositionBar : public QSlider {
    Q_OBJECT
public:
    explicit TPositionBar(QWidget* Parent = nullptr);

    int SelStart() const { return FSelStart; }
    int SelEnd() const { return FSelEnd; }
    void SetSelStart(int Value);
    void SetSelEnd(int Value);
    bool ThumbHidden() const { return FThumbHidden; }
    void SetThumbHidden(bool Value);
    int ThumbLength() const { return FThumbLength; }
    void SetThumbLength(int Value);
    // Selection colour, for the pictures and the tests that look at them.
    static QColor SelectionColor();
    // The x coordinate of a value's centre line.
    int ValueToPixel(int Value) const;
    int PixelToValue(int X) const;

signals:
    void MouseDown();
    void MouseUp();

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;

private:
    int FSelStart = 0;
    int FSelEnd = 0;
    bool FThumbHidden = false;
    int FThumbLength = 20;
    bool FDragging = false;
};

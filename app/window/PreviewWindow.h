#pragma once
// The previewer's window: shows the last picture it was given, drags by its picture.
#include <functional>

#include <QImage>
#include <QPoint>
#include <QWidget>

class TPreviewWindow : public QWidget {
    Q_OBJECT
public:
    TPreviewWindow();
    void SetPicture(QImage Picture);
    const QImage& Picture() const { return FPicture; }
    // Runs when the user closes the window.
    std::function<void()> OnClosed;

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    QImage FPicture;
    bool FDragging = false;
    QPoint FDragOffset;
};

#pragma once
// The preview panel: a native child window whose X11 id goes to the player, which
// embeds SDL's drawing in it. Size changes and repaint requests go to the player; the
// player asks the panel's size through the callback the panel sets on it. While nothing
// plays the panel paints itself black.
#include <QWidget>

#include "media/player/FFPlay.h"

class TPreviewHost : public QWidget {
    Q_OBJECT
public:
    explicit TPreviewHost(QWidget* Parent = nullptr);

    // The player that draws here; null detaches.
    void SetPlayer(TCustomPlayer* APlayer);
    // True while the player's picture is on show: Qt then leaves the pixels alone.
    void SetShowingPicture(bool Value);
    bool ShowingPicture() const { return FShowingPicture; }
    // Repaints at once (black, when no picture is on show).
    void RepaintNow();

signals:
    void Clicked();
    void DoubleClicked();
    // The picture must be shown again while the player is paused (it was covered, or
    // the panel changed size).
    void ExposedWhilePaused();

protected:
    bool event(QEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void paintEvent(QPaintEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void mouseDoubleClickEvent(QMouseEvent* Event) override;

private:
    TCustomPlayer* FPlayer = nullptr;
    bool FShowingPicture = false;
    bool FPressed = false;
    QObject* FWatchedWindow = nullptr;
};

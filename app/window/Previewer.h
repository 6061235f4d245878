#pragma once
// The frame previewer of a running conversion: a small tool window that stays on top,
// opens in the middle of the screen at the first picture's size, can be dragged by its
// picture, shows the picture's time in its caption and ends the preview for good when
// the user closes it. Pictures come from the conversion's worker thread; the window
// lives on the main thread, and each picture waits until the main thread has drawn it.
// InstallFramePreviewer makes it the engine's preview window.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <QImage>

#include <QImage>

#include "media/convert/Previewer.h"

class TBitmap;
class TPreviewWindow;

// "hh:mm:ss.mmm" of a picture time in microseconds (hours not wrapped); "N/A" for none.
std::string PreviewTimeText(int64_t APTS);

class TFramePreviewer : public TPreviewer {
public:
    TFramePreviewer();
    // Takes the window down on the main thread without waiting for it: the engine may
    // let go of its previewer on the job's thread while holding its preview lock.
    ~TFramePreviewer() override;
    TFramePreviewer(const TFramePreviewer&) = delete;
    TFramePreviewer& operator=(const TFramePreviewer&) = delete;

    // Shows the picture (any thread); false once the user has closed the window, and
    // then nothing is touched.
    bool Preview(const TBitmap* ABitmap, int AFrameNumber, int64_t APTS) override;
    bool Closed() const { return FClosed->load(); }
    // The window, once the first picture came (main thread).
    TPreviewWindow* Window() const { return FWindow.get(); }

private:
    void ShowStep();

    // Shared with the window, which may be closed after the previewer is gone and
    // before the main thread has taken it down.
    std::shared_ptr<std::atomic<bool>> FClosed;
    std::unique_ptr<TPreviewWindow> FWindow;
    // The picture on its way to the window, made on the caller's thread so that the
    // main thread only puts it up.
    QImage FImage;
    int FFrameNumber = 0;
    int64_t FPTS = 0;
};

// Makes TFramePreviewer the preview window of every job from now on; true removes it.
void InstallFramePreviewer(bool Remove = false);

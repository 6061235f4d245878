#pragma once
// What the times panel keeps of the file on show (its picture times, the span played,
// the seek asked for) and of the last save; the window's times and settings files share it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include <QElapsedTimer>
#include <QString>

#include "app/window/Dialogs.h"
#include "app/window/UnitMain.h"
#include "media/probe/PictureIndex.h"

class QLabel;

struct TfrmMain::TTimes {
    // The picture times of the file on show, as far as read: picture numbers and key
    // pictures come from them.
    TPictureIndex Index;
    std::shared_ptr<const TPictureTimes> Pictures;
    unsigned IndexGeneration = 0;
    TPathFileName IndexedFile;
    bool NoPictures = false;

    // The exact span is read from the file on a thread of its own, as the save reads it.
    std::thread SpanReader;
    std::atomic<bool> SpanReading{false};
    unsigned SpanGeneration = 0;
    bool SpanPlaying = false;
    bool SpanLoop = false;
    int64_t SpanFrom = 0;
    int64_t SpanEnd = -1;
    bool LoopScheduled = false;
    // A seek asked for and not reported yet (-1: none), and whether it waits for one
    // the player is still carrying out (which would drop it).
    int64_t AskedSeek = -1;
    bool SeekDeferred = false;

    QElapsedTimer SaveClock;
    QString SavedFolder;
    std::unique_ptr<TDialogs> Dialogs;
    QLabel* Captions[3] = {};
};

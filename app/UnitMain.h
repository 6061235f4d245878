#pragma once
// The main window: the play list, the preview with its transport, position bar, volume
// and trim marks, and the save of the marked span with progress and stop.
//
// Threads: everything here runs on the user-interface thread. The player's state
// reports and the converter's progress and terminate events come from their own
// threads; they are queued onto this thread and never wait for it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/SaveComponent.h"
#include "media/player/FFPlay.h"
#include "media/probe/AVProbe.h"
#include "platform/WideText.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TDialogs;
class TPositionBar;
class TPreviewHost;

// One play-list entry; its list item owns it.
struct rInputStreamInfo {
    TPathFileName FileName;   // full path
    int32_t TrimStart = 0;    // milliseconds
    int32_t TrimLength = 0;   // milliseconds
    std::string Title;
    std::string Author;
    std::string Comment;
    std::string Album;
    int32_t Year = -1;
    int32_t Track = -1;
};

// The maker's addresses behind the three web buttons.
extern const char* const OndrixHomePage;
extern const char* const OndrixNewsPage;
extern const char* const OndrixSupportMail;

// The sentence that closes the message about files that cannot be read.
extern const char* const UnreadableFilesText;

class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // Dialogs: who answers the file dialogs and shows messages (null: the Qt dialogs).
    explicit TfrmMain(TDialogs* ADialogs = nullptr, QWidget* Parent = nullptr);
    ~TfrmMain() override;

    // The controls, named as the window's handlers know them.
    QWidget* panStatus;
    QLabel* labStatus;
    QLabel* labState;
    QLabel* labSpan;
    QLabel* labPts;
    QLabel* labDuration;
    QToolButton* sbHome;
    QToolButton* sbEmail;
    QToolButton* sbNews;
    QWidget* panBackground;
    TPreviewHost* panPreview;
    QWidget* shaPreview;
    QTreeWidget* lvInputFiles;
    QPushButton* bbAdd;
    QPushButton* bbRemove;
    QPushButton* bbClear;
    TPositionBar* tbPreview;
    QPushButton* bbPlay;
    QPushButton* bbStop;
    QPushButton* bbPrevious;
    QPushButton* bbNext;
    QLabel* labVolume;
    QCheckBox* cbMute;
    QSlider* tbAudioVolume;
    QPushButton* bbSetStart;
    QPushButton* bbSetEnd;
    QPushButton* bbVideoSave;
    QCheckBox* cbAll;
    QProgressBar* pbConvert;
    QPushButton* bbConvertStop;
    QTimer* Timer;

    TFFPlayer FFPlayer;
    TSaveComponent Saver;

    // The save dialog's filter: MP4 first, MP3 second.
    static const char* const SaveFilter;
    static const char* const OpenFilter;

    // State the tests look at.
    int PlayTag() const { return FPlayTag; }
    int PreviewTag() const { return FPreviewTag; }
    int64_t Duration() const { return FDuration; }
    int64_t Position() const { return FPosition; }
    // The bar's value for a time of the file on show.
    int BarValueOf(int64_t Us) const;
    bool Opened() const { return FOpened; }
    bool EndReached() const { return FEndReached; }
    bool SaveDone() const { return FSaveDone; }
    bool Saving() const { return FSaving; }
    int EntryCount() const { return FEntryCount; }
    double AspectRatio() const { return FAspectRatio; }
    // The name of the last output, kept until the next save.
    const TPathFileName& LastOutput() const { return FOutputName; }
    // The entry of a list row, or null.
    rInputStreamInfo* Entry(int Row) const;
    // The selected entry, or null.
    rInputStreamInfo* SelectedEntry() const;
    int SelectedRow() const;
    void SelectRow(int Row);
    // Dots per inch of the screen the window is on, as its pixels are.
    int ScreenDensity() const;
    // The least outer size at a density: 600 x 400 at 96 dots per inch, else 800 x 535.
    static QSize MinimumOuterSize(int Density);
    // The picture file the play button shows now ("play.bmp" or "pause.bmp").
    const QString& PlayPicture() const { return FPlayPicture; }

    // Adds files as the Add button does after its dialog: probed, duplicates skipped,
    // one message for those that cannot be read. Also used for dropped files and the
    // command line.
    void AddFiles(const QStringList& Files);

public slots:
    // Part of the play list.
    void bbAddClick();
    void bbRemoveClick();
    void bbClearClick();
    void bbNextClick();
    void bbPreviousClick();
    void lvInputFilesDblClick();
    void TimerTimer();
    void sbHomeClick();
    void sbEmailClick();
    void sbNewsClick();
    // The preview.
    void bbPlayClick();
    void bbStopClick();
    void panPreviewClick();
    void panPreviewDblClick();
    void panBackgroundResize();
    void tbPreviewMouseDown();
    void tbPreviewMouseUp();
    void tbAudioVolumeChange();
    void cbMuteClick();
    void bbSetStartClick();
    void bbSetEndClick();
    // Keys beyond the buttons.
    void StepForward();
    void StepBack();
    void JumpToStart();
    void JumpToEnd();
    // The save.
    void bbVideoSaveClick();
    void bbConvertStopClick();
    void cbAllClick();

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TAnchored;

    void FormCreate();
    void FormShow();
    void ApplySizeLimits();
    void MarkEndIfThere();
    void Place(QWidget* Control, int Left, int Top, int Width, int Height, int Anchors);
    void LayOut(QWidget* Parent);
    int Scaled(int Value) const;

    bool SetPlayPicture(const QString& Name, const QString& Hint);
    // Draws the stored span on the bar and in the status line, with why a mark was not
    // taken when Refusal says so.
    void UpdateSpanText(const QString& Refusal = {});
    void UpdateListButtons();
    rInputStreamInfo* SelectedOrFirst();

    // Player events (main thread), and the state report moved onto it.
    void FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth, int& AScreenHeight);
    void FFPlayerPosition(int64_t APTS);
    void FFPlayerState(TPlayState AState);
    void FitPreviewPanel();

    // Converter events, moved onto this thread.
    void SaverProgress(int APercent);
    void SaverTaskEnded(bool AFinished, bool AException, const std::string& AMessage);
    void SaverRunEnded();
    void ReturnToIdle();

    TDialogs* FDialogs;
    std::unique_ptr<TDialogs> FOwnDialogs;
    TAVProbe FAddProbe;
    std::vector<std::unique_ptr<TAnchored>> FAnchored;
    double FScale = 1.0;
    bool FShownOnce = false;

    int FPlayTag = 0;
    int FPreviewTag = 0;
    QString FPlayPicture;
    bool FPreviewPanelSet = false;
    int64_t FDuration = 0;
    bool FUpdatingPosition = false;
    int FEntryCount = 0;
    bool FOpened = false;
    bool FEndReached = false;
    bool FSaveDone = false;
    double FAspectRatio = 1.0;
    int64_t FPosition = 0;
    bool FSaveStopped = false;

    // Which play the state reports belong to: a report of a file that was stopped
    // arrives after the next one may have opened.
    std::atomic<unsigned> FPlayGeneration{0};
    // The save in progress.
    bool FSaving = false;
    TPathFileName FOutputName;
    bool FTaskFailed = false;
    std::string FTaskMessage;
};

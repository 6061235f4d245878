#pragma once
// The main window: the play list, the preview with its transport, position bar, volume
// and trim marks, and the save of the marked span with progress and stop.
//
// Threads: everything here runs on the user-interface thread. The player's state
// reports and the converter's progress and terminate events come from their own
// threads; they are queued onto this thread and never wait for it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "app/window/PlayList.h"
#include "app/window/ReadingThread.h"
#include "app/window/SaveComponent.h"
#include "media/player/FFPlay.h"
#include "media/probe/AVProbe.h"
#include "platform/WideText.h"

class QCheckBox;
class QFont;
class QLineEdit;
class QSettings;
class QLabel;
class QProgressBar;
class QPushButton;
class QComboBox;
class QSlider;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TDialogs;
class TPositionBar;
class TPreviewHost;
class TSpanPanel;
class TTimeline;
class TTimelineFeed;
struct TPictureTimes;

// The maker's addresses behind the three web buttons.
extern const char* const OndrixHomePage;
extern const char* const OndrixNewsPage;
extern const char* const OndrixSupportMail;

// The sentence that closes the message about files that cannot be read.
extern const char* const UnreadableFilesText;

// One class in files by concern, each calling only those below it: UnitMain.cpp (its
// life), UnitMain_Form.cpp (builds and connects the rest), SpanPanel*.cpp, UnitMain_Save,
// _PlayList, _Transport, _Timeline, TimesPanel.cpp, UnitMain_Settings, _Marks, _Entries and
// _Controls at the bottom. What happens below and matters above is told by a signal.
class TfrmMain : public QWidget {
    Q_OBJECT
    // The spans of the play list's files, their saves, the cut lists and the session.
    friend class TSpanPanel;

public:
    // Dialogs: who answers the file dialogs and shows messages (null: the Qt dialogs).
    explicit TfrmMain(TDialogs* ADialogs = nullptr, QWidget* Parent = nullptr);
    ~TfrmMain() override;

    // The controls, named as the window's handlers know them.
    QWidget* panStatus;
    QLabel* labStatus;
    QLabel* labState;
    QLabel* labSpan;
    // The sound tracks of the file on show; hidden unless it has more than one.
    QComboBox* cbSoundTrack = nullptr;
    QLabel* labPtsCaption;
    QLabel* labPts;
    QLabel* labDurationCaption;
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
    // The thumbnails, the waveform and the marks over the file on show, above the bar.
    TTimeline* tlTimeline = nullptr;
    // Between the panel and the play list: drags the list's width.
    QWidget* splPlayList = nullptr;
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
    // Exact times, at the foot of the play list: the position and the picture on show, a
    // place to go to, the marks to type, and after a save the way to its folder.
    QWidget* panTimes = nullptr;
    QLabel* labExactTime = nullptr;
    QLineEdit* edGoTo = nullptr;
    QLineEdit* edStart = nullptr;
    QLineEdit* edEnd = nullptr;
    QPushButton* bbShowFolder = nullptr;

    TFFPlayer FFPlayer;
    TSaveComponent Saver;

    // The save dialog's filter: MP4 first, MP3 second.
    static const char* const SaveFilter;
    static const char* const OpenFilter;

    // State the tests look at.
    int PlayTag() const { return FPlayTag; }
    int PreviewTag() const { return FPreviewTag; }
    int64_t Duration() const { return FDuration; }
    // False while the open file's length is not known (it is learnt at its end).
    bool DurationKnown() const { return FDurationKnown; }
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
    // The entry that marks and saves go to: the file on show, or with nothing on show
    // the selected entry; null when there is neither.
    rInputStreamInfo* CurrentEntry() const;
    int SelectedRow() const;
    void SelectRow(int Row);
    // Dots per inch of the screen the window is on, as its pixels are.
    int ScreenDensity() const;
    // The least outer size at a density: 600 x 400 at 96 dots per inch, else 800 x 535.
    static QSize MinimumOuterSize(int Density);
    // What reads the timeline's pictures and peaks.
    TTimelineFeed* TimelineFeed() const;
    // The picture file the play button shows now ("play.bmp" or "pause.bmp").
    const QString& PlayPicture() const { return FPlayPicture; }

    // What the window remembers between runs (its place and size, the last folders, the
    // save type), in the user's settings.
    static std::unique_ptr<QSettings> OpenSettings();
    // The number of the picture on show (from 0), -1 while it is not known yet.
    int64_t PictureNumber() const;
    // Playing the span (P, Shift+P) until it pauses at its end or anything else pauses it.
    bool PlayingSpan() const;

    // Adds files as the Add button does after its dialog: probed, duplicates skipped,
    // one message for those that cannot be read. Also used for dropped files and the
    // command line. The files are read on a thread of their own and join the list one by
    // one as they are read, in the order given, after those of earlier calls; Then runs
    // here when this call's files are all in (or a clear or the close gave them up).
    void AddFiles(const QStringList& Files, std::function<void()> Then = {});
    // Files given to AddFiles are still being read.
    bool Adding() const;
    // The span list under the play list.
    TSpanPanel* SpanPanel() const { return FSpans; }

signals:
    // The concerns of the window tell those above them through these; the form connects
    // them when it is made. The marks were drawn anew (the span list, the timeline and the
    // time fields follow them); the play list's entries changed; the timeline picked a
    // listed span; a control's room changed; the span saves are to stop.
    void MarksDrawn();
    void ListChanged();
    void ListedSpanPicked(int Span);
    void RoomChanged();
    void SpansStopAsked();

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
    // Plays the chosen sound track from where the picture is, and saves it.
    void cbSoundTrackChange(int AIndex);
    void bbSetStartClick();
    void bbSetEndClick();
    // Keys beyond the buttons.
    void StepForward();
    void StepBack();
    void JumpToStart();
    void JumpToEnd();
    // Delete: removes the selected entry, and nothing when none is selected.
    void DeleteKey();
    // P and Shift+P: the marked span from its start to its end, once or over and over.
    void PlaySpan();
    void LoopSpan();
    // Shift+Left, Shift+Right: a second back or on; Up, Down: the key picture before or
    // after the picture on show.
    void SecondBack();
    void SecondForward();
    void KeyPictureBefore();
    void KeyPictureAfter();
    // Enter in the time fields.
    void GoToTyped();
    void StartTyped();
    void EndTyped();
    void bbShowFolderClick();
    // The save.
    void bbVideoSaveClick();
    void bbConvertStopClick();
    void cbAllClick();

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    struct TAnchored;

    void FormCreate();
    // The parts of the form, made in this order: it is the order they stack in.
    void BuildStatusLine(const QFont& Base);
    void BuildWebButtons();
    void BuildPreview();
    void BuildPlayList();
    void BuildTransport();
    void BuildMarksAndSave();
    void SetHints();
    void ConnectControls();
    void BindKeys();
    void BindPlayerAndSaver();
    QPushButton* NewButton(const QString& Text, int Left, int Top, int Width, int Height, int Anchors);
    void FormShow();
    void ApplySizeLimits();
    // The timeline (UnitMain_Timeline.cpp): made, laid out in its band above the bar with
    // the play list at the width the user gave it, started on the file on show and
    // stopped with it, and its dropped marks taken at the picture on show there.
    void BuildTimeline();
    int TimelineBand() const;
    int LeastPlayListWidth() const;
    void LayOutTimeline();
    void TimelineOpened(const rInputStreamInfo& Entry);
    void TimelineClosed();
    void UpdateTimelineSpans();
    void TimelineHandleDropped(int Span, bool End, qint64 Us);
    void TimelineMarkAt(bool End, int64_t PictureUs);
    void TimelineSeek(int64_t Us);
    // A position report (< 0: none came in time).
    void TimelinePosition(int64_t APTS);
    void MarkEndIfThere();
    void Place(QWidget* Control, int Left, int Top, int Width, int Height, int Anchors);
    void LayOut(QWidget* Parent);
    int Scaled(int Value) const;

    bool SetPlayPicture(const QString& Name, const QString& Hint);
    // The marks as the buttons and keys set them, with the open span followed.
    void MarkStart();
    void MarkEnd();
    // The marks at a position, as the buttons set them at the picture on show.
    void SetStartAt(int64_t PositionUs);
    void SetEndAt(int64_t PositionUs);
    // The end of the file on show, from a position or the player's end of stream.
    void CheckForEnd();
    void HoldAtEnd();
    void StopShownFile();
    void SelectionChanged();
    void UpdateSaveButton();
    void UpdateTimeCaptions();
    // A line in the status in place of the player's state, until the state changes.
    void ShowNote(const QString& Text);
    // Fills the track list from the entry's file and shows it when there is a choice.
    void ListSoundTracks(const rInputStreamInfo& Entry);
    // Shows or hides the track list, the play list giving it room.
    void ShowSoundTracks(bool Value);
    // Asks for the output until a name is settled; false when cancelled. AskReplace: the
    // output is the file written, asked about when it exists (a save of spans asks about
    // the files it will write itself, which are not always the name chosen).
    bool ChooseOutput(const rInputStreamInfo& Entry, TPathFileName& Output, TTrimFormat& Format, bool& KeepCodecs,
                      QString& Note, bool AskReplace = true);
    // Draws the stored span on the bar and in the status line, with why a mark was not
    // taken when Refusal says so.
    void UpdateSpanText(const QString& Refusal = {});
    void UpdateListButtons();
    // A file read for the play list joins it, unless it is there already.
    void AddEntry(const TPathFileName& Path, const TFileStreamInfo& Info);
    rInputStreamInfo* SelectedOrFirst();

    // The exact times (TimesPanel.cpp) and what the window remembers (UnitMain_Settings.cpp).
    struct TTimes;
    void BuildTimes();
    void BindTimeKeys();
    void RestoreSettings();
    void SaveSettings();
    void CloseTimes();
    // The dialogs that start in the folders last used and propose the save's name.
    void RememberFolders();
    void LayOutTimes();
    void TimesFileOpened();
    void UpdateExactTime();
    void PositionReported();
    void LoopAtFileEnd();
    void UpdateMarkFields();
    // A state report while the span plays; true when it is dealt with here.
    bool SpanPlayState(TPlayState AState);
    void StartSpanPlay(bool Loop);
    // Seeks for the keys and fields; until the picture there is reported, a paused
    // picture shown again is that one, not the one before.
    void SeekTo(int64_t Us);
    int64_t RedrawPlace() const;
    void SaveStarted();
    void ShowTimeLeft(int CurrentMs, int TotalMs);
    void SaveFinished(bool Saved);
    // The place a typed text means, in microseconds; false with the reason in Why.
    bool TypedPlace(const QString& Text, bool Mark, int64_t& Us, QString& Why) const;
    // A mark typed into Field, taken only while Button could set it (else Refusal is shown).
    bool TakeTypedMark(QLineEdit* Field, const QPushButton* Button, const QString& Refusal, int64_t& Us);
    // The picture times the key steps go by, or null with why shown (none while not playing).
    const TPictureTimes* KeyPictureTimes();
    QString SuggestedSaveName(const rInputStreamInfo& Entry) const;

    // Player events (main thread), and the state report moved onto it.
    void FFPlayerFileOpen(int64_t ADuration, int AFrameWidth, int AFrameHeight, int& AScreenWidth, int& AScreenHeight);
    void FFPlayerPosition(int64_t APTS);
    void FFPlayerState(TPlayState AState);
    void FitPreviewPanel();

    // Converter events, moved onto this thread.
    void SaverProgress(int APercent);
    void SaverTaskEnded(bool AFinished, bool AException, const std::string& AMessage, const std::string& AEndedEarly);
    void SaverRunEnded();
    void ReturnToIdle();

    TDialogs* FDialogs;
    std::unique_ptr<TDialogs> FOwnDialogs;
    // The files being added and the sound tracks of the file on show are read on threads
    // of their own; a read whose generation is no longer current comes back to nothing.
    TReadingThread FAddReader;
    std::atomic<unsigned> FAddGeneration{0};
    int FAddsUnderWay = 0;
    TReadingThread FTrackReader;
    std::atomic<unsigned> FTrackGeneration{0};
    std::vector<std::unique_ptr<TAnchored>> FAnchored;
    std::unique_ptr<TTimelineFeed> FTimelineFeed;
    // The play list's width as the user dragged it; 0: the design's.
    int FPlayListWidth = 0;
    // A seek of the timeline's under way, and the one to go next (-1: none).
    QTimer* FTimelineSeekDue = nullptr;
    int64_t FTimelineWanted = -1;
    int FTimelineListedSpans = 0;   // the timeline's first spans are the listed ones
    double FScale = 1.0;
    bool FShownOnce = false;
    // The window took its place and size from the last run.
    bool FRestoredPlace = false;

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
    bool FDurationKnown = false;
    // The entries, row for row as lvInputFiles shows them, and the one open in the
    // player: marks and saves belong to it while it is on show.
    TPlayList FPlayList;
    // A start is marked on the file on show and no end yet: its end holds the last picture.
    bool FAwaitingEnd = false;
    // Paused on the last picture for the end mark.
    bool FEndHeld = false;
    bool FSetEndBeforeSave = false;
    // The save dialog's type last chosen, shown first the next time (for the session).
    int FSaveFilterIndex = 1;
    // The name the next save dialog proposes when the save is not of the marked span (the
    // span list's, a cut list); empty: the marked span's.
    QString FSaveNameProposal;
    QTimer* FRedrawPaused = nullptr;
    // The window was not active since the paused picture was last shown again.
    bool FMayBeCovered = false;
    std::unique_ptr<TDialogs> FNotifyingDialogs;

    // Which play the state reports belong to: a report of a file that was stopped
    // arrives after the next one may have opened.
    std::atomic<unsigned> FPlayGeneration{0};
    // The save in progress.
    bool FSaving = false;
    TPathFileName FOutputName;
    bool FTaskFailed = false;
    std::string FTaskMessage;
    // The engine's warning of the save's task when its source ended before the span.
    std::string FTaskEndedEarly;
    TSpanPanel* FSpans = nullptr;
    // Whether the span panel is saving (the save button and Esc give way to it).
    std::function<bool()> FSpansSaving;
    // Shared, so that the type can stay in its own file.
    std::shared_ptr<TTimes> FTimes;
};

#pragma once
// The spans of the play list's files in the main window: the list of the current file's
// spans under the play list (A adds the marked span, a click selects one and sets the
// marks to it, marking again moves it, F2 or a double click renames it, Delete removes
// it), their save (apart, joined or cut out, for one file or the whole play list), the
// cut list's File menu, and the session kept across restarts.
#include <map>
#include <string>
#include <vector>

#include <QString>
#include <QWidget>

#include "app/window/Session.h"
#include "app/window/SpanSaver.h"

class QAction;
class QComboBox;
class QMenu;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TfrmMain;
struct TCutList;
struct rInputStreamInfo;

class TSpanPanel : public QWidget {
    Q_OBJECT
public:
    explicit TSpanPanel(TfrmMain& Window);
    ~TSpanPanel() override;

    QTreeWidget* lvSpans;
    QComboBox* cbSpanMode;
    QPushButton* bbAddSpan;
    QPushButton* bbSaveSpans;
    QToolButton* tbSpanFile;
    QMenu* mnSpanFile;
    QAction* acSaveCutList;
    QAction* acOpenCutList;
    QAction* acSavePlayList;
    QAction* acRename;
    QAction* acRemove;

    // The spans of the file marks go to, or null.
    TSpanList* CurrentSpans() const;
    TSpanSaveMode Mode() const;
    void SetMode(TSpanSaveMode Mode);
    int Jobs() const { return FJobs; }
    void SetJobs(int Jobs);
    bool Saving() const { return FSaver.Running() || FRunOpen; }
    // The summary of the last save of spans, as it was shown.
    const QString& LastSummary() const { return FLastSummary; }

    // Key A: the marked span into the list (unselected, so that the next marks make a
    // new one).
    void AddSpan();
    void SelectSpan(int Row);
    void RemoveSpan();
    // F2: the selected span's name in place.
    void EditSpanName();
    void RenameSpan(int Row, const QString& Name);
    // Save of the current file's spans, with the save dialog.
    void SaveSpans();
    // Every file's spans into one folder, several files at a time.
    void SavePlayListSpans();
    void StopSaving();
    void SaveCutListAs();
    void OpenCutList();

    // Reads the session back (the play list, the marks, the spans, the choices) and keeps
    // it from then on; without this call the window keeps none (the tests' windows). The
    // files are read as any added are: the rest comes back once they are in.
    void RestoreSession();
    void SaveSessionNow();

    // The window's hooks: the marks or the entry they go to changed; the play list
    // changed; the window goes.
    void MarksShown();
    void PlayListChanged();
    void Closing();
    // Asks before the window closes during a save of spans, and stops it on a yes.
    bool MayClose();
    // Delete: true when it removed a span (the span list has the focus).
    bool TakesDelete();
    // Takes the foot of the play list's room while there are files.
    void Fit();

private:
    void Fill();
    void RefreshPlayList();
    void Started(bool Value);
    TSession CurrentSession() const;
    // The session's marks, spans and choices over the files read back (null: none was read).
    void SessionRestored(const TSession* Session);
    // A cut list's spans and choices over its files, once they are read into the play list.
    void CutListRead(const TCutList& List, const QString& Name);
    // The files and outputs of a save; false when the user cancelled or it cannot be.
    bool StartRun(std::vector<TSpanSaveFile> Files, int Jobs);
    void FileEnded(int File, const TSpanSaveResult& Result);
    void RunEnded();
    void ShowRunProgress();

    TfrmMain& W;
    TSpanSaver FSaver;
    rInputStreamInfo* FShown = nullptr;
    bool FFilling = false;
    bool FSessionOn = false;
    bool FRestoring = false;
    QString FSessionFile;
    int FJobs = 2;
    // The run: per entry its state text in the play list, the files and what became of them.
    bool FRunOpen = false;
    std::vector<TSpanSaveFile> FRunFiles;
    std::vector<const rInputStreamInfo*> FRunEntries;
    std::map<const rInputStreamInfo*, QString> FStates;
    std::vector<int> FPercents;
    QStringList FSaved, FFailed;
    QString FLastSummary;
};

/*
 * Builds the spans panel under the play list: a list of the named spans of the file on show, a box
 * for the save mode, and buttons and a menu to add, save, rename and remove spans, open and save
 * cut lists, and save the spans of every file. The panel reads and changes the spans and marks
 * kept in each play-list entry through the window W. It redraws through Fill, which also refreshes
 * the play-list labels and the timeline. Saves run in FSaver, whose callbacks are queued back to
 * the panel; there FRunEntries, FPercents and FStates tie each file index of a run to its entry,
 * its percentage and its label text. Most changes end in SaveSessionNow, which writes the play
 * list, marks, spans and choices once RestoreSession has switched it on, until Closing switches it
 * off.
 */
#include "app/window/UnitMain_Spans.h"

#include <algorithm>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/trim/UnitFunction.h"
#include "app/window/Dialogs.h"
#include "app/window/UnitMain_Shared.h"
#include "media/span/CutList.h"
#include "platform/FileSystem.h"

using namespace UnitMainParts;

namespace {

const char* const CutListFilter = "Cut list|*.JSON";

// Counted from 1 as the save dialog's filter lists them.
constexpr int Mp3Type = 2;
// In a save of the whole play list, any type other than 2, 3 or 4 is saved as MPEG-4.
constexpr int H264Type = 3;
constexpr int OriginalType = 4;

QString SpanCount(int N)
{
    return N == 1 ? QStringLiteral("1 span") : QStringLiteral("%1 spans").arg(N);
}

// The output of a file saved with the play list: its own name in Folder, in the type's
// extension (the source's codecs keep a Matroska or QuickTime container).
TPathFileName OutputInFolder(const QString& Folder, const TPathFileName& Source, int Type)
{
    const QFileInfo source(ToQString(Source));
    QString ext = Type == Mp3Type ? QStringLiteral("mp3") : QStringLiteral("mp4");
    const QString own = source.suffix().toLower();
    // The source's suffix is compared in lower case. For example, folder "/cuts", source
    // "talk.v2.MKV" and type 4 give "/cuts/talk.v2.mkv". Type 2 gives "/cuts/talk.v2.mp3", and
    // type 4 with any other source extension gives .mp4.
    if (Type == OriginalType && (own == "mkv" || own == "mov"))
        ext = own;
    return ToPath(Folder + "/" + source.completeBaseName() + "." + ext);
}

} // namespace

// Builds and wires the widgets. The panel starts hidden; PlayListChanged shows it once the play
// list has entries.
TSpanPanel::TSpanPanel(TfrmMain& Window) : QWidget(&Window), W(Window)
{
    setObjectName("panSpans");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(W.Scaled(2));
    lvSpans = new QTreeWidget(this);
    lvSpans->setObjectName("lvSpans");
    lvSpans->setColumnCount(3);
    lvSpans->setHeaderLabels({"Span", "Start", "End"});
    lvSpans->header()->setStretchLastSection(false);
    lvSpans->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvSpans->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lvSpans->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    lvSpans->header()->setMinimumSectionSize(W.Scaled(16));
    lvSpans->setRootIsDecorated(false);
    lvSpans->setIndentation(0);
    lvSpans->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSpans->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSpans->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Clicked, it takes the focus so that Delete removes a span rather than the file.
    lvSpans->setFocusPolicy(Qt::ClickFocus);
    lvSpans->setToolTip("The spans of the file: a click selects one and moves the marks to it; marking again "
                        "moves it; double click or F2 renames it; Delete removes it");
    // Stretch factor 1 gives the span list all the spare height above the mode box and the
    // buttons.
    layout->addWidget(lvSpans, 1);

    cbSpanMode = new QComboBox(this);
    cbSpanMode->setFocusPolicy(Qt::NoFocus);
    // The items' order must match TSpanSaveMode, because Mode and SetMode convert between the
    // index and the mode by casting.
    cbSpanMode->addItems({"Each span apart", "Spans joined", "Cut out the spans"});
    cbSpanMode->setToolTip("Each span as a file of its own, all spans joined into one file in order, or "
                           "everything except the spans, joined");
    layout->addWidget(cbSpanMode);

    auto* row = new QHBoxLayout;
    row->setSpacing(W.Scaled(2));
    bbAddSpan = new QPushButton("Add Span", this);
    bbAddSpan->setFocusPolicy(Qt::NoFocus);
    bbAddSpan->setToolTip("Add the marked span to the list (A)");
    bbSaveSpans = new QPushButton("Save...", this);
    bbSaveSpans->setFocusPolicy(Qt::NoFocus);
    bbSaveSpans->setToolTip("Save the spans of this file");
    tbSpanFile = new QToolButton(this);
    tbSpanFile->setText("File");
    tbSpanFile->setFocusPolicy(Qt::NoFocus);
    tbSpanFile->setPopupMode(QToolButton::InstantPopup);
    mnSpanFile = new QMenu(tbSpanFile);
    acSaveCutList = mnSpanFile->addAction("Save cut list...");
    acOpenCutList = mnSpanFile->addAction("Open cut list...");
    mnSpanFile->addSeparator();
    acSavePlayList = mnSpanFile->addAction("Save the spans of every file...");
    QMenu* jobs = mnSpanFile->addMenu("Files at a time");
    auto* jobGroup = new QActionGroup(jobs);
    // The menu offers 1 to 4 at a time. A value outside that range leaves no item checked when the
    // menu opens; SetJobs allows up to 8, and RestoreSession takes the stored value unchecked.
    for (int n = 1; n <= 4; ++n) {
        QAction* a = jobs->addAction(QString::number(n));
        a->setCheckable(true);
        a->setData(n);
        jobGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] { SetJobs(n); });
    }
    // The check marks are set from FJobs each time the menu opens, rather than kept in step on
    // every change.
    connect(jobs, &QMenu::aboutToShow, this, [this, jobs] {
        for (QAction* a : jobs->actions())
            a->setChecked(a->data().toInt() == FJobs);
    });
    mnSpanFile->addSeparator();
    acRename = mnSpanFile->addAction("Rename span (F2)");
    acRemove = mnSpanFile->addAction("Remove span (Delete)");
    tbSpanFile->setMenu(mnSpanFile);
    row->addWidget(bbAddSpan, 1);
    row->addWidget(bbSaveSpans, 1);
    row->addWidget(tbSpanFile);
    layout->addLayout(row);

    connect(bbAddSpan, &QPushButton::clicked, this, &TSpanPanel::AddSpan);
    // One button both starts a save of this file's spans and stops a running one.
    connect(bbSaveSpans, &QPushButton::clicked, this, [this] {
        if (Saving())
            StopSaving();
        else
            SaveSpans();
    });
    connect(acSaveCutList, &QAction::triggered, this, &TSpanPanel::SaveCutListAs);
    connect(acOpenCutList, &QAction::triggered, this, &TSpanPanel::OpenCutList);
    connect(acSavePlayList, &QAction::triggered, this, &TSpanPanel::SavePlayListSpans);
    connect(acRename, &QAction::triggered, this, &TSpanPanel::EditSpanName);
    connect(acRemove, &QAction::triggered, this, &TSpanPanel::RemoveSpan);
    // activated fires only on the user's choice, so index changes made in code, as in OpenCutList
    // or RestoreSession, do not save the session here.
    connect(cbSpanMode, &QComboBox::activated, this, [this] { SaveSessionNow(); });
    connect(lvSpans, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Fill clears and reselects the list. Without this guard, that selection change would go
        // back to SelectSpan and move the marks.
        if (FFilling)
            return;
        const QList<QTreeWidgetItem*> items = lvSpans->selectedItems();
        SelectSpan(items.isEmpty() ? -1 : lvSpans->indexOfTopLevelItem(items.front()));
    });
    connect(lvSpans, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item, int) {
        lvSpans->editItem(Item, 0);
    });
    connect(lvSpans, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int Column) {
        // Changes raised while Fill builds the list are ignored, and so are columns other than the
        // name.
        if (FFilling || Column != 0)
            return;
        // After the editor is done with the item: the list is made again from the spans.
        const int row = lvSpans->indexOfTopLevelItem(Item);
        const QString name = Item->text(0);
        // Queued so that RenameSpan's Fill, which clears the list, does not delete the item while
        // the editor and this signal still use it. The row and the name are copied first for the
        // same reason.
        QMetaObject::invokeMethod(this, [this, row, name] { RenameSpan(row, name); }, Qt::QueuedConnection);
    });

    // The shortcuts belong to the window, so A and F2 work wherever the focus is inside it. Delete
    // is not bound here; the window hands it over through TakesDelete.
    auto key = [this](QKeySequence Seq, auto Slot) {
        auto* s = new QShortcut(Seq, &W);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, Slot);
    };
    key(QKeySequence(Qt::Key_A), &TSpanPanel::AddSpan);
    key(QKeySequence(Qt::Key_F2), &TSpanPanel::EditSpanName);

    // Each saver callback posts a queued call, so the panel's state and widgets change on the
    // panel's own thread, in the order the calls were made. File is an index into the run's files.
    FSaver.OnFileStarted = [this](int File) {
        QMetaObject::invokeMethod(
            this,
            [this, File] {
                // The bounds checks keep a late callback from indexing past the vectors of a run
                // that has already been cleared.
                if (File < static_cast<int>(FRunEntries.size()))
                    FStates[FRunEntries[static_cast<size_t>(File)]] = QStringLiteral("0%");
                RefreshPlayList();
            },
            Qt::QueuedConnection);
    };
    FSaver.OnProgress = [this](int File, int Percent) {
        QMetaObject::invokeMethod(
            this,
            [this, File, Percent] {
                if (File >= static_cast<int>(FRunEntries.size()) || File >= static_cast<int>(FPercents.size()))
                    return;
                // A negative Percent means no percentage is known: the file's label reads "saving"
                // and it counts as 0 toward the run's bar.
                FStates[FRunEntries[static_cast<size_t>(File)]] =
                    Percent < 0 ? QStringLiteral("saving") : QStringLiteral("%1%").arg(Percent);
                FPercents[static_cast<size_t>(File)] = std::max(Percent, 0);
                ShowRunProgress();
                RefreshPlayList();
            },
            Qt::QueuedConnection);
    };
    FSaver.OnFileEnded = [this](int File, const TSpanSaveResult& Result) {
        // Result is captured by value, so it stays valid until the queued call runs.
        QMetaObject::invokeMethod(this, [this, File, Result] { FileEnded(File, Result); }, Qt::QueuedConnection);
    };
    FSaver.OnRunEnded = [this] { QMetaObject::invokeMethod(this, [this] { RunEnded(); }, Qt::QueuedConnection); };
    hide();
}

TSpanPanel::~TSpanPanel()
{
    // Stop and then Wait: the callbacks capture this, so the run must be over before the panel's
    // members go.
    FSaver.Stop();
    FSaver.Wait();
}

TSpanList* TSpanPanel::Spans() const
{
    // Only the spans of the file on show; null when nothing is on show, which disables adding,
    // renaming and removing.
    rInputStreamInfo* entry = W.CurrentEntry();
    return entry ? &entry->Spans : nullptr;
}

TSpanSaveMode TSpanPanel::Mode() const
{
    // An index outside 0..2, for example -1 when the box has no current item, is clamped to a
    // valid mode.
    return static_cast<TSpanSaveMode>(std::clamp(cbSpanMode->currentIndex(), 0, 2));
}

void TSpanPanel::SetMode(TSpanSaveMode Mode)
{
    cbSpanMode->setCurrentIndex(static_cast<int>(Mode));
    SaveSessionNow();
}

void TSpanPanel::SetJobs(int Jobs)
{
    // Clamped to 1..8 before it is stored and saved with the session.
    FJobs = std::clamp(Jobs, 1, 8);
    SaveSessionNow();
}

void TSpanPanel::Fill()
{
    // The whole rebuild runs under FFilling, so the view's own signals during it never reach
    // SelectSpan or RenameSpan.
    FFilling = true;
    lvSpans->clear();
    const TSpanList* spans = Spans();
    if (spans) {
        const std::vector<TSpanList::TRow> rows = spans->Rows();
        for (const TSpanList::TRow& r : rows) {
            auto* item = new QTreeWidgetItem(
                {QString::fromStdString(r.Name), QString::fromStdString(r.Start), QString::fromStdString(r.End)});
            // Rows are editable so that a double click or F2 can open the name editor in column 0.
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            item->setToolTip(0, QStringLiteral("%1: %2 - %3")
                                    .arg(QString::fromStdString(r.Name), QString::fromStdString(r.Start),
                                         QString::fromStdString(r.End)));
            lvSpans->addTopLevelItem(item);
        }
        // The selection is shown from what TSpanList holds; the view does not keep one of its own.
        if (spans->Selected() >= 0)
            lvSpans->topLevelItem(spans->Selected())->setSelected(true);
    }
    // Adding needs a file on show; renaming and removing also need a selected span.
    bbAddSpan->setEnabled(spans != nullptr);
    acRename->setEnabled(spans && spans->Selected() >= 0);
    acRemove->setEnabled(spans && spans->Selected() >= 0);
    FFilling = false;
    // The play-list labels and the timeline show the spans too, so every refill updates them as
    // well.
    RefreshPlayList();
    W.UpdateTimelineSpans();
}

// Rebuilds each play-list label from the file name, its span count and any run state, for example
// "talk.mp4  (2 spans)  45%". A label is set only when it differs, so frequent progress calls do
// not redraw rows that have not changed.
void TSpanPanel::RefreshPlayList()
{
    for (int row = 0; row < W.lvInputFiles->topLevelItemCount(); ++row) {
        const rInputStreamInfo* entry = W.Entry(row);
        QTreeWidgetItem* item = W.lvInputFiles->topLevelItem(row);
        if (!entry || !item)
            continue;
        QString text = QFileInfo(ToQString(entry->FileName)).fileName();
        if (!entry->Spans.Empty())
            text += QStringLiteral("  (%1)").arg(SpanCount(entry->Spans.Count()));
        if (const auto state = FStates.find(entry); state != FStates.end())
            text += QStringLiteral("  ") + state->second;
        if (item->text(0) != text)
            item->setText(0, text);
    }
}

void TSpanPanel::AddSpan()
{
    rInputStreamInfo* entry = W.CurrentEntry();
    // Nothing is added while spans are being saved.
    if (!entry || Saving())
        return;
    const TSpan span = TMarks::SpanOf(*entry);
    if (!span.HasEnd()) {
        W.ShowNote("Mark a start and an end first (I, O), then add the span (A)");
        return;
    }
    std::string reason;
    // Add returns the new row, or a negative number with the reason when the list refuses the
    // span.
    const int row = entry->Spans.Add({span.StartMs, span.EndMs, {}}, reason);
    if (row < 0) {
        W.ShowNote(QString::fromStdString(reason));
        return;
    }
    // The next marks make a new span rather than move this one.
    entry->Spans.Select(-1);
    Fill();
    // Rows are shown counted from 1.
    W.ShowNote(QStringLiteral("Span %1 added: %2 - %3")
                   .arg(row + 1)
                   .arg(QString::fromStdString(SpanTimeText(span.StartMs)),
                        QString::fromStdString(SpanTimeText(span.EndMs))));
    SaveSessionNow();
}

void TSpanPanel::SelectSpan(int Row)
{
    rInputStreamInfo* entry = W.CurrentEntry();
    if (!entry)
        return;
    // Select(-1) clears the selection and leaves the marks alone; only a valid row copies a span
    // into the marks.
    entry->Spans.Select(Row);
    if (entry->Spans.Selected() >= 0) {
        const TNamedSpan& s = entry->Spans.At(entry->Spans.Selected());
        // An open end (from a cut list) leaves the end unmarked, so that the marks do
        // not close it by themselves.
        entry->TrimStart = s.StartMs;
        // A span of 2000..7500 ms gives TrimStart 2000 and TrimLength 5500; an end not after the
        // start gives 0.
        entry->TrimLength = s.EndMs > s.StartMs ? s.EndMs - s.StartMs : 0;
        // While a file plays, it seeks to the span's start and lets the end be marked again.
        if (W.FFPlayer.Playing()) {
            W.FFPlayer.Seek(TSpan::ShowTimeOf(s.StartMs));
            W.bbSetEnd->setEnabled(true);
        }
    }
    Fill();
    W.UpdateSpanText();
    W.UpdateSaveButton();
}

void TSpanPanel::RemoveSpan()
{
    TSpanList* spans = Spans();
    // Refused while spans are being saved, or when no span is selected.
    if (!spans || spans->Selected() < 0 || Saving())
        return;
    spans->Remove(spans->Selected());
    Fill();
    SaveSessionNow();
}

void TSpanPanel::EditSpanName()
{
    const TSpanList* spans = Spans();
    if (!spans || spans->Selected() < 0)
        return;
    // The list takes the focus first, so the editor opens there even when F2 came from elsewhere
    // in the window.
    lvSpans->setFocus();
    lvSpans->editItem(lvSpans->topLevelItem(spans->Selected()), 0);
}

void TSpanPanel::RenameSpan(int Row, const QString& Name)
{
    TSpanList* spans = Spans();
    // The row is checked again, because the list may have changed between the edit and this queued
    // call.
    if (!spans || Row < 0 || Row >= spans->Count())
        return;
    // Names are trimmed: " Intro " is stored as "Intro". An unnamed third span shows "3", and
    // leaving that text as it is keeps the span unnamed.
    std::string name = Name.trimmed().toStdString();
    // The number the row shows for a span without a name is no name.
    if (spans->At(Row).Name.empty() && name == std::to_string(Row + 1))
        name.clear();
    spans->Rename(Row, name);
    Fill();
    SaveSessionNow();
}

void TSpanPanel::MarksShown()
{
    rInputStreamInfo* entry = W.CurrentEntry();
    // When another entry is on show, the list only refills for it; the marks are not applied to
    // any span.
    if (entry != FShown) {
        FShown = entry;
        Fill();
        return;
    }
    if (!entry || entry->Spans.Selected() < 0 || FFilling)
        return;
    // Marking again moves the selected span, once both marks make one.
    const TSpan span = TMarks::SpanOf(*entry);
    const TNamedSpan& selected = entry->Spans.At(entry->Spans.Selected());
    // Marks equal to the span need no re-mark; this holds right after SelectSpan has copied the
    // span into them.
    if (!span.HasEnd() || (span.StartMs == selected.StartMs && span.EndMs == selected.EndMs))
        return;
    std::string reason;
    // When Remark refuses, the span stays as it was and the reason goes to the status line.
    if (entry->Spans.Remark(entry->Spans.Selected(), span.StartMs, span.EndMs, reason) < 0) {
        W.ShowNote(QString::fromStdString(reason));
        return;
    }
    Fill();
    SaveSessionNow();
}

void TSpanPanel::PlayListChanged()
{
    // The panel shows only while the play list has entries, and the window is laid out again only
    // when that changes, since Fit takes its place from the list.
    const bool show = W.lvInputFiles->topLevelItemCount() > 0;
    if (show != isVisible()) {
        setVisible(show);
        W.LayOut(&W);
    }
    FShown = W.CurrentEntry();
    Fill();
    SaveSessionNow();
}

void TSpanPanel::Fit()
{
    if (isHidden())
        return;
    QRect list = W.lvInputFiles->geometry();
    // The panel takes the bottom of the play list's area: at most 190 scaled pixels or three
    // fifths of it. At scale 1, a list 250 high gives the panel 150, and the list keeps 250 - 150
    // - 3 = 97.
    const int height = std::min(W.Scaled(190), list.height() * 3 / 5);
    setGeometry(list.left(), list.bottom() + 1 - height, list.width(), height);
    list.setBottom(list.bottom() - height - W.Scaled(3));
    W.lvInputFiles->setGeometry(list);
}

bool TSpanPanel::MayClose()
{
    // Asks only while spans are saving. On yes it waits for the workers to end before the window
    // closes; on no, the window stays open.
    if (!Saving())
        return true;
    if (!W.FDialogs->Confirm(&W, QStringLiteral("The spans are being saved. Stop, delete the unfinished files and close?")))
        return false;
    FSaver.Stop();
    FSaver.Wait();
    return true;
}

bool TSpanPanel::TakesDelete()
{
    const TSpanList* spans = Spans();
    // Delete goes to the spans only when their list has the focus and a span is selected; false
    // leaves the key to the window.
    if (!lvSpans->hasFocus() || !spans || spans->Selected() < 0)
        return false;
    RemoveSpan();
    return true;
}

void TSpanPanel::Closing()
{
    // Any run is ended and the session written while the play list is still whole.
    FSaver.Stop();
    FSaver.Wait();
    SaveSessionNow();
    // From here the play list goes away entry by entry: nothing of it is the session.
    FSessionOn = false;
}

// ---- Saves --------------------------------------------------------------------------------

void TSpanPanel::Started(bool Value)
{
    // Switches the panel and the window's save controls between a run and idle. Going idle also
    // gives the window's Save button back its state through UpdateSaveButton.
    FRunOpen = Value;
    bbSaveSpans->setText(Value ? QStringLiteral("Stop") : QStringLiteral("Save..."));
    bbSaveSpans->setToolTip(Value ? QStringLiteral("Stop saving the spans") : QStringLiteral("Save the spans of this file"));
    bbAddSpan->setEnabled(!Value && Spans());
    acSavePlayList->setEnabled(!Value);
    // The progress bar takes the place of the whole-file box, as in a save of the marks.
    W.cbAll->setVisible(!Value);
    W.pbConvert->setVisible(Value);
    W.pbConvert->setRange(0, 100);
    W.pbConvert->setValue(0);
    if (Value)
        W.bbVideoSave->setEnabled(false);
    else
        W.UpdateSaveButton();
}

void TSpanPanel::ShowRunProgress()
{
    // The whole run: each file counts alike, an ended one as done.
    int sum = 0;
    for (int p : FPercents)
        sum += p;
    // Three files at 100, 40 and 0 give 140 / 3 = 46 with integer division.
    W.pbConvert->setValue(FPercents.empty() ? 0 : sum / static_cast<int>(FPercents.size()));
}

bool TSpanPanel::StartRun(std::vector<TSpanSaveFile> Files, int Jobs)
{
    // Every output is named and asked about before anything is written.
    QStringList existing;
    for (TSpanSaveFile& f : Files) {
        NameSpanOutputs(f);
        for (const TPathFileName& out : f.Outputs) {
            // One output that is its own source stops the whole run before anything is asked or
            // written.
            if (out == f.Source || SameFile(out, f.Source)) {
                W.FDialogs->Message(&W, QStringLiteral("\"%1\" is the file being saved from. Choose another name.")
                                            .arg(ToQString(out)));
                return false;
            }
            if (QFileInfo::exists(ToQString(out)))
                existing << ToQString(out);
        }
    }
    // One existing file reads "This file already exists"; two read "2 files already exist", and
    // all their names are listed.
    if (!existing.isEmpty() &&
        !W.FDialogs->Confirm(&W, QStringLiteral("%1 already exist%2:\r\n%3\r\nDo you want to replace %4?")
                                     .arg(existing.size() == 1 ? QStringLiteral("This file")
                                                               : QStringLiteral("%1 files").arg(existing.size()),
                                          existing.size() == 1 ? QStringLiteral("s") : QString(),
                                          existing.join("\r\n"),
                                          existing.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"))))
        return false;
    if (!W.Saver.LoadAVLib(ExeFolder() + u"LibAV")) {
        W.FDialogs->Message(&W, QString::fromStdString(W.Saver.LastErrMsg()));
        return false;
    }
    // Files is copied into FRunFiles before it is moved into the saver, because FileEnded reads
    // the sources from it by index. The caller must have set FRunEntries in the same order.
    FRunFiles = Files;
    FPercents.assign(Files.size(), 0);
    FStates.clear();
    FSaved.clear();
    FFailed.clear();
    for (const rInputStreamInfo* entry : FRunEntries)
        FStates[entry] = QStringLiteral("waiting");
    Started(true);
    W.ShowNote(QStringLiteral("Saving the spans of %1").arg(Files.size() == 1 ? QStringLiteral("1 file")
                                                                               : QStringLiteral("%1 files").arg(Files.size())));
    RefreshPlayList();
    FSaver.Start(std::move(Files), Jobs);
    return true;
}

void TSpanPanel::SaveSpans()
{
    // Only one save at a time, whether of spans or of the marks.
    if (Saving() || W.Saving())
        return;
    rInputStreamInfo* entry = W.CurrentEntry();
    if (!entry)
        entry = W.SelectedOrFirst();
    if (!entry)
        return;
    if (entry->Spans.Empty()) {
        W.FDialogs->Message(&W, "There are no spans to save: mark a span (I, O) and add it to the list (A).");
        return;
    }
    const TSpanSaveMode mode = Mode();
    // ForSave gives the spans the chosen mode writes; an empty result stops before any dialog.
    const std::vector<TNamedSpan> spans = entry->Spans.ForSave(mode);
    if (spans.empty()) {
        W.FDialogs->Message(&W, "The spans take the whole file: nothing is left to save.");
        return;
    }
    std::string error;
    // error stays empty when the library fails to load, so LastErrMsg gives the message then.
    if (!W.Saver.LoadAVLib(ExeFolder() + u"LibAV") || !W.Saver.CheckSource(entry->FileName, error)) {
        W.FDialogs->Message(&W, QString::fromStdString(error.empty() ? W.Saver.LastErrMsg() : error));
        return;
    }
    TSpanSaveFile file;
    QString note;
    if (!W.ChooseOutput(*entry, file.Output, file.Format, file.KeepCodecs, note))
        return;
    file.Source = entry->FileName;
    file.AudioTrack = entry->AudioTrack;
    file.Spans = spans;
    // Joined and cut-out modes both write one joined file; only Apart writes one file per span.
    file.Join = mode != TSpanSaveMode::Apart;
    FRunEntries = {entry};
    // A single file, so one worker; StartRun can still refuse, after asking about existing files.
    StartRun({file}, 1);
    SaveSessionNow();
}

// Saves every entry whose spans give something in the current mode. The one save dialog gives only
// the folder and the type; each output takes its source's name through OutputInFolder, and FJobs
// files run at a time.
void TSpanPanel::SavePlayListSpans()
{
    if (Saving() || W.Saving())
        return;
    std::vector<TSpanSaveFile> files;
    std::vector<const rInputStreamInfo*> entries;
    const TSpanSaveMode mode = Mode();
    for (int row = 0; row < W.FPlayList.Count(); ++row) {
        const rInputStreamInfo* entry = W.Entry(row);
        if (!entry->Spans.Empty() && !entry->Spans.ForSave(mode).empty())
            entries.push_back(entry);
    }
    if (entries.empty()) {
        W.FDialogs->Message(&W, "No file in the play list has spans to save: mark a span (I, O) and add it (A).");
        return;
    }
    // The dialog gives the folder and the type: each file keeps its own name in it.
    int type = W.FSaveFilterIndex;
    const QString chosen = W.FDialogs->SaveFile(&W, TfrmMain::SaveFilter, type);
    if (chosen.isEmpty())
        return;
    W.FSaveFilterIndex = type;
    const QString folder = QFileInfo(chosen).absolutePath();
    for (const rInputStreamInfo* entry : entries) {
        TSpanSaveFile f;
        f.Source = entry->FileName;
        f.AudioTrack = entry->AudioTrack;
        f.Spans = entry->Spans.ForSave(mode);
        f.Join = mode != TSpanSaveMode::Apart;
        f.KeepCodecs = type == OriginalType;
        // Type 1 and any unknown type map to MPEG-4.
        f.Format = type == Mp3Type ? TTrimFormat::Mp3 : type == H264Type ? TTrimFormat::H264 : TTrimFormat::Mpeg4;
        f.Output = OutputInFolder(folder, entry->FileName, type);
        files.push_back(f);
    }
    FRunEntries = entries;
    StartRun(files, FJobs);
    SaveSessionNow();
}

void TSpanPanel::StopSaving()
{
    if (!Saving())
        return;
    // Only asks the saver to stop. The button stays disabled until RunEnded enables it again after
    // the last file has reported.
    FSaver.Stop();
    bbSaveSpans->setEnabled(false);
    W.ShowNote("Stopping the save of the spans");
}

void TSpanPanel::FileEnded(int File, const TSpanSaveResult& Result)
{
    if (File >= static_cast<int>(FRunFiles.size()))
        return;
    const TSpanSaveFile& f = FRunFiles[static_cast<size_t>(File)];
    const QString name = QFileInfo(ToQString(f.Source)).fileName();
    // Every output the file wrote is listed in the summary, whatever its result.
    for (const TPathFileName& out : Result.Written)
        FSaved << ToQString(out);
    if (!Result.Saved)
        FFailed << QStringLiteral("%1: %2").arg(name, QString::fromStdString(Result.Message));
    if (File < static_cast<int>(FRunEntries.size()))
        FStates[FRunEntries[static_cast<size_t>(File)]] =
            Result.Saved ? QStringLiteral("saved") : Result.Stopped ? QStringLiteral("stopped") : QStringLiteral("failed");
    // An ended file counts as 100 whatever its result, so the run's bar reaches 100 when every
    // file has ended.
    if (File < static_cast<int>(FPercents.size()))
        FPercents[static_cast<size_t>(File)] = 100;
    ShowRunProgress();
    RefreshPlayList();
}

void TSpanPanel::RunEnded()
{
    // A call after the run has closed, or while the saver still runs, is ignored; only the last
    // one ends the run.
    if (!FRunOpen || FSaver.Running())
        return;
    FSaver.Wait();
    Started(false);
    bbSaveSpans->setEnabled(true);
    QString summary;
    if (!FSaved.isEmpty())
        summary += QStringLiteral("Saved:\r\n") + FSaved.join("\r\n");
    if (!FFailed.isEmpty())
        summary += (summary.isEmpty() ? QString() : QStringLiteral("\r\n\r\n")) + QStringLiteral("Not saved:\r\n") +
                   FFailed.join("\r\n");
    FLastSummary = summary;
    // FSaved counts the outputs written: two spans saved apart give "Spans saved: 2 files, 0 not
    // saved".
    W.ShowNote(QStringLiteral("Spans saved: %1 file%2, %3 not saved")
                   .arg(FSaved.size())
                   .arg(FSaved.size() == 1 ? "" : "s")
                   .arg(FFailed.size()));
    W.FDialogs->Information(&W, summary);
    FStates.clear();
    FRunEntries.clear();
    RefreshPlayList();
}

// ---- Cut lists and the session --------------------------------------------------------------

void TSpanPanel::SaveCutListAs()
{
    // Writes to a JSON file every entry's spans as the current mode would save them, with the
    // format and whether they are joined.
    TCutList list;
    // Only the MP3 type is recorded as mp3; every other type is recorded as mp4.
    list.Format = W.FSaveFilterIndex == Mp3Type ? "mp3" : "mp4";
    list.Joined = Mode() != TSpanSaveMode::Apart;
    for (int row = 0; row < W.FPlayList.Count(); ++row) {
        const rInputStreamInfo* entry = W.Entry(row);
        // A file without spans would be saved whole by the list's reader.
        const std::vector<TNamedSpan> spans = entry->Spans.ForSave(Mode());
        if (entry->Spans.Empty() || spans.empty())
            continue;
        TCutListFile file;
        // The path goes from UTF-16 to the toolkit's string and out as UTF-8.
        file.Path = QString::fromStdU16String(entry->FileName).toStdString();
        for (const TNamedSpan& s : spans)
            file.Spans.push_back({s.StartMs, s.EndMs, s.Name});
        list.Files.push_back(file);
    }
    if (list.Files.empty()) {
        W.FDialogs->Message(&W, "No file in the play list has spans for a cut list.");
        return;
    }
    int filter = 1;
    QString name = W.FDialogs->SaveFile(&W, CutListFilter, filter);
    if (name.isEmpty())
        return;
    // "cuts" or "cuts.txt" gets ".json" added; "cuts.JSON" is kept as it is.
    if (QFileInfo(name).suffix().toLower() != "json")
        name += ".json";
    std::string error;
    if (!SaveCutList(name.toStdString(), list, error)) {
        W.FDialogs->Message(&W, QString::fromStdString(error));
        return;
    }
    W.ShowNote(QStringLiteral("Cut list saved to %1").arg(name));
}

void TSpanPanel::OpenCutList()
{
    const QStringList names = W.FDialogs->OpenFiles(&W, CutListFilter);
    if (names.isEmpty())
        return;
    TCutList list;
    std::string error;
    if (!LoadCutList(names.front().toStdString(), list, error)) {
        W.FDialogs->Message(&W, QString::fromStdString(error));
        return;
    }
    QStringList paths;
    for (const TCutListFile& f : list.Files)
        paths << QString::fromStdString(f.Path);
    // All the files are added first; a file that could not be added has no entry below and is
    // skipped without a message.
    W.AddFiles(paths);
    QStringList refused;
    for (const TCutListFile& f : list.Files) {
        // Each file is looked up by its absolute path, so a relative path in the list resolves
        // against the current working directory.
        const int row = W.FPlayList.Find(ToPath(QFileInfo(QString::fromStdString(f.Path)).absoluteFilePath()));
        rInputStreamInfo* entry = W.Entry(row);
        if (!entry)
            continue;
        std::vector<TNamedSpan> spans;
        for (const TCutListSpan& s : f.Spans)
            spans.push_back({s.StartMs, s.EndMs, s.Name});
        std::string reason;
        // Spans the entry refuses are gathered and reported together after every file has been
        // tried.
        if (!entry->Spans.Assign(spans, reason))
            refused << QString::fromStdString(f.Path + ": " + reason);
    }
    // Joined is optional: when it is absent the mode box stays as it is, and a cut list never sets
    // the cut-out mode.
    if (list.Joined)
        cbSpanMode->setCurrentIndex(*list.Joined ? static_cast<int>(TSpanSaveMode::Joined)
                                                 : static_cast<int>(TSpanSaveMode::Apart));
    // "mp4" changes the type only away from MP3, to type 1; an MP4 type already chosen stays.
    if (list.Format == "mp3")
        W.FSaveFilterIndex = Mp3Type;
    else if (list.Format == "mp4" && W.FSaveFilterIndex == Mp3Type)
        W.FSaveFilterIndex = 1;
    if (!refused.isEmpty())
        W.FDialogs->Message(&W, refused.join("\r\n"));
    FShown = W.CurrentEntry();
    Fill();
    W.ShowNote(QStringLiteral("Cut list %1 opened").arg(names.front()));
    SaveSessionNow();
}

TSession TSpanPanel::CurrentSession() const
{
    // A snapshot of every entry's marks, audio track and spans, with the selected row and the
    // panel's choices.
    TSession s;
    for (int row = 0; row < W.FPlayList.Count(); ++row) {
        const rInputStreamInfo* entry = W.Entry(row);
        TSessionFile f;
        f.Path = ToQString(entry->FileName);
        f.TrimStart = entry->TrimStart;
        f.TrimLength = entry->TrimLength;
        f.AudioTrack = entry->AudioTrack;
        f.Spans = entry->Spans.Spans();
        s.Files.push_back(f);
    }
    s.SelectedRow = W.SelectedRow();
    s.SaveMode = Mode();
    s.SaveType = W.FSaveFilterIndex;
    s.Jobs = FJobs;
    return s;
}

void TSpanPanel::SaveSessionNow()
{
    // Skipped before RestoreSession has run, while a restore fills the play list (a save then
    // would write a partial session), and after Closing.
    if (!FSessionOn || FRestoring)
        return;
    QString error;
    // A failed write is not reported.
    SaveSession(FSessionFile, CurrentSession(), error);
}

void TSpanPanel::RestoreSession()
{
    // The session file's name is fixed here, before SaveSessionNow can use it.
    FSessionFile = SessionFileName();
    TSession s;
    QString error;
    FRestoring = true;
    // A missing or unreadable session leaves the play list as it is, but saving is still switched
    // on below.
    if (QFileInfo::exists(FSessionFile) && LoadSession(FSessionFile, s, error)) {
        // Files gone since are left out quietly: the session is the window's, not the user's list.
        QStringList paths;
        for (const TSessionFile& f : s.Files)
            if (QFileInfo(f.Path).isFile())
                paths << f.Path;
        if (!paths.isEmpty())
            W.AddFiles(paths);
        for (const TSessionFile& f : s.Files) {
            // Entries are found by the stored path; a file left out above has no entry and is
            // skipped.
            rInputStreamInfo* entry = W.Entry(W.FPlayList.Find(ToPath(f.Path)));
            if (!entry)
                continue;
            entry->TrimStart = f.TrimStart;
            entry->TrimLength = f.TrimLength;
            entry->AudioTrack = f.AudioTrack;
            std::string reason;
            // A refusal from Assign is not reported here.
            entry->Spans.Assign(f.Spans, reason);
        }
        cbSpanMode->setCurrentIndex(static_cast<int>(s.SaveMode));
        W.FSaveFilterIndex = s.SaveType;
        FJobs = s.Jobs;
        // A stored row outside the restored list is ignored.
        if (s.SelectedRow >= 0 && s.SelectedRow < W.FPlayList.Count())
            W.SelectRow(s.SelectedRow);
    }
    FRestoring = false;
    // Switched on only now, so later changes are written into the session file.
    FSessionOn = true;
    FShown = W.CurrentEntry();
    Fill();
    W.UpdateSpanText();
    W.UpdateSaveButton();
}

/*
 * Builds the panel under the play list: a three-column list of the current entry's spans, the
 * save-mode box, the Add and Save buttons and the File menu, and wires them and two window-wide
 * keys to the span methods. Each edit goes through the current entry's span list; Fill then
 * rebuilds the list from it, and SaveSessionNow writes the session. The saver's callbacks are
 * posted back as queued calls, so the run's states, percents and play-list text change only in the
 * panel's own thread. The destructor, MayClose and Closing stop the saver and wait for it to end.
 */
#include "app/window/SpanPanel.h"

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

// The panel is a child of the window and starts hidden; PlayListChanged shows it once the play
// list has rows.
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
    // Only the name column stretches; the times keep their text's width, so a long name cannot
    // squeeze them.
    lvSpans->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvSpans->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    lvSpans->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    lvSpans->header()->setMinimumSectionSize(W.Scaled(16));
    lvSpans->setRootIsDecorated(false);
    lvSpans->setIndentation(0);
    // One selected row matches the span list's single Selected index.
    lvSpans->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSpans->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Without edit triggers the editor opens only through editItem, from a double click or F2, on
    // the items Fill makes editable.
    lvSpans->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Clicked, it takes the focus so that Delete removes a span rather than the file.
    lvSpans->setFocusPolicy(Qt::ClickFocus);
    lvSpans->setToolTip("The spans of the file: a click selects one and moves the marks to it; marking again "
                        "moves it; double click or F2 renames it; Delete removes it");
    layout->addWidget(lvSpans, 1);

    cbSpanMode = new QComboBox(this);
    cbSpanMode->setFocusPolicy(Qt::NoFocus);
    // The items' order is the mode order: Mode casts the index to TSpanSaveMode, and CutListRead
    // sets the index from the enum.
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
    // Each action carries its count as data, so the aboutToShow handler can check the one equal to
    // FJobs.
    for (int n = 1; n <= 4; ++n) {
        QAction* a = jobs->addAction(QString::number(n));
        a->setCheckable(true);
        a->setData(n);
        jobGroup->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] { SetJobs(n); });
    }
    // The check is set each time the menu opens, because FJobs also changes through SetJobs and
    // the restored session.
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
    // One button both starts and stops: Started relabels it Stop while a run is open.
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
    // activated fires only on the user's choice, not on setCurrentIndex, so SetMode and
    // SessionRestored do not save from here.
    connect(cbSpanMode, &QComboBox::activated, this, [this] { SaveSessionNow(); });
    connect(lvSpans, &QTreeWidget::itemSelectionChanged, this, [this] {
        // Fill clears and reselects the list, which fires this signal; FFilling keeps that from
        // calling SelectSpan, which would call Fill again.
        if (FFilling)
            return;
        const QList<QTreeWidgetItem*> items = lvSpans->selectedItems();
        // An empty selection passes -1, which unselects the span.
        SelectSpan(items.isEmpty() ? -1 : lvSpans->indexOfTopLevelItem(items.front()));
    });
    connect(lvSpans, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* Item, int) {
        lvSpans->editItem(Item, 0);
    });
    connect(lvSpans, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* Item, int Column) {
        if (FFilling || Column != 0)
            return;
        // After the editor is done with the item: the list is made again from the spans.
        const int row = lvSpans->indexOfTopLevelItem(Item);
        const QString name = Item->text(0);
        // Row and name are copied and the rename is queued, because RenameSpan calls Fill, which
        // clears the list and deletes this item while its signal is still running.
        QMetaObject::invokeMethod(this, [this, row, name] { RenameSpan(row, name); }, Qt::QueuedConnection);
    });

    // The shortcuts belong to the window, so A and F2 work wherever the focus is in it, not only
    // in the panel.
    auto key = [this](QKeySequence Seq, auto Slot) {
        auto* s = new QShortcut(Seq, &W);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, Slot);
    };
    key(QKeySequence(Qt::Key_A), &TSpanPanel::AddSpan);
    key(QKeySequence(Qt::Key_F2), &TSpanPanel::EditSpanName);

    // The saver's File is the file's position in the run, the same index as in FRunEntries; the
    // bounds checks drop reports that arrive after RunEnded cleared the entries.
    FSaver.OnFileStarted = [this](int File) {
        QMetaObject::invokeMethod(
            this,
            [this, File] {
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
                FStates[FRunEntries[static_cast<size_t>(File)]] =
                    Percent < 0 ? QStringLiteral("saving") : QStringLiteral("%1%").arg(Percent);
                FPercents[static_cast<size_t>(File)] = std::max(Percent, 0);
                ShowRunProgress();
                RefreshPlayList();
            },
            Qt::QueuedConnection);
    };
    // Result is captured by value, so the queued call keeps its own copy after the callback
    // returns.
    FSaver.OnFileEnded = [this](int File, const TSpanSaveResult& Result) {
        QMetaObject::invokeMethod(this, [this, File, Result] { FileEnded(File, Result); }, Qt::QueuedConnection);
    };
    FSaver.OnRunEnded = [this] { QMetaObject::invokeMethod(this, [this] { RunEnded(); }, Qt::QueuedConnection); };
    hide();
}

TSpanPanel::~TSpanPanel()
{
    // The saver's callbacks capture this, so the run is stopped and waited for before the panel's
    // members go.
    FSaver.Stop();
    FSaver.Wait();
}

void TSpanPanel::AddSpan()
{
    rInputStreamInfo* entry = W.CurrentEntry();
    // While a save runs, adding is blocked, as removing is.
    if (!entry || Saving())
        return;
    const TSpan span = TMarks::SpanOf(*entry);
    // The marks must hold a whole span; with only a start marked (I) there is nothing to add.
    if (!span.HasEnd()) {
        W.ShowNote("Mark a start and an end first (I, O), then add the span (A)");
        return;
    }
    std::string reason;
    // Add returns the new row, or a negative one with reason filled when the list refuses the
    // span; row 2 is shown to the user as "Span 3".
    const int row = entry->Spans.Add({span.StartMs, span.EndMs, {}}, reason);
    if (row < 0) {
        W.ShowNote(QString::fromStdString(reason));
        return;
    }
    // The next marks make a new span rather than move this one.
    entry->Spans.Select(-1);
    Fill();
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
    entry->Spans.Select(Row);
    // The selection is read back rather than Row trusted, since -1 or a refused row leaves nothing
    // selected.
    if (entry->Spans.Selected() >= 0) {
        const TNamedSpan& s = entry->Spans.At(entry->Spans.Selected());
        // An open end (from a cut list) leaves the end unmarked, so that the marks do
        // not close it by themselves.
        entry->TrimStart = s.StartMs;
        // An end not after the start gives length 0 rather than a negative one, e.g. start 5000
        // and end 0.
        entry->TrimLength = s.EndMs > s.StartMs ? s.EndMs - s.StartMs : 0;
        if (W.FFPlayer.Playing()) {
            W.FFPlayer.Seek(TSpan::ShowTimeOf(s.StartMs));
            W.bbSetEnd->setEnabled(true);
        }
    }
    // The list redraws with the new selection, then the window's span text and save button follow
    // the changed marks.
    Fill();
    W.UpdateSpanText();
    W.UpdateSaveButton();
}

void TSpanPanel::RemoveSpan()
{
    TSpanList* spans = CurrentSpans();
    if (!spans || spans->Selected() < 0 || Saving())
        return;
    spans->Remove(spans->Selected());
    Fill();
    SaveSessionNow();
}

void TSpanPanel::EditSpanName()
{
    const TSpanList* spans = CurrentSpans();
    if (!spans || spans->Selected() < 0)
        return;
    lvSpans->setFocus();
    // Fill adds one item per span row in order, so the selected index is also the item's row.
    lvSpans->editItem(lvSpans->topLevelItem(spans->Selected()), 0);
}

void TSpanPanel::RenameSpan(int Row, const QString& Name)
{
    TSpanList* spans = CurrentSpans();
    if (!spans || Row < 0 || Row >= spans->Count())
        return;
    // Names are trimmed, so a name of spaces alone clears it.
    std::string name = Name.trimmed().toStdString();
    // The number the row shows for a span without a name is no name.
    if (spans->At(Row).Name.empty() && name == std::to_string(Row + 1))
        name.clear();
    // E.g. an unnamed span in row 2 shows "3"; confirming "3" unchanged keeps it unnamed instead
    // of naming it "3".
    spans->Rename(Row, name);
    Fill();
    SaveSessionNow();
}

void TSpanPanel::MarksShown()
{
    rInputStreamInfo* entry = W.CurrentEntry();
    // A change of entry only refills the list and returns, so switching files never moves a span.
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
    // Marks that already equal the selected span change nothing, so no write or session save
    // follows.
    if (!span.HasEnd() || (span.StartMs == selected.StartMs && span.EndMs == selected.EndMs))
        return;
    std::string reason;
    // Remark refuses with a negative result and fills reason, which is shown instead.
    if (entry->Spans.Remark(entry->Spans.Selected(), span.StartMs, span.EndMs, reason) < 0) {
        W.ShowNote(QString::fromStdString(reason));
        return;
    }
    Fill();
    SaveSessionNow();
}

void TSpanPanel::PlayListChanged()
{
    const bool show = W.lvInputFiles->topLevelItemCount() > 0;
    // The panel shows only while the play list has rows; RoomChanged is emitted only when the
    // visibility flips, so the window lays out again only then.
    if (show != isVisible()) {
        setVisible(show);
        emit W.RoomChanged();
    }
    FShown = W.CurrentEntry();
    Fill();
    SaveSessionNow();
}

void TSpanPanel::Fit()
{
    // Hidden, the panel takes no room and the play list keeps its geometry.
    if (isHidden())
        return;
    QRect list = W.lvInputFiles->geometry();
    // The height is the smaller of 190 scaled pixels and 3/5 of the list's: if Scaled(190) is 190,
    // a 250-pixel list gives min(190, 150) = 150.
    const int height = std::min(W.Scaled(190), list.height() * 3 / 5);
    setGeometry(list.left(), list.bottom() + 1 - height, list.width(), height);
    // The list then shrinks by that height plus a scaled 3-pixel gap, so the panel sits at its
    // foot.
    list.setBottom(list.bottom() - height - W.Scaled(3));
    W.lvInputFiles->setGeometry(list);
}

bool TSpanPanel::MayClose()
{
    if (!Saving())
        return true;
    if (!W.FDialogs->Confirm(&W, QStringLiteral("The spans are being saved. Stop, delete the unfinished files and close?")))
        return false;
    // On a yes the run is stopped and waited for, so the window closes only after the saver has
    // ended.
    FSaver.Stop();
    FSaver.Wait();
    return true;
}

bool TSpanPanel::TakesDelete()
{
    const TSpanList* spans = CurrentSpans();
    // Delete goes to a span only while the span list has the focus and a span is selected; false
    // leaves the key to the window.
    if (!lvSpans->hasFocus() || !spans || spans->Selected() < 0)
        return false;
    RemoveSpan();
    return true;
}

void TSpanPanel::Closing()
{
    FSaver.Stop();
    FSaver.Wait();
    // The session is written once more while the play list is still whole, before FSessionOn turns
    // writing off.
    SaveSessionNow();
    // From here the play list goes away entry by entry: nothing of it is the session.
    FSessionOn = false;
}

// ---- Saves --------------------------------------------------------------------------------

// ---- Cut lists and the session --------------------------------------------------------------

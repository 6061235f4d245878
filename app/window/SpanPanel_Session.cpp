// What the span panel shows and keeps: the list of the current file's spans, the save
// mode and jobs, and the session read back at the start and kept from then on.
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

namespace {

QString SpanCount(int N)
{
    return N == 1 ? QStringLiteral("1 span") : QStringLiteral("%1 spans").arg(N);
}

} // namespace


TSpanList* TSpanPanel::CurrentSpans() const
{
    rInputStreamInfo* entry = W.CurrentEntry();
    return entry ? &entry->Spans : nullptr;
}

TSpanSaveMode TSpanPanel::Mode() const
{
    // The clamp maps any index to a mode: -1, for a box with no current item, gives mode 0, the
    // first item.
    return static_cast<TSpanSaveMode>(std::clamp(cbSpanMode->currentIndex(), 0, 2));
}

void TSpanPanel::SetMode(TSpanSaveMode Mode)
{
    // setCurrentIndex does not fire activated, so the session is saved here.
    cbSpanMode->setCurrentIndex(static_cast<int>(Mode));
    SaveSessionNow();
}

void TSpanPanel::SetJobs(int Jobs)
{
    // Jobs are kept in 1..8: 0 becomes 1, 12 becomes 8.
    FJobs = std::clamp(Jobs, 1, 8);
    SaveSessionNow();
}

void TSpanPanel::Fill()
{
    // FFilling stays up through the clear and the reselection, so neither is taken as the user's
    // selection or rename.
    FFilling = true;
    lvSpans->clear();
    const TSpanList* spans = CurrentSpans();
    if (spans) {
        const std::vector<TSpanList::TRow> rows = spans->Rows();
        for (const TSpanList::TRow& r : rows) {
            auto* item = new QTreeWidgetItem(
                {QString::fromStdString(r.Name), QString::fromStdString(r.Start), QString::fromStdString(r.End)});
            // Items are editable, but only editItem opens the editor, since the list has no edit
            // triggers.
            item->setFlags(item->flags() | Qt::ItemIsEditable);
            item->setToolTip(0, QStringLiteral("%1: %2 - %3")
                                    .arg(QString::fromStdString(r.Name), QString::fromStdString(r.Start),
                                         QString::fromStdString(r.End)));
            lvSpans->addTopLevelItem(item);
        }
        if (spans->Selected() >= 0)
            lvSpans->topLevelItem(spans->Selected())->setSelected(true);
    }
    // Adding needs a current entry; renaming and removing need a selected span.
    bbAddSpan->setEnabled(spans != nullptr);
    acRename->setEnabled(spans && spans->Selected() >= 0);
    acRemove->setEnabled(spans && spans->Selected() >= 0);
    FFilling = false;
    // Every change to spans passes through here, so the play list's counts and the timeline follow
    // each one.
    RefreshPlayList();
    W.UpdateTimelineSpans();
}

void TSpanPanel::RefreshPlayList()
{
    // Each row is rebuilt from the file name, the span count and any run state, e.g. "clip.mp4  (2
    // spans)  45%"; setText runs only when the text differs.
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

TSession TSpanPanel::CurrentSession() const
{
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
    // Nothing is written before restoring has finished or after Closing, so a half-read or
    // emptying play list never overwrites the session file.
    if (!FSessionOn || FRestoring)
        return;
    QString error;
    // A failed write is ignored; its error is not shown.
    SaveSession(FSessionFile, CurrentSession(), error);
}

void TSpanPanel::RestoreSession()
{
    FSessionFile = SessionFileName();
    TSession s;
    QString error;
    // FRestoring stays up until SessionRestored, even across AddFiles, so the hooks triggered
    // while files come in do not save a partial session.
    FRestoring = true;
    if (!QFileInfo::exists(FSessionFile) || !LoadSession(FSessionFile, s, error)) {
        SessionRestored(nullptr);
        return;
    }
    // Files gone since are left out quietly: the session is the window's, not the user's list.
    QStringList paths;
    for (const TSessionFile& f : s.Files)
        if (QFileInfo(f.Path).isFile())
            paths << f.Path;
    // With no file left, the choices are still restored at once; otherwise the copy s is captured
    // for the AddFiles callback.
    if (paths.isEmpty()) {
        SessionRestored(&s);
        return;
    }
    // What belongs to the files follows once they are read into the list.
    W.AddFiles(paths, [this, s] { SessionRestored(&s); });
}

void TSpanPanel::SessionRestored(const TSession* Session)
{
    if (Session) {
        const TSession& s = *Session;
        for (const TSessionFile& f : s.Files) {
            // Entries are found by path; a path not in the play list gives no entry and is
            // skipped.
            rInputStreamInfo* entry = W.Entry(W.FPlayList.Find(ToPath(f.Path)));
            if (!entry)
                continue;
            entry->TrimStart = f.TrimStart;
            entry->TrimLength = f.TrimLength;
            entry->AudioTrack = f.AudioTrack;
            std::string reason;
            // A refused span list is left out silently here, unlike in CutListRead.
            entry->Spans.Assign(f.Spans, reason);
        }
        cbSpanMode->setCurrentIndex(static_cast<int>(s.SaveMode));
        W.FSaveFilterIndex = s.SaveType;
        FJobs = s.Jobs;
        // The saved row is checked against the play list, which may be shorter than it was.
        if (s.SelectedRow >= 0 && s.SelectedRow < W.FPlayList.Count())
            W.SelectRow(s.SelectedRow);
    }
    FRestoring = false;
    // Session writing turns on only here, whichever way restoring went, including with no session
    // file.
    FSessionOn = true;
    FShown = W.CurrentEntry();
    Fill();
    W.UpdateSpanText();
    W.UpdateSaveButton();
}

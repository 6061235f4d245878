#include "app/window/UnitMain.h"
#include "app/window/UnitMain_Spans.h"

#include <memory>
#include <vector>

#include <QFileInfo>
#include <QPushButton>
#include <QTreeWidget>

#include "app/window/Dialogs.h"
#include "app/window/UnitMain_Shared.h"
#include "platform/FileSystem.h"

using namespace UnitMainParts;

rInputStreamInfo* TfrmMain::Entry(int Row) const
{
    return FPlayList.Entry(Row);
}

int TfrmMain::SelectedRow() const
{
    const QList<QTreeWidgetItem*> sel = lvInputFiles->selectedItems();
    return sel.isEmpty() ? -1 : lvInputFiles->indexOfTopLevelItem(sel.first());
}

rInputStreamInfo* TfrmMain::SelectedEntry() const
{
    const int row = SelectedRow();
    return row < 0 ? nullptr : Entry(row);
}

void TfrmMain::SelectRow(int Row)
{
    QTreeWidgetItem* item = lvInputFiles->topLevelItem(Row);
    lvInputFiles->clearSelection();
    if (item) {
        item->setSelected(true);
        lvInputFiles->setCurrentItem(item);
        lvInputFiles->scrollToItem(item);
    }
}

rInputStreamInfo* TfrmMain::CurrentEntry() const
{
    return FPlayList.Current(FFPlayer.Playing(), SelectedRow());
}

void TfrmMain::SelectionChanged()
{
    // Picking another entry while a file is on show changes nothing that belongs to it.
    if (FPlayList.Shown() && FFPlayer.Playing())
        return;
    UpdateSpanText();
    UpdateSaveButton();
}

rInputStreamInfo* TfrmMain::SelectedOrFirst()
{
    if (SelectedRow() < 0 && lvInputFiles->topLevelItemCount() > 0)
        SelectRow(0);
    return SelectedEntry();
}

void TfrmMain::bbAddClick()
{
    const QStringList files = FDialogs->OpenFiles(this, OpenFilter);
    if (files.isEmpty())
        return;
    AddFiles(files);
}

void TfrmMain::AddFiles(const QStringList& Files)
{
    QString unreadable;
    QStringList missing;
    for (const QString& chosen : Files) {
        const QString full = QFileInfo(chosen).absoluteFilePath();
        const TPathFileName path = ToPath(full);
        // The same file twice is one entry: compared by full path, links resolved.
        if (FPlayList.Find(path) >= 0)
            continue;
        bool loaded = false;
        try {
            loaded = FAddProbe.LoadFile(path);
        } catch (const std::exception& e) {
            // Missing libraries: nothing more can be read.
            FDialogs->Message(this, QString::fromStdString(e.what()));
            break;
        }
        if (!loaded) {
            // A name that is no file at all (and no pattern the probe reads) is not a
            // question of format.
            if (!QFileInfo::exists(full))
                missing << full + ": no such file";
            else
                unreadable += "\r\n" + full;
            continue;
        }
        TFileStreamInfo info;
        FAddProbe.GetFileStreamInfo(info);
        FAddProbe.Close();
        auto entry = std::make_unique<rInputStreamInfo>();
        entry->FileName = path;
        entry->Title = info.Title;
        entry->Author = info.Author;
        // The source's own comment travels with it; the maker's address only fills a gap.
        entry->Comment = info.Comment.empty() ? TSaveComponent::CommentText() : info.Comment;
        entry->Album = info.Album;
        entry->Year = info.Year;
        entry->Track = info.Track;
        FPlayList.Add(std::move(entry));
        auto* item = new QTreeWidgetItem;
        item->setText(0, QFileInfo(full).fileName());
        item->setToolTip(0, full);
        item->setText(1, LengthText(info.Duration));
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        lvInputFiles->addTopLevelItem(item);
    }
    if (!missing.isEmpty())
        FDialogs->Information(this, missing.join("\r\n"));
    if (!unreadable.isEmpty())
        FDialogs->Information(this, unreadable + "\r\r" + UnreadableFilesText);
    FEntryCount = lvInputFiles->topLevelItemCount();
    if (FEntryCount > 0) {
        bbRemove->setEnabled(true);
        bbClear->setEnabled(true);
    }
    if (FEntryCount > 1 && FOpened) {
        bbNext->setEnabled(true);
        bbPrevious->setEnabled(true);
    }
    if (FSpans)
        FSpans->PlayListChanged();
}

void TfrmMain::UpdateListButtons()
{
    FEntryCount = lvInputFiles->topLevelItemCount();
    if (FEntryCount == 0) {
        bbRemove->setEnabled(false);
        bbClear->setEnabled(false);
        bbSetStart->setEnabled(false);
        bbSetEnd->setEnabled(false);
        bbVideoSave->setEnabled(false);
    }
    if (FEntryCount <= 1) {
        bbPrevious->setEnabled(false);
        bbNext->setEnabled(false);
    }
    if (FSpans)
        FSpans->PlayListChanged();
}

void TfrmMain::bbRemoveClick()
{
    if (lvInputFiles->topLevelItemCount() == 0)
        return;
    if (SelectedRow() < 0)
        SelectRow(lvInputFiles->topLevelItemCount() - 1);
    // Rows first: taking the current item away makes the view select its neighbour.
    std::vector<int> rows;
    for (int i = 0; i < lvInputFiles->topLevelItemCount(); ++i)
        if (lvInputFiles->topLevelItem(i)->isSelected())
            rows.push_back(i);
    // The file on show goes with its entry: nothing may be marked or saved from it
    // under another entry's name.
    for (int row : rows)
        if (FPlayList.IsShown(row))
            StopShownFile();
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // The entry leaves first and goes last: while the view takes its row away, the
        // rows it reports are the list's again.
        const std::unique_ptr<rInputStreamInfo> gone = FPlayList.Remove(*it);
        delete lvInputFiles->takeTopLevelItem(*it);
    }
    UpdateListButtons();
    UpdateSpanText();
    UpdateSaveButton();
}

void TfrmMain::DeleteKey()
{
    if (FSpans && FSpans->TakesDelete())
        return;
    if (SelectedRow() >= 0)
        bbRemoveClick();
}

void TfrmMain::StopShownFile()
{
    if (FFPlayer.Playing())
        bbStopClick();
    FPlayList.SetShown(-1);
    FAwaitingEnd = false;
    FEndHeld = false;
    FEndReached = false;
    bbSetEnd->setEnabled(false);
}

void TfrmMain::bbClearClick()
{
    if (FPlayList.Shown())
        StopShownFile();
    lvInputFiles->clear();
    FPlayList.Clear();
    FEntryCount = 0;
    bbClear->setEnabled(false);
    bbRemove->setEnabled(false);
    bbPrevious->setEnabled(false);
    bbNext->setEnabled(false);
    bbSetStart->setEnabled(false);
    bbSetEnd->setEnabled(false);
    bbVideoSave->setEnabled(false);
    UpdateSpanText();
    if (FSpans)
        FSpans->PlayListChanged();
}

void TfrmMain::bbNextClick()
{
    const int count = lvInputFiles->topLevelItemCount();
    if (count == 0)
        return;
    if (SelectedRow() < 0)
        SelectRow(0);
    const int row = SelectedRow();
    SelectRow(FPlayList.NextRow(row));
    if (FOpened) {
        bbNext->setEnabled(false);
        bbStopClick();
        bbPlayClick();
        bbNext->setEnabled(true);
    }
}

void TfrmMain::bbPreviousClick()
{
    const int count = lvInputFiles->topLevelItemCount();
    if (count == 0)
        return;
    if (SelectedRow() < 0)
        SelectRow(count - 1);
    const int row = SelectedRow();
    SelectRow(FPlayList.PreviousRow(row));
    if (FOpened) {
        bbPrevious->setEnabled(false);
        bbStopClick();
        bbPlayClick();
        bbPrevious->setEnabled(true);
    }
}

void TfrmMain::lvInputFilesDblClick()
{
    if (SelectedRow() < 0)
        return;
    bbStopClick();
    bbPlayClick();
}

void TfrmMain::TimerTimer()
{
    if (!FEndReached)
        return;
    FEndReached = false;
    const int count = lvInputFiles->topLevelItemCount();
    bbStopClick();
    if (count == 0)
        return;
    // On from the file that ended, whichever entry the user selected meanwhile.
    SelectRow(FPlayList.RowAfterEnd(SelectedRow()));
    bbPlayClick();
}

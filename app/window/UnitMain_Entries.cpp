// The play list's entries as the window's concerns find them (the selected, the one on show)
// and the files added to it.
#include "app/window/UnitMain.h"

#include <memory>
#include <vector>

#include <QFileInfo>
#include <QPushButton>
#include <QTreeWidget>

#include "app/window/Dialogs.h"
#include "platform/FileSystem.h"
#include "app/window/UnitMain_Shared.h"

using namespace UnitMainParts;

const char* const UnreadableFilesText =
    "We cannot read this file.This is a not a valid file or its format is not currently supported.";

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

rInputStreamInfo* TfrmMain::SelectedOrFirst()
{
    if (SelectedRow() < 0 && lvInputFiles->topLevelItemCount() > 0)
        SelectRow(0);
    return SelectedEntry();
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
    emit ListChanged();
}

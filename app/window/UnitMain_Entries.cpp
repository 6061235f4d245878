// The play list's entries as the window's concerns find them (the selected, the one on show)
// and the files added to it.
#include "app/window/UnitMain.h"

#include <memory>
#include <utility>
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

bool TfrmMain::Adding() const
{
    return FAddsUnderWay > 0;
}

void TfrmMain::AddFiles(const QStringList& Files, std::function<void()> Then)
{
    // One file read after another on the reading thread, each handed back here as it is
    // read; the names of those that cannot be read come back with the end of the call.
    struct TRead {
        TPathFileName Path;
        TFileStreamInfo Info;
    };
    struct TEnd {
        QString Unreadable;
        QStringList Missing;
        QString Failure;   // the libraries are missing: nothing more can be read
    };
    QStringList full;
    for (const QString& chosen : Files) {
        const QString name = QFileInfo(chosen).absoluteFilePath();
        // The same file twice is one entry: one listed already is not read again, and
        // one that joins while these are read is left out when it comes back.
        if (FPlayList.Find(ToPath(name)) < 0)
            full << name;
    }
    const unsigned generation = FAddGeneration;
    ++FAddsUnderWay;
    FAddReader.Post([this, full, generation, Then = std::move(Then)]() mutable {
        TEnd end;
        TAVProbe probe;
        for (const QString& name : full) {
            // Given up (a clear, the close): what is left is not read.
            if (generation != FAddGeneration)
                break;
            TRead read;
            read.Path = ToPath(name);
            bool loaded = false;
            try {
                loaded = probe.LoadFile(read.Path);
            } catch (const std::exception& e) {
                end.Failure = QString::fromStdString(e.what());
                break;
            }
            if (!loaded) {
                // A name that is no file at all (and no pattern the probe reads) is not a
                // question of format.
                if (!QFileInfo::exists(name))
                    end.Missing << name + ": no such file";
                else
                    end.Unreadable += "\r\n" + name;
                continue;
            }
            probe.GetFileStreamInfo(read.Info);
            probe.Close();
            QMetaObject::invokeMethod(
                this,
                [this, generation, read = std::move(read)] {
                    if (generation == FAddGeneration)
                        AddEntry(read.Path, read.Info);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, end = std::move(end), Then = std::move(Then)] {
                --FAddsUnderWay;
                if (generation == FAddGeneration) {
                    if (!end.Failure.isEmpty())
                        FDialogs->Message(this, end.Failure);
                    if (!end.Missing.isEmpty())
                        FDialogs->Information(this, end.Missing.join("\r\n"));
                    if (!end.Unreadable.isEmpty())
                        FDialogs->Information(this, end.Unreadable + "\r\r" + UnreadableFilesText);
                }
                if (Then)
                    Then();
            },
            Qt::QueuedConnection);
    });
}

void TfrmMain::AddEntry(const TPathFileName& Path, const TFileStreamInfo& Info)
{
    // Compared by full path, links resolved.
    if (FPlayList.Find(Path) >= 0)
        return;
    auto entry = std::make_unique<rInputStreamInfo>();
    entry->FileName = Path;
    entry->Title = Info.Title;
    entry->Author = Info.Author;
    // The source's own comment travels with it; the maker's address only fills a gap.
    entry->Comment = Info.Comment.empty() ? TSaveComponent::CommentText() : Info.Comment;
    entry->Album = Info.Album;
    entry->Year = Info.Year;
    entry->Track = Info.Track;
    FPlayList.Add(std::move(entry));
    const QString full = ToQString(Path);
    auto* item = new QTreeWidgetItem;
    item->setText(0, QFileInfo(full).fileName());
    item->setToolTip(0, full);
    item->setText(1, LengthText(Info.Duration));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    lvInputFiles->addTopLevelItem(item);
    FEntryCount = lvInputFiles->topLevelItemCount();
    bbRemove->setEnabled(true);
    bbClear->setEnabled(true);
    if (FEntryCount > 1 && FOpened) {
        bbNext->setEnabled(true);
        bbPrevious->setEnabled(true);
    }
    emit ListChanged();
}

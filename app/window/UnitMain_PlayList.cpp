#include "app/window/UnitMain.h"
#include "app/window/SpanPanel.h"

#include <memory>
#include <vector>

#include <QFileInfo>
#include <QPushButton>
#include <QTreeWidget>

#include "app/window/Dialogs.h"
#include "app/window/UnitMain_Shared.h"
#include "platform/FileSystem.h"

using namespace UnitMainParts;

void TfrmMain::SelectionChanged()
{
    // Picking another entry while a file is on show changes nothing that belongs to it.
    if (FPlayList.Shown() && FFPlayer.Playing())
        return;
    UpdateSpanText();
    UpdateSaveButton();
}

void TfrmMain::bbAddClick()
{
    const QStringList files = FDialogs->OpenFiles(this, OpenFilter);
    if (files.isEmpty())
        return;
    AddFiles(files);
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
    emit ListChanged();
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
    // Files still being read for the list are given up with it.
    ++FAddGeneration;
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
    emit ListChanged();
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

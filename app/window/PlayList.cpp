/*
 * Owns the entries through unique pointers in row order. FShown points at one of them without
 * owning it, so Remove and Clear reset it when its entry leaves, while Move, which only shifts the
 * pointers, leaves it valid. Rows outside the list are answered with null or -1 without touching
 * the vector.
 */
#include "app/window/PlayList.h"

#include <algorithm>

#include "platform/FileSystem.h"

rInputStreamInfo* TPlayList::Entry(int Row) const
{
    return Row >= 0 && Row < Count() ? FEntries[static_cast<size_t>(Row)].get() : nullptr;
}

int TPlayList::RowOf(const rInputStreamInfo* Entry) const
{
    for (int i = 0; Entry && i < Count(); ++i)
        if (FEntries[static_cast<size_t>(i)].get() == Entry)
            return i;
    return -1;
}

int TPlayList::Find(const TPathFileName& FileName) const
{
    for (int i = 0; i < Count(); ++i) {
        const TPathFileName& other = FEntries[static_cast<size_t>(i)]->FileName;
        // Equal names are taken without asking the file system.
        if (other == FileName || SameFile(other, FileName))
            return i;
    }
    return -1;
}

int TPlayList::Add(std::unique_ptr<rInputStreamInfo> Entry)
{
    FEntries.push_back(std::move(Entry));
    return Count() - 1;
}

std::unique_ptr<rInputStreamInfo> TPlayList::Remove(int Row)
{
    if (!Entry(Row))
        return nullptr;
    // Nothing may be marked or saved from the file on show under another entry's name.
    if (IsShown(Row))
        FShown = nullptr;
    auto gone = std::move(FEntries[static_cast<size_t>(Row)]);
    FEntries.erase(FEntries.begin() + Row);
    return gone;
}

void TPlayList::Clear()
{
    FShown = nullptr;
    FEntries.clear();
}

void TPlayList::Move(int From, int To)
{
    if (!Entry(From) || !Entry(To) || From == To)
        return;
    const auto from = FEntries.begin() + From;
    const auto to = FEntries.begin() + To;
    // From 1 to 3 rotates rows 1 to 3 left by one, so rows 2 and 3 move up and the entry lands at
    // 3; from 3 to 1 rotates them right, rows 1 and 2 moving down.
    if (From < To)
        std::rotate(from, from + 1, to + 1);
    else
        std::rotate(to, from, from + 1);
}

void TPlayList::SetShown(int Row)
{
    FShown = Entry(Row);
}

rInputStreamInfo* TPlayList::Current(bool ShownPlays, int SelectedRow) const
{
    if (FShown && ShownPlays)
        return FShown;
    return Entry(SelectedRow);
}

int TPlayList::NextRow(int SelectedRow) const
{
    if (Count() == 0)
        return -1;
    // With three rows, row 2 goes to 0, and no selection (-1) starts at 0 and goes to 1.
    const int row = SelectedRow < 0 || SelectedRow >= Count() ? 0 : SelectedRow;
    return row < Count() - 1 ? row + 1 : 0;
}

int TPlayList::PreviousRow(int SelectedRow) const
{
    if (Count() == 0)
        return -1;
    const int row = SelectedRow < 0 || SelectedRow >= Count() ? Count() - 1 : SelectedRow;
    return row <= 0 ? Count() - 1 : row - 1;
}

int TPlayList::RowAfterEnd(int SelectedRow) const
{
    if (Count() == 0)
        return -1;
    const int shown = RowOf(FShown);
    const int row = shown >= 0 ? shown : SelectedRow;
    // The last row, and a list with nothing on show or selected, both go on at row 0.
    return row < 0 || row >= Count() - 1 ? 0 : row + 1;
}

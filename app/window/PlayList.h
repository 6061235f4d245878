#pragma once
// The play list without its view: the entries in their order, which of them is on show,
// and where the list moves on to. The window mirrors it row for row in its list control.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/window/SpanList.h"
#include "platform/WideText.h"

// One play-list entry.
struct rInputStreamInfo {
    TPathFileName FileName;   // full path
    int32_t TrimStart = 0;    // milliseconds
    int32_t TrimLength = 0;   // milliseconds
    std::string Title;
    std::string Author;
    std::string Comment;
    std::string Album;
    int32_t Year = -1;
    int32_t Track = -1;
    // The sound track played and saved, counting from 1; 0: the first.
    int AudioTrack = 0;
    // The spans kept for the file's save, besides the marks.
    TSpanList Spans;
};

class TPlayList {
public:
    int Count() const { return static_cast<int>(FEntries.size()); }
    // The entry of a row, or null outside the list.
    rInputStreamInfo* Entry(int Row) const;
    int RowOf(const rInputStreamInfo* Entry) const;
    // The row of a file already in the list, compared by full path with links resolved;
    // -1 when it is not there.
    int Find(const TPathFileName& FileName) const;

    // Appends an entry; its row.
    int Add(std::unique_ptr<rInputStreamInfo> Entry);
    // Takes an entry out; the entry on show taken out leaves none on show. The entry is
    // handed back so that the caller drops it once its view is gone too.
    std::unique_ptr<rInputStreamInfo> Remove(int Row);
    void Clear();
    // Moves an entry to another row, the others closing up; the entry on show stays so.
    void Move(int From, int To);

    // The entry whose file is open in the player (-1 or a row outside the list: none).
    void SetShown(int Row);
    rInputStreamInfo* Shown() const { return FShown; }
    bool IsShown(int Row) const { return FShown && Entry(Row) == FShown; }
    // The entry that marks and saves go to: the one on show while its file plays (another
    // row may be selected meanwhile), otherwise the selected one; null when neither.
    rInputStreamInfo* Current(bool ShownPlays, int SelectedRow) const;

    // Where Next and Previous go from the selected row, round from one end to the other;
    // with none selected they count from the first row (Next) or the last (Previous).
    // -1 when the list is empty.
    int NextRow(int SelectedRow) const;
    int PreviousRow(int SelectedRow) const;
    // Where the list goes on when the file on show ended: after that entry, whichever row
    // is selected meanwhile (after the selected one when none is on show).
    int RowAfterEnd(int SelectedRow) const;

private:
    std::vector<std::unique_ptr<rInputStreamInfo>> FEntries;
    rInputStreamInfo* FShown = nullptr;
};

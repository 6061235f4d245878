#pragma once
// The progress display of "ondrix-cli trim": on a terminal a block of task rows redrawn
// in place and fitted to the terminal's size, elsewhere a plain line per running task
// every few seconds.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/WideText.h"

// One task's progress: with a known TotalMs (above 0) the percentage, the speed (x real
// time) and the time left, after a bar when Bar; otherwise the elapsed time, the time
// written and the size.
std::string TrimProgressText(const std::string& Name, int CurrentMs, int TotalMs, int64_t Size, int64_t ElapsedMs,
                             bool Bar);

enum class TTrimTaskState { Waiting, Running, Finished, Stopped, Failed };

// What the progress display knows of one task.
struct TTrimTaskLine {
    std::string Name;   // UTF-8
    TTrimTaskState State = TTrimTaskState::Waiting;
    int CurrentMs = 0;
    int TotalMs = -1;   // unknown at 0 or below
    int64_t Size = 0;
    int64_t ElapsedMs = 0;
};

// The rows of the progress block on a terminal of Columns x Rows cells (0 or less: not
// known, taken as 80 x 24). No row is wider than Columns - 1 cells: a name too long is
// shortened in the middle ("long…name.mp4"), so the bar and the figures keep their place.
// The block holds at most Rows - 1 rows (one on a terminal of a single row), so that
// moving the cursor up over it always reaches its top: every task in their order when
// they fit; otherwise the running tasks first, then the latest of the ended ones, then
// the first of the waiting ones, and "+N waiting" for the waiting ones left out. The
// rows shown keep the tasks' order.
std::vector<std::string> TrimProgressBlock(const std::vector<TTrimTaskLine>& Tasks, int Columns, int Rows);

// Name in at most Width cells, cut in the middle with "…" and its extension kept. Each
// code point takes a cell, East Asian wide ones two, combining marks none; the cut never
// falls inside a character.
std::string TrimShortName(const std::string& Name, int Width);

using TTrimClock = std::chrono::steady_clock;

// What the command keeps of one task while it runs.
struct TTrimTaskView {
    std::string Name;            // the source's file name
    TPathFileName Output;
    int ExpectedMs = -1;         // from the source; the events' own total wins when known
    TTrimTaskState State = TTrimTaskState::Waiting;
    int CurrentMs = 0;
    int TotalMs = -1;
    int64_t Size = 0;
    TTrimClock::time_point Started;
    std::string Message;
    std::string Warning;         // a finished save that holds less than asked for
    TTrimClock::time_point LastPlain;
};

class TTrimProgress {
public:
    TTrimProgress(std::ostream& AErr, bool ATerminal, std::vector<TTrimTaskView>& ATasks)
        : FErr(AErr), FTerminal(ATerminal), FTasks(ATasks)
    {
    }

    // Terminal: the block of task rows drawn over the one before; the last one stays with
    // every task in it, as nothing is drawn over it. Plain: a line for each running task
    // every few seconds.
    void Draw(bool Final);
    // A line of its own above the task rows, which the next Draw puts back below it.
    void Print(const std::string& Text);

private:
    std::ostream& FErr;
    bool FTerminal;
    std::vector<TTrimTaskView>& FTasks;
    int FDrawn = 0;
};

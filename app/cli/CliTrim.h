#pragma once
// "ondrix-cli trim": the window's save on the command line, through the conversion
// component and the same trim job as the window:
//
//   ondrix-cli trim [--start T] [--end T | --whole] [--mp3] [-y] [-o OUT | -d DIR] [--jobs N] FILE...
//
// Progress goes to stderr: on a terminal a redrawn block of one row per task, fitted to
// the terminal's size; a plain line every few seconds elsewhere. Ctrl+C stops the run
// like the window's Stop: the unfinished outputs are deleted, the finished ones kept.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// The usage text of the command, one line per option.
std::string TrimUsage();

// Returns the exit status: 0 every task finished, 1 a set-up or conversion failure or a
// refused output, 2 a usage error or libraries that did not load, 130 stopped by Ctrl+C.
int RunTrimCommand(const std::vector<std::string>& Args, std::ostream& Err);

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

// "12.5" (seconds) or "[hh:]mm:ss[.mmm]" in milliseconds (digits past the millisecond
// are cut off); false for anything else.
bool ParseTrimTime(const std::string& Text, int32_t& Ms);

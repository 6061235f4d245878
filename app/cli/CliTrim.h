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

#include "app/cli/TrimProgress.h"

// The usage text of the command, one line per option.
std::string TrimUsage();

// Returns the exit status: 0 every task finished, 1 a set-up or conversion failure or a
// refused output, 2 a usage error or libraries that did not load, 130 stopped by Ctrl+C.
int RunTrimCommand(const std::vector<std::string>& Args, std::ostream& Err);

// "12.5" (seconds) or "[hh:]mm:ss[.mmm]" in milliseconds (digits past the millisecond
// are cut off); false for anything else.
bool ParseTrimTime(const std::string& Text, int32_t& Ms);

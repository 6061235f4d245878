#pragma once
// "ondrix-cli play FILE [options]": plays a file in SDL's own window, serving the
// main-thread hand-offs itself, and prints one line per state change and per position
// report, so the player can be tried and timed without the window.
#include <iosfwd>
#include <string>
#include <vector>

// Returns the exit status: 0 played, 1 the file did not open, 2 bad arguments or the
// libraries did not load.
int RunPlayCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

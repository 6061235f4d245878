#pragma once
// "ondrix-cli probe FILE...": one block of "Key: value" lines per file.
#include <iosfwd>
#include <string>
#include <vector>

// Returns the exit status: 0 all read, 1 a file failed, 2 the libraries did not load.
int RunProbeCommand(const std::vector<std::string>& Files, std::ostream& Out, std::ostream& Err);

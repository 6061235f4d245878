#pragma once
// "ondrix-cli overview FILE": the thumbnails and sound peaks a timeline shows, as JSON or
// drawn into a PNG strip.
#include <iosfwd>
#include <string>
#include <vector>

std::string OverviewUsage();
// Returns the exit status: 0 read, 1 the file could not be read or the strip not written,
// 2 a usage error or libraries that do not load.
int RunOverviewCommand(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

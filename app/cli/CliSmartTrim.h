#pragma once
// "ondrix-cli trim --keep-codecs": the span saved in the source's own codecs, whole groups
// of pictures copied and only the pictures at its ends coded again.
#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/trim/TrimJob.h"
#include "media/smartcut/SmartCut.h"

// Runs the requests one after another; Interrupted (Ctrl+C) stops the running one, whose
// output is deleted. Joined[i], when given and not empty, are the spans joined into
// Requests[i]'s output in place of its own span. Returns the exit status as
// RunTrimCommand does.
int RunSmartTrim(const std::vector<TTrimRequest>& Requests, const std::vector<std::string>& Files,
                 const std::atomic<int>& Interrupted, std::ostream& Err,
                 const std::vector<std::vector<TSmartCutSpan>>& Joined = {});

#pragma once
// Where a library or plug-in named without a full path is looked for. The search builds
// full names and tests them, so it never changes the process's current folder or
// environment: other threads may be reading either while a library loads.
#include <vector>

#include "platform/WideText.h"

// The folders in search order: FirstFolder (made absolute) when one is given, then the
// current folder, then each entry of PATH. Every entry ends with a separator; empty
// PATH entries are skipped.
std::vector<TPathFileName> ModuleSearchFolders(const TPathFileName& FirstFolder);
// The full name of the first existing file Name in those folders; empty when none holds it.
TPathFileName FindModuleFile(const TPathFileName& Name, const TPathFileName& FirstFolder);

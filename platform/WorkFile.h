#pragma once
// Work files: a file is written under a hidden name beside its final one and takes the
// final name only when whole, so that a failed or stopped save never leaves half a file
// under the final name nor replaces what that name held.
#include "platform/WideText.h"

// A name beside FileName, in its folder (so that taking the final name is a rename),
// that no file has yet: ".NAME.PID-K.part", the process's number first, so that a later
// run can tell the files of a process that is gone. Work files of processes that are
// gone are deleted from the folder first.
TPathFileName FreeWorkName(const TPathFileName& FileName);
// The process number in a work name ".NAME.PID-K.part" (the name alone, no folder); 0
// for any other name.
int WorkFileProcess(const TPathFileName& Name);
// Work files that a process left in Folder (ending with its separator, or empty for the
// current folder) when it ended without its own cleanup (a kill it could not catch, a
// crash, a power cut): their process no longer runs.
void RemoveAbandonedWorkFiles(const TPathFileName& Folder);

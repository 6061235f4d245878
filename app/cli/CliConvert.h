#pragma once
// "ondrix-cli convert ARG...": one conversion job described the way a command-line
// converter takes it. Arguments are read in order: "-NAME VALUE" sets an engine option
// (options that are switches take no value), "-i FILE" opens an input with the options
// given so far, any other argument is an output file opened with the options given since
// the previous file ("-join" right before it joins every input into it). An existing
// output file is refused unless "-y" was given. The job then runs in the calling thread;
// Ctrl+C stops it.
#include <iosfwd>
#include <string>
#include <vector>

// Returns the exit status: 0 the job finished, 1 the set-up or the run failed or was
// stopped (the reason on Err), 2 a usage error or libraries that did not load.
int RunConvertCommand(const std::vector<std::string>& Args, std::ostream& Err);

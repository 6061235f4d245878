#pragma once
// One engine job over a mutated file, as the command-line tool drives it: an input, the
// outputs the caller sets up, a threaded run that must tell its end. The conversion and
// the span targets share it.
#include <functional>
#include <string>

class TCustomFFmpeg;

// Called with the input open; opens the outputs (SetOption, OpenOutputFile) and returns
// how many opened. A refused option may throw as it does for the tool.
using TFuzzOutputs = std::function<int(TCustomFFmpeg& Engine)>;

// Called before the input is opened, for the input's options.
using TFuzzInputOptions = std::function<void(TCustomFFmpeg& Engine)>;

// How a job ended: Ran when it was started; then what the engine said at its end.
struct TFuzzJobEnd {
    bool Ran = false;
    bool Stopped = false;   // the stop was asked after StopAfterMs
    bool Finished = false;
    bool Failed = false;
};

// Opens Input, lets Outputs set up the job and runs it, asking a stop when it still runs
// after StopAfterMs. Traps when the job never told its end.
TFuzzJobEnd RunFuzzJob(const std::string& Input, int StopAfterMs, const TFuzzOutputs& Outputs,
                const TFuzzInputOptions& InputOptions = {});

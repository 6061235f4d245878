#include "app/cli/CliConvert.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <iostream>
#include <mutex>
#include <ostream>

#include "app/trim/UnitFunction.h"
#include "media/binding/FFmpegLoader.h"
#include "media/binding/FFmpegLogger.h"
#include "media/binding/FormatText.h"
#include "media/convert/FFmpeg.h"
#include "media/convert/TextHelpers.h"
#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/Thread.h"

namespace {

enum class TStepKind { Option, Input, Output };

struct TStep {
    TStepKind Kind;
    std::string Name;    // option name, or the file
    std::string Value;
    bool Join = false;   // an output that joins every input
};

// Turns Ctrl+C into a stop request: a signal handler may not call into the engine, so
// this thread does it for the handler. Asking again while the flag is up covers a
// request that fell before the run had started.
class TStopWatcher : public TThread {
public:
    explicit TStopWatcher(TCustomFFmpeg& AEngine) : TThread(true), FEngine(AEngine) { Resume(); }
    ~TStopWatcher() override
    {
        Terminate();
        WaitFor();
    }

protected:
    void Execute() override
    {
        while (!Terminated()) {
            if (InterruptRequested())
                FEngine.Stop();
            SleepMs(20);
        }
    }

private:
    TCustomFFmpeg& FEngine;
};

// The exit status of a stopped job: 1 for Ctrl+C (a stop the user asked for, whose file
// is kept), 128 + the signal for the end a session or "kill" asked for.
int StoppedStatus()
{
    const int signal = InterruptSignal();
    return signal == SIGTERM || signal == SIGHUP ? 128 + signal : 1;
}

// The periodic report line: on a terminal each report overwrites the one before; any
// other line (and the end) moves on to a fresh line first. Elsewhere each report is a
// line of its own.
class TProgressLine {
public:
    TProgressLine(std::ostream& AErr, bool AInPlace) : FErr(AErr), FInPlace(AInPlace) {}
    ~TProgressLine() { Close(); }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    void Show(const std::string& Line)
    {
        if (!FInPlace) {
            FErr << Line << "\n";
            return;
        }
        // Within the terminal's width (read each time: the window may be resized), as a
        // line that wraps cannot be drawn over; the last column stays free, as some
        // terminals wrap on writing it.
        int columns = 0, rows = 0;
        StdErrTerminalSize(columns, rows);
        const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 79;
        const std::string shown = Line.substr(0, room);
        // Blanks over what a longer line before left standing.
        const size_t blanks = std::min(FWidth > shown.size() ? FWidth - shown.size() : 0, room - shown.size());
        FErr << "\r" << shown << std::string(blanks, ' ') << std::flush;
        FWidth = shown.size();
    }
    void Close()
    {
        if (FWidth != 0)
            FErr << "\n";
        FWidth = 0;
    }

private:
    std::ostream& FErr;
    bool FInPlace;
    size_t FWidth = 0;
};

std::string ProgressText(int FrameNumber, int Fps, int CurrentDurationMs, float Quality, float BitRate, int64_t Size)
{
    std::string text;
    if (FrameNumber >= 0)
        text = Format("frame=%5d fps=%3d q=%3.1f ", {FrameNumber, Fps, Quality});
    return text + Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s",
                         {static_cast<double>(Size) / 1024, CurrentDurationMs / 1000.0, BitRate});
}

// The libraries' own lines (stream dumps, codec errors) go to stderr with the job's; a
// failure is hard to read without them. Registered for the lifetime of the object.
class TStdErrLogReceiver : public TLogReceiver {
public:
    TStdErrLogReceiver(std::mutex& ALock, const std::function<void(const std::string&)>& AWrite)
        : FLock(ALock), FWrite(AWrite)
    {
        LogReceivers().Add(this);
    }
    ~TStdErrLogReceiver() override { LogReceivers().Remove(this); }
    TStdErrLogReceiver(const TStdErrLogReceiver&) = delete;
    TStdErrLogReceiver& operator=(const TStdErrLogReceiver&) = delete;

    void LibraryLog(unsigned, int, const std::string& AMsg) override
    {
        std::lock_guard<std::mutex> lock(FLock);
        FWrite(AMsg);
    }

private:
    std::mutex& FLock;
    std::function<void(const std::string&)> FWrite;
};

} // namespace

int RunConvertCommand(const std::vector<std::string>& Args, std::ostream& Err)
{
    // The whole command line is read before anything is opened, so that "-y" counts
    // wherever it stands and a missing value is found before any file is touched.
    std::vector<TStep> steps;
    bool overwrite = false;
    bool joinNext = false;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        if (arg.size() < 2 || arg[0] != '-') {
            steps.push_back({TStepKind::Output, arg, {}, joinNext});
            joinNext = false;
            continue;
        }
        const std::string name = arg.substr(1);
        if (name == "y") {
            // The engine accepts "y" and does nothing with it; refusing to overwrite is
            // the tool's own rule.
            overwrite = true;
            continue;
        }
        if (name == "join") {
            joinNext = true;
            continue;
        }
        if (!TCustomFFmpeg::OptionTakesValue(name)) {
            steps.push_back({TStepKind::Option, name, {}});
            continue;
        }
        if (i + 1 >= Args.size()) {
            Err << "Missing value for option -" << name << "\n";
            return 2;
        }
        const std::string& value = Args[++i];
        // Given empty, a value would be taken as none at all: the option would be lost.
        if (Trim(value).empty()) {
            Err << "Empty value for option -" << name << "\n";
            return 1;
        }
        steps.push_back({name == "i" ? TStepKind::Input : TStepKind::Option, name == "i" ? value : name, value});
    }

    TFFmpegLoader& loader = FFmpegLoader();
    loader.SetLibraryPath(ExeFolder() + u"LibAV");
    if (!loader.LoadLibraries(ConverterLibraries)) {
        Err << loader.LastErrorText() << "\n";
        return 2;
    }

    TCustomFFmpeg engine;
    engine.Reset();
    TProgressLine progress(Err, &Err == &std::cerr && StdErrIsTerminal());
    // The error that ends the job comes back as its FailMessage, which is written once
    // at the end; every other line of the job goes out as it comes.
    // Library lines may come from the libraries' own threads; one lock keeps lines whole.
    std::mutex errLock;
    auto writeLine = [&Err, &progress](const std::string& Msg) {
        progress.Close();
        Err << Msg << "\n";
    };
    engine.SetOnLog([&errLock, &writeLine](TCustomFFmpeg*, int Level, const std::string& Msg) {
        if (Level < 0)
            return;
        std::lock_guard<std::mutex> lock(errLock);
        writeLine(Msg);
    });
    engine.SetOnProgress([&errLock, &progress](TCustomFFmpeg*, int FrameNumber, int Fps, int CurrentDurationMs,
                                               float Quality, float BitRate, int64_t CurrentSize, int) {
        std::lock_guard<std::mutex> lock(errLock);
        progress.Show(ProgressText(FrameNumber, Fps, CurrentDurationMs, Quality, BitRate, CurrentSize));
    });
    TStdErrLogReceiver libraryLines(errLock, writeLine);
    // The handler is in place from the program's first instruction (a Ctrl+C given
    // before now is a stop too); installing it again covers a caller that did not.
    InstallInterruptFlag();
    TStopWatcher watcher(engine);

    try {
        for (const TStep& step : steps) {
            switch (step.Kind) {
            case TStepKind::Option:
                engine.SetOption(step.Name, step.Value);
                break;
            case TStepKind::Input:
                if (!engine.OpenInputFile(Utf8ToWide(step.Name))) {
                    // An open ended by Ctrl+C (a pipe without a writer) is a stop.
                    if (InterruptRequested()) {
                        Err << "Conversion stopped\n";
                        return StoppedStatus();
                    }
                    Err << engine.LastErrorText() << "\n";
                    return 1;
                }
                break;
            case TStepKind::Output:
                // Command-line arguments arrive in the file system's bytes.
                if (!overwrite && FileExists(Utf8ToWide(step.Name))) {
                    Err << "File '" << step.Name << "' already exists; give -y to overwrite it\n";
                    return 1;
                }
                if (engine.OpenOutputFile(Utf8ToWide(step.Name), step.Join) < 0) {
                    Err << engine.LastErrorText() << "\n";
                    return 1;
                }
                break;
            }
        }
    } catch (const std::exception& e) {
        Err << e.what() << "\n";
        // An option that nothing knows is a mistake in the command line, not in the media.
        return std::string(e.what()).rfind("Unrecognized option '", 0) == 0 ? 2 : 1;
    }

    if (InterruptRequested()) {
        Err << "Conversion stopped\n";
        return StoppedStatus();
    }
    engine.Start(false);
    progress.Close();
    if (engine.Failed()) {
        Err << engine.FailMessage() << "\n";
        return 1;
    }
    if (!engine.Finished()) {
        Err << "Conversion stopped\n";
        return StoppedStatus();
    }
    return 0;
}

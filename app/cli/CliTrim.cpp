#include "app/cli/CliTrim.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "app/cli/CliSmartTrim.h"
#include "app/cli/CliSpans.h"
#include "app/cli/TrimInterrupt.h"
#include "app/trim/KeptContainer.h"
#include "app/trim/TrimFormats.h"
#include "app/trim/TrimJob.h"
#include "app/trim/UnitFunction.h"
#include "media/binding/FormatText.h"
#include "media/convert/component/ConvertComponent.h"
#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

namespace {

using TClock = TTrimClock;
using TTaskState = TTrimTaskState;
using TTaskView = TTrimTaskView;

bool AllDigits(const std::string& S)
{
    return !S.empty() && std::all_of(S.begin(), S.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// Whole digits and up to three decimals in milliseconds; more decimals are cut off.
bool ParseSeconds(const std::string& S, int64_t& Ms)
{
    const size_t dot = S.find('.');
    const std::string whole = S.substr(0, dot);
    const std::string frac = dot == std::string::npos ? std::string() : S.substr(dot + 1);
    if (!AllDigits(whole) || (dot != std::string::npos && !AllDigits(frac)) || whole.size() > 9)
        return false;
    Ms = std::stoll(whole) * 1000;
    std::string three = frac.substr(0, 3);
    three.resize(3, '0');
    Ms += std::stoll(three);
    return true;
}



struct TTrimArgs {
    bool HasStart = false, HasEnd = false, Whole = false, Overwrite = false, KeepCodecs = false;
    TTrimFormat Format = TTrimFormat::Mpeg4;
    int32_t StartMs = 0, EndMs = 0;
    std::string Output, Dir;
    int Jobs = 1;
    int AudioTrack = 0;
    std::vector<std::string> Files;
    TSpanArgs Spans;
};

int UsageError(std::ostream& Err, const std::string& Message)
{
    Err << "ondrix-cli trim: " << Message << "\n"
        << "usage: ondrix-cli trim [--start T] [--end T | --whole | --span S-E... [--join] | --cut S-E... | --cuts LIST] [--format F | --mp3] [--audio-track N] [-y] [-o OUT | -d DIR] [--jobs N] FILE...\n"
        << "(ondrix-cli help trim tells more)\n";
    return 2;
}

// A message about a source, which names it once: the libraries' texts often begin with it.
std::string NamedMessage(const std::string& Source, const std::string& Message)
{
    if (Message.rfind(Source + ":", 0) == 0)
        return Message;
    return Source + ": " + Message;
}

// The output beside the given folder, named after its source.
TPathFileName OutputInDir(const std::string& Dir, const std::string& Source, bool Mp3)
{
    const TPathFileName name = ExtractFileName(Utf8ToWide(Source));
    return TrimOutputName(IncludeTrailingBackslash(Utf8ToWide(Dir)) + name, Mp3);
}

} // namespace


std::string TrimUsage()
{
    return "usage: ondrix-cli trim [--start T] [--end T | --whole | --span S-E... [--join] | --cut S-E... | --cuts LIST] [--format F | --mp3] [--audio-track N] [-y] [-o OUT | -d DIR] [--jobs N] FILE...\n"
           "Saves a span of each FILE as MP4 or as MP3, with the source's tags.\n"
           "  --start T   start of the span (default: the start of the file)\n"
           "  --end T     end of the span, exclusive (default: the end of the file)\n"
           "  --whole     the whole file (not with --start or --end)\n"
           "  --span S-E  a span from S to E (E may be 'end'); repeatable: one file per span,\n"
           "              OUT-1, OUT-2, ... (spans may not overlap)\n"
           "  --join      the spans joined, in the order given, into one output\n"
           "  --cut S-E   a span taken out; repeatable: the rest is kept, joined\n"
           "  --cuts LIST the files and spans of a cut list (its files replace FILE...)\n"
           "  --format F  mpeg4: MP4, MPEG-4 video and MP3 sound (the default);\n"
           "              h264: MP4, H.264 video at a constant quality and AAC sound, playable\n"
           "              while it downloads; mp3: sound only, as an MP3 file;\n"
           "              original: as --keep-codecs\n"
           "  --mp3       as --format mp3\n"
           "  --audio-track N  the sound track saved, counting from 1 (default: the first)\n"
           "  --keep-codecs  keep the source's codecs: whole groups of pictures are copied, only\n"
           "              the pictures at the span's ends coded again (also --smart); the output\n"
           "              keeps the source's container unless -o OUT ends in .mp4, .mov, .mkv,\n"
           "              .webm or .ts; with --span, --cut or --cuts the spans are cut so, and\n"
           "              joined ones are joined exactly, without coding the copied groups\n"
           "  -y          overwrite existing outputs\n"
           "  -o OUT      the output of a single FILE; its extension becomes .mp4 or .mp3\n"
           "              (a folder: as -d)\n"
           "  -d DIR      the folder for the outputs, each named after its FILE\n"
           "  --jobs N    conversions that run at the same time (default 1)\n"
           "  T is seconds (12.5) or [hh:]mm:ss[.mmm]. Ctrl+C stops: unfinished outputs are deleted.\n"
           "  Exit status: 0 all finished, 1 a failure, 2 a usage error, 128 + the signal when stopped\n"
           "  (130 for Ctrl+C; SIGTERM and SIGHUP stop the run as Ctrl+C does).\n";
}

bool ParseTrimTime(const std::string& Text, int32_t& Ms)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(Text);
    while (std::getline(in, part, ':'))
        parts.push_back(part);
    if (!Text.empty() && Text.back() == ':')
        return false;
    int64_t ms = 0;
    if (parts.size() == 1) {
        if (!ParseSeconds(parts[0], ms))
            return false;
    } else if (parts.size() == 2 || parts.size() == 3) {
        int64_t seconds = 0;
        if (!ParseSeconds(parts.back(), seconds) || parts.back().find('.') == 0 || parts.back().size() < 2 ||
            seconds >= 60000)
            return false;
        int64_t minutes = 0, hours = 0;
        const std::string& m = parts[parts.size() - 2];
        if (!AllDigits(m) || m.size() > 6)
            return false;
        minutes = std::stoll(m);
        if (parts.size() == 3) {
            if (!AllDigits(parts[0]) || parts[0].size() > 5 || minutes >= 60)
                return false;
            hours = std::stoll(parts[0]);
        }
        ms = (hours * 3600 + minutes * 60) * 1000 + seconds;
    } else {
        return false;
    }
    if (ms > INT32_MAX)
        return false;
    Ms = static_cast<int32_t>(ms);
    return true;
}

namespace {

// Saves the requests (one task each) with the progress display; the exit status. Args
// name the source of each request in Files.
// With the source's codecs, Joined[i] (when given and not empty) are the spans the smart
// cut joins into requests[i]'s output.
int RunTrimRequests(const TTrimArgs& a, const std::vector<TTrimRequest>& requests, std::ostream& Err,
                    const std::vector<std::vector<TSmartCutSpan>>& Joined = {});

// The span options checked against the others; a cut list read into List, its files
// becoming the inputs. 0, or the exit status of a usage error.
int CheckSpanArgs(TTrimArgs& A, TCutList& List, std::ostream& Err)
{
    TSpanArgs& s = A.Spans;
    if (!s.Any()) {
        if (s.Join)
            return UsageError(Err, "--join joins spans: give --span, --cut or --cuts");
        return 0;
    }
    if (A.Whole || A.HasStart || A.HasEnd)
        return UsageError(Err, "--span, --cut and --cuts take no --start, --end or --whole");
    if (!s.Spans.empty() + !s.Cuts.empty() + !s.CutsFile.empty() > 1)
        return UsageError(Err, "give --span, --cut or --cuts, not two of them");
    std::string message;
    if (!s.CutsFile.empty()) {
        if (!A.Files.empty())
            return UsageError(Err, "--cuts takes its files from the cut list: give no FILE");
        if (!LoadCutList(s.CutsFile, List, message)) {
            Err << "ondrix-cli trim: " << message << "\n";
            return 2;
        }
        if (List.Files.empty())
            return UsageError(Err, s.CutsFile + ": the cut list names no file");
        for (const TCutListFile& file : List.Files) {
            std::vector<TSpanRange> saved;
            if (!SavedSpansOf(List, file, saved, message))
                return UsageError(Err, s.CutsFile + ": " + file.Path + ": " + message);
            A.Files.push_back(file.Path);
        }
        if (List.Format == "mp3")
            A.Format = TTrimFormat::Mp3;
        if ((List.Joined && *List.Joined) || List.CutOut)   // what is left of cuts is joined
            s.Join = true;
        return 0;
    }
    std::vector<TSpanRange> spans;
    if (!s.Cuts.empty() && !SpansAroundCuts(s.Cuts, spans, message))
        return UsageError(Err, message);
    if (!s.Spans.empty() && !CheckSpans(s.Spans, message))
        return UsageError(Err, message);
    // What is left of cuts is always joined.
    if (!s.Cuts.empty()) {
        s.Join = true;
        s.Spans = spans;
    }
    return 0;
}

// Spans apart and the pieces of joined outputs first, then the joins; the work files
// of the pieces go whatever the end.
int RunSpans(const TTrimArgs& A, const TCutList& List, const std::vector<TTrimRequest>& Requests, std::ostream& Err)
{
    std::vector<std::vector<TSpanRange>> perFile;
    for (size_t i = 0; i < Requests.size(); ++i) {
        std::vector<TSpanRange> spans = A.Spans.Spans;
        if (std::string checked; !A.Spans.CutsFile.empty())
            SavedSpansOf(List, List.Files[i], spans, checked);   // checked with the arguments
        if (spans.empty())
            spans.push_back({0, -1});   // nothing marked: the whole file
        perFile.push_back(spans);
    }
    TSpanPlan plan;
    std::string message;
    int status = 0;
    if (!PlanSpans(Requests, A.Files, perFile, A.Spans.Join, A.Overwrite, plan, message, status)) {
        if (status == 2)
            return UsageError(Err, message);
        Err << message << "\n";
        return status;
    }
    if (A.KeepCodecs) {
        // The smart cut joins the spans itself, into the output: no pieces are made (the
        // plan above only checked the outputs).
        std::vector<TTrimRequest> requests;
        std::vector<std::string> names;
        std::vector<std::vector<TSmartCutSpan>> joined;
        for (size_t f = 0; f < Requests.size(); ++f) {
            const std::vector<TSpanRange>& spans = perFile[f];
            if (A.Spans.Join && spans.size() > 1) {
                std::vector<TSmartCutSpan> list;
                for (const TSpanRange& s : spans)
                    list.push_back({s.StartMs, s.EndMs < 0 ? -1 : s.EndMs});
                requests.push_back(Requests[f]);
                names.push_back(A.Files[f]);
                joined.push_back(std::move(list));
                continue;
            }
            for (size_t k = 0; k < spans.size(); ++k) {
                TTrimRequest r = Requests[f];
                r.Whole = false;
                r.StartMs = spans[k].StartMs;
                r.EndMs = spans[k].EndMs < 0 ? 0 : spans[k].EndMs;
                if (spans.size() > 1)
                    r.Output = NumberedOutput(Requests[f].Output, static_cast<int>(k + 1));
                requests.push_back(r);
                names.push_back(A.Files[f]);
                joined.emplace_back();
            }
        }
        TTrimArgs smart = A;
        smart.Files = names;
        return RunTrimRequests(smart, requests, Err, joined);
    }
    TTrimArgs pieces = A;
    pieces.Files = plan.PieceNames;
    status = RunTrimRequests(pieces, plan.Pieces, Err);
    if (status == 0 && !plan.Joins.empty()) {
        TTrimArgs joins = A;
        joins.Files = plan.JoinNames;
        status = RunTrimRequests(joins, plan.Joins, Err);
    }
    for (const TPathFileName& work : plan.Work)
        if (FileExists(work))
            DeleteFile(work);
    return status;
}

} // namespace

int RunTrimCommand(const std::vector<std::string>& Args, std::ostream& Err)
{
    TTrimArgs a;
    for (size_t i = 0; i < Args.size(); ++i) {
        const std::string& arg = Args[i];
        auto value = [&](std::string& Out) {
            if (i + 1 >= Args.size())
                return false;
            Out = Args[++i];
            return true;
        };
        std::string v;
        if (arg == "--start" || arg == "--end") {
            if (!value(v))
                return UsageError(Err, "missing value for " + arg);
            int32_t ms = 0;
            if (!ParseTrimTime(v, ms))
                return UsageError(Err, "not a time: '" + v + "' (seconds, or [hh:]mm:ss[.mmm])");
            (arg == "--start" ? a.StartMs : a.EndMs) = ms;
            (arg == "--start" ? a.HasStart : a.HasEnd) = true;
        } else if (arg == "--whole") {
            a.Whole = true;
        } else if (arg == "--mp3") {
            a.Format = TTrimFormat::Mp3;
        } else if (arg == "--format") {
            if (!value(v))
                return UsageError(Err, "missing value for --format");
            const TSaveFormat* format = FindSaveFormat(v);
            if (!format)
                return UsageError(Err, "--format is mpeg4, h264, mp3 or original: '" + v + "'");
            if (format->KeepCodecs)
                a.KeepCodecs = true;
            else
                a.Format = format->Format;
        } else if (arg == "--keep-codecs" || arg == "--smart") {
            a.KeepCodecs = true;
        } else if (arg == "-y") {
            a.Overwrite = true;
        } else if (arg == "-o" || arg == "-d") {
            if (!value(v))
                return UsageError(Err, "missing value for " + arg);
            (arg == "-o" ? a.Output : a.Dir) = v;
        } else if (arg == "--audio-track") {
            if (!value(v))
                return UsageError(Err, "missing value for --audio-track");
            if (!AllDigits(v) || v.size() > 3 || std::stoi(v) < 1)
                return UsageError(Err, "--audio-track takes a track number of 1 or more: '" + v + "'");
            a.AudioTrack = std::stoi(v);
        } else if (arg == "--jobs") {
            if (!value(v))
                return UsageError(Err, "missing value for --jobs");
            if (!AllDigits(v) || v.size() > 3 || std::stoi(v) < 1)
                return UsageError(Err, "--jobs takes a count of 1 or more: '" + v + "'");
            a.Jobs = std::stoi(v);
        } else if (arg == "--") {
            a.Files.insert(a.Files.end(), Args.begin() + static_cast<std::ptrdiff_t>(i) + 1, Args.end());
            break;
        } else if (const int taken = ParseSpanOption(Args, i, a.Spans, v); taken != 0) {
            if (taken < 0)
                return UsageError(Err, v);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError(Err, "unknown option " + arg);
        } else {
            a.Files.push_back(arg);
        }
    }
    TCutList cutList;
    if (const int status = CheckSpanArgs(a, cutList, Err); status != 0)
        return status;
    if (a.Files.empty())
        return UsageError(Err, "no input file");
    if (a.KeepCodecs && a.Format == TTrimFormat::Mp3)
        return UsageError(Err, "--keep-codecs keeps the video: not with --mp3");
    if (a.KeepCodecs && a.Format == TTrimFormat::H264)
        return UsageError(Err, "--keep-codecs keeps the source's codecs: not with --format h264");
    if (a.Whole && (a.HasStart || a.HasEnd))
        return UsageError(Err, "--whole takes no --start or --end");
    if (a.HasStart && a.HasEnd && !TSpan{a.StartMs, a.EndMs}.HasEnd())
        return UsageError(Err, "--end must lie after --start");
    if (a.HasEnd && a.EndMs <= 0)
        return UsageError(Err, "--end must lie after the start of the file");
    if (!a.Output.empty() && !a.Dir.empty())
        return UsageError(Err, "give -o or -d, not both");
    // A folder given to -o (an existing one, or a name ending in "/") takes the output
    // under its source's name, as -d does; naming the file after the folder would write
    // a hidden ".mp4" into it or "DIR.mp4" beside it.
    if (!a.Output.empty() && (a.Output.back() == '/' || DirectoryExists(Utf8ToWide(a.Output)))) {
        a.Dir = a.Output;
        a.Output.clear();
    }
    if (a.Output.empty() && a.Dir.empty())
        return UsageError(Err, "give the output with -o OUT or the folder with -d DIR");
    if (!a.Output.empty() && a.Files.size() > 1)
        return UsageError(Err, "-o takes one input file; give -d DIR for several");
    if (!a.Dir.empty() && !DirectoryExists(Utf8ToWide(a.Dir))) {
        Err << "Folder '" << a.Dir << "' does not exist\n";
        return 1;
    }

    // Every output is checked before anything is opened, so a refusal writes nothing.
    std::vector<TTrimRequest> requests;
    for (const std::string& file : a.Files) {
        TTrimRequest r;
        r.Source = Utf8ToWide(file);
        r.Whole = !a.HasStart && !a.HasEnd;
        r.StartMs = a.HasStart ? a.StartMs : 0;
        r.EndMs = a.HasEnd ? a.EndMs : 0;
        r.Format = a.Format;
        r.AudioTrack = a.AudioTrack;
        r.Output = a.Output.empty() ? OutputInDir(a.Dir, file, a.Format == TTrimFormat::Mp3)
                                    : TrimOutputName(Utf8ToWide(a.Output), a.Format == TTrimFormat::Mp3);
        // The source's codecs keep the source's container unless the name given is one
        // the cut also writes.
        if (a.KeepCodecs)
            r.Output = KeptContainerOutput(a.Output.empty() ? IncludeTrailingBackslash(Utf8ToWide(a.Dir)) +
                                                                  ExtractFileName(r.Source)
                                                            : Utf8ToWide(a.Output),
                                           r.Source);
        const std::string out = WideToUtf8(r.Output);
        if (SameFile(r.Output, r.Source) || ExpandFileName(r.Output) == ExpandFileName(r.Source)) {
            Err << "Output '" << out << "' is its own input '" << file << "'\n";
            return 1;
        }
        for (const TTrimRequest& before : requests)
            if (ExpandFileName(before.Output) == ExpandFileName(r.Output)) {
                Err << "Two inputs would both be saved as '" << out << "'\n";
                return 1;
            }
        // With spans the outputs are named after this one, and checked when planned.
        if (!a.Overwrite && !a.Spans.Any() && FileExists(r.Output)) {
            Err << "File '" << out << "' already exists; give -y to overwrite it\n";
            return 1;
        }
        requests.push_back(r);
    }
    if (a.Spans.Any())
        return RunSpans(a, cutList, requests, Err);
    return RunTrimRequests(a, requests, Err);
}

namespace {

int RunTrimRequests(const TTrimArgs& a, const std::vector<TTrimRequest>& requests, std::ostream& Err,
                    const std::vector<std::vector<TSmartCutSpan>>& Joined)
{
    TMediaConverter converter;
    if (!converter.LoadAVLib(ExeFolder() + u"LibAV")) {
        Err << converter.LastErrMsg() << "\n";
        return 2;
    }
    // Errors only: the information lines would tear the progress display apart.
    converter.SetLogLevel(llError);
    // A display redrawn every 200 ms wants fresher figures than the usual half second.
    converter.SetProgressInterval(250);
    // As the window's Stop: what a stopped run leaves unfinished is dropped.
    converter.SetKeepStoppedOutputs(false);
    if (a.KeepCodecs) {
        TTrimInterruptHandler interrupt;
        return RunSmartTrim(requests, a.Files, TrimInterrupted(), Err, Joined);
    }

    std::vector<TTaskView> views(requests.size());
    std::mutex viewLock;   // the events arrive on the workers; the main thread draws
    std::vector<std::string> logLines;
    bool runEnded = false;
    for (size_t i = 0; i < requests.size(); ++i) {
        views[i].Name = WideToUtf8(ExtractFileName(requests[i].Source));
        views[i].Output = requests[i].Output;
    }

    // Unfinished set-up: freeing the tasks drops the outputs opened so far, which were
    // never given their final names.
    auto closeOutputs = [&] { converter.ClearTasks(); };
    // From here Ctrl+C is the run's stop, also while the outputs are being opened.
    TTrimInterruptHandler interrupt;
    // The view of each task: a source that does not open is told at once and leaves the
    // rest of the batch to run; a task whose output failed stays in the list, and its end
    // belongs to that view.
    std::vector<size_t> viewOfTask;
    bool openFailed = false;
    for (size_t i = 0; i < requests.size(); ++i) {
        std::string error;
        const bool existed = FileExists(requests[i].Output);
        const int before = converter.Tasks().Count();
        const bool added = AddTrimTask(converter, requests[i], error, &views[i].ExpectedMs) >= 0;
        for (int t = before; t < converter.Tasks().Count(); ++t)
            viewOfTask.push_back(i);
        if (added)
            continue;
        if (TrimInterrupted().load()) {
            // An open that the stop ended (a pipe without a writer).
            closeOutputs();
            Err << "Conversion stopped\n";
            return TrimStoppedStatus();
        }
        Err << NamedMessage(a.Files[i], error) << "\n";
        if (!existed && FileExists(requests[i].Output))
            DeleteFile(requests[i].Output);
        views[i].State = TTaskState::Failed;
        openFailed = true;
    }

    converter.OnLog = [&](int, TLogLevel ALogLevel, const std::string& AMsg) {
        // The error that ends a task comes again with its terminate event.
        if (ALogLevel != llError)
            return;
        std::lock_guard<std::mutex> lock(viewLock);
        logLines.push_back(AMsg);
    };
    converter.OnProgress = [&](int AIndex, int, int, int ACurrentDuration, float, float, int64_t ACurrentSize,
                               int ATotalOutputDuration) {
        std::lock_guard<std::mutex> lock(viewLock);
        TTaskView& v = views[viewOfTask[static_cast<size_t>(AIndex)]];
        if (v.State == TTaskState::Waiting) {
            // The first report comes one interval after the start.
            v.State = TTaskState::Running;
            v.Started = TClock::now() - std::chrono::milliseconds(converter.ProgressInterval());
        }
        v.CurrentMs = ACurrentDuration;
        v.TotalMs = ATotalOutputDuration;
        v.Size = ACurrentSize;
    };
    converter.OnTerminate = [&](int AIndex, bool AFinished, bool AException, const std::string& AMessage) {
        std::lock_guard<std::mutex> lock(viewLock);
        if (AIndex < 0) {
            runEnded = true;
            return;
        }
        TTaskView& v = views[viewOfTask[static_cast<size_t>(AIndex)]];
        // A source whose output did not open was told of already.
        if (v.State == TTaskState::Failed)
            return;
        v.State = AFinished ? TTaskState::Finished : AException ? TTaskState::Failed : TTaskState::Stopped;
        if (AException)
            v.Message = AMessage;
        if (TFFmpeg* task = converter.Tasks().Items(AIndex)) {
            v.Size = std::max<int64_t>(v.Size, FileSize(task->OutputOptions.FileName));
            if (AFinished)
                v.Warning = task->LastRun().EndedEarly;
        }
    };

    const bool terminal = &Err == &std::cerr && StdErrIsTerminal();
    TTrimProgress progress(Err, terminal, views);
    if (TrimInterrupted().load()) {
        closeOutputs();
        Err << "Conversion stopped\n";
        return TrimStoppedStatus();
    }
    bool stopped = false;
    const auto runStart = TClock::now();
    for (TTaskView& v : views)
        v.Started = runStart;
    // Without a task no run begins, and none ends.
    bool ended = converter.Tasks().Count() == 0;
    if (!ended)
        converter.StartTasks(a.Jobs);
    auto lastDraw = TClock::time_point{};
    while (!ended) {
        CheckSynchronize();
        if (TrimInterrupted().load() && !stopped) {
            stopped = true;
            // Returns once every task has ended; the terminate events arrive meanwhile.
            converter.StopTasks();
        }
        {
            std::lock_guard<std::mutex> lock(viewLock);
            for (const std::string& line : logLines)
                progress.Print(line);
            logLines.clear();
            ended = runEnded;
            const auto now = TClock::now();
            if (!ended && now - lastDraw >= std::chrono::milliseconds(terminal ? 200 : 500)) {
                progress.Draw(false);
                lastDraw = now;
            }
        }
        if (ended)
            break;
        SleepMs(20);
    }
    // Every task has ended; freeing them closes their files.
    converter.ClearTasks();
    progress.Draw(true);
    bool allFinished = true;
    for (size_t i = 0; i < views.size(); ++i) {
        const TTaskView& v = views[i];
        if (v.State == TTaskState::Failed && !v.Message.empty())
            progress.Print(NamedMessage(a.Files[i], v.Message));
        if (v.State == TTaskState::Finished && !v.Warning.empty())
            progress.Print(a.Files[i] + ": warning: " + v.Warning);
        if (v.State != TTaskState::Finished) {
            allFinished = false;
        }
    }
    if (stopped) {
        Err << "Conversion stopped\n";
        return TrimStoppedStatus();
    }
    return allFinished && !openFailed ? 0 : 1;
}

} // namespace

#include "app/cli/CliTrim.h"

#include <algorithm>
#include <atomic>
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
#include "app/trim/TrimJob.h"
#include "app/trim/UnitFunction.h"
#include "media/binding/FormatText.h"
#include "media/convert/component/ConvertComponent.h"
#include "platform/FileSystem.h"
#include "platform/Interrupt.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"

namespace {

// Set by the interrupt handler to the signal's number; read by the main loop, the only
// one that acts on it.
std::atomic<int> g_trimInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt flag must be usable in a signal handler");

extern "C" void OnTrimInterrupt(int Signal)
{
    int none = 0;
    g_trimInterrupted.compare_exchange_strong(none, Signal);
}

// Ctrl+C, and the end a closed terminal (SIGHUP) or a "kill" (SIGTERM) asks for: each
// stops the run, so that no work file outlives it.
class TTrimInterruptHandler {
public:
    TTrimInterruptHandler()
    {
        // A signal that came before (the program's first handler keeps it) stops the run.
        g_trimInterrupted.store(InterruptSignal());
        for (size_t i = 0; i < std::size(Signals); ++i)
            FPrevious[i] = std::signal(Signals[i], OnTrimInterrupt);
    }
    ~TTrimInterruptHandler()
    {
        for (size_t i = 0; i < std::size(Signals); ++i)
            std::signal(Signals[i], FPrevious[i] == SIG_ERR ? SIG_DFL : FPrevious[i]);
    }
    TTrimInterruptHandler(const TTrimInterruptHandler&) = delete;
    TTrimInterruptHandler& operator=(const TTrimInterruptHandler&) = delete;

private:
    static constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
    void (*FPrevious[3])(int) = {SIG_DFL, SIG_DFL, SIG_DFL};
};

// The exit status of a run ended by a signal, as a shell reports a program the signal ended.
int StoppedStatus()
{
    return 128 + g_trimInterrupted.load();
}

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

std::string ClockText(int64_t Ms)
{
    const int64_t s = std::max<int64_t>(0, Ms / 1000);
    if (s >= 3600)
        return Format("%d:%.2d:%.2d", {s / 3600, s / 60 % 60, s % 60});
    return Format("%d:%.2d", {s / 60, s % 60});
}

std::string SizeText(int64_t Bytes)
{
    if (Bytes >= 1024 * 1024)
        return Format("%.1f MiB", {Bytes / (1024.0 * 1024.0)});
    return Format("%d KiB", {Bytes / 1024});
}

// The code point at Text[I] and its length in bytes. A byte that begins no valid sequence
// is a code point of its own, which terminals show as one replacement character.
char32_t DecodeUtf8(const std::string& Text, size_t I, size_t& Length)
{
    const auto byte = [&](size_t K) { return static_cast<unsigned char>(Text[K]); };
    const unsigned char lead = byte(I);
    const size_t n = lead < 0x80             ? 1
                     : (lead & 0xE0) == 0xC0 ? 2
                     : (lead & 0xF0) == 0xE0 ? 3
                     : (lead & 0xF8) == 0xF0 ? 4
                                             : 0;
    Length = 1;
    if (n == 0 || I + n > Text.size())
        return 0xFFFD;
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(I + k) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (byte(I + k) & 0x3F);
    }
    const bool overlong = (n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0xFFFD;
    Length = n;
    return c;
}

// The cells a code point takes on a terminal: marks that combine with the character
// before take none, East Asian wide characters two.
int CellWidth(char32_t C)
{
    static constexpr std::pair<char32_t, char32_t> Combining[] = {
        {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
        {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
        {0xFE20, 0xFE2F}};
    static constexpr std::pair<char32_t, char32_t> Wide[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x33FF}, {0x3400, 0x4DBF}, {0x4E00, 0x9FFF},
        {0xA000, 0xA4CF}, {0xAC00, 0xD7A3}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60},
        {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD}};
    const auto in = [C](const auto& Ranges) {
        return std::any_of(std::begin(Ranges), std::end(Ranges),
                           [C](const auto& R) { return C >= R.first && C <= R.second; });
    };
    return in(Combining) ? 0 : in(Wide) ? 2 : 1;
}

// A file name as it can be shown: control characters (a newline, an escape) would move the
// cursor, so they show as "?"; bytes that are not UTF-8 as the replacement character.
std::string Printable(const std::string& Text)
{
    std::string out;
    for (size_t i = 0; i < Text.size();) {
        size_t n = 1;
        const char32_t c = DecodeUtf8(Text, i, n);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            out += '?';
        else if (c == 0xFFFD && n == 1)
            out += "\xEF\xBF\xBD";
        else
            out.append(Text, i, n);
        i += n;
    }
    return out;
}

// One character on the screen: its bytes (a base and the marks combined with it) and its
// cells.
struct TTextCell {
    size_t Offset, Length;
    int Width;
};

std::vector<TTextCell> TextCells(const std::string& Text)
{
    std::vector<TTextCell> cells;
    for (size_t i = 0; i < Text.size();) {
        size_t n = 1;
        const int width = CellWidth(DecodeUtf8(Text, i, n));
        if (width == 0 && !cells.empty())
            cells.back().Length += n;
        else
            cells.push_back({i, n, width});
        i += n;
    }
    return cells;
}

int TextWidth(const std::string& Text)
{
    int width = 0;
    for (const TTextCell& c : TextCells(Text))
        width += c.Width;
    return width;
}

// The start of Text that fits in Width cells.
std::string CutToWidth(const std::string& Text, int Width)
{
    int used = 0;
    for (const TTextCell& c : TextCells(Text)) {
        if (used + c.Width > Width)
            return Text.substr(0, c.Offset);
        used += c.Width;
    }
    return Text;
}

// The bar's width on a terminal wide enough, and the narrowest still worth drawing.
constexpr int FullBar = 24;
constexpr int NarrowestBar = 8;
// The cells of a long name the bar gives way to before it narrows.
constexpr int NameCells = 16;
// The cells a long name keeps when even the figures do not fit.
constexpr int NarrowestName = 8;

// What follows a running task's name: the bar (BarWidth cells inside the brackets, none at
// 0) with the percentage, speed and time left when the length is known; otherwise the
// elapsed time, the time written and the size.
std::string RunningFigures(int CurrentMs, int TotalMs, int64_t Size, int64_t ElapsedMs, int BarWidth)
{
    if (TotalMs <= 0)
        return ClockText(ElapsedMs) + " elapsed  " + ClockText(CurrentMs) + " written  " + SizeText(Size);
    const double fraction = std::clamp(static_cast<double>(CurrentMs) / TotalMs, 0.0, 1.0);
    const double speed = ElapsedMs > 0 ? static_cast<double>(CurrentMs) / static_cast<double>(ElapsedMs) : 0.0;
    const int filled = static_cast<int>(fraction * BarWidth);
    std::string text;
    if (BarWidth > 0)
        text += "[" + std::string(static_cast<size_t>(filled), '#') +
                std::string(static_cast<size_t>(BarWidth - filled), '-') + "]  ";
    text += Format("%3d%%  %.1fx", {static_cast<int>(fraction * 100), speed});
    if (speed > 0)
        text += "  " + ClockText(static_cast<int64_t>((TotalMs - CurrentMs) / speed)) + " left";
    return text;
}

std::string TaskFigures(const TTrimTaskLine& T, int BarWidth)
{
    switch (T.State) {
    case TTrimTaskState::Waiting: return "waiting";
    case TTrimTaskState::Finished: return "done, " + SizeText(T.Size);
    case TTrimTaskState::Stopped: return "stopped";
    case TTrimTaskState::Failed: return "failed";
    case TTrimTaskState::Running: break;
    }
    return RunningFigures(T.CurrentMs, T.TotalMs, T.Size, T.ElapsedMs, BarWidth);
}

// A task's row in at most Width cells: the figures keep their place, the name is shortened
// to the room left; the bar narrows only for a name that would keep too little, and is
// left out on a terminal too narrow for it.
std::string FittedRow(const TTrimTaskLine& T, int Width)
{
    const int nameWidth = TextWidth(Printable(T.Name));
    int bar = T.State == TTrimTaskState::Running && T.TotalMs > 0 ? FullBar : 0;
    std::string figures = TaskFigures(T, bar);
    if (bar > 0) {
        // The figures grow by a cell with each cell of the bar.
        const int over = TextWidth(figures) + 2 + std::min(nameWidth, NameCells) - Width;
        if (over > 0) {
            bar = FullBar - over >= NarrowestBar ? FullBar - over : 0;
            figures = TaskFigures(T, bar);
        }
    }
    const int room = std::max(Width - 2 - TextWidth(figures), std::min(nameWidth, NarrowestName));
    return CutToWidth(TrimShortName(T.Name, room) + "  " + figures, Width);
}

using TClock = std::chrono::steady_clock;

using TTaskState = TTrimTaskState;

struct TTaskView {
    std::string Name;            // the source's file name
    TPathFileName Output;
    int ExpectedMs = -1;         // from the source; the events' own total wins when known
    TTaskState State = TTaskState::Waiting;
    int CurrentMs = 0;
    int TotalMs = -1;
    int64_t Size = 0;
    TClock::time_point Started;
    std::string Message;
    std::string Warning;         // a finished save that holds less than asked for
    TClock::time_point LastPlain;
};

class TTrimProgress {
public:
    TTrimProgress(std::ostream& AErr, bool ATerminal, std::vector<TTaskView>& ATasks)
        : FErr(AErr), FTerminal(ATerminal), FTasks(ATasks)
    {
    }

    // Terminal: the block of task rows drawn over the one before; the last one stays with
    // every task in it, as nothing is drawn over it. Plain: a line for each running task
    // every few seconds.
    void Draw(bool Final)
    {
        const auto now = TClock::now();
        if (FTerminal) {
            // Read at each drawing, so a resized window is followed at the next one.
            int columns = 0, rows = 0;
            StdErrTerminalSize(columns, rows);
            std::vector<TTrimTaskLine> lines;
            lines.reserve(FTasks.size());
            for (const TTaskView& t : FTasks)
                lines.push_back(View(t, now));
            const std::vector<std::string> block = TrimProgressBlock(lines, columns, Final ? INT_MAX : rows);
            std::string text;
            if (FDrawn > 0)
                text += "\x1b[" + std::to_string(FDrawn) + "F";
            for (const std::string& row : block)
                text += "\x1b[2K" + row + "\n";
            // The rows of a taller block before are cleared below this one.
            text += "\x1b[J";
            FErr << text << std::flush;
            FDrawn = Final ? 0 : static_cast<int>(block.size());
            return;
        }
        for (TTaskView& t : FTasks) {
            if (Final) {
                FErr << Line(t, now) << "\n";
                continue;
            }
            if (t.State != TTaskState::Running)
                continue;
            if (now - t.LastPlain < std::chrono::seconds(3))
                continue;
            t.LastPlain = now;
            FErr << Line(t, now) << "\n" << std::flush;
        }
    }

    // A line of its own above the task rows, which the next Draw puts back below it.
    void Print(const std::string& Text)
    {
        if (FTerminal && FDrawn > 0)
            FErr << "\x1b[" << FDrawn << "F\x1b[J";
        FDrawn = 0;
        FErr << Text << "\n" << std::flush;
    }

private:
    static TTrimTaskLine View(const TTaskView& T, TClock::time_point Now)
    {
        TTrimTaskLine line;
        line.Name = T.Name;
        line.State = T.State;
        line.CurrentMs = T.CurrentMs;
        line.TotalMs = T.TotalMs > 0 ? T.TotalMs : T.ExpectedMs;
        line.Size = T.Size;
        line.ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Now - T.Started).count();
        return line;
    }

    static std::string Line(const TTaskView& T, TClock::time_point Now)
    {
        return T.Name + "  " + TaskFigures(View(T, Now), 0);
    }

    std::ostream& FErr;
    bool FTerminal;
    std::vector<TTaskView>& FTasks;
    int FDrawn = 0;
};

struct TTrimArgs {
    bool HasStart = false, HasEnd = false, Whole = false, Mp3 = false, Overwrite = false, KeepCodecs = false;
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
        << "usage: ondrix-cli trim [--start T] [--end T | --whole | --span S-E... [--join] | --cut S-E... | --cuts LIST] [--mp3] [--audio-track N] [-y] [-o OUT | -d DIR] [--jobs N] FILE...\n"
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

std::string TrimProgressText(const std::string& Name, int CurrentMs, int TotalMs, int64_t Size, int64_t ElapsedMs,
                             bool Bar)
{
    return Name + "  " + RunningFigures(CurrentMs, TotalMs, Size, ElapsedMs, Bar ? FullBar : 0);
}

std::string TrimShortName(const std::string& Name, int Width)
{
    const std::string text = Printable(Name);
    const std::vector<TTextCell> cells = TextCells(text);
    int total = 0;
    for (const TTextCell& c : cells)
        total += c.Width;
    if (total <= Width)
        return text;
    if (Width <= 0)
        return {};
    const auto offset = [&](size_t K) { return K < cells.size() ? cells[K].Offset : text.size(); };
    // The extension, from the last dot that does not begin the name, while it takes no more
    // than half the room: a longer one is rather part of the name.
    size_t ext = cells.size();
    int extWidth = 0;
    for (size_t k = cells.size(); k-- > 1;)
        if (text[cells[k].Offset] == '.') {
            for (size_t e = k; e < cells.size(); ++e)
                extWidth += cells[e].Width;
            ext = k;
            break;
        }
    if (extWidth > Width / 2) {
        ext = cells.size();
        extWidth = 0;
    }
    const int room = Width - 1 - extWidth;   // one cell for the "…"
    const int headRoom = (room + 1) / 2;
    size_t head = 0;
    int used = 0;
    while (head < ext && used + cells[head].Width <= headRoom)
        used += cells[head++].Width;
    // A wide character that did not fit the head leaves its cell to the tail.
    const int tailRoom = room - used;
    size_t tail = ext;
    used = 0;
    while (tail > head && used + cells[tail - 1].Width <= tailRoom)
        used += cells[--tail].Width;
    return text.substr(0, offset(head)) + "\u2026" + text.substr(offset(tail));
}

std::vector<std::string> TrimProgressBlock(const std::vector<TTrimTaskLine>& Tasks, int Columns, int Rows)
{
    if (Columns <= 0)
        Columns = 80;
    if (Rows <= 0)
        Rows = 24;
    // The last column stays free: a terminal that wraps as soon as it is written would
    // take a row more than the redraw counts.
    const int width = std::max(1, Columns - 1);
    // The row below the block holds the cursor.
    const size_t capacity = static_cast<size_t>(std::max(1, Rows - 1));
    const auto ended = [](const TTrimTaskLine& T) {
        return T.State != TTrimTaskState::Waiting && T.State != TTrimTaskState::Running;
    };
    std::vector<bool> shown(Tasks.size(), Tasks.size() <= capacity);
    size_t leftWaiting = 0;
    if (Tasks.size() > capacity) {
        const size_t waiting = static_cast<size_t>(std::count_if(
            Tasks.begin(), Tasks.end(), [](const TTrimTaskLine& T) { return T.State == TTrimTaskState::Waiting; }));
        size_t slots = capacity - (waiting > 0 ? 1 : 0);
        const auto take = [&](size_t I) {
            if (slots > 0) {
                shown[I] = true;
                --slots;
            }
        };
        for (size_t i = 0; i < Tasks.size(); ++i)
            if (Tasks[i].State == TTrimTaskState::Running)
                take(i);
        // The ones ended last are the ones nearest the running ones.
        for (size_t i = Tasks.size(); i-- > 0;)
            if (ended(Tasks[i]))
                take(i);
        for (size_t i = 0; i < Tasks.size(); ++i)
            if (Tasks[i].State == TTrimTaskState::Waiting)
                take(i);
        for (size_t i = 0; i < Tasks.size(); ++i)
            if (Tasks[i].State == TTrimTaskState::Waiting && !shown[i])
                ++leftWaiting;
    }
    std::vector<std::string> rows;
    for (size_t i = 0; i < Tasks.size(); ++i)
        if (shown[i])
            rows.push_back(FittedRow(Tasks[i], width));
    if (leftWaiting > 0)
        rows.push_back(CutToWidth("+" + std::to_string(leftWaiting) + " waiting", width));
    return rows;
}

std::string TrimUsage()
{
    return "usage: ondrix-cli trim [--start T] [--end T | --whole | --span S-E... [--join] | --cut S-E... | --cuts LIST] [--mp3] [--audio-track N] [-y] [-o OUT | -d DIR] [--jobs N] FILE...\n"
           "Saves a span of each FILE as MP4 (MPEG-4 video, MP3 sound) or as MP3, with the source's tags.\n"
           "  --start T   start of the span (default: the start of the file)\n"
           "  --end T     end of the span, exclusive (default: the end of the file)\n"
           "  --whole     the whole file (not with --start or --end)\n"
           "  --span S-E  a span from S to E (E may be 'end'); repeatable: one file per span,\n"
           "              OUT-1, OUT-2, ... (spans may not overlap)\n"
           "  --join      the spans joined, in the order given, into one output\n"
           "  --cut S-E   a span taken out; repeatable: the rest is kept, joined\n"
           "  --cuts LIST the files and spans of a cut list (its files replace FILE...)\n"
           "  --mp3       sound only, as an MP3 file\n"
           "  --audio-track N  the sound track saved, counting from 1 (default: the first)\n"
           "  --keep-codecs  keep the source's codecs: whole groups of pictures are copied, only\n"
           "              the pictures at the span's ends coded again (also --smart; MP4 only)\n"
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
int RunTrimRequests(const TTrimArgs& a, const std::vector<TTrimRequest>& requests, std::ostream& Err);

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
    if (A.KeepCodecs)
        return UsageError(Err, "--keep-codecs saves one span: not with --span, --cut or --cuts");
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
            if (!CheckSpans(SpansOf(file), message))
                return UsageError(Err, s.CutsFile + ": " + file.Path + ": " + message);
            A.Files.push_back(file.Path);
        }
        if (List.Format == "mp3")
            A.Mp3 = true;
        if (List.Joined && *List.Joined)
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
        std::vector<TSpanRange> spans = A.Spans.CutsFile.empty() ? A.Spans.Spans : SpansOf(List.Files[i]);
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
            a.Mp3 = true;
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
    if (a.KeepCodecs && a.Mp3)
        return UsageError(Err, "--keep-codecs keeps the video: not with --mp3");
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
        r.Mp3 = a.Mp3;
        r.AudioTrack = a.AudioTrack;
        r.Output = a.Output.empty() ? OutputInDir(a.Dir, file, a.Mp3) : TrimOutputName(Utf8ToWide(a.Output), a.Mp3);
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

int RunTrimRequests(const TTrimArgs& a, const std::vector<TTrimRequest>& requests, std::ostream& Err)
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
        return RunSmartTrim(requests, a.Files, g_trimInterrupted, Err);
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
        if (g_trimInterrupted.load()) {
            // An open that the stop ended (a pipe without a writer).
            closeOutputs();
            Err << "Conversion stopped\n";
            return StoppedStatus();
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
    if (g_trimInterrupted.load()) {
        closeOutputs();
        Err << "Conversion stopped\n";
        return StoppedStatus();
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
        if (g_trimInterrupted.load() && !stopped) {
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
        return StoppedStatus();
    }
    return allFinished && !openFailed ? 0 : 1;
}

} // namespace

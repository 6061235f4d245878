#include "app/cli/TrimProgress.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "app/trim/TimeLeft.h"
#include "media/binding/FormatText.h"
#include "platform/FileSystem.h"

namespace {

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
    if (const int64_t left = TimeLeftMs(CurrentMs, TotalMs, ElapsedMs); left >= 0)
        text += "  " + ClockText(left) + " left";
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

TTrimTaskLine View(const TTrimTaskView& T, TTrimClock::time_point Now)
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

std::string Line(const TTrimTaskView& T, TTrimClock::time_point Now)
{
    return T.Name + "  " + TaskFigures(View(T, Now), 0);
}

} // namespace

void TTrimProgress::Draw(bool Final)
{
    const auto now = TTrimClock::now();
    if (FTerminal) {
        // Read at each drawing, so a resized window is followed at the next one.
        int columns = 0, rows = 0;
        StdErrTerminalSize(columns, rows);
        std::vector<TTrimTaskLine> lines;
        lines.reserve(FTasks.size());
        for (const TTrimTaskView& t : FTasks)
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
    for (TTrimTaskView& t : FTasks) {
        if (Final) {
            FErr << Line(t, now) << "\n";
            continue;
        }
        if (t.State != TTrimTaskState::Running)
            continue;
        if (now - t.LastPlain < std::chrono::seconds(3))
            continue;
        t.LastPlain = now;
        FErr << Line(t, now) << "\n" << std::flush;
    }
}

void TTrimProgress::Print(const std::string& Text)
{
    if (FTerminal && FDrawn > 0)
        FErr << "\x1b[" << FDrawn << "F\x1b[J";
    FDrawn = 0;
    FErr << Text << "\n" << std::flush;
}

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

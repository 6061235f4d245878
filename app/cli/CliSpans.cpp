/*
 * Parses "START-END" spans and the span options of the trim command. Turns cuts into the spans
 * kept around them and rejects empty or overlapping spans. Then plans the saves of a run: spans
 * saved apart under numbered names, and spans to join saved first as hidden work pieces and then
 * joined. Every planned output is checked against its input, against earlier outputs and, unless
 * overwriting, against existing files before anything runs.
 */
#include "app/cli/CliSpans.h"

#include <algorithm>

#include "app/cli/CliTrim.h"
#include "platform/FileSystem.h"

namespace {

// A negative time is an open end. Otherwise the text is whole seconds plus the milliseconds
// without trailing zeros: 1500 gives "1.5", 2000 gives "2". The fraction is taken from 1000 plus
// the milliseconds, so leading zeros survive: 50 gives "1050", then "050", then "05".
std::string MsText(int32_t Ms)
{
    if (Ms < 0)
        return "end";
    std::string text = std::to_string(Ms / 1000);
    if (Ms % 1000) {
        std::string frac = std::to_string(1000 + Ms % 1000).substr(1);
        while (!frac.empty() && frac.back() == '0')
            frac.pop_back();
        text += "." + frac;
    }
    return text;
}

std::string RangeText(const TSpanRange& S)
{
    return MsText(S.StartMs) + "-" + MsText(S.EndMs);
}

// Spans sorted by their start; an open end sorts as the file's end.
std::vector<TSpanRange> ByStart(std::vector<TSpanRange> Spans)
{
    std::stable_sort(Spans.begin(), Spans.end(),
                     [](const TSpanRange& A, const TSpanRange& B) { return A.StartMs < B.StartMs; });
    return Spans;
}

bool Overlap(const std::vector<TSpanRange>& Sorted, const char* What, std::string& Message)
{
    for (size_t i = 1; i < Sorted.size(); ++i) {
        const TSpanRange& a = Sorted[i - 1];
        // In start order, an earlier span overlaps the next when its end is open or lies past the
        // next start; touching spans such as 0-10 and 10-20 pass.
        if (a.EndMs < 0 || a.EndMs > Sorted[i].StartMs) {
            Message = std::string(What) + " " + RangeText(a) + " and " + RangeText(Sorted[i]) + " overlap";
            return true;
        }
    }
    return false;
}

} // namespace

bool ParseSpanText(const std::string& Text, TSpanRange& Span, std::string& Message)
{
    // The times hold no '-', so the first one divides them.
    const size_t dash = Text.find('-');
    const std::string start = Text.substr(0, dash);
    const std::string end = dash == std::string::npos ? std::string() : Text.substr(dash + 1);
    TSpanRange span;
    // No dash fails, and the literal "end" skips the time parse for the end.
    if (dash == std::string::npos || !ParseTrimTime(start, span.StartMs) ||
        (end != "end" && !ParseTrimTime(end, span.EndMs))) {
        Message = "not a span: '" + Text + "' (START-END, each seconds or [hh:]mm:ss[.mmm]; END may be 'end')";
        return false;
    }
    if (end == "end")
        span.EndMs = -1;
    // "5-5" and "8-3" are rejected; an open end always passes.
    if (span.EndMs >= 0 && span.EndMs <= span.StartMs) {
        Message = "the span '" + Text + "' is empty: its end must lie after its start";
        return false;
    }
    Span = span;
    return true;
}

int ParseSpanOption(const std::vector<std::string>& Args, size_t& I, TSpanArgs& Spans, std::string& Message)
{
    const std::string& arg = Args[I];
    if (arg == "--join") {
        Spans.Join = true;
        return 1;
    }
    if (arg != "--span" && arg != "--cut" && arg != "--cuts")
        return 0;
    if (I + 1 >= Args.size()) {
        Message = "missing value for " + arg;
        return -1;
    }
    const std::string& value = Args[++I];
    if (arg == "--cuts") {
        // Only --cuts is limited to once; --span and --cut may repeat.
        if (!Spans.CutsFile.empty()) {
            Message = "give --cuts once";
            return -1;
        }
        Spans.CutsFile = value;
        return 1;
    }
    TSpanRange span;
    if (!ParseSpanText(value, span, Message))
        return -1;
    (arg == "--span" ? Spans.Spans : Spans.Cuts).push_back(span);
    return 1;
}

bool SpansAroundCuts(const std::vector<TSpanRange>& Cuts, std::vector<TSpanRange>& Spans, std::string& Message)
{
    const std::vector<TSpanRange> cuts = ByStart(Cuts);
    if (Overlap(cuts, "the cuts", Message))
        return false;
    Spans.clear();
    // Each cut closes the kept span before it and opens the next at its end. Cuts 10-20 and 30-end
    // give 0-10 and 20-30. A cut at 0 keeps nothing before it.
    int32_t from = 0;
    for (const TSpanRange& cut : cuts) {
        if (cut.StartMs > from)
            Spans.push_back({from, cut.StartMs});
        from = cut.EndMs;
    }
    // from is -1 only when the last cut runs to the end; Overlap refuses an open cut that is
    // followed by another.
    if (from >= 0)
        Spans.push_back({from, -1});
    // For example, the single cut 0-end.
    if (Spans.empty()) {
        Message = "the cuts leave nothing of the file";
        return false;
    }
    return true;
}

bool CheckSpans(const std::vector<TSpanRange>& Spans, std::string& Message)
{
    for (const TSpanRange& s : Spans)
        if (s.EndMs >= 0 && s.EndMs <= s.StartMs) {
            Message = "the span " + RangeText(s) + " is empty: its end must lie after its start";
            return false;
        }
    return !Overlap(ByStart(Spans), "the spans", Message);
}

TPathFileName NumberedOutput(const TPathFileName& Output, int Number)
{
    // A dot counts only inside the file name, so "a.b/part" becomes "a.b/part-2"; a name with no
    // extension gets the number at its end.
    const size_t slash = Output.find_last_of(u"/\\");
    const size_t nameStart = slash == TPathFileName::npos ? 0 : slash + 1;
    size_t dot = Output.rfind(u'.');
    if (dot == TPathFileName::npos || dot < nameStart)
        dot = Output.size();
    return Output.substr(0, dot) + Utf8ToWide("-" + std::to_string(Number)) + Output.substr(dot);
}

std::vector<TSpanRange> SpansOf(const TCutListFile& File)
{
    std::vector<TSpanRange> spans;
    for (const TCutListSpan& s : File.Spans)
        spans.push_back({s.StartMs, s.EndMs});
    return spans;
}

bool SavedSpansOf(const TCutList& List, const TCutListFile& File, std::vector<TSpanRange>& Spans, std::string& Message)
{
    Spans = SpansOf(File);
    if (!List.CutOut)
        return CheckSpans(Spans, Message);
    // The copy keeps the cuts apart from Spans, which SpansAroundCuts clears and refills.
    const std::vector<TSpanRange> cuts = Spans;
    return SpansAroundCuts(cuts, Spans, Message);
}

bool PlanSpans(const std::vector<TTrimRequest>& Base, const std::vector<std::string>& Names,
               const std::vector<std::vector<TSpanRange>>& SpansPerFile, bool Join, bool Overwrite, TSpanPlan& Plan,
               std::string& Message, int& Status)
{
    Plan = TSpanPlan();
    std::vector<TPathFileName> outputs;
    // Status is set to 1 on every call and matters only when PlanSpans returns false. outputs
    // spans all files, so two files that plan the same name are refused too.
    auto refuse = [&](const TPathFileName& Output, const TTrimRequest& Source, const std::string& Name) {
        const std::string out = WideToUtf8(Output);
        Status = 1;
        if (SameFile(Output, Source.Source) || ExpandFileName(Output) == ExpandFileName(Source.Source)) {
            Message = "Output '" + out + "' is its own input '" + Name + "'";
            return true;
        }
        for (const TPathFileName& before : outputs)
            if (ExpandFileName(before) == ExpandFileName(Output)) {
                Message = "Two spans would both be saved as '" + out + "'";
                return true;
            }
        if (!Overwrite && FileExists(Output)) {
            Message = "File '" + out + "' already exists; give -y to overwrite it";
            return true;
        }
        outputs.push_back(Output);
        return false;
    };
    const int pid = CurrentProcessId();
    for (size_t f = 0; f < Base.size(); ++f) {
        const std::vector<TSpanRange>& spans = SpansPerFile[f];
        // --join with a single span saves it as the output itself, with no piece.
        const bool join = Join && spans.size() > 1;
        // For example, 21 spans to join is a usage error with status 2.
        if (join && spans.size() > static_cast<size_t>(MaxJoinedSpans)) {
            Message = Names[f] + ": " + std::to_string(spans.size()) + " spans to join; one output joins at most " +
                      std::to_string(MaxJoinedSpans);
            Status = 2;
            return false;
        }
        TTrimRequest joined = Base[f];
        // The joined output is checked once per file; the work pieces are not checked, since their
        // names carry the process id.
        if (join && refuse(joined.Output, Base[f], Names[f]))
            return false;
        for (size_t k = 0; k < spans.size(); ++k) {
            TTrimRequest r = Base[f];
            r.Whole = false;
            r.StartMs = spans[k].StartMs;
            // A request's EndMs 0 is the end of the file, as in requests built without --end.
            r.EndMs = spans[k].EndMs < 0 ? 0 : spans[k].EndMs;
            if (!join) {
                // A single span is saved under the output's own name.
                if (spans.size() > 1)
                    r.Output = NumberedOutput(Base[f].Output, static_cast<int>(k + 1));
                if (refuse(r.Output, Base[f], Names[f]))
                    return false;
            } else {
                // Hidden beside the output, on the disk the output goes to, and named as
                // the engine names its work files (".NAME.PID-K.part"), so that a later
                // job in the folder deletes them when this process was killed outright.
                const TPathFileName folder = ExtractFilePath(Base[f].Output);
                r.Piece = true;
                // For an output named "clip.mp4", pid 4242 and the first span, this gives
                // ".clip.mp4.span-1.4242-1.part" in the output's folder.
                r.Output = folder + Utf8ToWide("." + WideToUtf8(ExtractFileName(Base[f].Output)) + ".span-" +
                                               std::to_string(k + 1) + "." + std::to_string(pid) + "-" +
                                               std::to_string(k + 1) + ".part");
                // Each piece is an input of the join and also a work file to delete when the run
                // ends.
                joined.Pieces.push_back(r.Output);
                Plan.Work.push_back(r.Output);
            }
            // Pieces holds both the work pieces and the outputs saved apart; PieceNames runs
            // parallel to it.
            Plan.Pieces.push_back(r);
            Plan.PieceNames.push_back(Names[f]);
        }
        if (join) {
            Plan.Joins.push_back(joined);
            Plan.JoinNames.push_back(Names[f]);
        }
    }
    return true;
}

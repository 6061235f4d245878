#pragma once
// Several spans of a file for "ondrix-cli trim": --span S-E (repeatable), --cut S-E (the
// rest is kept), --cuts FILE (a cut list) and --join. Apart, each span is saved as a
// file of its own, OUT-1, OUT-2, ...; joined, each span is first saved without loss into
// a work file beside the output (FFV1 pictures and PCM sound) and the pieces are then
// coded once, one after the other, into the output, so that every join is exact: the
// pictures of each span in order and the sound sample for sample, without gap or overlap.
#include <cstdint>
#include <string>
#include <vector>

#include "app/trim/TrimJob.h"
#include "media/span/CutList.h"

// A span in marks: [StartMs, EndMs), EndMs -1 to the end of the file.
struct TSpanRange {
    int32_t StartMs = 0;
    int32_t EndMs = -1;
    bool operator==(const TSpanRange&) const = default;
};

struct TSpanArgs {
    std::vector<TSpanRange> Spans;
    std::vector<TSpanRange> Cuts;
    std::string CutsFile;
    bool Join = false;
    // Whether a span option was given at all (--join alone is not one).
    bool Any() const { return !Spans.empty() || !Cuts.empty() || !CutsFile.empty(); }
};

// The most spans one joined output takes (the engine's inputs of one job).
constexpr int MaxJoinedSpans = 20;

// "S-E" with S and E as ParseTrimTime reads them; E may be "end". False with Message.
bool ParseSpanText(const std::string& Text, TSpanRange& Span, std::string& Message);

// Takes Args[I] when it is a span option (and its value, moving I past it): 1 taken,
// 0 not a span option, -1 a usage error told in Message.
int ParseSpanOption(const std::vector<std::string>& Args, size_t& I, TSpanArgs& Spans, std::string& Message);

// The spans in order of time that are left when Cuts are taken out of the file; a
// usage error in Message when the cuts overlap or leave nothing.
bool SpansAroundCuts(const std::vector<TSpanRange>& Cuts, std::vector<TSpanRange>& Spans, std::string& Message);

// False with Message when a span is empty or two spans overlap (the order given may be
// any).
bool CheckSpans(const std::vector<TSpanRange>& Spans, std::string& Message);

// OUT-K with OUT's extension: "a/part.mp4", 2 -> "a/part-2.mp4".
TPathFileName NumberedOutput(const TPathFileName& Output, int Number);

// The spans of each file of a cut list in TSpanRange form.
std::vector<TSpanRange> SpansOf(const TCutListFile& File);

// What a file of List saves: its spans, or in a list of cuts what lies around them;
// false with Message when they cannot be saved (see CheckSpans, SpansAroundCuts).
bool SavedSpansOf(const TCutList& List, const TCutListFile& File, std::vector<TSpanRange>& Spans, std::string& Message);

// The saves of a run with spans, in two rounds: Pieces run first (the lossless work
// files of the joined outputs, and the outputs of spans saved apart); Joins then code the
// pieces of each joined output into it. Work lists the pieces to delete once the run ends.
struct TSpanPlan {
    std::vector<TTrimRequest> Pieces;
    std::vector<std::string> PieceNames;   // the source of each, as given
    std::vector<TTrimRequest> Joins;
    std::vector<std::string> JoinNames;
    std::vector<TPathFileName> Work;
};

// Plans the saves of the files of Base (one request per file, its Output the name -o or
// -d gives) with the spans of each (SpansPerFile[i] for Base[i]). False with the message
// and exit status of a refusal (an output that exists without Overwrite, one that is its
// own input: 1; too many spans joined: 2).
bool PlanSpans(const std::vector<TTrimRequest>& Base, const std::vector<std::string>& Names,
               const std::vector<std::vector<TSpanRange>>& SpansPerFile, bool Join, bool Overwrite, TSpanPlan& Plan,
               std::string& Message, int& Status);

#pragma once
// A cut list: the spans marked in one or more media files, with the save's choices, kept
// as a small JSON text that the window and "ondrix-cli trim --cuts" both read:
//
//   {
//     "ondrix-cuts": 1,
//     "format": "mp4",            optional: "mp4" or "mp3"
//     "joined": true,             optional: one output of all spans, or one per span
//     "cut": true,                optional: the spans are taken out, what lies around
//                                 them is kept, joined
//     "files": [
//       { "path": "clip.mp4",     relative to the list's folder, or absolute
//         "spans": [ { "start": 1000, "end": 2500, "name": "intro" },
//                    { "start": 40000 } ] }         no end: to the end of the file
//     ]
//   }
//
// Times are the marks in milliseconds as the user set them (see TSpan). Keys the reader
// does not know are passed over, so that a later writer may add its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TCutListSpan {
    int32_t StartMs = 0;
    int32_t EndMs = -1;   // -1: to the end of the file
    std::string Name;
    bool operator==(const TCutListSpan&) const = default;
};

struct TCutListFile {
    std::string Path;     // as the reader resolved it, or as the writer is given it
    std::vector<TCutListSpan> Spans;
    bool operator==(const TCutListFile&) const = default;
};

struct TCutList {
    std::string Format;            // "", "mp4" or "mp3"
    std::optional<bool> Joined;    // unset: the reader of the list chooses
    bool CutOut = false;           // the spans are cuts: what is around them is saved
    std::vector<TCutListFile> Files;
    bool operator==(const TCutList&) const = default;
};

// The text of List. A path inside ListFolder (the folder the list is written into; empty:
// every path as given) is stored relative to it, so that the list and its media can move
// together.
std::string WriteCutList(const TCutList& List, const std::string& ListFolder);

// Reads Text into List; relative paths are resolved against ListFolder (empty: kept as
// they are). False with Error ("line L, column C: what is wrong") for a text that is not
// a cut list; List is then left empty.
bool ReadCutList(const std::string& Text, const std::string& ListFolder, TCutList& List, std::string& Error);

// The same on a file; the error names the file.
bool SaveCutList(const std::string& FileName, const TCutList& List, std::string& Error);
bool LoadCutList(const std::string& FileName, TCutList& List, std::string& Error);

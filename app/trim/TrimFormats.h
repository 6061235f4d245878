#pragma once
// The save formats as data: one row a format, in the order the window's save dialog
// lists them, with the name "ondrix-cli trim --format" takes for it. A new format, or
// a changed text, is an edit of the table rather than of the code that reads it.
#include <span>
#include <string>
#include <string_view>

#include "app/trim/TrimJob.h"

struct TSaveFormat {
    const char* Name;         // the value of --format
    const char* DialogText;   // the save dialog's name of the type
    const char* Patterns;     // the dialog's file patterns, ";" between them
    TTrimFormat Format;
    bool KeepCodecs;          // the source's codecs, cut exactly (the format is not used)
};

// Every save format, in the dialog's order.
std::span<const TSaveFormat> SaveFormats();
// The row of a dialog filter (counted from 1, as the dialog counts them); the first
// format for an index out of range.
const TSaveFormat& SaveFormatOfFilter(int FilterIndex);
// The row named Name, or null when no format has that name.
const TSaveFormat* FindSaveFormat(std::string_view Name);
// The save dialog's filter: name and patterns of each row, "|" between them all.
const char* SaveDialogFilter();

#pragma once
// The window's exact times as text, both ways, without Qt: a position is shown as
// "h:mm:ss.mmm" and a picture as "#N" (the first picture is #0, as the file counts them);
// what the user types is a time or a picture.
#include <cstdint>
#include <string>

// "0:01:05.250" for 65.25 s; hours grow as needed ("12:00:00.000"); below 0 shows 0.
std::string ExactTimeText(int64_t Us);

// The file name form of a time: "1m05.250" (minutes and seconds with milliseconds),
// "1h02m05.250" from an hour on; only characters every file system takes.
std::string FileTimeText(int64_t Us);

// What a typed place means.
struct TTypedPlace {
    enum TKind { Invalid, Time, Picture } Kind = Invalid;
    int64_t Us = 0;        // Time: microseconds from the file's start
    int64_t Number = 0;    // Picture: its number, from 0
};

// Reads a typed place; blanks around it are ignored. A time is seconds ("65",
// "65.25"), "m:ss[.mmm]" or "h:mm:ss[.mmm]" (minutes and seconds below 60 after the
// first field; a decimal comma is taken as a point); a picture is "#N" or "fN".
// Anything else is Invalid.
TTypedPlace ParseTypedPlace(const std::string& Text);

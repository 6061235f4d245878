#pragma once
// Reading the values of a job's options: whole-text numbers in the host toolkit's rules,
// and the libraries' durations and dates. A value that does not read raises
// FFmpegException with the option's message.
#include <cstdint>
#include <string>

// Refuses an option: raises FFmpegException with Message.
[[noreturn]] void FailOption(const std::string& Message);

// Integers: leading blanks, a sign, decimal digits or "$"/"0x" hexadecimal, nothing after
// the number, within the type's range. The Def forms give Default for a text that does
// not read.
int StrToInt(const std::string& S);
int StrToIntDef(const std::string& S, int Default);
int64_t StrToInt64(const std::string& S);
// Floating point with "." whatever the locale (the caller reads under TClassicNumbers).
double StrToFloat(const std::string& S);
double StrToFloatDef(const std::string& S, double Default);

// A duration or a date, in microseconds, as the libraries read it; OptionName names the
// option in the message of a value that does not read.
int64_t ParseTime(const std::string& OptionName, const std::string& Value, bool IsDuration);

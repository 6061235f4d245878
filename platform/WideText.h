#pragma once
// Wide (UTF-16) names and the locale's 8-bit character set.
#include <string>

// Every folder and file name of the media code.
using TPathFileName = std::u16string;

// Bytes that are not (part of) a character of the 8-bit set read become the lone
// surrogates U+DC80..U+DCFF, and those turn back into the same bytes: every 8-bit name
// maps to wide characters and back without loss. Other lone surrogates become U+FFFD.
std::string WideToUtf8(const std::u16string& Text);
std::u16string Utf8ToWide(const std::string& Text);

// The locale's character set (LC_CTYPE), the "system code page" of 8-bit names.
std::string CodePageName();
// Characters the code page cannot hold become '?', so a lossy name shows in a round trip.
std::string WideToCodePage(const std::u16string& Text);
std::u16string CodePageToWide(const std::string& Text);

// Convenience for ASCII literals and tests.
inline TPathFileName W(const char* Utf8) { return Utf8ToWide(Utf8); }

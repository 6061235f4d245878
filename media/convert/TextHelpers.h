#pragma once
// The engine's text helpers, in the host toolkit's manner: blanks are spaces and control
// characters, case folding is ASCII only (option values, format and tag names).
#include <string>
#include <vector>

// Without the blanks at both ends.
std::string Trim(const std::string& Text);
std::string LowerCase(std::string Text);
bool StartsWith(const std::string& Text, const char* Prefix);
// The parts between separators, empty ones included; an empty text has no parts.
std::vector<std::string> SplitText(const std::string& Text, char Separator);

/*
 * Trims, lowercases, tests prefixes and splits text byte by byte, treating each byte at or below
 * space as blank and folding only A to Z.
 */
#include "media/convert/TextHelpers.h"

namespace {

bool IsBlank(char C)
{
    // Compared unsigned, so bytes above 127 (UTF-8 or Latin-1 letters) are never blank.
    return static_cast<unsigned char>(C) <= ' ';
}

} // namespace

std::string Trim(const std::string& Text)
{
    size_t first = 0, last = Text.size();
    while (first < last && IsBlank(Text[first]))
        ++first;
    while (last > first && IsBlank(Text[last - 1]))
        --last;
    return Text.substr(first, last - first);
}

std::string LowerCase(std::string Text)
{
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

bool StartsWith(const std::string& Text, const char* Prefix)
{
    return Text.rfind(Prefix, 0) == 0;
}

std::vector<std::string> SplitText(const std::string& Text, char Separator)
{
    std::vector<std::string> parts;
    if (Text.empty())
        return parts;
    size_t start = 0;
    for (;;) {
        const size_t end = Text.find(Separator, start);
        // A trailing separator adds an empty last part: "a,b," gives "a", "b", "".
        parts.push_back(Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

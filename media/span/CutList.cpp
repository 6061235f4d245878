/*
 * Reads and writes the cut-list JSON text that CutList.h describes. TJsonReader turns the whole
 * text into a TJson tree and throws TParseError with the byte offset of the first fault. Interpret
 * then checks that tree against the cut-list shape and builds a TCutList, throwing at the offset
 * of the value that is wrong. ReadCutList catches either throw and turns the offset into a line
 * and column through Where. WriteCutList builds the text by hand in a fixed key order and stores a
 * path relative to the list's folder when it reads back the same; SaveCutList and LoadCutList add
 * the file access and take that folder from the list file's own location.
 */
#include "media/span/CutList.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

namespace {

namespace fs = std::filesystem;

// The only version Interpret accepts, and the one WriteCutList writes as the first key.
constexpr int CutListVersion = 1;
// Nesting beyond any list a writer makes; deeper texts are refused before the reader's
// own stack could run out.
constexpr int MaxDepth = 32;

// One parsed JSON value of any kind; only the fields for its Kind are filled, and an object's
// members are kept as two parallel vectors in text order rather than as a map.
struct TJson {
    enum TKind { Null, Bool, Number, String, Array, Object } Kind = Null;
    bool Flag = false;
    std::string Text;   // a string's value, a number's digits as written
    std::vector<TJson> Items;      // an array's values, an object's member values
    std::vector<std::string> Keys; // an object's keys, one for each of Items
    // A byte index into the text, kept so that Interpret can report an error at the value that is
    // wrong.
    size_t Offset = 0;  // where the value begins in the text

    // A linear search that returns the first member with the key, so the values of a repeated key
    // after the first are ignored; null when the key is absent.
    const TJson* Member(const std::string& Key) const
    {
        for (size_t i = 0; i < Keys.size() && i < Items.size(); ++i)
            if (Keys[i] == Key)
                return &Items[i];
        return nullptr;
    }
};

// Thrown by the reader and by Interpret; Offset is a byte index that only ReadCutList turns into a
// line and column.
struct TParseError {
    size_t Offset;
    std::string What;
};

// A recursive-descent reader over a borrowed text: FText is a reference, so the string given to
// the constructor must outlive the reader. FPos is its only state and only moves forward.
class TJsonReader {
public:
    explicit TJsonReader(const std::string& AText) : FText(AText) {}

    // The whole document is one value with optional whitespace around it; anything after that
    // value, even a second value, fails at its first byte.
    TJson ReadDocument()
    {
        SkipSpace();
        TJson value = ReadValue(0);
        SkipSpace();
        if (FPos < FText.size())
            Fail("text after the end of the list");
        return value;
    }

private:
    // [[noreturn]] lets ReadValue fall off its end after a Fail without returning a value; the
    // reported offset is FPos at the moment of the call.
    [[noreturn]] void Fail(const std::string& What) const { throw TParseError{FPos, What}; }

    // Only the four JSON whitespace characters are skipped; anything else, a comment included, is
    // left for ReadValue to refuse.
    void SkipSpace()
    {
        while (FPos < FText.size() &&
               (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\n' || FText[FPos] == '\r'))
            ++FPos;
    }

    // Consumes Word only on an exact match at FPos; compare stops at the text's end, so a word cut
    // short there, such as "tru", does not match.
    bool Take(const char* Word)
    {
        const std::string w(Word);
        if (FText.compare(FPos, w.size(), w) != 0)
            return false;
        FPos += w.size();
        return true;
    }

    // Depth is 0 for the document and grows by one per nesting level; a value at depth 32 is still
    // read, and the next level in fails before the recursion could run out of stack.
    TJson ReadValue(int Depth)
    {
        if (Depth > MaxDepth)
            Fail("nested too deeply");
        if (FPos >= FText.size())
            Fail("the text ends where a value should be");
        TJson value;
        // Recorded before anything is consumed, so an error about this value points at its first
        // character.
        value.Offset = FPos;
        const char c = FText[FPos];
        if (c == '{') {
            value.Kind = TJson::Object;
            ++FPos;
            SkipSpace();
            // The empty object is handled on its own so that the loop below can demand a key after
            // every comma, which refuses a trailing comma such as {"a":1,}.
            if (FPos < FText.size() && FText[FPos] == '}') {
                ++FPos;
                return value;
            }
            for (;;) {
                SkipSpace();
                if (FPos >= FText.size() || FText[FPos] != '"')
                    Fail("expected a key in double quotes");
                std::string key = ReadString();
                SkipSpace();
                if (FPos >= FText.size() || FText[FPos] != ':')
                    Fail("expected ':' after the key \"" + key + "\"");
                ++FPos;
                SkipSpace();
                // The value is read before the key is stored; a throw from it abandons the whole
                // tree, so Keys and Items never reach a caller out of step.
                value.Items.push_back(ReadValue(Depth + 1));
                value.Keys.push_back(std::move(key));
                SkipSpace();
                if (FPos < FText.size() && FText[FPos] == ',') {
                    ++FPos;
                    continue;
                }
                if (FPos < FText.size() && FText[FPos] == '}') {
                    ++FPos;
                    return value;
                }
                Fail("expected ',' or '}' in an object");
            }
        }
        if (c == '[') {
            value.Kind = TJson::Array;
            ++FPos;
            SkipSpace();
            // As for objects, [1,] fails: after the comma ReadValue meets ']' and reports an
            // unexpected character.
            if (FPos < FText.size() && FText[FPos] == ']') {
                ++FPos;
                return value;
            }
            for (;;) {
                SkipSpace();
                value.Items.push_back(ReadValue(Depth + 1));
                SkipSpace();
                if (FPos < FText.size() && FText[FPos] == ',') {
                    ++FPos;
                    continue;
                }
                if (FPos < FText.size() && FText[FPos] == ']') {
                    ++FPos;
                    return value;
                }
                Fail("expected ',' or ']' in a list");
            }
        }
        if (c == '"') {
            value.Kind = TJson::String;
            value.Text = ReadString();
            return value;
        }
        // Take has already moved FPos, so the flag is read back from the first character at the
        // value's Offset: 't' means true.
        if (Take("true") || Take("false")) {
            value.Kind = TJson::Bool;
            value.Flag = FText[value.Offset] == 't';
            return value;
        }
        // Kind keeps its default, Null.
        if (Take("null"))
            return value;
        // Only '-' or a digit starts a number, so "+1" and ".5" reach the unexpected-character
        // error below.
        if (c == '-' || (c >= '0' && c <= '9')) {
            value.Kind = TJson::Number;
            value.Text = ReadNumber();
            return value;
        }
        // A control character is shown as '?' so that the message stays printable.
        Fail(std::string("unexpected character '") + (static_cast<unsigned char>(c) < 0x20 ? std::string("?") : std::string(1, c)) +
             "'");
    }

    static bool Digit(char C) { return C >= '0' && C <= '9'; }

    // Checks the JSON number grammar and returns the characters as written, converting nothing;
    // MsOf converts later. "0", "-0.5" and "1e+3" pass, while "01", "1." and "1e" fail.
    std::string ReadNumber()
    {
        const size_t start = FPos;
        if (FText[FPos] == '-')
            ++FPos;
        if (FPos >= FText.size() || !Digit(FText[FPos]))
            Fail("a number needs a digit");
        if (FText[FPos] == '0' && FPos + 1 < FText.size() && Digit(FText[FPos + 1]))
            Fail("a number does not begin with 0");
        while (FPos < FText.size() && Digit(FText[FPos]))
            ++FPos;
        if (FPos < FText.size() && FText[FPos] == '.') {
            ++FPos;
            if (FPos >= FText.size() || !Digit(FText[FPos]))
                Fail("a number needs digits after its '.'");
            while (FPos < FText.size() && Digit(FText[FPos]))
                ++FPos;
        }
        if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
            ++FPos;
            if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-'))
                ++FPos;
            if (FPos >= FText.size() || !Digit(FText[FPos]))
                Fail("a number needs digits in its exponent");
            while (FPos < FText.size() && Digit(FText[FPos]))
                ++FPos;
        }
        return FText.substr(start, FPos - start);
    }

    // Encodes one code point as UTF-8 in one to four bytes; e.g. 0xE9 gives the bytes 0xC3 0xA9.
    // ReadString passes at most 0xFFFF from one escape and at most 0x10FFFF from a surrogate pair.
    static void AppendUtf8(std::string& Out, uint32_t Code)
    {
        if (Code < 0x80) {
            Out += static_cast<char>(Code);
        } else if (Code < 0x800) {
            Out += static_cast<char>(0xC0 | (Code >> 6));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        } else if (Code < 0x10000) {
            Out += static_cast<char>(0xE0 | (Code >> 12));
            Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        } else {
            Out += static_cast<char>(0xF0 | (Code >> 18));
            Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
            Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
            Out += static_cast<char>(0x80 | (Code & 0x3F));
        }
    }

    // Builds the value four bits per digit, in either letter case; FPos moves only once all four
    // digits are valid.
    uint32_t ReadHex4()
    {
        if (FPos + 4 > FText.size())
            Fail("\\u needs four hexadecimal digits");
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = FText[FPos + static_cast<size_t>(i)];
            code <<= 4;
            if (Digit(h))
                code |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                code |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                code |= static_cast<uint32_t>(h - 'A' + 10);
            else
                Fail("\\u needs four hexadecimal digits");
        }
        FPos += 4;
        return code;
    }

    // At the opening quote; returns the string's value.
    std::string ReadString()
    {
        ++FPos;
        std::string out;
        for (;;) {
            if (FPos >= FText.size())
                Fail("a string is not closed");
            const char c = FText[FPos];
            if (c == '"') {
                ++FPos;
                return out;
            }
            // Bytes of 0x20 and above, each byte of a multibyte UTF-8 character included, are
            // copied unchecked; only control bytes must be written as escapes.
            if (static_cast<unsigned char>(c) < 0x20)
                Fail("a control character in a string (write it as an escape)");
            if (c != '\\') {
                out += c;
                ++FPos;
                continue;
            }
            ++FPos;
            if (FPos >= FText.size())
                Fail("a string is not closed");
            const char e = FText[FPos++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t code = ReadHex4();
                if (code >= 0xD800 && code < 0xDC00) {
                    if (!Take("\\u"))
                        Fail("a lone surrogate in a \\u escape");
                    const uint32_t low = ReadHex4();
                    if (low < 0xDC00 || low >= 0xE000)
                        Fail("a lone surrogate in a \\u escape");
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xDC00 && code < 0xE000) {
                    Fail("a lone surrogate in a \\u escape");
                }
                if (code == 0)
                    Fail("a string may not hold the character 0");
                AppendUtf8(out, code);
                break;
            }
            default:
                // Steps back so that the error's offset points at the escape letter rather than
                // past it.
                --FPos;
                Fail(std::string("unknown escape '\\") + (static_cast<unsigned char>(e) < 0x20 ? '?' : e) + "'");
            }
        }
    }

    const std::string& FText;
    size_t FPos = 0;
};

std::string Where(const std::string& Text, size_t Offset)
{
    int line = 1, column = 1;
    for (size_t i = 0; i < Offset && i < Text.size(); ++i) {
        if (Text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The value's milliseconds: a whole number from 0 to INT32_MAX.
bool MsOf(const TJson& Value, int32_t& Ms)
{
    // Any fraction, exponent or minus sign refuses the number even when its value is whole, so
    // "1.0" and "-0" both fail.
    if (Value.Kind != TJson::Number || Value.Text.find_first_of(".eE-") != std::string::npos)
        return false;
    // More than ten digits is refused before stoll, which could otherwise overflow; ten digits fit
    // in long long and are checked against INT32_MAX below, so 2147483648 is refused.
    if (Value.Text.size() > 10)
        return false;
    const long long v = std::stoll(Value.Text);
    if (v > INT32_MAX)
        return false;
    Ms = static_cast<int32_t>(v);
    return true;
}

std::string Quoted(const std::string& Text)
{
    std::string out = "\"";
    for (const char c : Text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += code;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Declared ahead because StoredPath checks its result by resolving it again.
std::string ResolvedPath(const std::string& Path, const std::string& ListFolder);

// Turns an absolute path under ListFolder into a relative one with forward slashes; a relative or
// empty path, or an empty folder, returns Path unchanged.
std::string StoredPath(const std::string& Path, const std::string& ListFolder)
{
    if (ListFolder.empty() || Path.empty() || !fs::path(Path).is_absolute())
        return Path;
    const fs::path relative = fs::path(Path).lexically_relative(fs::path(ListFolder).lexically_normal());
    // No common root (empty result), a path leading out of the folder, or the folder itself keeps
    // the absolute path. With folder /v, /v/a/clip.mp4 gives "a/clip.mp4", while /w/clip.mp4 gives
    // "../w/clip.mp4" and stays absolute.
    if (relative.empty() || *relative.begin() == ".." || *relative.begin() == ".")
        return Path;
    // Only a name that reads back as the same path is stored relative.
    const std::string stored = relative.generic_string();
    // A path not in normal form, such as /v/a/../clip.mp4, resolves to /v/clip.mp4, differs from
    // Path and is written as given.
    return ResolvedPath(stored, ListFolder) == Path ? stored : Path;
}

std::string ResolvedPath(const std::string& Path, const std::string& ListFolder)
{
    // Otherwise the path is joined to the folder and normalized lexically, without touching the
    // disk: "../clip.mp4" read in /v/list gives /v/clip.mp4.
    if (ListFolder.empty() || fs::path(Path).is_absolute())
        return Path;
    return (fs::path(ListFolder) / Path).lexically_normal().string();
}

// The list's meaning from its JSON tree; throws TParseError at the value that is wrong.
TCutList Interpret(const TJson& Root, const std::string& ListFolder)
{
    // Each error throws at the offset of the value being checked, so the message names the line
    // and column of that value, not of the text's end.
    auto fail = [](const TJson& At, const std::string& What) { throw TParseError{At.Offset, What}; };
    if (Root.Kind != TJson::Object)
        fail(Root, "a cut list is an object ({ ... })");
    TCutList list;
    // The version key is required and is what marks the text as a cut list; MsOf also refuses a
    // version written as a string or with a fraction.
    const TJson* version = Root.Member("ondrix-cuts");
    if (!version)
        fail(Root, "not a cut list: no \"ondrix-cuts\" version");
    int32_t v = 0;
    if (!MsOf(*version, v) || v != CutListVersion)
        fail(*version, "a cut list of version " + version->Text + " (this program reads version 1)");
    // An optional key that is absent leaves its TCutList default: Format empty, Joined unset,
    // CutOut false. Keys not asked for here are never looked at, so they pass.
    if (const TJson* format = Root.Member("format")) {
        if (format->Kind != TJson::String || (format->Text != "mp4" && format->Text != "mp3"))
            fail(*format, "\"format\" is \"mp4\" or \"mp3\"");
        list.Format = format->Text;
    }
    if (const TJson* joined = Root.Member("joined")) {
        if (joined->Kind != TJson::Bool)
            fail(*joined, "\"joined\" is true or false");
        list.Joined = joined->Flag;
    }
    if (const TJson* cut = Root.Member("cut")) {
        if (cut->Kind != TJson::Bool)
            fail(*cut, "\"cut\" is true or false");
        list.CutOut = cut->Flag;
    }
    const TJson* files = Root.Member("files");
    if (!files)
        fail(Root, "no \"files\" in the cut list");
    if (files->Kind != TJson::Array)
        fail(*files, "\"files\" is a list ([ ... ])");
    for (const TJson& f : files->Items) {
        if (f.Kind != TJson::Object)
            fail(f, "each file is an object ({ ... })");
        TCutListFile file;
        const TJson* path = f.Member("path");
        if (!path)
            fail(f, "a file without a \"path\"");
        // An empty path is refused; a relative one is resolved here, so Path comes out absolute
        // whenever ListFolder is absolute.
        if (path->Kind != TJson::String || path->Text.empty())
            fail(*path, "\"path\" is the file's name in double quotes");
        file.Path = ResolvedPath(path->Text, ListFolder);
        const TJson* spans = f.Member("spans");
        if (!spans)
            fail(f, "a file without \"spans\"");
        if (spans->Kind != TJson::Array)
            fail(*spans, "\"spans\" is a list ([ ... ])");
        // Spans keep their order in the list; an empty "spans" or "files" list is accepted.
        for (const TJson& s : spans->Items) {
            if (s.Kind != TJson::Object)
                fail(s, "each span is an object ({ ... })");
            TCutListSpan span;
            const TJson* start = s.Member("start");
            if (!start)
                fail(s, "a span without a \"start\"");
            if (!MsOf(*start, span.StartMs))
                fail(*start, "\"start\" is a whole number of milliseconds from 0 to 2147483647");
            // An end that is absent or null leaves EndMs at -1; a given end must lie strictly
            // after the start, so start 1000 with end 1000 is refused.
            if (const TJson* end = s.Member("end"); end && end->Kind != TJson::Null) {
                if (!MsOf(*end, span.EndMs))
                    fail(*end, "\"end\" is a whole number of milliseconds from 0 to 2147483647, or null");
                if (span.EndMs <= span.StartMs)
                    fail(*end, "a span's \"end\" must lie after its \"start\"");
            }
            // A null name is treated as an absent one and leaves Name empty.
            if (const TJson* name = s.Member("name"); name && name->Kind != TJson::Null) {
                if (name->Kind != TJson::String)
                    fail(*name, "\"name\" is a text in double quotes");
                span.Name = name->Text;
            }
            file.Spans.push_back(std::move(span));
        }
        list.Files.push_back(std::move(file));
    }
    return list;
}

} // namespace

// Builds the text with two-space indents in a fixed key order and writes only what differs from an
// absent key: "joined" when it holds a value, "cut" only when true, "end" only when not negative
// and "name" only when not empty.
std::string WriteCutList(const TCutList& List, const std::string& ListFolder)
{
    std::string out = "{\n  \"ondrix-cuts\": " + std::to_string(CutListVersion) + ",\n";
    if (!List.Format.empty())
        out += "  \"format\": " + Quoted(List.Format) + ",\n";
    if (List.Joined)
        out += std::string("  \"joined\": ") + (*List.Joined ? "true" : "false") + ",\n";
    if (List.CutOut)
        out += "  \"cut\": true,\n";
    out += "  \"files\": [";
    for (size_t i = 0; i < List.Files.size(); ++i) {
        const TCutListFile& file = List.Files[i];
        // Each element starts on a new line, with a comma before all but the first, so no trailing
        // comma is written.
        out += i ? ",\n" : "\n";
        out += "    {\n      \"path\": " + Quoted(StoredPath(file.Path, ListFolder)) + ",\n      \"spans\": [";
        for (size_t k = 0; k < file.Spans.size(); ++k) {
            const TCutListSpan& s = file.Spans[k];
            out += k ? ",\n" : "\n";
            out += "        { \"start\": " + std::to_string(s.StartMs);
            if (s.EndMs >= 0)
                out += ", \"end\": " + std::to_string(s.EndMs);
            if (!s.Name.empty())
                out += ", \"name\": " + Quoted(s.Name);
            out += " }";
        }
        // An empty list closes on the line that opened it, giving "[]".
        out += file.Spans.empty() ? "]\n    }" : "\n      ]\n    }";
    }
    out += List.Files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

bool ReadCutList(const std::string& Text, const std::string& ListFolder, TCutList& List, std::string& Error)
{
    // Reset first so that a failed read leaves List empty; Interpret's result is assigned only
    // after it has succeeded.
    List = TCutList();
    try {
        TJsonReader reader(Text);
        const TJson root = reader.ReadDocument();
        List = Interpret(root, ListFolder);
        return true;
    } catch (const TParseError& e) {
        // Only TParseError is caught; the throws of both the reader and Interpret land here and
        // have their offset turned into "line L, column C".
        Error = Where(Text, e.Offset) + ": " + e.What;
        return false;
    }
}

bool SaveCutList(const std::string& FileName, const TCutList& List, std::string& Error)
{
    const fs::path path(FileName);
    // The folder is the list file's own parent, made absolute, so that relative paths are written
    // against where the list will lie.
    const std::string folder = fs::absolute(path).parent_path().string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << WriteCutList(List, folder);
    out.close();
    // Checked once, after close: a file that could not be opened, a failed write and a failed
    // flush all leave the stream failed.
    if (!out) {
        Error = FileName + ": cannot be written";
        return false;
    }
    return true;
}

bool LoadCutList(const std::string& FileName, TCutList& List, std::string& Error)
{
    List = TCutList();
    std::error_code code;
    // The error_code form keeps a missing path from throwing; it yields false, and the open below
    // reports the file.
    if (fs::is_directory(FileName, code)) {
        Error = FileName + ": is a folder, not a cut list";
        return false;
    }
    std::ifstream in(FileName, std::ios::binary);
    if (!in) {
        Error = FileName + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        Error = FileName + ": cannot be read";
        return false;
    }
    const std::string folder = fs::absolute(fs::path(FileName)).parent_path().string();
    std::string error;
    if (!ReadCutList(text.str(), folder, List, error)) {
        Error = FileName + ": " + error;
        return false;
    }
    return true;
}

/*
 * Converts between UTF-16 text and 8-bit names, which are either UTF-8 or the locale's character
 * set read through iconv. A byte that does not decode becomes U+DC80..U+DCFF and is written back
 * as that same byte, and the UTF-8 and code-page paths share this escaping. Under a UTF-8 locale
 * the code-page functions hand off to the UTF-8 ones. Otherwise they convert one character at a
 * time, so a character that fails costs only itself.
 */
#include "platform/WideText.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace {

// Encodes one code point as one to four bytes; for example, U+00E9 is below 0x800 and gives 0xC3
// 0xA9.
void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A code point above U+FFFF becomes a pair; for example, U+1F600 less 0x10000 is 0xF600, which
// gives 0xD83D then 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

// A byte that is not part of a character (a name in another character set than the one it
// is read with: Latin-1 names of old archives) becomes a lone low surrogate, which no text
// holds, and turns back into the same byte: any name that exists on disk survives the
// round trip to wide characters and back.
constexpr char32_t EscapeBase = 0xDC00;
char32_t EscapedByte(unsigned char B)
{
    return EscapeBase + B;
}
bool IsEscapedByte(char32_t C)
{
    // Only U+DC80..U+DCFF count, because bytes below 0x80 always decode, so a text's own lone
    // U+DC00..U+DC7F still becomes U+FFFD.
    return C >= EscapeBase + 0x80 && C <= EscapeBase + 0xFF;
}

bool IsUtf8CodeSet(const std::string& name)
{
    return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "utf8") == 0;
}

class TIconv {
public:
    TIconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~TIconv() { if (ok()) iconv_close(cd_); }
    TIconv(const TIconv&) = delete;
    TIconv& operator=(const TIconv&) = delete;
    // iconv_open reports failure as (iconv_t)-1, so a character set iconv does not know leaves
    // ok() false, and the callers then fall back to '?' or escaping.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts one unit; false when the target cannot represent it.
    bool Convert(const char* in, size_t inLen, std::string& out)
    {
        char buf[16];
        char* src = const_cast<char*>(in);
        char* dst = buf;
        size_t left = sizeof buf;
        size_t r = iconv(cd_, &src, &inLen, &dst, &left);
        // An error, or input left over because the output exceeded 16 bytes, counts as failure.
        // The reset call clears the shift state so that the next unit starts fresh.
        if (r == static_cast<size_t>(-1) || inLen != 0) {
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            return false;
        }
        out.append(buf, sizeof buf - left);
        return true;
    }

private:
    iconv_t cd_;
};

} // namespace

std::string WideToUtf8(const std::u16string& Text)
{
    std::string out;
    out.reserve(Text.size());
    for (size_t i = 0; i < Text.size(); ++i) {
        char32_t c = Text[i];
        // A high surrogate followed by a low one joins into one code point; for example, D83D DE00
        // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (Text[i + 1] - 0xDC00);
            ++i;
        } else if (IsEscapedByte(c)) {
            out += static_cast<char>(c - EscapeBase);
            continue;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

std::u16string Utf8ToWide(const std::string& Text)
{
    std::u16string out;
    out.reserve(Text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
    const size_t n = Text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        char32_t c;
        size_t len;
        if (b < 0x80) { c = b; len = 1; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; }
        else { AppendUtf16(out, EscapedByte(b)); ++i; continue; }
        // A sequence cut off by the end of the text escapes only its lead byte, and each byte
        // after it is then read on its own.
        if (i + len > n) { AppendUtf16(out, EscapedByte(b)); ++i; continue; }
        bool good = true;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) { good = false; break; }
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, values beyond U+10FFFF and encoded surrogates are escaped like malformed
        // input. For example, C0 80 decodes to 0, which is below the two-byte minimum of 0x80, so
        // 0xC0 becomes U+DCC0 and 0x80 becomes U+DC80.
        static const char32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!good || c < minimum[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            AppendUtf16(out, EscapedByte(b));
            ++i;
            continue;
        }
        AppendUtf16(out, c);
        i += len;
    }
    return out;
}

std::string CodePageName()
{
    const char* cs = nl_langinfo(CODESET);
    // An empty or missing answer falls back to the name of plain ASCII.
    return (cs && *cs) ? cs : "ANSI_X3.4-1968";
}

std::string WideToCodePage(const std::u16string& Text)
{
    const std::string cs = CodePageName();
    if (IsUtf8CodeSet(cs))
        return WideToUtf8(Text);
    TIconv conv(cs.c_str(), "UTF-16LE");
    std::string out;
    for (size_t i = 0; i < Text.size(); ++i) {
        char16_t unit[2] = {Text[i], 0};
        size_t units = 1;
        if (Text[i] >= 0xD800 && Text[i] <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
            unit[1] = Text[i + 1];
            units = 2;
        }
        // ASCII and escaped bytes bypass iconv. A character that iconv cannot convert becomes '?',
        // and the loop then moves on by one unit, or by two for a pair.
        if (Text[i] < 0x80) {
            out += static_cast<char>(Text[i]);
        } else if (IsEscapedByte(Text[i])) {
            out += static_cast<char>(Text[i] - EscapeBase);
        } else if (!conv.ok() || !conv.Convert(reinterpret_cast<const char*>(unit), units * 2, out)) {
            out += '?';
        }
        // This skips the low half of a pair that was converted together with its high half.
        i += units - 1;
    }
    return out;
}

std::u16string CodePageToWide(const std::string& Text)
{
    const std::string cs = CodePageName();
    if (IsUtf8CodeSet(cs))
        return Utf8ToWide(Text);
    TIconv conv("UTF-16LE", cs.c_str());
    std::u16string out;
    for (char ch : Text) {
        const auto b = static_cast<unsigned char>(ch);
        std::string w;
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
        } else if (conv.ok() && conv.Convert(&ch, 1, w) && w.size() == 2) {
            out += static_cast<char16_t>(static_cast<unsigned char>(w[0]) | (static_cast<unsigned char>(w[1]) << 8));
        } else {
            out += static_cast<char16_t>(EscapedByte(b));
        }
    }
    return out;
}

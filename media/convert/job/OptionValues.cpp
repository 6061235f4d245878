/*
 * Turns option text into numbers and times. The StrTo functions read the whole text through two
 * private parsers. On failure they either throw FFmpegException quoting the text or, in the Def
 * forms, return Default. ParseTime leaves the reading to the libraries' time parser and turns its
 * failure into a refusal through FailOption.
 */
#include "media/convert/job/OptionValues.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "media/binding/AVUtilStubs.h"
#include "media/binding/FormatText.h"
#include "media/convert/EngineTypes.h"
#include "media/convert/TextHelpers.h"

namespace {

// Whole-text integer in the toolkit's rules: leading blanks, a sign, decimal digits or
// "$"/"0x" hexadecimal, nothing after the number, within Lo..Hi.
bool TryParseInteger(const std::string& S, int64_t Lo, int64_t Hi, int64_t& Out)
{
    size_t i = 0;
    // Only spaces count as leading blanks here, and nothing may follow the last digit, not even a
    // blank.
    while (i < S.size() && S[i] == ' ')
        ++i;
    bool negative = false;
    if (i < S.size() && (S[i] == '+' || S[i] == '-'))
        negative = S[i++] == '-';
    int base = 10;
    if (i < S.size() && S[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < S.size() && S[i] == '0' && (S[i + 1] == 'x' || S[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it, such as "-", "$" or "0x", does not read, and
    // neither does empty text.
    if (i >= S.size())
        return false;
    uint64_t magnitude = 0;
    // A negative value may reach |Lo|, which Hi cannot hold. -(Lo+1)+1 reaches it without
    // overflow: Lo = INT32_MIN gives limit 2147483648, Hi = INT32_MAX gives 2147483647.
    const uint64_t limit = negative ? static_cast<uint64_t>(-(Lo + 1)) + 1 : static_cast<uint64_t>(Hi);
    for (; i < S.size(); ++i) {
        const char c = S[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Refuses before magnitude*base+digit can pass limit. With limit 2147483647 and magnitude
        // 214748364, the digit 8 gives (2147483647-8)/10 = 214748363, so "2147483648" fails while
        // "2147483647" reads.
        if (magnitude > (limit - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base))
            return false;
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    // The unsigned negation followed by the cast gives the signed value: magnitude 2147483648 with
    // "-" becomes INT32_MIN.
    Out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

// Floating point with "." whatever the locale (SetOption reads under TClassicNumbers, so
// strtod agrees): blanks around the number, a sign, digits with one point, an exponent;
// nothing else (no "inf", no hex).
bool TryParseFloat(const std::string& S, double& Out)
{
    const std::string t = Trim(S);
    const char sep = '.';
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
        ++i, ++digits;
    if (i < t.size() && t[i] == sep) {
        ++i;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i, ++digits;
    }
    // The mantissa needs at least one digit on either side of the point, so ".5" and "5." read but
    // "." and "+" do not.
    if (digits == 0)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])))
            ++i, ++expDigits;
        // An "e" must be followed by exponent digits: "1e" and "1e+" fail.
        if (expDigits == 0)
            return false;
    }
    if (i != t.size())
        return false;
    errno = 0;
    const double v = std::strtod(t.c_str(), nullptr);
    // Only an overflow to infinity is refused; an underflow keeps whatever strtod returned.
    if (errno == ERANGE && std::isinf(v))
        return false;
    Out = v;
    return true;
}

} // namespace

void FailOption(const std::string& Message)
{
    throw FFmpegException(Message);
}

int StrToInt(const std::string& S)
{
    int64_t v;
    if (!TryParseInteger(S, INT32_MIN, INT32_MAX, v))
        throw FFmpegException(Format("'%s' is not a valid integer value", {S}));
    // The cast cannot lose bits, because the parse kept v within the int32 bounds.
    return static_cast<int>(v);
}

int StrToIntDef(const std::string& S, int Default)
{
    int64_t v;
    return TryParseInteger(S, INT32_MIN, INT32_MAX, v) ? static_cast<int>(v) : Default;
}

int64_t StrToInt64(const std::string& S)
{
    int64_t v;
    if (!TryParseInteger(S, INT64_MIN, INT64_MAX, v))
        throw FFmpegException(Format("'%s' is not a valid integer value", {S}));
    return v;
}

double StrToFloat(const std::string& S)
{
    double v;
    if (!TryParseFloat(S, v))
        throw FFmpegException(Format("'%s' is not a valid floating point value", {S}));
    return v;
}

double StrToFloatDef(const std::string& S, double Default)
{
    double v;
    return TryParseFloat(S, v) ? v : Default;
}

// The parse of a duration or a date; the libraries' failure becomes the option's message.
int64_t ParseTime(const std::string& OptionName, const std::string& Value, bool IsDuration)
{
    int64_t us = 0;
    // The last argument selects between reading a duration and reading a date; the result is in
    // microseconds.
    if (av::av_parse_time(&us, Value.c_str(), IsDuration ? 1 : 0) < 0)
        FailOption(Format("Invalid %s specification for %s: %s", {IsDuration ? "duration" : "date", OptionName, Value}));
    return us;
}

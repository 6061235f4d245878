/*
 * Formats messages from a printf-like pattern and a list of typed arguments. Format walks the
 * pattern and rebuilds each placeholder's flags, width and precision. It then hands one value at a
 * time to snprintf with the length modifier that value's kind needs, so a 64-bit value never meets
 * a mismatched conversion.
 */
#include "media/binding/FormatText.h"

#include <cstdio>
#include <vector>

namespace {

// Formats one value with snprintf into a 128-byte buffer first; a longer result, say 300
// characters, is measured by that call and formatted again into a buffer of n + 1. A negative
// count from snprintf yields empty text.
std::string Printf(const std::string& conversion, auto value)
{
    char small[128];
    int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::snprintf(big.data(), big.size(), conversion.c_str(), value);
    return std::string(big.data(), static_cast<size_t>(n));
}

} // namespace

std::string Format(std::string_view Fmt, std::initializer_list<TFormatArg> Args)
{
    std::string out;
    auto arg = Args.begin();
    size_t i = 0;
    while (i < Fmt.size()) {
        char c = Fmt[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // start keeps the percent sign's position, so an unfinished or unmatched placeholder can
        // be copied out unchanged.
        size_t start = i++;
        if (i < Fmt.size() && Fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::string flags;
        while (i < Fmt.size() && (Fmt[i] == '-' || Fmt[i] == '0' || Fmt[i] == '+' || Fmt[i] == ' '))
            flags += Fmt[i++];
        std::string width;
        while (i < Fmt.size() && Fmt[i] >= '0' && Fmt[i] <= '9')
            width += Fmt[i++];
        std::string prec;
        bool hasPrec = false;
        if (i < Fmt.size() && Fmt[i] == '.') {
            hasPrec = true;
            ++i;
            while (i < Fmt.size() && Fmt[i] >= '0' && Fmt[i] <= '9')
                prec += Fmt[i++];
        }
        // The pattern ended inside a placeholder, as in "50%-", so that text is copied as it
        // stands.
        if (i >= Fmt.size()) {
            out.append(Fmt.substr(start));
            break;
        }
        char conv = Fmt[i++];
        if (arg == Args.end()) {
            // A missing argument leaves the placeholder visible rather than reading garbage.
            out.append(Fmt.substr(start, i - start));
            continue;
        }
        const TFormatArg& a = *arg++;
        // Example: "%-8.3f" gives flags "-", width "8" and precision "3", so conversion is "%-8.3"
        // and the case below adds the letter.
        std::string conversion = "%" + flags + width + (hasPrec ? "." + prec : "");
        switch (conv) {
        case 'd':
        case 'u':
            // Unsigned values print with llu even under %d, so 2^63 does not turn negative; a
            // float is cut toward zero, so 2.9 gives 2.
            if (a.Kind == TFormatArg::TKind::UInt)
                out += Printf(conversion + "llu", static_cast<unsigned long long>(a.U));
            else if (a.Kind == TFormatArg::TKind::Float)
                out += Printf(conversion + "lld", static_cast<long long>(a.F));
            else if (a.Kind == TFormatArg::TKind::Text)
                out += a.S;
            else
                out += Printf(conversion + "lld", static_cast<long long>(a.I));
            break;
        case 'x':
        case 'X': {
            unsigned long long v = a.Kind == TFormatArg::TKind::UInt ? a.U : static_cast<unsigned long long>(a.I);
            out += Printf(conversion + "ll" + conv, v);
            break;
        }
        case 'f':
        case 'e':
        case 'g': {
            double v = a.Kind == TFormatArg::TKind::Float ? a.F
                     : a.Kind == TFormatArg::TKind::UInt ? static_cast<double>(a.U)
                                                          : static_cast<double>(a.I);
            // Without a precision, %f prints two decimals: 3.14159 becomes "3.14", while %.4f
            // gives "3.1416".
            if (!hasPrec && conv == 'f')
                conversion += ".2";
            out += Printf(conversion + conv, v);
            break;
        }
        case 's':
        default: {
            // Every other letter is handled as %s: a number is first turned into text (a float
            // with %g), then width and precision apply to that text.
            std::string text;
            if (a.Kind == TFormatArg::TKind::Text)
                text = a.S;
            else if (a.Kind == TFormatArg::TKind::Float)
                text = Printf(std::string("%g"), a.F);
            else if (a.Kind == TFormatArg::TKind::UInt)
                text = std::to_string(a.U);
            else
                text = std::to_string(a.I);
            out += Printf(conversion + "s", text.c_str());
            break;
        }
        }
    }
    return out;
}

// "Access denied.\r\n" becomes "Access denied"; text made only of these characters becomes empty.
std::string TrimSystemMessage(std::string Text)
{
    while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\r' || Text.back() == '\n' || Text.back() == '.'))
        Text.pop_back();
    return Text;
}

/*
 * Turns wide file names into the 8-bit names the media libraries open, and turns such names back.
 * The locale's character set is used when it holds the name exactly; otherwise the name becomes a
 * "unicode:utf8:" URL. MediaFileName and MediaNameTooLong share ConvertedName, so both measure the
 * same text.
 */
#include "media/binding/MyUtils.h"

#include <cstring>

#include "platform/MainThread.h"

namespace {

// Each scheme is framed by colons, so a search for ":tp:" cannot match inside ":rtp:".
const char KnownSchemes[] = ":unicode:stream:gopher:http:pipe:rtp:tcp:udp:";
const char UnicodePrefix[] = "unicode:utf8:";
constexpr size_t UnicodePrefixLength = sizeof UnicodePrefix - 1;

std::string ConvertedName(const TPathFileName& Name)
{
    if (NeedsUnicodeName(Name))
        return UnicodePrefix + WideToUtf8(Name);
    return WideToCodePage(Name);
}

} // namespace

bool NeedsUnicodeName(const TPathFileName& Name)
{
    const auto colon = Name.find(u':');
    if (colon != TPathFileName::npos) {
        std::string scheme(1, ':');
        scheme += WideToUtf8(Name.substr(0, colon));
        scheme += ':';
        if (std::strstr(KnownSchemes, scheme.c_str()))
            return false;
    }
    // The library opens a plain name by its bytes, so the character set's bytes must be
    // the very bytes on disk: under an 8-bit set they differ for every letter past ASCII
    // (e9 for e-acute, where the disk holds c3 a9), and would name another file.
    const std::string page = WideToCodePage(Name);
    return CodePageToWide(page) != Name || page != WideToUtf8(Name);
}

std::string MediaFileName(const TPathFileName& Name)
{
    std::string converted = ConvertedName(Name);
    if (converted.size() >= MediaNameLimit)
        return {};
    return converted;
}

bool MediaNameTooLong(const TPathFileName& Name)
{
    return ConvertedName(Name).size() >= MediaNameLimit;
}

std::string MediaNameTooLongText(const TPathFileName& Name)
{
    return WideToUtf8(Name.substr(0, 64)) + "...: file name too long (" + std::to_string(MediaNameLimit) + " bytes or more)";
}

bool IsUnicodeUrl(const char* Text)
{
    // The text must be longer than the 13-byte prefix, so the bare prefix counts as no URL.
    return Text && std::strlen(Text) > UnicodePrefixLength && std::strncmp(Text, UnicodePrefix, UnicodePrefixLength) == 0;
}

TPathFileName UrlToWideName(const std::string& Text)
{
    TPathFileName name = Utf8ToWide(Text);
    // Drops two colon-ended parts, so "unicode:utf8:C:/a.mp4" becomes "C:/a.mp4"; a text with
    // fewer than two colons becomes empty.
    for (int i = 0; i < 2; ++i) {
        const auto colon = name.find(u':');
        name = colon == TPathFileName::npos ? TPathFileName() : name.substr(colon + 1);
    }
    return name;
}

TPathFileName MediaNameToWide(const char* Text)
{
    if (!Text)
        return {};
    if (IsUnicodeUrl(Text))
        return UrlToWideName(Text);
    return CodePageToWide(Text);
}

void SplitString(std::string& Text, const std::string& Delimiter, bool Remove, std::string& Head)
{
    // An empty delimiter counts as not found, so Head takes all of Text. Example: "key=value" with
    // "=" and Remove gives Head "key" and Text "value".
    const auto pos = Delimiter.empty() ? std::string::npos : Text.find(Delimiter);
    if (pos == std::string::npos) {
        Head = Text;
        if (Remove)
            Text.clear();
        return;
    }
    Head = Text.substr(0, pos);
    if (Remove)
        Text = Text.substr(pos + Delimiter.size());
}

void PumpMessages()
{
    ProcessMainThreadMessages();
}

void RunInMainThread(const std::function<void()>& Method)
{
    Synchronize(Method);
}

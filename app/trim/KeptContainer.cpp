/*
 * Works out the file name for a cut that keeps the source's codecs. ExtensionOf finds the
 * lower-cased extension of the path's last component. IsKeptExtension checks it against the nine
 * containers the cut writes. KeptContainerOutput keeps the chosen name as it is, or replaces its
 * extension with the source's extension or with ".mp4".
 */
#include "app/trim/KeptContainer.h"

#include <array>

namespace {

// The extension of the file's own name, lower case, without the dot; empty when none.
std::u16string ExtensionOf(const TPathFileName& Name, size_t* Dot = nullptr)
{
    const size_t slash = Name.find_last_of(u"/\\");
    const size_t nameStart = slash == TPathFileName::npos ? 0 : slash + 1;
    const size_t dot = Name.rfind(u'.');
    // A dot that opens the name (".hidden") or one inside a folder name gives no extension, and
    // Dot is then left unchanged.
    if (dot == TPathFileName::npos || dot < nameStart || dot == nameStart)
        return {};
    if (Dot)
        *Dot = dot;
    std::u16string ext = Name.substr(dot + 1);
    for (char16_t& c : ext)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return ext;
}

bool IsKeptExtension(const std::u16string& Ext)
{
    static constexpr std::array<const char16_t*, 9> kept = {u"mp4", u"m4v", u"mov", u"mkv", u"webm",
                                                             u"ts",  u"mts", u"m2ts", u"m2t"};
    for (const char16_t* k : kept)
        if (Ext == k)
            return true;
    return false;
}

} // namespace

bool IsKeptContainerName(const TPathFileName& Name)
{
    return IsKeptExtension(ExtensionOf(Name));
}

TPathFileName KeptContainerOutput(const TPathFileName& Chosen, const TPathFileName& Source)
{
    if (IsKeptContainerName(Chosen))
        return Chosen;
    size_t dot = TPathFileName::npos;
    ExtensionOf(Chosen, &dot);
    const TPathFileName stem = dot == TPathFileName::npos ? Chosen : Chosen.substr(0, dot);
    size_t sourceDot = TPathFileName::npos;
    // Chosen "clip.avi" with source "a.MKV" gives "clip.MKV", because the source's extension is
    // copied with its own case.
    if (IsKeptExtension(ExtensionOf(Source, &sourceDot)))
        return stem + Source.substr(sourceDot);
    return stem + u".mp4";
}

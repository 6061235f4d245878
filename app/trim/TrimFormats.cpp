/*
 * Holds the table of save formats, finds a row by dialog filter index or by --format name, and
 * builds the dialog's filter string from the table once.
 */
#include "app/trim/TrimFormats.h"

namespace {

constexpr TSaveFormat Formats[] = {
    {"mpeg4", "MP4 (MPEG-4, MP3)", "*.MP4", TTrimFormat::Mpeg4, false},
    {"mp3", "MP3", "*.MP3", TTrimFormat::Mp3, false},
    {"h264", "MP4 (H.264, AAC)", "*.MP4", TTrimFormat::H264, false},
    {"original", "Original format (exact, fast)", "*.MP4;*.MKV;*.MOV;*.WEBM;*.TS", TTrimFormat::Mpeg4, true},
};

} // namespace

std::span<const TSaveFormat> SaveFormats()
{
    return Formats;
}

const TSaveFormat& SaveFormatOfFilter(int FilterIndex)
{
    const std::span<const TSaveFormat> formats = SaveFormats();
    // The dialog counts from 1, so index 3 picks the H.264 row; 0, negative indexes and indexes
    // past the end give the first row.
    if (FilterIndex < 1 || FilterIndex > static_cast<int>(formats.size()))
        return formats.front();
    return formats[static_cast<size_t>(FilterIndex - 1)];
}

const TSaveFormat* FindSaveFormat(std::string_view Name)
{
    for (const TSaveFormat& format : SaveFormats())
        if (Name == format.Name)
            return &format;
    return nullptr;
}

const char* SaveDialogFilter()
{
    // The string is built on the first call, and the static keeps the returned pointer in use for
    // later calls.
    static const std::string filter = [] {
        std::string text;
        for (const TSaveFormat& format : SaveFormats()) {
            if (!text.empty())
                text += '|';
            text += std::string(format.DialogText) + "|" + format.Patterns;
        }
        return text;
    }();
    return filter.c_str();
}

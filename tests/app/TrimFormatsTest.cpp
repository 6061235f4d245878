// The save formats' table: what the window's dialog shows and what each of its entries
// and each "--format" name saves.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "app/trim/TrimFormats.h"

TEST(SaveFormats, TheDialogListsEveryRowInOrder)
{
    EXPECT_STREQ(SaveDialogFilter(), "MP4 (MPEG-4, MP3)|*.MP4|MP3|*.MP3|MP4 (H.264, AAC)|*.MP4|"
                                     "Original format (exact, fast)|*.MP4;*.MKV;*.MOV;*.WEBM;*.TS");
}

TEST(SaveFormats, EachEntryAndNameSavesItsFormat)
{
    const struct {
        int Filter;          // counted from 1, as the dialog counts
        const char* Name;    // --format
        TTrimFormat Format;
        bool KeepCodecs;
    } cases[] = {
        {1, "mpeg4", TTrimFormat::Mpeg4, false},
        {2, "mp3", TTrimFormat::Mp3, false},
        {3, "h264", TTrimFormat::H264, false},
        {4, "original", TTrimFormat::Mpeg4, true},
    };
    ASSERT_EQ(SaveFormats().size(), std::size(cases));
    for (const auto& c : cases) {
        const TSaveFormat& byFilter = SaveFormatOfFilter(c.Filter);
        EXPECT_STREQ(byFilter.Name, c.Name) << c.Filter;
        EXPECT_EQ(byFilter.Format, c.Format) << c.Filter;
        EXPECT_EQ(byFilter.KeepCodecs, c.KeepCodecs) << c.Filter;
        const TSaveFormat* byName = FindSaveFormat(c.Name);
        ASSERT_NE(byName, nullptr) << c.Name;
        EXPECT_EQ(byName, &byFilter) << c.Name;
    }
}

TEST(SaveFormats, UnknownEntriesAndNames)
{
    // A filter the dialog does not have saves as the first entry; a name no row has is none.
    for (const int filter : {0, -1, 5, 100})
        EXPECT_EQ(&SaveFormatOfFilter(filter), &SaveFormats().front()) << filter;
    for (const char* name : {"", "MP3", "mp4", "h265", "mpeg4 "})
        EXPECT_EQ(FindSaveFormat(name), nullptr) << name;
}

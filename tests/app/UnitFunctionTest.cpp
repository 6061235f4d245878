/*
 * Checks two helpers: SecondsToTimeText writes hh:mm:ss, and once 86400 seconds are reached it
 * puts the whole days in front with a space. ExeFolder gives the program's folder, ending in '/',
 * with a LibAV folder inside it.
 */
#include <gtest/gtest.h>

#include "app/trim/UnitFunction.h"
#include "platform/FileSystem.h"

TEST(SecondsToTimeText, WritesHoursMinutesSecondsAndDays)
{
    const struct {
        int32_t Seconds;
        const char* Text;
    } cases[] = {
        {0, "00:00:00"},      {59, "00:00:59"},     {60, "00:01:00"},        {3725, "01:02:05"},
        {86399, "23:59:59"},  {86400, "1 00:00:00"}, {90061, "1 01:01:01"}, {10 * 86400 + 5, "10 00:00:05"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecondsToTimeText(c.Seconds), c.Text) << c.Seconds;
}

TEST(ExeFolder, IsTheFolderOfThisProgramWithItsSeparator)
{
    const TPathFileName folder = ExeFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), u'/');
    EXPECT_TRUE(DirectoryExists(folder + u"LibAV"));
}

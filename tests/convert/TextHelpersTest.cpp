/*
 * Checks the text helpers by example. Trim removes control and blank bytes at both ends but keeps
 * DEL, and LowerCase folds only ASCII letters. SplitText keeps empty fields: it gives no parts for
 * empty text and otherwise one more part than there are separators.
 */
#include "media/convert/TextHelpers.h"

#include <gtest/gtest.h>

namespace {

TEST(TextHelpers, TrimLowerStartsSplit)
{
    EXPECT_EQ(Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(Trim("\x01x\x7f"), "x\x7f");   // DEL is no blank
    EXPECT_EQ(Trim("   "), "");
    EXPECT_EQ(LowerCase("AbC-\xC9"), "abc-\xC9");   // ASCII only
    EXPECT_TRUE(StartsWith("pal-dvd", "pal-"));
    EXPECT_FALSE(StartsWith("pa", "pal-"));

    const struct {
        const char* Text;
        std::vector<std::string> Parts;
    } splits[] = {
        {"", {}},
        {"a", {"a"}},
        {"a,b", {"a", "b"}},
        {",a,,b,", {"", "a", "", "b", ""}},
    };
    // Streaming c.Text after the check names the failing case in the output.
    for (const auto& c : splits)
        EXPECT_EQ(SplitText(c.Text, ','), c.Parts) << c.Text;
}

} // namespace

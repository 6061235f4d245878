/*
 * Checks Format, a printf-like formatter that takes its arguments as a brace list, and
 * TrimSystemMessage, which strips trailing line breaks, spaces and dots from a system message but
 * keeps inner dots. Each test is a table of produced and wanted strings, compared row by row.
 */
#include "media/binding/FormatText.h"

#include <climits>
#include <cstdint>
#include <gtest/gtest.h>

namespace {

// Plain %d prints both signed and unsigned 64-bit extremes, and plain %f gives two decimals. A
// number passed to %s prints as text, a null string prints empty, and a directive with no argument
// left is copied as written.
TEST(FormatText, HostToolkitStyle)
{
    const char* none = nullptr;
    const struct {
        std::string Got, Want;
    } cases[] = {
        {Format("%d", {INT64_MAX}), "9223372036854775807"},
        {Format("%d", {INT64_MIN}), "-9223372036854775808"},
        {Format("%d", {UINT64_MAX}), "18446744073709551615"},
        {Format("%d|%d", {-5, 7u}), "-5|7"},
        {Format("%5d|%-5d|%03d", {42, 42, 7}), "   42|42   |007"},
        {Format("%f", {3.14159}), "3.14"},
        {Format("%f", {2}), "2.00"},
        {Format("%f", {-1.005e3}), "-1005.00"},
        {Format("%.3f", {2.0}), "2.000"},
        {Format("%8.3f|", {3.14159}), "   3.142|"},
        {Format("%s", {"abc"}), "abc"},
        {Format("%s", {std::string("x y")}), "x y"},
        {Format("%s", {none}), ""},
        {Format("%5s|%-5s|%.2s", {"ab", "ab", "abcdef"}), "   ab|ab   |ab"},
        {Format("%s", {12}), "12"},
        {Format("%x %X", {255, 255}), "ff FF"},
        {Format("100%%", {}), "100%"},
        {Format("%d%% done", {50}), "50% done"},
        {Format("%d and %d", {1}), "1 and %d"},
        {Format("trailing %", {}), "trailing %"},
        {Format("Load library %s error: %s", {"/lib/libavcodec.so.59", "cannot open"}),
         "Load library /lib/libavcodec.so.59 error: cannot open"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Tags any failure with its row index, since the rows carry no names.
        SCOPED_TRACE(i);
        EXPECT_EQ(cases[i].Got, cases[i].Want);
    }
}

TEST(FormatText, TrimSystemMessage)
{
    const struct {
        std::string Text, Want;
    } cases[] = {
        {"No such file or directory.\r\n", "No such file or directory"},
        {"ends with spaces . . ", "ends with spaces"},
        {"a.b.c", "a.b.c"},
        {"", ""},
        {". \n", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrimSystemMessage(c.Text), c.Want) << c.Text;
}

} // namespace

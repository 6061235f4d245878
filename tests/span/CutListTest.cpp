// The cut list: what is written reads back the same, paths beside the list are kept
// relative to it, and a text that is not a cut list is refused with where and why.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "media/span/CutList.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds a list with Format and Joined set, so that the round trip checks both. The first two
// files lie under Folder and the third lies outside it. Each span is {start, end, name}, and an
// end of -1 is read back from a null "end" (see the next test), so it marks a span that runs on.
TCutList Sample(const std::string& Folder)
{
    TCutList list;
    list.Format = "mp3";
    list.Joined = true;
    // The third span is 2000 to 2001, only one millisecond long. Its name holds a quote, a
    // backslash, a tab and non-ASCII bytes, so the writer has to escape them and the reader has to
    // undo it exactly.
    list.Files.push_back({Folder + "/clip.mp4",
                          {{0, 1500, "intro"}, {40000, -1, "to the end"}, {2000, 2001, "Quote \" back\\slash\ttab \xc3\xa9"}}});
    list.Files.push_back({Folder + "/sub/other clip.mkv", {}});
    // This file is not under Folder, so the writer keeps its path as given.
    list.Files.push_back({"/elsewhere/far.mp4", {{5, 6, ""}}});
    return list;
}

TEST(CutList, WrittenThenReadBackIsTheSame)
{
    const std::string folder = "/media/work";
    const TCutList list = Sample(folder);
    // The folder passed here is the base for relative paths. "/media/work/clip.mp4" is written as
    // "clip.mp4".
    const std::string text = WriteCutList(list, folder);
    // Beside the list: stored relative to it; elsewhere: as given.
    EXPECT_NE(text.find("\"path\": \"clip.mp4\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"path\": \"sub/other clip.mkv\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"path\": \"/elsewhere/far.mp4\""), std::string::npos) << text;
    TCutList back;
    std::string error;
    // Reading with the same folder joins each relative path back onto it. That is why back can
    // equal list with its full paths.
    ASSERT_TRUE(ReadCutList(text, folder, back, error)) << error << "\n" << text;
    EXPECT_EQ(back, list);

    // Choices left unset stay unset.
    TCutList plain;
    plain.Files.push_back({"a.mp4", {{1, 2, ""}}});
    // With an empty folder, "a.mp4" is written and read unchanged.
    ASSERT_TRUE(ReadCutList(WriteCutList(plain, ""), "", back, error)) << error;
    EXPECT_EQ(back, plain);
    // Joined is optional, and a list that never set it must read back with no value rather than
    // false.
    EXPECT_FALSE(back.Joined.has_value());
    EXPECT_FALSE(back.CutOut);

    // A list of cuts says so, its spans kept as the cuts they are.
    TCutList cuts;
    cuts.CutOut = true;
    cuts.Files.push_back({"a.mp4", {{1000, 2000, "advert"}, {9000, -1, ""}}});
    const std::string cutText = WriteCutList(cuts, "");
    // CutOut is written as the "cut" key, and the spans keep their values rather than being turned
    // into the kept parts.
    EXPECT_NE(cutText.find("\"cut\": true"), std::string::npos) << cutText;
    ASSERT_TRUE(ReadCutList(cutText, "", back, error)) << error;
    EXPECT_EQ(back, cuts);
}

TEST(CutList, SavedBesideItsMediaAndLoadedFromAnotherFolder)
{
    TScratchDir dir("ondrix-cutlist");
    const std::string first = dir.Path("first");
    std::filesystem::create_directories(first);
    TCutList list = Sample(first);
    std::string error;
    // The list is saved inside the folder that holds its media, so clip.mp4 is written relative to
    // it.
    ASSERT_TRUE(SaveCutList(first + "/cuts.json", list, error)) << error;
    // The list and its media move together.
    const std::string moved = dir.Path("moved");
    std::filesystem::rename(first, moved);
    TCutList back;
    // LoadCutList takes the base folder from the list file's own location. After the rename,
    // relative paths therefore resolve under moved, not first.
    ASSERT_TRUE(LoadCutList(moved + "/cuts.json", back, error)) << error;
    ASSERT_EQ(back.Files.size(), 3u);
    EXPECT_EQ(back.Files[0].Path, moved + "/clip.mp4");
    EXPECT_EQ(back.Files[1].Path, moved + "/sub/other clip.mkv");
    EXPECT_EQ(back.Files[2].Path, "/elsewhere/far.mp4");
    EXPECT_EQ(back.Files[0].Spans, list.Files[0].Spans);

    // Load errors are prefixed with the path, followed by ": ".
    EXPECT_FALSE(LoadCutList(dir.Path("none.json"), back, error));
    EXPECT_EQ(error, dir.Path("none.json") + ": cannot be read");
    // A folder is told apart from a missing file.
    EXPECT_FALSE(LoadCutList(moved, back, error));
    EXPECT_EQ(error, moved + ": is a folder, not a cut list");
}

TEST(CutList, ReadsWhatOtherWritersMayWrite)
{
    // Any spacing, escapes, unknown keys, a null end and a null name.
    const std::string text = "\r\n{\"files\":[{\"spans\":[{\"name\":null,\"end\":null,\"start\":7,\"colour\":[1,{}]}],"
                             "\"path\":\"a\\u00e9\\ud83d\\ude00\\/b.mp4\"}],\"ondrix-cuts\":1,\"extra\":-1.5e3}";
    TCutList list;
    std::string error;
    ASSERT_TRUE(ReadCutList(text, "", list, error)) << error;
    ASSERT_EQ(list.Files.size(), 1u);
    EXPECT_EQ(list.Files[0].Path, "a\xc3\xa9\xf0\x9f\x98\x80/b.mp4");
    ASSERT_EQ(list.Files[0].Spans.size(), 1u);
    // A null "end" reads as -1 and a null "name" reads as "". The unknown "colour" value, with its
    // nested list and object, is skipped.
    EXPECT_EQ(list.Files[0].Spans[0], (TCutListSpan{7, -1, ""}));
    // A missing "format" leaves Format empty.
    EXPECT_EQ(list.Format, "");
}

TEST(CutList, AMalformedListIsRefusedWithWhereAndWhy)
{
    // head is 19 characters long, so the first key after it starts at column 20. In the "files":
    // {} case, '"' is at 20, ':' at 27 and '{' at 29, so a bad value is reported where the value
    // begins. A missing key is reported at the '{' of the object that lacks it, such as column 30
    // for the first file.
    const std::string head = "{\"ondrix-cuts\": 1, ";
    const struct {
        std::string Text;
        std::string Error;
    } cases[] = {
        {"", "line 1, column 1: the text ends where a value should be"},
        {"[]", "line 1, column 1: a cut list is an object ({ ... })"},
        {"{\"files\": []}", "line 1, column 1: not a cut list: no \"ondrix-cuts\" version"},
        {"{\"ondrix-cuts\": 2, \"files\": []}", "line 1, column 17: a cut list of version 2 (this program reads version 1)"},
        {"{\"ondrix-cuts\": 1}", "line 1, column 1: no \"files\" in the cut list"},
        {head + "\"files\": {}}", "line 1, column 29: \"files\" is a list ([ ... ])"},
        {head + "\"format\": \"avi\", \"files\": []}", "line 1, column 30: \"format\" is \"mp4\" or \"mp3\""},
        {head + "\"joined\": 1, \"files\": []}", "line 1, column 30: \"joined\" is true or false"},
        {head + "\"cut\": \"yes\", \"files\": []}", "line 1, column 27: \"cut\" is true or false"},
        {head + "\"files\": [{\"spans\": []}]}", "line 1, column 30: a file without a \"path\""},
        {head + "\"files\": [{\"path\": \"\", \"spans\": []}]}", "line 1, column 39: \"path\" is the file's name in double quotes"},
        {head + "\"files\": [{\"path\": \"a\"}]}", "line 1, column 30: a file without \"spans\""},
        {head + "\"files\": [{\"path\": \"a\", \"spans\": [{\"end\": 5}]}]}", "line 1, column 54: a span without a \"start\""},
        {head + "\"files\": [{\"path\": \"a\", \"spans\": [{\"start\": 1.5}]}]}",
         "line 1, column 64: \"start\" is a whole number of milliseconds from 0 to 2147483647"},
        {head + "\"files\": [{\"path\": \"a\", \"spans\": [{\"start\": -1}]}]}",
         "line 1, column 64: \"start\" is a whole number of milliseconds from 0 to 2147483647"},
        {head + "\"files\": [{\"path\": \"a\", \"spans\": [{\"start\": 2147483648}]}]}",
         "line 1, column 64: \"start\" is a whole number of milliseconds from 0 to 2147483647"},
        {head + "\"files\": [{\"path\": \"a\", \"spans\": [{\"start\": 9, \"end\": 9}]}]}",
         "line 1, column 74: a span's \"end\" must lie after its \"start\""},
        {head + "\"files\": [{\"path\": \"a\", \"spans\": [{\"start\": 1, \"name\": 3}]}]}",
         "line 1, column 75: \"name\" is a text in double quotes"},
        // The reader's own errors, on the second line.
        {"{\n  \"ondrix-cuts\" 1}", "line 2, column 17: expected ':' after the key \"ondrix-cuts\""},
        {"{\n  \"ondrix-cuts\": 1,}", "line 2, column 20: expected a key in double quotes"},
        {"{\n  \"ondrix-cuts\": 1 \"files\": []}", "line 2, column 20: expected ',' or '}' in an object"},
        {"{\n  \"a\": [1 2]}", "line 2, column 11: expected ',' or ']' in a list"},
        {"{\n  \"a\": \"open", "line 2, column 13: a string is not closed"},
        {"{\n  \"a\": \"x\ny\"}", "line 2, column 10: a control character in a string (write it as an escape)"},
        {"{\n  \"a\": \"\\q\"}", "line 2, column 10: unknown escape '\\q'"},
        {"{\n  \"a\": \"\\u12\"}", "line 2, column 11: \\u needs four hexadecimal digits"},
        {"{\n  \"a\": \"\\udc00\"}", "line 2, column 15: a lone surrogate in a \\u escape"},
        {"{\n  \"a\": \"\\u0000\"}", "line 2, column 15: a string may not hold the character 0"},
        {"{\n  \"a\": 01}", "line 2, column 8: a number does not begin with 0"},
        {"{\n  \"a\": 1.}", "line 2, column 10: a number needs digits after its '.'"},
        {"{\n  \"a\": 1e}", "line 2, column 10: a number needs digits in its exponent"},
        {"{\n  \"a\": -}", "line 2, column 9: a number needs a digit"},
        {"{\n  \"a\": tru}", "line 2, column 8: unexpected character 't'"},
        {"{} {}", "line 1, column 4: text after the end of the list"},
        {std::string(40, '['), "line 1, column 34: nested too deeply"},
    };
    for (const auto& c : cases) {
        TCutList list;
        // Format is filled in beforehand, so the check below shows that a failed read resets the
        // output rather than leaving earlier content behind.
        list.Format = "left over";
        std::string error;
        // The folder does not matter here, because each text fails before any path would be joined
        // to it.
        EXPECT_FALSE(ReadCutList(c.Text, "/f", list, error)) << c.Text;
        EXPECT_EQ(error, c.Error) << c.Text;
        // Each failure must leave the list equal to a default TCutList, including the 'left over'
        // Format.
        EXPECT_EQ(list, TCutList()) << c.Text;
    }
}

} // namespace

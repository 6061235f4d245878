/*
 * Checks how wide names become the byte names handed to the media libraries. Under the C character
 * set a name that is not plain ASCII is wrapped whole as unicode:utf8: plus its UTF-8 bytes,
 * except after a known lower-case scheme; under UTF-8 names pass as they are; under an 8-bit set
 * any non-ASCII name is wrapped too. Further tests cover the 2048-byte limit, SplitString, and
 * RunInMainThread.
 */
#include "media/binding/MyUtils.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "platform/MainThread.h"
#include "tests/platform/CtypeLocale.h"

namespace {

const std::u16string Zvuk = u"\u0417\u0432\u0443\u043A";  // a Cyrillic word
const std::string ZvukUtf8 = "\xD0\x97\xD0\xB2\xD1\x83\xD0\xBA";

// One row: a label for SCOPED_TRACE, the wide name, whether it must take the unicode route, and
// the exact bytes MediaFileName must give.
struct TNameCase {
    const char* What;
    std::u16string Name;
    bool Needs;
    std::string Media;
};

TEST(MyUtils, NamesUnderAPlainCharacterSet)
{
    TCtypeLocale locale("C");
    ASSERT_TRUE(locale.Ok());
    const TNameCase cases[] = {
        {"ascii path", u"/clips/a.avi", false, "/clips/a.avi"},
        {"drive path", u"C:\\clips\\a.avi", false, "C:\\clips\\a.avi"},
        {"cyrillic", u"/clips/" + Zvuk + u".wav", true, "unicode:utf8:/clips/" + ZvukUtf8 + ".wav"},
        {"known scheme", u"tcp://" + Zvuk + u":1234", false, "tcp://????:1234"},
        {"another known scheme", u"udp://host:1234", false, "udp://host:1234"},
        {"http", u"http://host/a.avi", false, "http://host/a.avi"},
        {"scheme in capitals", u"TCP://" + Zvuk, true, "unicode:utf8:TCP://" + ZvukUtf8},
        {"capitals that survive", u"TCP://host", false, "TCP://host"},
        {"unknown scheme", u"file:/" + Zvuk, true, "unicode:utf8:file:/" + ZvukUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(NeedsUnicodeName(c.Name), c.Needs);
        EXPECT_EQ(MediaFileName(c.Name), c.Media);
        // IsUnicodeUrl on the result must agree with Needs, so the prefix is the only sign of the
        // wrapped route.
        EXPECT_EQ(IsUnicodeUrl(c.Media.c_str()), c.Needs);
        // Only wrapped names are read back, since question marks cannot give the letters again.
        if (c.Needs) {
            EXPECT_EQ(MediaNameToWide(c.Media.c_str()), c.Name);
        }
    }
}

TEST(MyUtils, NamesUnderUtf8PassAsTheyAre)
{
    TCtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.Ok());
    // The bytes are already UTF-8 here, so nothing is wrapped; a character outside the BMP becomes
    // four bytes from its surrogate pair, and every name must come back unchanged.
    const TNameCase cases[] = {
        {"cyrillic", u"/clips/" + Zvuk + u".wav", false, "/clips/" + ZvukUtf8 + ".wav"},
        {"outside the BMP", u"/clips/\U0001F600.wav", false, "/clips/\xF0\x9F\x98\x80.wav"},
        {"scheme in capitals", u"TCP://" + Zvuk, false, "TCP://" + ZvukUtf8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(NeedsUnicodeName(c.Name), c.Needs);
        EXPECT_EQ(MediaFileName(c.Name), c.Media);
        EXPECT_EQ(MediaNameToWide(c.Media.c_str()), c.Name);
    }
}

TEST(MyUtils, NamesUnderAnEightBitCharacterSetTakeTheUnicodeRoute)
{
    const TLatin1Locale& latin1 = TLatin1Locale::Get();
    if (latin1.Folder.empty())
        GTEST_SKIP() << "no 8-bit locale could be made here (localedef and the locale sources are needed)";
    TCtypeLocale locale(latin1.Name.c_str(), latin1.Folder);
    ASSERT_TRUE(locale.Ok());
    // Latin-1 holds e-acute, but as e9, and the disk holds c3 a9: only the unicode route
    // opens the file the name means.
    const TNameCase cases[] = {
        {"ascii", u"/clips/a.avi", false, "/clips/a.avi"},
        {"latin letter", u"/clips/caf\u00E9.avi", true, "unicode:utf8:/clips/caf\xC3\xA9.avi"},
        {"cyrillic", u"/clips/" + Zvuk + u".wav", true, "unicode:utf8:/clips/" + ZvukUtf8 + ".wav"},
        {"a byte that is not UTF-8", u"/clips/caf\xDCE9.avi", true, "unicode:utf8:/clips/caf\xE9.avi"},
    };
    // The last row's unpaired code unit must reach the name as the single byte E9 and come back
    // from it as the same code unit.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(NeedsUnicodeName(c.Name), c.Needs);
        EXPECT_EQ(MediaFileName(c.Name), c.Media);
        EXPECT_EQ(MediaNameToWide(c.Media.c_str()), c.Name);
    }
}

TEST(MyUtils, UnicodeUrlRecognition)
{
    // The prefix must be exact, lower-case and at the very start, with at least one byte after it;
    // null and empty texts are not URLs.
    const struct {
        const char* Text;
        bool IsUrl;
    } cases[] = {
        {"unicode:utf8:", false},  // the prefix alone, 13 bytes
        {"unicode:utf8:a", true},
        {"unicode:utf8:/x/y.wav", true},
        {"unicode:utf8", false},
        {"UNICODE:utf8:a", false},
        {"unicode:utf16:a", false},
        {"/clips/unicode:utf8:a", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUnicodeUrl(c.Text), c.IsUrl) << (c.Text ? c.Text : "(null)");

    // Only the leading prefix is removed, so later colons stay; a bare prefix gives an empty name,
    // as does a null media name.
    EXPECT_EQ(UrlToWideName("unicode:utf8:/x/" + ZvukUtf8 + ":1.wav"), u"/x/" + Zvuk + u":1.wav");
    EXPECT_EQ(UrlToWideName("unicode:utf8:"), u"");
    EXPECT_EQ(MediaNameToWide(nullptr), u"");
}

// The converted form must stay below 2048 bytes; longer names are refused, not cut.
TEST(MyUtils, LongNamesAreRefused)
{
    const std::u16string cyr(1016, u'\u044F');  // 2032 bytes of UTF-8
    // Under C the Cyrillic name is wrapped with the 13-byte prefix: slash plus 2032 plus one a is
    // 2034 bytes, 2047 in all and accepted, while one more a reaches 2048 and is refused. Under
    // UTF-8, slash plus 2032 plus fifteen a's gives exactly 2048.
    const struct {
        const char* Locale;
        std::u16string Name;
        size_t Length;  // of the converted form; refused from 2048 on
    } cases[] = {
        {"C", u"/" + std::u16string(2046, u'a'), 2047},
        {"C", u"/" + std::u16string(2047, u'a'), 2048},
        {"C", u"/" + cyr + u"a", 13 + 2034},
        {"C", u"/" + cyr + u"aa", 13 + 2035},
        {"C.UTF-8", u"/" + cyr + u"aa", 2035},
        {"C.UTF-8", u"/" + cyr + std::u16string(15, u'a'), 2048},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Locale) + " " + std::to_string(c.Length));
        TCtypeLocale locale(c.Locale);
        ASSERT_TRUE(locale.Ok());
        const bool refused = c.Length >= MediaNameLimit;
        EXPECT_EQ(MediaNameTooLong(c.Name), refused);
        const std::string media = MediaFileName(c.Name);
        EXPECT_EQ(media.size(), refused ? 0 : c.Length);
        if (refused) {
            EXPECT_FALSE(MediaNameTooLongText(c.Name).empty());
        }
    }
}

TEST(MyUtils, SplitString)
{
    // Remove decides whether the head and the delimiter are cut from Text. With no delimiter
    // found, the whole text is the head, and removing leaves Text empty.
    const struct {
        std::string Text, Delimiter;
        bool Remove;
        std::string Head, Rest;
    } cases[] = {
        {"a,b,c", ",", true, "a", "b,c"},
        {"a,b,c", ",", false, "a", "a,b,c"},
        {"abc", ",", true, "abc", ""},
        {"abc", ",", false, "abc", "abc"},
        {",x", ",", true, "", "x"},
        {"k::v::w", "::", true, "k", "v::w"},
        {"", ",", true, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text + " / " + c.Delimiter);
        std::string text = c.Text, head = "stale";
        SplitString(text, c.Delimiter, c.Remove, head);
        EXPECT_EQ(head, c.Head);
        EXPECT_EQ(text, c.Rest);
    }
}

TEST(MyUtils, RunInMainThreadRunsThereAndWaits)
{
    bool onMain = false;
    RunInMainThread([&] { onMain = IsMainThread(); });
    EXPECT_TRUE(onMain) << "runs at once on the main thread";

    int value = 0;
    std::atomic<bool> done{false};
    bool sawValue = false;
    onMain = false;
    // From a worker the call must be handed to the main thread, which pumps messages until the
    // worker reports done, so the call can run while the worker waits.
    std::thread worker([&] {
        RunInMainThread([&] {
            onMain = IsMainThread();
            value = 9;
        });
        sawValue = value == 9;  // returns only after the call ran
        done = true;
    });
    while (!done)
        PumpMessages();
    worker.join();
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(sawValue);
}

} // namespace

/*
 * Checks conversions between UTF-8, UTF-16 and the code page of the current LC_CTYPE. Valid text
 * round-trips, malformed UTF-8 bytes become lone surrogates so they come back unchanged, and
 * unpaired surrogates in UTF-16 become U+FFFD. The code page tests set the locale for their own
 * duration with TCtypeLocale.
 */
#include "platform/WideText.h"

#include <gtest/gtest.h>

#include "tests/platform/CtypeLocale.h"

namespace {

struct TRoundTrip {
    const char* What;
    std::string Utf8;
    std::u16string Utf16;
};

// Covers the edges: U+FFFF is the last three-byte character, U+1F600 needs a surrogate pair,
// U+10FFFF is the last code point, and an embedded zero must not end the text.
const TRoundTrip RoundTrips[] = {
    {"empty", "", u""},
    {"ascii", "/tmp/clip 01.avi", u"/tmp/clip 01.avi"},
    {"two-byte", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", u"\u041F\u0440\u0438\u0432\u0435\u0442"},
    {"three-byte", "\xE6\x98\xA0\xE7\x94\xBB", u"\u6620\u753B"},
    {"last BMP", "\xEF\xBF\xBF", u"\uFFFF"},
    {"surrogate pair", "a\xF0\x9F\x98\x80" "b", u"a\U0001F600b"},
    {"last code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
    {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST(WideText, Utf8AndUtf16RoundTrip)
{
    for (const auto& c : RoundTrips) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(Utf8ToWide(c.Utf8), c.Utf16);
        EXPECT_EQ(WideToUtf8(c.Utf16), c.Utf8);
        // Converting there and back must give the same UTF-16.
        EXPECT_EQ(Utf8ToWide(WideToUtf8(c.Utf16)), c.Utf16);
    }
}

// Names from old archives are often Latin-1: every byte that is not part of a character
// becomes one lone surrogate U+DC80..U+DCFF, the valid characters around it are kept, and
// the wide name turns back into exactly the bytes it came from.
TEST(WideText, MalformedUtf8BytesMapToWideAndBackWithoutLoss)
{
    const struct {
        const char* What;
        std::string Bytes;
        std::u16string Wide;
    } cases[] = {
        {"lone continuation", "A\x80" "B", u"A\xDC80" u"B"},
        {"truncated at end", "A\xE2\x82", u"A\xDCE2\xDC82"},
        {"truncated before ascii", "A\xE2\x82" "B", u"A\xDCE2\xDC82" u"B"},
        {"overlong slash", "A\xC0\xAF" "B", u"A\xDCC0\xDCAF" u"B"},
        {"encoded surrogate", "A\xED\xA0\x80" "B", u"A\xDCED\xDCA0\xDC80" u"B"},
        {"above U+10FFFF", "A\xF4\x90\x80\x80" "B", u"A\xDCF4\xDC90\xDC80\xDC80" u"B"},
        {"byte FF", "\xFF" "A", u"\xDCFF" u"A"},
        {"lead then lead", "\xC3\xC3\xA9", u"\xDCC3\u00E9"},
        {"latin-1 name", "/tmp/caf\xE9 \xE0 la cr\xE8me.avi", u"/tmp/caf\xDCE9 \xDCE0 la cr\xDCE8me.avi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Each bad byte b becomes U+DC00+b, so 0x80 gives U+DC80 and the 'B' after it stays; in
        // "lead then lead" the first C3 lacks a continuation and becomes U+DCC3, while the next C3
        // A9 decodes to U+00E9.
        EXPECT_EQ(Utf8ToWide(c.Bytes), c.Wide);
        // Going back, U+DC80..U+DCFF turn into their raw bytes.
        EXPECT_EQ(WideToUtf8(Utf8ToWide(c.Bytes)), c.Bytes);
    }
}

TEST(WideText, UnpairedSurrogatesBecomeReplacementCharacters)
{
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* What;
        std::u16string Text;
        std::string Utf8;
    } cases[] = {
        {"high at end", u"a\xD83D", "a" + fffd},
        {"high before ascii", u"\xD83D" u"b", fffd + "b"},
        {"low alone", u"\xDE00" u"b", fffd + "b"},
        {"reversed pair", u"\xDE00\xD83D", fffd + fffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // A high surrogate without a following low one, or a low one alone, each gives one U+FFFD
        // (EF BF BD), and the ASCII after it survives.
        EXPECT_EQ(WideToUtf8(c.Text), c.Utf8);
    }
}

TEST(WideText, PlainCodePageTurnsNonAsciiIntoQuestionMarks)
{
    // The "C" locale has ASCII characters only.
    TCtypeLocale locale("C");
    ASSERT_TRUE(locale.Ok());
    const struct {
        const char* What;
        std::u16string Text;
        std::string CodePage;
    } cases[] = {
        {"ascii", u"/tmp/a b.wav", "/tmp/a b.wav"},
        {"cyrillic", u"/tmp/\u0417\u0432\u0443\u043A.wav", "/tmp/????.wav"},
        {"latin-1", u"caf\u00E9", "caf?"},
        {"pair is one character", u"a\U0001F600b", "a?b"},
        {"unpaired high keeps next", u"a\xD83D" u"b", "a?b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Each non-ASCII character becomes one '?', a surrogate pair counts as one character, and
        // an unpaired high surrogate gives '?' without swallowing the next character.
        EXPECT_EQ(WideToCodePage(c.Text), c.CodePage);
    }
    EXPECT_EQ(CodePageToWide("abc"), u"abc");
    // Bytes the code page has no character for still come back as themselves.
    EXPECT_EQ(CodePageToWide("caf\xC3\xA9"), u"caf\xDCC3\xDCA9");
    EXPECT_EQ(WideToCodePage(CodePageToWide("caf\xC3\xA9")), "caf\xC3\xA9");
    EXPECT_EQ(WideToUtf8(CodePageToWide("caf\xC3\xA9")), "caf\xC3\xA9");
}

TEST(WideText, Utf8CodePagePassesEverything)
{
    TCtypeLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.Ok());
    const std::u16string name = u"/tmp/\u0417\u0432\u0443\u043A \U0001F600.wav";
    // Under a UTF-8 locale the code page form equals UTF-8 and converts back whole, surrogate pair
    // included.
    EXPECT_EQ(WideToCodePage(name), WideToUtf8(name));
    EXPECT_EQ(CodePageToWide(WideToCodePage(name)), name);
}

} // namespace

/*
 * Checks the UTF-8 and UTF-16 converters against fixed pairs in both directions, then against
 * malformed input of each kind, and last through getenv(). Refusal means std::invalid_argument
 * throughout. The cases sit at the limits of the encodings, where a wrong comparison would show.
 */
#include "fl/i18n/utf.h"

#include <gtest/gtest.h>

#include <stdexcept>

using fl::i18n::ustring_to_utf8;
using fl::i18n::utf8_to_ustring;

TEST(Utf, ConvertsEveryEncodingLengthBothWays) {
    struct Case {
        std::string utf8;
        fl::ustring utf16;
    };
    // The case with an embedded NUL gives its length of 3 on both sides; without it both strings
    // would stop after the first letter and the case would prove nothing about NUL.
    const Case cases[] = {
        {"", u""},
        {"/home/u/.local/soa/per/a.db", u"/home/u/.local/soa/per/a.db"},
        {std::string("a\0b", 3), fl::ustring(u"a\0b", 3)},
        {"\xC3\xA9", u"\u00E9"},              // two bytes
        {"\xE2\x82\xAC", u"\u20AC"},          // three bytes
        {"\xEF\xBF\xBF", u"\uFFFF"},          // highest of the basic plane
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // four bytes, surrogate pair
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},  // highest code point
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_to_ustring(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(ustring_to_utf8(c.utf16), c.utf8) << c.utf8;
    }
}

TEST(Utf, RejectsMalformedUtf8) {
    const std::string bad[] = {
        "\x80",              // stray continuation byte
        "\xC3",              // cut two-byte sequence
        "\xE2\x82",          // cut three-byte sequence
        "\xC3\x41",          // continuation byte missing
        "\xC0\xAF",          // overlong slash
        "\xE0\x80\xAF",      // overlong slash, three bytes
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",
    };
    // The valid prefix makes the converter meet the fault after it has already produced output,
    // not on the first byte.
    for (const auto& s : bad) EXPECT_THROW(utf8_to_ustring("ok" + s), std::invalid_argument);
}

TEST(Utf, RejectsUnpairedSurrogates) {
    // A high surrogate at the end exercises the bound check, and one followed by a letter
    // exercises the range check on the next unit. The low surrogate stands alone.
    const fl::ustring bad[] = {fl::ustring(1, char16_t(0xD800)), fl::ustring(1, char16_t(0xDC00)),
                               fl::ustring{char16_t(0xD800), u'a'}};
    for (const auto& s : bad) EXPECT_THROW(ustring_to_utf8(s), std::invalid_argument);
}

namespace {

TEST(Getenv, ReadsUtf8ValuesAsUtf16AndUnsetAsEmpty) {
    ::setenv("VY_INTL_TEXT_PROBE", "caf\xc3\xa9", 1);
    EXPECT_EQ(fl::i18n::getenv("VY_INTL_TEXT_PROBE"), u"caf\u00e9");
    ::setenv("VY_INTL_TEXT_PROBE", "\xff", 1);
    // FF cannot start a UTF-8 sequence, so the converter's exception must come out of getenv() and
    // not turn into an empty result.
    EXPECT_THROW(fl::i18n::getenv("VY_INTL_TEXT_PROBE"), std::invalid_argument);
    ::unsetenv("VY_INTL_TEXT_PROBE");
    EXPECT_EQ(fl::i18n::getenv("VY_INTL_TEXT_PROBE"), u"");
}

}  // namespace

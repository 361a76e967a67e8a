/*
 * Exercises the JSON text helpers: number reading with its locale independence and range limits,
 * byte range copying, and UTF-16 conversion with broken surrogates. The locale test changes
 * process-wide state and restores it before it ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <locale>
#include <stdexcept>

#include "foundation/json/detail/text.h"

namespace foundation::json::detail {
namespace {

TEST(StringToDouble, ReadsJsonNumbers) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {{"0", 0}, {"-0.5", -0.5}, {"1.5e3", 1500}, {"1E-2", 0.01}, {"2e+2", 200}, {"007", 7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(string_to_double(c.text), c.value);
    }
}

TEST(StringToDouble, IgnoresTheGlobalLocale) {
    // A locale with a decimal comma, when the machine has one; "C" otherwise
    // still proves the reading.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = previous ? previous : "C";
    // When the locale is not installed, setlocale returns null and leaves the current one in
    // place.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(string_to_double("2.25"), 2.25);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(StringToDouble, SaturatesOutOfRangeAndRefusesNonNumbers) {
    EXPECT_TRUE(std::isinf(string_to_double("1e400")));
    EXPECT_LT(string_to_double("-1e400"), 0);
    // Too small is treated like too large: the value saturates, here to zero, and nothing is
    // thrown.
    EXPECT_EQ(string_to_double("1e-400"), 0);
    EXPECT_THROW(string_to_double(""), std::invalid_argument);
    EXPECT_THROW(string_to_double("1x"), std::invalid_argument);
}

TEST(GetUtf8String, CopiesTheRange) {
    const std::string s = "ab\xC3\xA9z";
    // Four bytes take in both letters and the two-byte character, and stop before the z.
    EXPECT_EQ(get_utf8_string(s.data(), s.data() + 4), "ab\xC3\xA9");
    EXPECT_EQ(get_utf8_string(s.data() + 2, s.data() + 2), "");
}

TEST(U16ToU8, EncodesPairsAndReplacesLoneSurrogates) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"A", "A"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u20ac", "\xE2\x82\xAC"},
        {std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {std::u16string{0xD800}, "\xEF\xBF\xBD"},
        {std::u16string{0xDC00, 0x41}, "\xEF\xBF\xBD" "A"},
        {std::u16string{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::u16string{0xD800, 0x41}, "\xEF\xBF\xBD" "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.out));
        EXPECT_EQ(u16_to_u8(c.in), c.out);
    }
}

}  // namespace
}  // namespace foundation::json::detail

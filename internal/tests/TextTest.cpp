/*
 * Runs tables of inputs through the two text appenders and compares the whole result, starting
 * from a non-empty string so that a call which overwrote earlier text would fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "vy/internal/JsonText.h"
#include "vy/internal/Utf8.h"

namespace {

TEST(AppendUtf8, WritesEachCodePointInTheShortestFormAtEveryLengthBoundary) {
    struct Case {
        char32_t cp;
        std::string bytes;
    };
    // The cases sit on both sides of each change of length: 0x7FF gives DF BF, the last two-byte
    // form, and 0x800 gives E0 A0 80, the first of three bytes.
    const Case cases[] = {
        {0x00, std::string("\0", 1)},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.cp));
        std::string out = "x";
        vy::internal::appendUtf8(out, c.cp);
        EXPECT_EQ(out, "x" + c.bytes);
    }
}

TEST(AppendJsonEscaped, EscapesQuotesBackslashesAndControlBytesAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string body;
    };
    // The explicit length 3 keeps the leading NUL, where a plain literal would end.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("\0\x01\x1F", 3), "\\u0000\\u0001\\u001f"},
        {"\x7F/\xC3\xA9", "\x7F/\xC3\xA9"},
        {"\n", "\\n"},
        {"end\x1B", "end\\u001b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        std::string out = "\"";
        vy::internal::appendJsonEscaped(out, c.text);
        EXPECT_EQ(out, "\"" + c.body);
    }
}

}  // namespace

/*
 * Checks what the manifest's JSON parser accepts, how it stores values and how it reports errors.
 * Most inputs go through one helper that hands the parser a begin and end pointer and gathers the
 * return value, the parsed tree and the error record. Malformed inputs sit in a table run by one
 * parameterized test, which expects a message, a byte offset and an emptied value. Accepted inputs
 * have their own tests for nesting, repeated members, number forms, string decoding and zero
 * bytes.
 */
#include "ManifestJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vy::soa::manifest_utils {
namespace {

struct Parsed {
    // The parser's return value, kept apart from error.failed so that tests can check that the two
    // agree.
    bool ok;
    ManifestJsonValue value;
    ManifestJsonError error;
};

Parsed Parse(const std::string& text) {
    Parsed p;
    p.value.type = ManifestJsonType::Bool;  // must be reset by the parser
    p.ok = ParseManifestJson(text.data(), text.data() + text.size(), p.value, p.error);
    return p;
}

struct ErrorCase {
    // Becomes part of the generated test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    std::string text;
    const char* message;
    // Zero-based position in bytes from the start of the input, with a byte order mark included:
    // in BomCountsInOffsets the number is at 5 within the object, plus 3 for the mark, giving 8.
    std::uint64_t offset;
};

const std::string kBom = "\xEF\xBB\xBF";

class ManifestJsonErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ManifestJsonErrors, ReportsFirstErrorWithItsByteOffset) {
    const auto& c = GetParam();
    const Parsed p = Parse(c.text);
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(p.error.failed);
    EXPECT_EQ(p.error.message, c.message);
    EXPECT_EQ(p.error.offset, c.offset);
    // A failed parse must leave nothing half built. "[1,2,]" fails after two good elements, yet
    // the caller gets Null with no elements.
    EXPECT_EQ(p.value.type, ManifestJsonType::Null);
    EXPECT_TRUE(p.value.members.empty());
    EXPECT_TRUE(p.value.elements.empty());
}

// Nested(2) is "[[]]". With 513 levels the bracket that goes too deep is the 513th, at byte 512,
// which is the offset the table expects.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Offsets follow the kind of error. Number and literal errors point at the token's first byte, so
// "[1, 01]" gives 4. An unknown escape points at the letter after the backslash, and a bad hex
// group at its first digit. Surrogate errors point just past the digits read: 7 after one group,
// 13 after two. A comma before ']' is reported as an invalid number, because a value is expected
// there.
INSTANTIATE_TEST_SUITE_P(
    Table, ManifestJsonErrors,
    ::testing::Values(
        ErrorCase{"Empty", "", "unexpected end of input", 0},
        ErrorCase{"OnlyWhitespace", " \t\r\n ", "unexpected end of input", 5},
        ErrorCase{"BomAlone", kBom, "unexpected end of input", 3},
        ErrorCase{"BomCountsInOffsets", kBom + "{\"a\":01}", "number has a leading zero", 8},
        ErrorCase{"LeadingZero", "01", "number has a leading zero", 0},
        ErrorCase{"LeadingZeroInArray", "[1, 01]", "number has a leading zero", 4},
        ErrorCase{"NegativeLeadingZero", "[-01]", "number has a leading zero", 1},
        ErrorCase{"MinusAlone", "-", "invalid number", 0}, ErrorCase{"MinusLetter", "[-a]", "invalid number", 1},
        ErrorCase{"NoFractionDigits", "[1.]", "number has no digits after '.'", 1},
        ErrorCase{"NoFractionDigitsAtEnd", "-3.", "number has no digits after '.'", 0},
        ErrorCase{"NoExponentDigits", "[2e+]", "number has no digits in its exponent", 1},
        ErrorCase{"NoExponentDigitsAtEnd", "2E", "number has no digits in its exponent", 0},
        ErrorCase{"TrailingCommaObject", "{\"a\":1,}", "expected a quoted member name", 7},
        ErrorCase{"TrailingCommaArray", "[1,2,]", "invalid number", 5},
        ErrorCase{"UnquotedName", "{a:1}", "expected a quoted member name", 1},
        ErrorCase{"ObjectCutAfterBrace", "{", "expected a quoted member name", 1},
        ErrorCase{"MissingColon", "{\"a\" 1}", "expected ':' after a member name", 5},
        ErrorCase{"MissingColonAtEnd", "{\"a\"", "expected ':' after a member name", 4},
        ErrorCase{"MissingObjectComma", "{\"a\":1 \"b\":2}", "expected ',' or '}' in object", 7},
        ErrorCase{"ObjectCutAfterValue", "{\"a\":1", "expected ',' or '}' in object", 6},
        ErrorCase{"MissingArrayComma", "[1 2]", "expected ',' or ']' in array", 3},
        ErrorCase{"ArrayCut", "[1", "expected ',' or ']' in array", 2},
        ErrorCase{"ValueMissingAfterColon", "{\"a\":", "unexpected end of input", 5},
        ErrorCase{"BadLiteral", "[tru]", "invalid literal", 1},
        ErrorCase{"LiteralCutByEnd", "fals", "invalid literal", 0},
        ErrorCase{"NullMisspelled", "nul1", "invalid literal", 0},
        ErrorCase{"LiteralFollowedByLetter", "truex", "unexpected trailing content after the root value", 4},
        ErrorCase{"TwoRootValues", "1 2", "unexpected trailing content after the root value", 2},
        ErrorCase{"UnterminatedString", "\"abc", "unterminated string", 4},
        ErrorCase{"RawTabInString", "\"a\tb\"", "unescaped control character in string", 2},
        ErrorCase{"BackslashLast", "\"ab\\", "unterminated escape sequence", 4},
        ErrorCase{"UnknownEscape", "\"a\\qb\"", "unrecognized escape sequence", 3},
        ErrorCase{"TruncatedUnicode", "\"\\u12\"", "truncated \\u escape", 3},
        ErrorCase{"NonHexUnicode", "\"\\u12G4\"", "non-hexadecimal digit in \\u escape", 3},
        ErrorCase{"UnpairedHigh", "\"\\ud83d\"", "unpaired high surrogate in \\u escape", 7},
        ErrorCase{"HighFollowedByOtherEscape", "\"\\ud83d\\n\"", "unpaired high surrogate in \\u escape", 7},
        ErrorCase{"BadLowSurrogate", "\"\\ud83d\\u0041\"", "invalid low surrogate in \\u escape", 13},
        ErrorCase{"SecondGroupNotHex", "\"\\ud83d\\uZZZZ\"", "non-hexadecimal digit in \\u escape", 9},
        ErrorCase{"UnpairedLow", "\"\\ude00\"", "unpaired low surrogate in \\u escape", 7},
        ErrorCase{"ErrorInNameIsFirst", "{\"a\\x\":1,}", "unrecognized escape sequence", 4},
        ErrorCase{"NestingTooDeep", Nested(513), "maximum nesting depth exceeded", 512}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManifestJson, AcceptsNestingDownToTheLimit) {
    const Parsed p = Parse(Nested(512));
    ASSERT_TRUE(p.ok) << p.error.message;
    // Walks down the first elements to prove that the tree has every level, not just that parsing
    // succeeded. The count starts at 1 for the root, and the innermost array is empty, so 511
    // steps give 512.
    const ManifestJsonValue* v = &p.value;
    int depth = 1;
    while (!v->elements.empty()) {
        v = &v->elements[0];
        ++depth;
    }
    EXPECT_EQ(depth, 512);
}

TEST(ManifestJson, ParsesEmptyContainersAndSkipsBom) {
    for (const std::string& text : std::vector<std::string>{"{}", "[]", "{ \n\t}", "[ \r\n ]", kBom + " {}"}) {
        const Parsed p = Parse(text);
        EXPECT_TRUE(p.ok) << text << ": " << p.error.message;
        EXPECT_FALSE(p.error.failed);
    }
}

TEST(ManifestJson, KeepsRepeatedMembersInFileOrder) {
    const Parsed p = Parse(R"({"a": 1, "b": true, "a": "two"})");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.value.type, ManifestJsonType::Object);
    // An assertion, because the indexing below would run out of bounds if repeated names had been
    // merged into two members.
    ASSERT_EQ(p.value.members.size(), 3u);
    EXPECT_EQ(p.value.members[0].name, "a");
    EXPECT_EQ(p.value.members[0].value.unsignedValue, 1u);
    EXPECT_EQ(p.value.members[1].name, "b");
    EXPECT_TRUE(p.value.members[1].value.boolean);
    EXPECT_EQ(p.value.members[2].name, "a");
    EXPECT_EQ(p.value.members[2].value.text, "two");
}

TEST(ManifestJson, NumbersKeepIntegralUnsignedAndDoubleForms) {
    struct NumberCase {
        const char* text;
        // True when the text has no fraction or exponent and its magnitude fits the integer range.
        // "1e3" is a whole number but not integral here, and 18446744073709551616, one above the
        // 64-bit maximum, is kept only as a double.
        bool integral;
        bool negative;
        // Zero whenever the number is negative or not integral, so it means something only after
        // checking both flags. For "-7" the value is found in doubleValue alone.
        std::uint64_t unsignedValue;
        double doubleValue;
    };
    const NumberCase cases[] = {
        {"0", true, false, 0, 0.0},
        {"42", true, false, 42, 42.0},
        {"18446744073709551615", true, false, 18446744073709551615ull, 1.8446744073709552e19},
        {"18446744073709551616", false, false, 0, 1.8446744073709552e19},
        {"-7", true, true, 0, -7.0},
        {"-0", true, true, 0, -0.0},
        {"2.5", false, false, 0, 2.5},
        {"1e3", false, false, 0, 1000.0},
        {"-1.5E-2", false, true, 0, -0.015},
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.text);
        ASSERT_TRUE(p.ok) << c.text << ": " << p.error.message;
        EXPECT_EQ(p.value.type, ManifestJsonType::Number) << c.text;
        EXPECT_EQ(p.value.isIntegral, c.integral) << c.text;
        EXPECT_EQ(p.value.isNegative, c.negative) << c.text;
        EXPECT_EQ(p.value.unsignedValue, c.unsignedValue) << c.text;
        EXPECT_DOUBLE_EQ(p.value.doubleValue, c.doubleValue) << c.text;
    }
    // Negative zero compares equal to zero, so the table's comparison cannot see a lost sign; the
    // sign bit can.
    EXPECT_TRUE(std::signbit(Parse("-0").value.doubleValue));
}

TEST(ManifestJson, DecodesEscapesToUtf8AndCopiesOtherBytes) {
    struct StringCase {
        std::string json;
        // A std::string with an explicit length where needed, because one expected result contains
        // a zero byte that would end a C string early.
        std::string bytes;
    };
    const StringCase cases[] = {
        {R"("\u00e9")", "\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u20AC")", "\xE2\x82\xAC"},
        {R"("a\u0000b")", std::string("a\0b", 3)},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {"\"\xFF\xC3\x28\"", "\xFF\xC3\x28"},  // not valid UTF-8, copied as is
    };
    for (const auto& c : cases) {
        const Parsed p = Parse(c.json);
        ASSERT_TRUE(p.ok) << c.json << ": " << p.error.message;
        EXPECT_EQ(p.value.type, ManifestJsonType::String);
        // An escaped surrogate pair must become one character: d83d and de00 combine to code point
        // 1F600, encoded in four bytes, not as two three-byte sequences.
        EXPECT_EQ(p.value.text, c.bytes) << c.json;
    }
}

TEST(ManifestJson, ZeroBytesInsideTheRangeAreOrdinaryBytes) {
    // The length is given because construction from a plain literal would stop at the zero byte.
    // It sits at offset 3, after the bracket, the quote and the letter.
    const std::string text("[\"a\0b\"]", 7);
    const Parsed p = Parse(text);
    // A raw zero byte is a control character inside a string.
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error.message, "unescaped control character in string");
    EXPECT_EQ(p.error.offset, 3u);
    // The range ends where the caller says, not at a zero byte.
    const std::string padded("{}\0garbage", 10);
    // Calls the parser directly, since Parse passes the whole string. The end pointer is set after
    // "{}", so reading on would turn the rest into trailing content and fail.
    Parsed q;
    q.ok = ParseManifestJson(padded.data(), padded.data() + 2, q.value, q.error);
    EXPECT_TRUE(q.ok);
}

}  // namespace
}  // namespace vy::soa::manifest_utils

/*
 * Feeds texts to parse_object and its helpers and checks the status, the object read and where the
 * cursor stopped. Status 0 means success; a failed read must leave the caller's object as it was.
 * The tests cover broken texts, strings, numbers, repeated names, comments, typed arrays and
 * nesting depth. At the end the parser is held against nlohmann::json on valid documents.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "foundation/json/detail/parse.h"

namespace foundation::json::detail {
namespace {

struct Result {
    parse_status status;
    Object out;
    std::size_t stoppedAt;
};

// The object read from text; out starts with a sentinel member so that a
// failed read can be seen to leave it alone.
Result parse(const std::string& text, bool comments = false) {
    Result r{0, Object{{"sentinel", Value(true)}}, 0};
    const char* cursor = text.data();
    // A successful read replaces the sentinel rather than adding to it, which is why the expected
    // texts below don't show it.
    r.status = parse_object(r.out, cursor, text.data() + text.size(), comments);
    r.stoppedAt = static_cast<std::size_t>(cursor - text.data());
    return r;
}

// Must hold the same member that parse() starts with, or the checks of failed reads break.
const Object& sentinel() {
    static const Object o{{"sentinel", Value(true)}};
    return o;
}

// The text alone would hide the kind, since an integer 1 and a double 1 both print as 1. Only the
// outermost kind is compared; nested values are compared by their text.
bool same(const Value& a, const Value& b) { return serialize(a) == serialize(b) && a.which() == b.which(); }

TEST(JsonParse, StatusTable) {
    // A text that ends too soon gives 19 whatever was being read, while a wrong character gives a
    // status that depends on the place: a minus followed by a brace is 11, a minus at the end is
    // 19. The typed arrays fail with 20 for an unfit element in either member order.
    struct Case {
        const char* text;
        parse_status status;
    } cases[] = {
        {"{}", 0},
        {"{ \"a\" : [ 1 , 2 ] }", 0},
        {"", 19},
        {" {}", 16},
        {"[]", 16},
        {"{", 19},
        {"{\"a\":1,}", 8},
        {"{a:1}", 8},
        {"{\"a\" 1}", 18},
        {"{\"a\"", 19},
        {"{\"a\":1", 19},
        {"{\"a\":1 2}", 17},
        {"{\"a\":x}", 8},
        {"{\"a\":tx}", 8},
        {"{\"a\":tru", 19},
        {"{\"a\":nul", 19},
        {"{\"a\":-}", 11},
        {"{\"a\":-", 19},
        {"{\"a\":1.", 19},
        {"{\"a\":[1.]}", 12},
        {"{\"a\":1e}", 13},
        {"{\"a\":1e+", 19},
        {"{\"a\":[1 2]}", 15},
        {"{\"a\":[1,", 19},
        {"{\"a\":\"\\x\"}", 6},
        {"{\"a\":\"\\u12g4\"}", 5},
        {"{\"a\":\"\\u12", 19},
        {"{\"a\":\"\\ud800abcdef\"}", 5},
        {"{\"a\":\"\\ud800\"", 19},
        {"{\"a\":\"abc", 19},
        {"{\"a\":\"\\", 19},
        {"{\"qvtype\":\"int8\",\"qvdata\":[1.5]}", 20},
        {"{\"qvtype\":\"int8\",\"qvdata\":[x]}", 20},
        {"{\"qvtype\":\"int8\",\"qvdata\":[01]}", 15},
        {"{\"qvtype\":\"int8\",\"qvdata\":{}}", 14},
        {"{\"qvdata\":[1,\"x\"],\"qvtype\":\"uint8\"}", 20},
        {"{\"a\":/**/1}", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result r = parse(c.text);
        EXPECT_EQ(r.status, c.status);
        if (c.status != 0) {
            EXPECT_TRUE(same(Value(r.out), Value(sentinel())));
        }
    }
}

TEST(JsonParse, KeywordStatusesOfTheLiteralReader) {
    struct Case {
        const char* text;
        const char* word;
        // The caller chooses the status for a wrong character. On a mismatch the cursor stays put,
        // as for nulx; when the text runs out it has moved past the matching part, 2 for nu.
        // Nothing after the word is looked at, so falsey passes as false.
        parse_status mismatch, status;
        std::size_t advance;
    } cases[] = {
        {"true", "true", 2, 0, 4}, {"nulx", "null", 1, 1, 0}, {"nu", "null", 1, 19, 2},
        {"x", "true", 2, 2, 0},    {"", "null", 1, 19, 0},    {"falsey", "false", 2, 0, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string text = c.text;
        const char* cursor = text.data();
        EXPECT_EQ(parse_literal(c.word, cursor, text.data() + text.size(), false, c.mismatch), c.status);
        EXPECT_EQ(static_cast<std::size_t>(cursor - text.data()), c.advance);
    }
}

TEST(JsonParse, ValuesOfEveryKind) {
    // Covers the short escapes, an escaped slash, a surrogate pair that becomes one four-byte
    // character, and leading zeros, which this parser accepts: 007 reads as 7.
    const Result r = parse(R"({"s":"a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","n":-1.5e3,"z":007,"t":true,"f":false,)"
                           R"("x":null,"o":{"k":[]},"e":{}})");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.at("s").getString(), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(r.out.at("n").which(), Value::DOUBLE);
    EXPECT_EQ(serialize(r.out.at("n")), "-1500");
    EXPECT_EQ(serialize(r.out.at("z")), "7");
    // Members come out in name order, not in the order of the text.
    EXPECT_EQ(serialize(Value(r.out)),
              R"({"e":{},"f":false,"n":-1500,"o":{"k":[]},"s":"a\"\\/\b\f\n\r\t)"
              "\xC3\xA9\xF0\x9F\x98\x80"
              R"(","t":true,"x":null,"z":7})");
}

TEST(JsonParse, ControlCharactersAndHighBytesAreCopied) {
    // Raw control characters need no escape here, and 0xFF passes although it can't occur in
    // UTF-8.
    const std::string text = std::string("{\"a\":\"\x01\t\xFF\"}");
    const Result r = parse(text);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out.at("a").getString(), "\x01\t\xFF");
}

TEST(JsonParse, LoneAndReversedSurrogatesBecomeReplacementCharacters) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {R"({"a":"\udc00"})", "\xEF\xBF\xBD"},
        {R"({"a":"\ude00\ud83d\ude00"})", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {R"({"a":"\ud800\u0041"})", "\xEF\xBF\xBD" "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result r = parse(c.text);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out.at("a").getString(), c.value);
    }
}

TEST(JsonParse, DuplicateNamesKeepTheFirst) {
    // The later value is dropped even if its kind differs, as with the array that follows the
    // object o. It still has to be read through to reach the next member.
    const Result r = parse(R"({"a":1,"b":2,"a":3,"o":{"k":[1]},"o":[2],"l":[{}],"l":{"x":"y"},"s":"t","s":{}})");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(serialize(Value(r.out)), R"({"a":1,"b":2,"l":[{}],"o":{"k":[1]},"s":"t"})");
}

TEST(JsonParse, TrailingTextIsNotRead) {
    const Result r = parse("{\"a\":1} garbage");
    EXPECT_EQ(r.status, 0);
    // The seven characters of the object itself; the cursor rests just behind the closing brace.
    EXPECT_EQ(r.stoppedAt, 7u);
}

TEST(JsonParse, CommentsOnlyWhenAllowed) {
    const std::string text = "{ /* c */ \"a\" // line\n : /**/ 1 , \"b\"/*/ still */:2 }";
    const Result with = parse(text, true);
    ASSERT_EQ(with.status, 0);
    EXPECT_EQ(serialize(Value(with.out)), R"({"a":1,"b":2})");
    EXPECT_EQ(parse(text, false).status, 8);
    EXPECT_EQ(parse("{\"a\":1 /}", true).status, 17);
    EXPECT_EQ(parse("{\"a\":1 /* open", true).status, 19);
    // A line comment that runs to the end leaves the object unclosed, so it fails like an open
    // block comment.
    EXPECT_EQ(parse("{\"a\":1 // open", true).status, 19);
}

TEST(JsonParse, TypedArraysInEitherMemberOrder) {
    // With qvdata first, the elements come before their type is known, yet the result has to be
    // the same. The name int8 picks the integer kind but not its range, so 300 is kept.
    const char* texts[] = {R"({"qvtype":"int8","qvdata":[1,-2,300]})", R"({"qvdata":[1,-2,300],"qvtype":"int8"})"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        const Result r = parse(t);
        ASSERT_EQ(r.status, 0);
        const Array& a = r.out.at("qvdata").getArray();
        ASSERT_EQ(a.size(), 3u);
        for (const auto& v : a) EXPECT_EQ(v.which(), Value::LONG);
        EXPECT_EQ(serialize(r.out.at("qvdata")), "[1,-2,300]");
        EXPECT_EQ(r.out.at("qvtype").getString(), "int8");
    }
    const Result plain = parse(R"({"qvtype":"double","qvdata":[1,2]})");
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out.at("qvdata").getArray().at(0).which(), Value::DOUBLE);
    EXPECT_EQ(parse(R"({"qvtype":"int8","qvdata":[]})").out.at("qvdata").getArray().size(), 0u);
}

TEST(JsonParse, TypedArraysSaturateAtTheir64BitLimits) {
    // The limits are those of 64 bits whatever width the name gives. One above the largest signed
    // value becomes that value, and one below the smallest becomes the smallest. For unsigned
    // names -5 becomes 0, and 18446744073709551616 becomes 18446744073709551615.
    struct Case {
        const char* type;
        const char* data;
        const char* out;
        int which;
    } cases[] = {
        {"int64", "[9223372036854775807,-9223372036854775808]", "[9223372036854775807,-9223372036854775808]",
         Value::LONG},
        {"int32", "[9223372036854775808,-9223372036854775809,123456789012345678901]",
         "[9223372036854775807,-9223372036854775808,9223372036854775807]", Value::LONG},
        {"uint8", "[-5,18446744073709551615,18446744073709551616,99999999999999999999999]",
         "[0,18446744073709551615,18446744073709551615,18446744073709551615]", Value::ULONG},
        {"uint16", "[0, 1 ,2]", "[0,1,2]", Value::ULONG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const Result r = parse(std::string("{\"qvtype\":\"") + c.type + "\",\"qvdata\":" + c.data + "}");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(serialize(r.out.at("qvdata")), c.out);
        EXPECT_EQ(r.out.at("qvdata").getArray().at(0).which(), c.which);
    }
    // The digits come without a sign; the last argument makes the result negative.
    EXPECT_EQ(to_int64_saturated("12", "12" + 2, true), -12);
}

TEST(JsonParse, UnusableTypeNamesAndNonTextTypes) {
    Value out;
    const std::string text = "[1]";
    const char* cursor = text.data();
    EXPECT_EQ(parse_typed_data("int7", out, cursor, text.data() + 3, false), 19);
    // With an unknown type name the output value is left unset.
    EXPECT_EQ(out.which(), Value::UNDEFINED_INDEX);
    // A "qvtype" that is not a text is kept as a plain member.
    const Result r = parse(R"({"qvtype":5,"qvdata":[1]})");
    ASSERT_EQ(r.status, 0);
    // Without a usable type the elements are read as plain numbers, which are doubles.
    EXPECT_EQ(r.out.at("qvdata").getArray().at(0).which(), Value::DOUBLE);
    EXPECT_TRUE(is_integer_type_name("uint64"));
    EXPECT_FALSE(is_integer_type_name("Int64"));
}

TEST(JsonParse, DeepNestingStopsWithItsOwnStatus) {
    // A million open brackets could exhaust the stack if each level recursed without a limit.
    const std::string brackets = "{\"a\":" + std::string(1000000, '[');
    const Result r = parse(brackets);
    EXPECT_EQ(r.status, parse_too_deep);
    EXPECT_TRUE(same(Value(r.out), Value(sentinel())));

    // The innermost braces count as a level: nested(3) gives {"a":{"a":{}}}. So kMaxDepth levels
    // pass and one more fails.
    auto nested = [](std::size_t levels) {
        std::string s;
        for (std::size_t i = 1; i < levels; ++i) s += "{\"a\":";
        s += "{}";
        for (std::size_t i = 1; i < levels; ++i) s += "}";
        return s;
    };
    EXPECT_EQ(parse(nested(kMaxDepth)).status, 0);
    EXPECT_EQ(parse(nested(kMaxDepth + 1)).status, parse_too_deep);
}

// Converts an oracle value into the expected foundation value.
Value fromOracle(const nlohmann::json& j) {
    switch (j.type()) {
    case nlohmann::json::value_t::null: return Value(Null{});
    case nlohmann::json::value_t::boolean: return Value(j.get<bool>());
    case nlohmann::json::value_t::string: return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
        Array a;
        for (const auto& e : j) a.push_back(fromOracle(e));
        return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
        Object o;
        for (auto it = j.begin(); it != j.end(); ++it) o.emplace(it.key(), fromOracle(it.value()));
        return Value(std::move(o));
    }
    // All number kinds of the oracle end here as doubles, because the parser holds plain numbers
    // that way.
    default: return Value(j.get<double>());
    }
}

TEST(JsonParse, ReproducesTheOracleOnValidDocuments) {
    // Names must not repeat within an object here: nlohmann keeps the last of them, this parser
    // the first.
    const char* docs[] = {
        R"({"shouldShow":true,"settingValue":"new"})",
        R"({"a":[1,2.5,-3e-2,1E10,0.0001],"b":{"c":{"d":[[],[{}],[null,true,false]]}}})",
        R"({"unicode":"\u00e9\u4e2d\ud834\udd1e","esc":"\"\\\/\b\f\n\r\t","empty":""})",
        R"({ "spaced" :	[ 1 ,
             2 ] , "x" : { } })",
        R"({"big":1.7976931348623157e308,"tiny":5e-324,"int":123456789012345678})",
        // Long enough arrays that their elements of every kind move to a larger buffer several times.
        R"({"mixed":["a",{"k":[1,{"d":"e"}]},[2,[3]],4,null,true,"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",{},[],5.5,)"
        R"("c",{"k":"v"},[6],7,false,"d",{"x":{"y":[]}},[[8]],9,"e",{"z":0},[10,11]]})",
    };
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        const Result r = parse(d);
        ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(same(Value(r.out), fromOracle(nlohmann::json::parse(d))));
    }
}

}  // namespace
}  // namespace foundation::json::detail

/*
 * Compares serialize() with exact JSON text for nested values, escaped strings and numbers at
 * their limits. Because whole strings are compared, any change in spacing, key order or number
 * format shows up here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "foundation/json/Value.h"

namespace foundation::json {
namespace {

TEST(Serialize, WritesEachAlternativeCompactly) {
    Object inner;
    inner["b"] = Value(false);
    inner["a"] = Value(Null{});
    Array arr{Value(1L), Value(2.5), Value(std::string("x")), Value(Undefined{})};
    Object o;
    o["z"] = Value(std::move(arr));
    o["y"] = Value(std::move(inner));
    // The largest 64-bit unsigned value fits neither long nor the exact integers of double, so a
    // detour through either would change the digits.
    o["u"] = Value(18446744073709551615UL);
    o["f"] = Value(0.5f);
    o["n"] = Value(-7L);
    // The keys come out sorted although they were inserted in another order, and the undefined
    // element becomes null so that the array keeps its length.
    EXPECT_EQ(serialize(Value(std::move(o))),
              R"({"f":0.5,"n":-7,"u":18446744073709551615,"y":{"a":null,"b":false},"z":[1,2.5,"x",null]})");
}

// The slash and the UTF-8 bytes must pass unescaped. The NUL is appended as a separate string
// because a literal read without a length would end there.
TEST(Serialize, EscapesWhatJsonRequires) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\s/", R"("q\"b\\s/")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f", 2) + std::string(1, '\0'), R"("\u0001\u001f\u0000")"},
        {"\xc3\xa9\xe2\x82\xac", "\"\xc3\xa9\xe2\x82\xac\""},
    };
    for (const auto& c : cases) EXPECT_EQ(serialize(Value(c.in)), c.out);
    Object o;
    o["k\"ey\n"] = Value(true);
    EXPECT_EQ(serialize(Value(std::move(o))), R"({"k\"ey\n":true})");
}

TEST(Serialize, NumbersReadBackAndNonFiniteIsNull) {
    EXPECT_EQ(serialize(Value(0.1)), "0.1");
    // The digits of one third are not spelled out; what counts is that reading them back gives the
    // identical double.
    EXPECT_EQ(std::stod(serialize(Value(1.0 / 3))), 1.0 / 3);
    EXPECT_EQ(serialize(Value(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(serialize(Value(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(serialize(Value(std::numeric_limits<long>::min())), "-9223372036854775808");
    EXPECT_EQ(serialize(Value(Array{})), "[]");
    EXPECT_EQ(serialize(Value(Object{})), "{}");
}

}  // namespace
}  // namespace foundation::json

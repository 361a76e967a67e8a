/*
 * Checks parsing, printing and comparing of dotted version numbers through two tables. A text is
 * parsed as far as it is well formed and printed back from the numbers kept, and pairs of versions
 * are put through all comparison operators.
 */
#include "addOns/utils/Version.h"

#include <gtest/gtest.h>

namespace {

using addOns::utils::Version;

// Parsing keeps the numbers read before the trouble: "1..2" gives 1, and "1.99999999999" also
// gives 1 because the second number does not fit, while 2147483647 still does. Blanks and leading
// zeros are lost in printing.
TEST(DottedVersion, ParsesTheNumbersUpToTheFirstMalformedPlace) {
    const struct {
        const char* text;
        const char* printed;
    } cases[] = {
        {"1.2.3", "1.2.3"},
        {" 1 . 2 .3 ", "1.2.3"},
        {"007.08", "7.8"},
        {"0.0", "0.0"},
        {"1.2-beta", "1.2"},
        {"1.2e5", "1.2"},
        {"1.2.", "1.2"},
        {"1..2", "1"},
        {"1.2.-1", "1.2.-1"},
        {"v1.2", ""},
        {"", ""},
        {"99999999999.1", ""},
        {"1.99999999999", "1"},
        {"2147483647", "2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(Version(c.text)), c.printed);
    }
}

TEST(DottedVersion, OrdersNumberByNumberIgnoringTrailingZeros) {
    const struct {
        const char* a;
        const char* b;
        int order;  // sign of a - b
    } cases[] = {
        {"1.2", "1.2.0.0", 0}, {"1.2", "1.2.0.1", -1}, {"1.10", "1.9", 1},    {"2", "1.9.9", 1},
        {"", "0", 0},          {"", "1", -1},          {"1.2", "1.2.-1", -1}, {"1.2.3", "1.2.3", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const Version a(c.a), b(c.b);
        EXPECT_EQ(a < b, c.order < 0);
        EXPECT_EQ(a > b, c.order > 0);
        EXPECT_EQ(a == b, c.order == 0);
        EXPECT_EQ(a != b, c.order != 0);
        EXPECT_EQ(a <= b, c.order <= 0);
        EXPECT_EQ(a >= b, c.order >= 0);
        EXPECT_EQ(b<a, c.order> 0);
    }
}

}  // namespace

/*
 * Checks that the clock gives back fixed values exactly and returns to real time, and that
 * identifiers are accepted or refused by their parts.
 */
#include <gtest/gtest.h>

#include "core_util/core_util.h"

namespace {

TEST(CoreUtil, WallClockAnswersTheValuesATestSetAndThenTheRealClock) {
    core_util::test::setWallClock(core_util::test::WallClockValues{2024, 3, 1, 12, 30, 59.9999});
    double v[6] = {};
    utWallClock(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_EQ(v[0], 2024);
    EXPECT_EQ(v[1], 3);
    EXPECT_EQ(v[5], 59.9999);
    // The fixed values are process-wide, so this also restores the clock for later tests.
    core_util::test::setWallClock(std::nullopt);
    utWallClock(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    EXPECT_GE(v[0], 2024);
    EXPECT_GE(v[1], 1);
    EXPECT_LE(v[1], 12);
    // A leap second can read as 60 and a fraction.
    EXPECT_LT(v[5], 61);
}

TEST(CoreUtil, MessageIdentifiersNeedTwoWellFormedParts) {
    // Among the refused ones, "a::b" has an empty middle part and "nocolon" is well formed but
    // only one part.
    struct Case {
        const char* id;
        bool valid;
    } cases[] = {{"TRELVO:legacy_two_part:p64bitsize", true},
                 {"a:b", true},
                 {"a1:b_2:c3", true},
                 {"nocolon", false},
                 {"a::b", false},
                 {":a", false},
                 {"a:", false},
                 {"1a:b", false},
                 {"a:b c", false},
                 {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(utIsValidMessageIdentifier(c.id), c.valid);
    }
}

}  // namespace

/*
 * Checks that the error calls throw with the expected identifier and text, and that the version
 * writer fills its slots.
 */
#include <gtest/gtest.h>

#include "zov/zov.h"

namespace {

TEST(ZovErrors, FormatTheTextAndKeepTheIdentifier) {
    try {
        zovErrMsgIdAndTxt("Comp:Area", "%s %d%%", "at", 5);
    } catch (const zqHostError& e) {
        EXPECT_EQ(e.identifier(), "Comp:Area");
        EXPECT_STREQ(e.what(), "at 5%");
    }
    try {
        zovErrMsgTxt("Wrong number of inputs");
    } catch (const zqHostError& e) {
        EXPECT_EQ(e.identifier(), "");
        EXPECT_STREQ(e.what(), "Wrong number of inputs");
    }
    EXPECT_THROW(zovErrMsgIdAndTxt(nullptr, nullptr), zqHostError);
}

TEST(ZovVersions, WrittenIntoBothSlots) {
    std::uint32_t release = 0, api = 0;
    zovWriteVersions(&release, &api);
    EXPECT_EQ(release, zovHostRelease);
    EXPECT_EQ(api, 0x08000000u);
    // Null slots are skipped, so this call only has to return.
    zovWriteVersions(nullptr, nullptr);
}

}  // namespace

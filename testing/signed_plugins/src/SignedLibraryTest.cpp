// The signature check of a signed deliverable, compiled into its test: the
// test names the library in VY_SIGNED_LIBRARY (HELPERS of vy_add_test) and
// the build's anchors in VY_SIGNED_ANCHORS.
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vy/testing/SignedLibrary.h"

namespace {

TEST(SignedLibrary, VerifiesAgainstTheBuildsAnchors) {
    const char* library = std::getenv("VY_SIGNED_LIBRARY");
    const char* anchorsFile = std::getenv("VY_SIGNED_ANCHORS");
    ASSERT_NE(library, nullptr);
    ASSERT_NE(anchorsFile, nullptr);
    EXPECT_THAT(vy::testing::signedLibraryProblems(library, anchorsFile), ::testing::IsEmpty());
}

}  // namespace

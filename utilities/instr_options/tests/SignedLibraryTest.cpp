/*
 * Verifies the code signature of the binary at VY_SIGNED_LIBRARY against a trust store made from
 * the file that the environment variable VY_SIGNED_ANCHORS names.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "foundation/codesigning_verifier/Verifier.h"

namespace {

namespace cv = foundation::codesigning_verifier;

TEST(SignedLibrary, VerifiesAgainstTheBuildsAnchors) {
    const char* anchorsFile = std::getenv("VY_SIGNED_ANCHORS");
    // A missing variable fails the test here, before the null pointer is used.
    ASSERT_NE(anchorsFile, nullptr);
    foundation::certificates::TrustStore anchors(anchorsFile);
    const auto status = cv::verifyCodesignedBinary(
        fl::i18n::utf8_to_ustring(VY_SIGNED_LIBRARY),
        cv::createPinningVerifier(cv::PinningVersion::getLatestAttributePinningVersion()), anchors);
    EXPECT_TRUE(status.isProperlyCodesigned()) << status.getErrorCode().value();
}

}  // namespace

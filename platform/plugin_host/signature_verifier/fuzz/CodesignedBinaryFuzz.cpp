/*
 * Feeds arbitrary bytes to the image verifier as if they were a signed binary; any status is an
 * acceptable result.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/certificates/TrustStore.h"
#include "foundation/codesigning_verifier/Verifier.h"

namespace cv = foundation::codesigning_verifier;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and reused; without an anchor file the store is empty.
    static const foundation::certificates::TrustStore store("/nonexistent");
    static const cv::PinningVerifier verifier =
        cv::createPinningVerifier(cv::PinningVersion::getLatestAttributePinningVersion());
    (void)cv::verifyCodesignedImage(std::string_view(reinterpret_cast<const char*>(data), size), verifier, store);
    return 0;
}

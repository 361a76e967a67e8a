// Arbitrary bytes as a bundle library's embedded archive, or as manifest
// text: whatever decodes goes through the gate's header reading, which
// refuses a wrong shape with BadAnyCastException and nothing else.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <cppmicroservices/detail/BundleManifest.h>

#include "FctrlHeaders.h"

namespace {

void readHeaders(const cppmicroservices::AnyMap& headers) {
    for (const char* key : {cppms::kServiceFctrls, cppms::kBundleFctrls, cppms::kComponentFctrls}) {
        try {
            (void)cppms::readHeaderList(headers, key);
        } catch (const cppmicroservices::BadAnyCastException&) {
        }
    }
    try {
        (void)cppmicroservices::any_cast<bool>(headers.AtCompoundKey(cppms::kAutostart, true));
    } catch (const cppmicroservices::BadAnyCastException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        readHeaders(cppmicroservices::detail::readEmbeddedManifest(bytes).headers);
    } catch (const std::invalid_argument&) {
    }
    try {
        readHeaders(cppmicroservices::detail::parseManifestJson(bytes));
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

// Arbitrary bytes as a bundle library's tail: the archive reader, the
// inflation and the JSON mapping must refuse or accept, never crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "cppmicroservices/detail/BundleManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto manifest = cppmicroservices::detail::readEmbeddedManifest(bytes);
        (void)manifest.headers.AtCompoundKey("bundle.symbolic_name", cppmicroservices::Any()).ToStringNoExcept();
    } catch (const std::invalid_argument&) {
    }
    try {
        (void)cppmicroservices::detail::parseManifestJson(bytes);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

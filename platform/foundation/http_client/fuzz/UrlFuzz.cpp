// URLs as a server's links give them.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "foundation/httpclient_core/HttpClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto url = foundation::httpclient_core::URL::parse(std::string(reinterpret_cast<const char*>(data), size));
        (void)url.sameOrigin(url);
    } catch (const std::invalid_argument&) {
        // Not a URL: the caller's error.
    }
    return 0;
}

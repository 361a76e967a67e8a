// Arbitrary filter texts: parsed or refused with std::invalid_argument, and
// a parsed filter matches without crashing.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "cppmicroservices/LDAPFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        cppmicroservices::LDAPFilter filter(text);
        cppmicroservices::ServiceProperties properties{{"fctrl", "A"}, {"enabled", true}, {"service.id", 3L}};
        (void)filter.Match(properties);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

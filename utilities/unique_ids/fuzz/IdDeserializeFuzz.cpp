// Arbitrary text through both identifier parsers; what parses must print back
// to a text that parses to the same identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "foundation/id/ID.h"

namespace {
template <typename Id>
void roundTrip(std::string_view text) {
    try {
        const Id id = Id::deserialize(text);
        if (Id::deserialize(id.toString()) != id) {
            std::abort();
        }
    } catch (const std::invalid_argument&) {
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    roundTrip<foundation::id::v1::ID>(text);
    roundTrip<foundation::id::v2::ID>(text);
    return 0;
}

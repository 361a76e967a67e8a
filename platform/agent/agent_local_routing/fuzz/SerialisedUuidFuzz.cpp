// Reads arbitrary bytes as the serialised form of a uuid through the
// catalogue; a form that reads must serialise back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "agent/spf/serialisation/SerialisationCatalogue.h"
#include "agent/spf/serialisation/UuidSerialisation.h"

using namespace agent::spf::serialisation;

namespace {

const SerialisationCatalogue& catalogue() {
    static SerialisationCatalogue c;
    static const bool registered = (c.registerDeserialiser<boost::uuids::uuid>("binary", &deserialiseUuid), true);
    (void)registered;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes(data, data + size);
    try {
        auto id = catalogue().getDeserialiser<boost::uuids::uuid>("binary")(bytes);
        if (serialiseUuid(id) != bytes) std::abort();
    } catch (const std::invalid_argument&) {
        if (size == 16) std::abort();
    }
    return 0;
}

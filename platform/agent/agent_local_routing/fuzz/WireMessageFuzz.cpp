// Reads arbitrary bytes as a message from the transport; a message that
// reads must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "agent/spf/messaging/WireMessage.h"

using namespace agent::spf::messaging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto [metadata, payload] = decodeMessage(data, size);
        auto again = encodeMessage(metadata, payload);
        if (again.size() != size) std::abort();
        for (size_t i = 0; i < size; ++i)
            if (again[i] != data[i]) std::abort();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}

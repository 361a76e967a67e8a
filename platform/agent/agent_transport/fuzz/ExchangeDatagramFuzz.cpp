// Arbitrary bytes as a datagram from the exchange; a delivery's payload
// offset must lie inside the datagram.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ExchangeWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using agent::core::transport::wire::Received;
    Received r = agent::core::transport::wire::read(data, size);
    if (r.type == Received::Type::Delivery && r.payloadOffset > size) std::abort();
    if (r.type == Received::Type::Details && size != 36) std::abort();
    return 0;
}

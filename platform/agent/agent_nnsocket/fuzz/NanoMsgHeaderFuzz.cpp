// Reads arbitrary bytes as a received protocol header; a header that reads
// must write back the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agent/nanomsg/NanoMsgHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto header = agent::nanomsg::NanoMsgHeader::fromWire(data, size);
    if (!header) return 0;
    if (header->getPeerID() == 0) std::abort();
    auto wire = header->toWire();
    if (wire.size() != size) std::abort();
    for (size_t i = 0; i < size; ++i)
        if (wire[i] != data[i]) std::abort();
    return 0;
}

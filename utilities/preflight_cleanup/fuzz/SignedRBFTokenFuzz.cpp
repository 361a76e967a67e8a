// Arbitrary bytes as a token: a token that parses must account for every byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "remove_before_flight/SignedRBFToken.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const auto token = remove_before_flight::deserializeSignedRBFToken(bytes);
    if (token && 18 + token->payload.size() + token->signature.size() != size) {
        std::abort();
    }
    return 0;
}

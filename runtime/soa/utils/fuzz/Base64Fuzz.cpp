// Base64 decoding of arbitrary text, and the round trip of arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vy/soa/utils/Base64Helper.h"

using vy::soa::utils::Base64Helper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = Base64Helper::decode(text);
    std::size_t sextets = 0;
    for (unsigned char c : text) {
        // strchr also finds the terminating zero, so a zero byte has to be ruled out before it
        // counts as a sextet.
        if (c != 0 && std::strchr(Base64Helper::base64Chars, c)) ++sextets;
    }
    // Leftover bits are dropped: 3 sextets are 18 bits and give 2 bytes.
    if (decoded.size() != sextets * 6 / 8) std::abort();

    if (Base64Helper::decode(Base64Helper::encode(data, size)) != text) std::abort();
    return 0;
}

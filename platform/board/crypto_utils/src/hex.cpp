/*
 * Turns each pair of digits into one byte, high digit first, and stops with an exception at the
 * first bad character.
 */
#include "foundation/crypto/utils/hex.h"

#include <stdexcept>

namespace foundation::crypto::utils {
namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<unsigned char> hexDecode(const std::string& hex) {
    // Checked first, so that hex[i + 1] below stays within the text.
    if (hex.size() % 2 != 0) throw std::invalid_argument("hexadecimal text of odd length");
    std::vector<unsigned char> out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]);
        int lo = digit(hex[i + 1]);
        // For "0g" the first digit is good and the second is not, so the offset reported is 1.
        if (hi < 0 || lo < 0)
            throw std::invalid_argument("not a hexadecimal digit at offset " + std::to_string(hi < 0 ? i : i + 1));
        // "3f" gives 3 * 16 + 15 = 63.
        out.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return out;
}

}  // namespace foundation::crypto::utils

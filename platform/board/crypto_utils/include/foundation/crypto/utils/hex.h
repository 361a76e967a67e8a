#pragma once
// Hexadecimal text to bytes.
//
//     auto key = foundation::crypto::utils::hexDecode("30820122...");

#include <string>
#include <vector>

namespace foundation::crypto::utils {

// Two digits per byte, upper or lower case, nothing else (no blanks, no
// "0x"). Throws std::invalid_argument for an odd length or a character that
// is not a hexadecimal digit; an empty text gives no bytes.
std::vector<unsigned char> hexDecode(const std::string& hex);

}  // namespace foundation::crypto::utils

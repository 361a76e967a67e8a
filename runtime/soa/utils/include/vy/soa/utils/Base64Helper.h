#pragma once
// Base64 text of bytes and back: standard alphabet, no "=" fill on output,
// lenient on input (every character outside the alphabet is ignored).

#include <cstddef>
#include <string>

namespace vy::soa::utils {

class Base64Helper {
public:
    // The 64 alphabet characters followed by a zero byte.
    static const char base64Chars[65];

    static std::string encode(const unsigned char* data, std::size_t length);
    static std::string encode(const char* data, std::size_t length) {
        return encode(reinterpret_cast<const unsigned char*>(data), length);
    }
    static std::string decode(const std::string& text);
};

}  // namespace vy::soa::utils

#pragma once
// The nine-character form of a 32-bit value on the machine's DDS topics: it
// never holds a zero byte, so it travels inside a DDS string.

#include <cstdint>
#include <string>

namespace posix::process_utils::detail {

// Escape flags of bytes 0..3 (0x01: the byte is zero, 0x02: it is not), the
// bytes least significant first with a zero sent as 0x01, then 'l'.
inline std::string EncodeWireInt(std::uint32_t value) {
    std::string out(9, '\0');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(value >> (8 * i));
        out[static_cast<std::size_t>(i)] = static_cast<char>(byte == 0 ? 0x01 : 0x02);
        out[static_cast<std::size_t>(4 + i)] = static_cast<char>(byte == 0 ? 0x01 : byte);
    }
    out[8] = 'l';
    return out;
}

}  // namespace posix::process_utils::detail

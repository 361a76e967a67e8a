#pragma once
// Host byte order and in-place byte reversal of fixed-size items.

#include <cstddef>
#include <string>

namespace vy::soa::utils {

class EndianHelper {
public:
    static bool IsBigEndian();
    // 'b' on a big-endian host, 'l' on a little-endian one.
    static char GetEndianness();
    // Reverses the bytes of every whole item of itemSize bytes; a shorter tail stays.
    static void ReverseStrAtTypeByteSize(std::string& text, std::size_t itemSize);
};

}  // namespace vy::soa::utils

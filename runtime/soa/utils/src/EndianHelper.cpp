/*
 * Finds the byte order of the host from the first byte of a known 16-bit number, and reverses
 * bytes within a string item by item.
 */
#include <vy/soa/utils/EndianHelper.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vy::soa::utils {

bool EndianHelper::IsBigEndian() {
    // Asked of the running host, not of the build.
    const std::uint16_t probe = 0x0102;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    return first == 0x01;
}

char EndianHelper::GetEndianness() { return IsBigEndian() ? 'b' : 'l'; }

void EndianHelper::ReverseStrAtTypeByteSize(std::string& text, std::size_t itemSize) {
    if (itemSize <= 1 || text.empty()) return;
    // pos never passes the size, so the subtraction cannot wrap, while pos + itemSize could
    // overflow for a huge itemSize.
    for (std::size_t pos = 0; itemSize <= text.size() - pos; pos += itemSize) {
        std::reverse(text.begin() + static_cast<std::ptrdiff_t>(pos),
                     text.begin() + static_cast<std::ptrdiff_t>(pos + itemSize));
    }
}

}  // namespace vy::soa::utils

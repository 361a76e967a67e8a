#pragma once
// The bytes of a test block: they depend on the block's size and on the
// offset, so a block that arrives short, shifted or mixed with another fails.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ara::com::raw::test {

inline std::uint8_t patternByte(std::size_t size, std::size_t offset) {
    return static_cast<std::uint8_t>((offset * 7 + size) % 251);
}

inline std::string patternBlock(std::size_t size) {
    std::string block(size, '\0');
    for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>(patternByte(size, i));
    return block;
}

}  // namespace ara::com::raw::test

#pragma once
// MD5 (RFC 1321) over byte counts of any size: the bit count is kept in 64
// bits, and long blocks are taken in pieces of at most 2^31 bytes.

#include <cstddef>
#include <cstdint>

namespace md5ext {

struct Md5Context {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bits fed, low word first
    unsigned char buffer[64];
};

void md5Init(Md5Context& ctx);
void md5Update(Md5Context& ctx, const void* data, std::size_t length);
// Writes the 16 digest bytes; the context is left finalised (not cleared).
void md5Final(Md5Context& ctx, unsigned char digest[16]);

}  // namespace md5ext

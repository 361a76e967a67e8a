/*
 * Computes an MD5 digest step by step, with all progress held in the caller's context, so separate
 * contexts do not affect each other. Input is cut into pieces; each piece first tops up a partly
 * filled 64-byte buffer, then whole blocks are hashed straight from the input, and the remainder
 * waits in the buffer. The bit count gives both the fill level of that buffer and the length
 * written at the end of the message. A context must be initialised first, may then be updated
 * repeatedly, and is finished once; another message needs a fresh initialisation.
 */
#include "Md5.h"

#include <cstring>

namespace md5ext {
namespace {

constexpr std::size_t kMaxPiece = std::size_t(1) << 31;

// n must lie between 1 and 31, since a shift by 32 is undefined. The steps below use 4 to 23.
inline std::uint32_t rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Builds the word from single bytes, so neither the host's byte order nor the alignment of p
// matters: 01 02 03 04 gives 0x04030201.
inline std::uint32_t loadLe(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// The four rounds of RFC 1321 with the usual cheaper forms of F and G.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);         \
    a = rotl(a, s) + (b)
// Bitwise choice: where x is 1 the result is z ^ y ^ z = y, where x is 0 it is z.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same choice with z as the selector: x where z is 1, y where it is 0.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// Chains the given number of 64-byte blocks into state. With zero blocks the state is written back
// unchanged, which updatePiece relies on when a piece ends exactly with the topped-up buffer.
void transform(std::uint32_t state[4], const unsigned char* block, std::size_t blocks) {
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks != 0; --blocks, block += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = loadLe(block + 4 * i);
        const std::uint32_t sa = a, sb = b, sc = c, sd = d;

        // Rather than moving values between variables, successive steps rotate the argument order
        // a, d, c, b. This round takes the message words in order.
        MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        // Word index (1 + 5i) mod 16: 1, 6, 11, 0 and so on.
        MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Word index (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on.
        MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        // Word index 7i mod 16: 0, 7, 14, 5 and so on.
        MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        // Adds the state from before the block; unsigned sums wrap modulo 2^32, as MD5 requires.
        a += sa;
        b += sb;
        c += sc;
        d += sd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// One piece of at most 2^31 bytes, as RFC 1321's update takes it.
void updatePiece(Md5Context& ctx, const unsigned char* input, std::size_t length) {
    // Bytes already waiting in the buffer, read before the count moves on. After 70 bytes the
    // count is 560 bits, and 560 >> 3 = 70, & 0x3F = 6.
    std::size_t index = (ctx.count[0] >> 3) & 0x3F;
    // Adding in 64 bits carries into the high word: a low word of 0xFFFFFFF8 plus one byte gives
    // low 0, high 1.
    std::uint64_t bits = ((std::uint64_t(ctx.count[1]) << 32) | ctx.count[0]) + (std::uint64_t(length) << 3);
    ctx.count[0] = static_cast<std::uint32_t>(bits);
    ctx.count[1] = static_cast<std::uint32_t>(bits >> 32);
    std::size_t partLen = 64 - index;
    std::size_t i = 0;
    // With 60 bytes waiting and 200 arriving, 4 complete the buffer, 3 blocks (192 bytes) are
    // hashed in place, and the last 4 go to the buffer's start.
    if (length >= partLen) {
        if (index != 0) {
            std::memcpy(&ctx.buffer[index], input, partLen);
            transform(ctx.state, ctx.buffer, 1);
            i = partLen;
            index = 0;
        }
        std::size_t blocks = (length - i) / 64;
        transform(ctx.state, input + i, blocks);
        i += blocks * 64;
    }
    // If the piece did not fill the buffer, i is still 0 and index still marks the fill level, so
    // the bytes are appended.
    if (i < length) std::memcpy(&ctx.buffer[index], input + i, length - i);
}

}  // namespace

void md5Init(Md5Context& ctx) {
    ctx.count[0] = ctx.count[1] = 0;
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

// A length of 0 returns without touching data.
void md5Update(Md5Context& ctx, const void* data, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (length != 0) {
        std::size_t piece = length < kMaxPiece ? length : kMaxPiece;
        updatePiece(ctx, p, piece);
        p += piece;
        length -= piece;
    }
}

void md5Final(Md5Context& ctx, unsigned char digest[16]) {
    unsigned char bits[8];
    // The length must be saved before padding, because md5Update also counts the padding bytes.
    for (int i = 0; i < 4; ++i) {
        bits[i] = static_cast<unsigned char>(ctx.count[0] >> (8 * i));
        bits[4 + i] = static_cast<unsigned char>(ctx.count[1] >> (8 * i));
    }
    static const unsigned char padding[64] = {0x80};
    std::size_t index = (ctx.count[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, leaving 8 bytes for the length: index 3 gives 53, index 56 gives 64.
    // The result is 1 to 64, so the padding array is long enough.
    std::size_t padLen = index < 56 ? 56 - index : 120 - index;
    md5Update(ctx, padding, padLen);
    // These 8 bytes complete the last block, so the state is final when the digest is read from
    // it.
    md5Update(ctx, bits, 8);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[4 * i + k] = static_cast<unsigned char>(ctx.state[i] >> (8 * k));
}

}  // namespace md5ext

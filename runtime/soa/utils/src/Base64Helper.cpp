/*
 * Turns bytes into Base64 text and back, with a shift accumulator in each direction. Encoding cuts
 * the bit stream into groups of six and fills the last group with zero bits. Decoding looks
 * characters up in a reverse table, skips those marked -1 and drops bits that do not fill a byte.
 */
#include <vy/soa/utils/Base64Helper.h>

#include <array>
#include <cstdint>

namespace vy::soa::utils {

const char Base64Helper::base64Chars[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

const std::array<std::int32_t, 256>& decodeTable() {
    // Built once, thread-safe, kept until exit.
    static const std::array<std::int32_t, 256> table = [] {
        std::array<std::int32_t, 256> t{};
        t.fill(-1);
        for (std::int32_t i = 0; i < 64; ++i) {
            t[static_cast<unsigned char>(Base64Helper::base64Chars[i])] = i;
        }
        return t;
    }();
    return table;
}

}  // namespace

std::string Base64Helper::encode(const unsigned char* data, std::size_t length) {
    std::string out;
    out.reserve((8 * length + 5) / 6 + 1);
    std::uint32_t acc = 0;
    int bits = -6;
    for (std::size_t i = 0; i < length; ++i) {
        // Old bits may fall off the top of the 32; only those not yet written matter.
        acc = (acc << 8) + data[i];
        bits += 8;
        while (bits >= 0) {
            out.push_back(base64Chars[(acc >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6) {
        // For "a" (0x61), bits is -4 here: 0x6100 >> 4 is 0x610, whose low six bits, 16, give the
        // 'Q' of "YQ".
        out.push_back(base64Chars[((acc << 8) >> (bits + 8)) & 0x3F]);
    }
    return out;
}

std::string Base64Helper::decode(const std::string& text) {
    const auto& table = decodeTable();
    std::string out;
    out.reserve(text.size() * 3 / 4 + 1);
    std::uint32_t acc = 0;
    int bits = -8;
    for (unsigned char c : text) {
        const std::int32_t v = table[c];
        if (v < 0) continue;
        acc = (acc << 6) + static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 0) {
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

}  // namespace vy::soa::utils

/*
 * Collects characters into groups of four 6-bit values and turns each full group into up to three
 * bytes. Padding counts as zero bits and lowers the number of bytes written.
 */
#include "foundation/crypto/utils/base64.h"

#include <stdexcept>

namespace foundation::crypto::utils {
namespace {

// The 6-bit value of a character, or -1 outside the alphabet.
int value(char16_t c) {
    if (c >= u'A' && c <= u'Z') return c - u'A';
    if (c >= u'a' && c <= u'z') return c - u'a' + 26;
    if (c >= u'0' && c <= u'9') return c - u'0' + 52;
    if (c == u'+') return 62;
    if (c == u'/') return 63;
    return -1;
}

bool blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

std::vector<unsigned char> base64Decode(const fl::ustring& text) {
    std::vector<unsigned char> out;
    int group[4];
    int filled = 0;
    int padding = 0;
    for (char16_t c : text) {
        if (blank(c)) continue;
        if (padding > 0 && c != u'=') throw std::invalid_argument("base64: data after padding");
        if (c == u'=') {
            // One character carries only 6 bits, less than a byte, so padding needs at least two
            // before it.
            if (filled < 2) throw std::invalid_argument("base64: misplaced padding");
            ++padding;
            group[filled++] = 0;
        } else {
            int v = value(c);
            if (v < 0) throw std::invalid_argument("base64: not a base64 character");
            group[filled++] = v;
        }
        if (filled == 4) {
            // "aGVs" has the values 26, 6, 21 and 44, which join to 0x68656C, the bytes of "hel".
            unsigned bits = (group[0] << 18) | (group[1] << 12) | (group[2] << 6) | group[3];
            out.push_back(static_cast<unsigned char>(bits >> 16));
            // "bG8=" has one padding character and gives two bytes, "lo"; with two, only the first
            // byte is written.
            if (padding < 2) out.push_back(static_cast<unsigned char>(bits >> 8));
            if (padding < 1) out.push_back(static_cast<unsigned char>(bits));
            filled = 0;
            if (padding > 0) padding = 3;  // nothing may follow a padded group
        }
    }
    if (filled != 0) throw std::invalid_argument("base64: cut group");
    return out;
}

}  // namespace foundation::crypto::utils

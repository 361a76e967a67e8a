/*
 * Converts between a 32-bit code with text and the sample carrying them, replacing zero bytes of
 * the code so that none is sent as zero.
 */
#include "SampleCodec.h"

namespace vy::daemon {

std::string EncodeCommandCode(std::int32_t code) {
    auto value = static_cast<std::uint32_t>(code);
    std::string header(kSampleHeaderSize, '\0');
    // Code 256 has the bytes 0, 1, 0, 0: the flags become 1, 2, 1, 1 and all four code bytes 1, so
    // only the flag tells a replaced zero from a real 1.
    for (int i = 0; i < 4; ++i) {
        auto byte = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
        if (byte == 0) {
            header[i] = 1;
            header[4 + i] = 1;
        } else {
            header[i] = 2;
            header[4 + i] = static_cast<char>(byte);
        }
    }
    header[8] = 'l';
    return header;
}

bool DecodeControlSample(const std::string& sample, ControlPayload& out) {
    if (sample.size() < kSampleHeaderSize) return false;
    unsigned char code[4];
    for (int i = 0; i < 4; ++i) {
        code[i] = static_cast<unsigned char>(sample[4 + i]);
        if (sample[i] == 1) --code[i];
    }
    // Each flag belongs to a byte's position in the sample, so unescaping has to come before this
    // reversal.
    if (sample[8] == 'b') {
        std::swap(code[0], code[3]);
        std::swap(code[1], code[2]);
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(code[i]) << (8 * i);
    out.command = static_cast<std::int32_t>(value);
    out.argument = sample.substr(kSampleHeaderSize);
    return true;
}

}  // namespace vy::daemon

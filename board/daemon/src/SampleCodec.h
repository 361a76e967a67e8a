#pragma once
// Byte layout of a sample on the daemon's topics: four escape flags, the
// code with zero bytes sent as 1, a byte-order mark, then the text.

#include <cstdint>
#include <string>

#include "Protocol.h"

namespace vy::daemon {

constexpr std::size_t kSampleHeaderSize = 9;
constexpr std::size_t kSampleBound = 512;

// The 9-character header for a code, little-endian and marked 'l'.
std::string EncodeCommandCode(std::int32_t code);

// Decodes a control sample. Samples shorter than the header are refused.
[[nodiscard]] bool DecodeControlSample(const std::string& sample, ControlPayload& out);

}  // namespace vy::daemon

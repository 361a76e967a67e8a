#pragma once
// A message of the framework as bytes on the transport (numbers big-endian):
//   1   version, 1
//   16  request id
//   24  addressee: node uuid, 8-byte endpoint
//   24  reply-to address, the same way
//   1   flags: bit 0 error reply, bit 1 wire-format names follow; others 0
//   [2 count, then per name 2 length and its bytes]   when bit 1 is set
//   2   argument count, then per argument 4 length and its bytes
// Nothing may follow the last argument. Only serialised arguments travel.
//
//   auto bytes = encodeMessage(metadata, payload);
//   auto [m, p] = decodeMessage(bytes.data(), bytes.size());
//
// decodeMessage throws std::invalid_argument "Malformed message: " and the
// reason for a short, over-long or inconsistent input, reading nothing past
// size; encodeMessage throws std::invalid_argument for a native argument or
// a name or argument too long for its length field.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "agent/spf/messaging/Metadata.h"

namespace agent::spf::messaging {

std::vector<std::uint8_t> encodeMessage(const Metadata& metadata, const core::GenericPayload& payload);
std::pair<Metadata, core::GenericPayload> decodeMessage(const std::uint8_t* data, std::size_t size);

}  // namespace agent::spf::messaging

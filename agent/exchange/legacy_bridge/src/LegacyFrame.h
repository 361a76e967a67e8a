#pragma once
// The legacy frame: a host-order u32 marker, the Avro header record, the
// service's payload; and the two reply markers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/core/transport/Message.h"

namespace agent::legacyclientsupport {

inline constexpr std::uint32_t frameMarker = 0x10000000;
inline constexpr std::uint32_t handledMarker = 0x20000000;
inline constexpr std::uint32_t failedMarker = 0x00100000;

struct LegacyFrameHeader {
    std::string service;
    std::array<std::uint8_t, 16> uuid{};
    bool flag = false;
};

// The marker of data (host order); false when data holds fewer than 4 bytes.
bool readMarker(const std::uint8_t* data, std::size_t size, std::uint32_t& marker);
void appendMarker(core::transport::Message& message, std::uint32_t marker);

// Decodes the header record at data; returns the bytes it took. Throws
// avro::Exception for a record cut short or a length beyond size.
std::size_t decodeFrameHeader(const std::uint8_t* data, std::size_t size, LegacyFrameHeader& header);
// marker, header record, payload.
core::transport::Message encodeFrame(const LegacyFrameHeader& header, const std::uint8_t* payload, std::size_t size);

}  // namespace agent::legacyclientsupport

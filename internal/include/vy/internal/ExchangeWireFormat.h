#pragma once
// The agent message exchange's wire format, one definition for both ends:
// the exchange and the client transport each read and write it with their
// own code, from these kinds and offsets.
//
// Every number is big-endian. Addressed kinds start with a 92-byte header:
// kind (4), destination address (40), source address (40), msgid (8);
// control messages are the kind and 8 bytes.
//
//   if (size >= vy::internal::exchange_wire::headerSize) readMsgid(data + msgidOffset);

#include <cstddef>
#include <cstdint>

namespace vy::internal::exchange_wire {

enum class Kind : std::uint32_t {
    ASYNC_REQUEST = 0x10000001,
    CLIENT_REQUEST = 0x10000002,
    CLIENT_REQUEST_ACK = 0x10000003,
    ASYNC_MESSAGE = 0x10000004,
    SYNC_REQUEST = 0x10000005,
    GET_SYNC_ACK = 0x10000006,
    REGISTRATION = 0x10000007,
    REGISTRATION_CHALLENGE = 0x10000008,
    REGISTRATION_COMPLETION = 0x10000009,
    REGISTRATION_DETAILS = 0x1000000a,
    RESULT = 0x1000000b,
    RESULT_ACK = 0x1000000c,
    DEREGISTRATION = 0x1000000d,
    DEREGISTRATION_ACK = 0x1000000e,
    ALIAS_REGISTRATION = 0x1000000f,
    ALIAS_REGISTRATION_ACK = 0x10000010,
    EXCEPTION = 0x10000011,
};

constexpr std::uint32_t value(Kind kind) { return static_cast<std::uint32_t>(kind); }

// An address: node uuid (16), endpoint id (4), method uuid (16), method id (4).
constexpr std::size_t addressSize = 40;
constexpr std::size_t endpointInAddress = 16;

constexpr std::size_t kindSize = 4;
constexpr std::size_t destinationOffset = kindSize;
constexpr std::size_t sourceOffset = destinationOffset + addressSize;
constexpr std::size_t msgidOffset = sourceOffset + addressSize;
constexpr std::size_t msgidSize = 8;
constexpr std::size_t headerSize = msgidOffset + msgidSize;
constexpr std::size_t payloadOffset = headerSize;
constexpr std::size_t destinationEndpointOffset = destinationOffset + endpointInAddress;
constexpr std::size_t sourceEndpointOffset = sourceOffset + endpointInAddress;

// Control messages: the kind and 8 bytes (a value, or a msgid).
constexpr std::size_t controlValueOffset = kindSize;
constexpr std::size_t controlSize = kindSize + 8;
// REGISTRATION_DETAILS: kind, client value (8), exchange uuid (16), endpoint id, time-out in ms.
constexpr std::size_t registrationDetailsSize = kindSize + 8 + 16 + 4 + 4;

// msgid bit 63, the one-way bit: the exchange makes no EXCEPTION when it
// cannot deliver the message, and no RESULT is expected.
constexpr std::uint64_t oneWayBit = 0x8000000000000000ull;

static_assert(headerSize == 92 && msgidOffset == 84 && destinationEndpointOffset == 20 && sourceEndpointOffset == 60);

}  // namespace vy::internal::exchange_wire

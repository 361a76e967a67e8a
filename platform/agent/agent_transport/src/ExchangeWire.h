#pragma once
// The exchange's wire format as a client transport speaks it: kinds, the
// 92-byte message header, and a reader of received datagrams that checks
// every length before it reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/core/transport/Address.h"
#include "agent/core/transport/Message.h"

namespace agent::core::transport::wire {

enum Kind : std::uint32_t {
    AsyncRequest = 0x10000001,
    ClientRequest = 0x10000002,
    ClientRequestAck = 0x10000003,
    AsyncMessage = 0x10000004,
    SyncRequest = 0x10000005,
    GetSyncAck = 0x10000006,
    Registration = 0x10000007,
    RegistrationChallenge = 0x10000008,
    RegistrationCompletion = 0x10000009,
    RegistrationDetails = 0x1000000a,
    Result = 0x1000000b,
    ResultAck = 0x1000000c,
    Deregistration = 0x1000000d,
    DeregistrationAck = 0x1000000e,
    AliasRegistration = 0x1000000f,
    AliasRegistrationAck = 0x10000010,
    Exception = 0x10000011,
};

constexpr std::size_t headerSize = 2 * (Address::static_size() + 6);  // 92
// msgid bit 63: the exchange makes no EXCEPTION for it, and no RESULT is expected
constexpr std::uint64_t oneWayBit = 0x8000000000000000ull;

std::uint32_t readWord(const std::uint8_t* p);
std::uint64_t readLong(const std::uint8_t* p);
void putWord(Message& m, std::uint32_t w);
void putLong(Message& m, std::uint64_t v);

// kind + 8 bytes
Message control(Kind kind, std::uint64_t value);
// kind, destination, source, msgid, payload
Message addressed(Kind kind, const Address& to, const Address& from, std::uint64_t msgid, const std::uint8_t* payload,
                  std::size_t size);

// A datagram the exchange sent, read without trusting any length in it.
struct Received {
    enum class Type {
        Refusal,      // empty reply
        Control,      // kind + 8 bytes (acknowledgements, challenge)
        Details,      // REGISTRATION_DETAILS
        PollTimeout,  // the 4-byte ASYNC_MESSAGE
        Delivery,     // ASYNC_MESSAGE or EXCEPTION with a whole header
        Malformed,    // anything else
        Expired,      // never read: no answer came before the deadline
    } type = Type::Malformed;
    std::uint32_t kind = 0;
    std::uint64_t value = 0;        // Control, Details: the 8 bytes after the kind
    boost::uuids::uuid exchange{};  // Details
    std::uint32_t endpoint = 0;     // Details
    std::uint32_t timeoutMs = 0;    // Details
    Address destination, source;    // Delivery
    std::uint64_t msgid = 0;        // Delivery
    std::size_t payloadOffset = 0;  // Delivery: the payload is bytes [payloadOffset, size)
};

Received read(const std::uint8_t* data, std::size_t size);

}  // namespace agent::core::transport::wire

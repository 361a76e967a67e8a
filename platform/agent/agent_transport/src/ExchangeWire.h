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
#include "vy/internal/ExchangeWireFormat.h"

namespace agent::core::transport::wire {

namespace format = vy::internal::exchange_wire;

enum Kind : std::uint32_t {
    AsyncRequest = format::value(format::Kind::ASYNC_REQUEST),
    ClientRequest = format::value(format::Kind::CLIENT_REQUEST),
    ClientRequestAck = format::value(format::Kind::CLIENT_REQUEST_ACK),
    AsyncMessage = format::value(format::Kind::ASYNC_MESSAGE),
    SyncRequest = format::value(format::Kind::SYNC_REQUEST),
    GetSyncAck = format::value(format::Kind::GET_SYNC_ACK),
    Registration = format::value(format::Kind::REGISTRATION),
    RegistrationChallenge = format::value(format::Kind::REGISTRATION_CHALLENGE),
    RegistrationCompletion = format::value(format::Kind::REGISTRATION_COMPLETION),
    RegistrationDetails = format::value(format::Kind::REGISTRATION_DETAILS),
    Result = format::value(format::Kind::RESULT),
    ResultAck = format::value(format::Kind::RESULT_ACK),
    Deregistration = format::value(format::Kind::DEREGISTRATION),
    DeregistrationAck = format::value(format::Kind::DEREGISTRATION_ACK),
    AliasRegistration = format::value(format::Kind::ALIAS_REGISTRATION),
    AliasRegistrationAck = format::value(format::Kind::ALIAS_REGISTRATION_ACK),
    Exception = format::value(format::Kind::EXCEPTION),
};

constexpr std::size_t headerSize = format::headerSize;  // 92
constexpr std::uint64_t oneWayBit = format::oneWayBit;
static_assert(format::addressSize == Address::static_size());

std::uint32_t readWord(const std::uint8_t* p);
std::uint64_t readLong(const std::uint8_t* p);
void putWord(Message& m, std::uint32_t w);
void putLong(Message& m, std::uint64_t v);

// kind + 8 bytes
Message control(Kind kind, std::uint64_t value);
// kind, destination, source, msgid: the header that goes before a payload
Message header(Kind kind, const Address& to, const Address& from, std::uint64_t msgid);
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

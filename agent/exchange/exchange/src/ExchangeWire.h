#pragma once
// The byte layout of the exchange's own messages.
//
// Every number the exchange writes is big-endian. Addressed kinds start with
// a 92-byte header: kind (4), destination address (40), source address (40),
// msgid (8); short control messages are the kind and 8 bytes.
//
//   auto kind = wire::kindOf(message);                  // nullopt below 4 bytes
//   auto id = wire::msgidOf(message);                   // zeros below 92 bytes
//   dispatcher.sendNew(envelope, wire::makeAck(ExchangeMessageKind::RESULT_ACK, {}));
//
// The readers never read past the end of a message: what does not fit reads
// as the default (no kind, msgid 0, endpoint id 0, value 0).

#include <array>
#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "agent/core/transport/Address.h"
#include "agent/core/transport/Message.h"
#include "vy/internal/ExchangeWireFormat.h"

namespace agent::nanomsgexchange {

// The kinds as the wire defines them, under the exchange's name.
using ExchangeMessageKind = vy::internal::exchange_wire::Kind;

namespace wire {

using core::transport::Address;
using core::transport::Message;

// The 8 msgid bytes of a header, or the 8-byte value of a control message,
// kept as they came.
using Bytes8 = std::array<std::uint8_t, 8>;

namespace format = vy::internal::exchange_wire;
constexpr std::size_t kindSize = format::kindSize;
constexpr std::size_t addressSize = format::addressSize;
constexpr std::size_t headerSize = format::headerSize;
constexpr std::size_t destinationOffset = format::destinationOffset;
constexpr std::size_t sourceOffset = format::sourceOffset;
constexpr std::size_t msgidOffset = format::msgidOffset;
constexpr std::size_t payloadOffset = format::payloadOffset;
constexpr std::size_t endpointInAddress = format::endpointInAddress;
constexpr std::size_t destinationEndpointOffset = format::destinationEndpointOffset;
constexpr std::size_t sourceEndpointOffset = format::sourceEndpointOffset;
constexpr std::size_t controlValueOffset = format::controlValueOffset;
constexpr std::size_t controlSize = format::controlSize;
constexpr std::size_t registrationDetailsSize = format::registrationDetailsSize;
static_assert(addressSize == Address::static_size());
// Added to the exchange time-out in the registration details.
constexpr std::chrono::milliseconds detailsTimeoutMargin{500};

static_assert(headerSize == 92 && msgidOffset == 84 && destinationEndpointOffset == 20 && sourceEndpointOffset == 60);

// Big-endian word at offset; 0 when it does not fit.
std::uint32_t wordAt(const Message& message, std::size_t offset);

// The first four bytes; nullopt below 4 bytes. The value may be no known kind.
std::optional<std::uint32_t> kindOf(const Message& message);
// Whether the message is of that kind.
bool isKind(const Message& message, ExchangeMessageKind kind);
// The msgid bytes at 84; zeros below 92 bytes.
Bytes8 msgidOf(const Message& message);
// The msgid as a big-endian number.
std::uint64_t msgidValue(const Bytes8& msgid);
// Bit 63: the exchange makes no EXCEPTION when it cannot deliver the message.
bool suppressesException(const Bytes8& msgid);
// Endpoint ids of the destination (offset 20) and source (offset 60) addresses.
std::uint32_t destinationEndpointOf(const Message& message);
std::uint32_t sourceEndpointOf(const Message& message);
// The destination and source addresses; default addresses below 92 bytes.
Address destinationOf(const Message& message);
Address sourceOf(const Message& message);
// The 8-byte value of a control message (REGISTRATION, REGISTRATION_COMPLETION);
// zeros below 12 bytes.
Bytes8 controlValueOf(const Message& message);
// The word at offset 92 (the acknowledged id of an ASYNC_REQUEST, the request
// id of a SYNC_REQUEST); 0 below 96 bytes.
std::uint32_t payloadWordOf(const Message& message);

void appendWord(Message& message, std::uint32_t word);
// 16 bytes, big-endian word, 16 bytes, big-endian word: 40 bytes.
void appendAddress(Message& message, const Address& address);

// A header of the kind, the two addresses and the msgid.
Message makeHeader(ExchangeMessageKind kind, const Address& destination, const Address& source, const Bytes8& msgid);
// Kind followed by the 8 bytes: 12 bytes.
Message makeAck(ExchangeMessageKind kind, const Bytes8& value);
Message makeChallenge(const Bytes8& clientValue);
// Kind, client value, instance uuid, endpoint id, time-out + 500 ms: 36 bytes.
Message makeRegistrationDetails(const Bytes8& clientValue, const boost::uuids::uuid& instance, std::uint32_t endpointID,
                                std::chrono::milliseconds timeout);
// An EXCEPTION: header and the text as bytes (no length, no terminator).
Message makeException(const Address& destination, const Address& source, const Bytes8& msgid, std::string_view text);
// "Message cancelled" back to the cancelled message's source.
Message makeCancelledException(const Message& cancelled);
// "Failed to set transport alias", addresses of the ALIAS_REGISTRATION swapped.
Message makeAliasFailedException(const Message& aliasRegistration);
// "Unknown service. Address: " and the destination's text form, back to the sender.
Message makeUnknownServiceException(const Message& request);
// The message with its kind word replaced by ASYNC_MESSAGE; a message shorter
// than 4 bytes is kept unchanged. The first form copies, the second rewrites
// the bytes it is given.
Message relayAsAsyncMessage(const Message& message);
Message relayAsAsyncMessage(Message&& message);
// The ASYNC_MESSAGE time-out reply: the kind alone.
Message makeAsyncTimeout();
// The 12-byte DEREGISTRATION of a forced disconnect.
Message makeForcedDeregistration();
// The empty reply.
Message makeEmpty();

}  // namespace wire
}  // namespace agent::nanomsgexchange

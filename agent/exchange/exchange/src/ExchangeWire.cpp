/*
 * Reads fields out of message bytes and builds the exchange's own messages. The readers test the
 * size first, then decode at fixed offsets without changing the message. Most builders append
 * fields in wire order: makeHeader serves the exceptions, makeAck the short control messages and
 * the start of the registration details. relayAsAsyncMessage instead overwrites the kind of an
 * existing message. The functions share no state.
 */
#include "ExchangeWire.h"

#include <algorithm>

namespace agent::nanomsgexchange::wire {
namespace {

// The whole header has to be present, not just the address asked for. A message of 50 bytes yields
// a default destination although bytes 4 to 43 are there, while wordAt still reads its endpoint id
// at offset 20.
Address addressAt(const Message& message, std::size_t offset) {
    if (message.size() < headerSize) return Address();
    return Address(message.data() + offset, message.data() + offset + addressSize);
}

void appendBytes(Message& message, const Bytes8& bytes) { message.append(bytes.data(), bytes.size()); }

}  // namespace

std::uint32_t wordAt(const Message& message, std::size_t offset) {
    // The first test guards the subtraction: with size 2 and offset 4 the unsigned difference
    // would wrap to a huge number, and the read would run past the end.
    if (message.size() < offset || message.size() - offset < 4) return 0;
    const std::uint8_t* p = message.data() + offset;
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::optional<std::uint32_t> kindOf(const Message& message) {
    // wordAt gives 0 both for a short message and for a kind word of 0, so the size is tested here
    // to tell them apart.
    if (message.size() < kindSize) return std::nullopt;
    return wordAt(message, 0);
}

bool isKind(const Message& message, ExchangeMessageKind kind) {
    auto k = kindOf(message);
    return k && *k == static_cast<std::uint32_t>(kind);
}

Bytes8 msgidOf(const Message& message) {
    Bytes8 id{};
    if (message.size() >= headerSize) std::copy_n(message.data() + msgidOffset, id.size(), id.begin());
    return id;
}

std::uint64_t msgidValue(const Bytes8& msgid) {
    std::uint64_t value = 0;
    // The first byte ends up in bits 56 to 63, so a msgid starting with 0x80 has bit 63 set; six
    // zeros followed by 01 02 give 258.
    for (auto b : msgid) value = (value << 8) | b;
    return value;
}

bool suppressesException(const Bytes8& msgid) { return (msgidValue(msgid) & format::oneWayBit) != 0; }

std::uint32_t destinationEndpointOf(const Message& message) { return wordAt(message, destinationEndpointOffset); }
std::uint32_t sourceEndpointOf(const Message& message) { return wordAt(message, sourceEndpointOffset); }
Address destinationOf(const Message& message) { return addressAt(message, destinationOffset); }
Address sourceOf(const Message& message) { return addressAt(message, sourceOffset); }

Bytes8 controlValueOf(const Message& message) {
    Bytes8 value{};
    if (message.size() >= controlSize) std::copy_n(message.data() + controlValueOffset, value.size(), value.begin());
    return value;
}

std::uint32_t payloadWordOf(const Message& message) { return wordAt(message, payloadOffset); }

void appendWord(Message& message, std::uint32_t word) {
    const std::uint8_t bytes[4] = {std::uint8_t(word >> 24), std::uint8_t(word >> 16), std::uint8_t(word >> 8),
                                   std::uint8_t(word)};
    message.append(bytes, sizeof bytes);
}

void appendAddress(Message& message, const Address& address) {
    // The 16 node bytes put the endpoint word 16 bytes into the address: in a header that is 4 +
    // 16 = 20 for the destination and 44 + 16 = 60 for the source.
    message.append(address.getNodeID().data, 16);
    appendWord(message, address.getEndpointID());
    message.append(address.getServiceInstance().data, 16);
    appendWord(message, address.getMethodID());
}

Message makeHeader(ExchangeMessageKind kind, const Address& destination, const Address& source, const Bytes8& msgid) {
    Message m;
    m.reserve(headerSize);
    appendWord(m, static_cast<std::uint32_t>(kind));
    appendAddress(m, destination);
    appendAddress(m, source);
    appendBytes(m, msgid);
    return m;
}

Message makeAck(ExchangeMessageKind kind, const Bytes8& value) {
    Message m;
    m.reserve(controlSize);
    appendWord(m, static_cast<std::uint32_t>(kind));
    appendBytes(m, value);
    return m;
}

Message makeChallenge(const Bytes8& clientValue) {
    return makeAck(ExchangeMessageKind::REGISTRATION_CHALLENGE, clientValue);
}

Message makeRegistrationDetails(const Bytes8& clientValue, const boost::uuids::uuid& instance, std::uint32_t endpointID,
                                std::chrono::milliseconds timeout) {
    Message m = makeAck(ExchangeMessageKind::REGISTRATION_DETAILS, clientValue);
    m.append(instance.data, 16);
    appendWord(m, endpointID);
    // With a timeout of 2500 ms the word sent is 3000.
    appendWord(m, static_cast<std::uint32_t>((timeout + detailsTimeoutMargin).count()));
    return m;
}

Message makeException(const Address& destination, const Address& source, const Bytes8& msgid, std::string_view text) {
    Message m = makeHeader(ExchangeMessageKind::EXCEPTION, destination, source, msgid);
    m.append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return m;
}

Message makeCancelledException(const Message& cancelled) {
    // The exception keeps the msgid of the message it answers and names a default address as its
    // source.
    return makeException(sourceOf(cancelled), Address(), msgidOf(cancelled), "Message cancelled");
}

Message makeAliasFailedException(const Message& aliasRegistration) {
    return makeException(sourceOf(aliasRegistration), destinationOf(aliasRegistration), msgidOf(aliasRegistration),
                         "Failed to set transport alias");
}

Message makeUnknownServiceException(const Message& request) {
    const Address destination = destinationOf(request);
    return makeException(sourceOf(request), destination, msgidOf(request),
                         "Unknown service. Address: " + destination.toString());
}

Message relayAsAsyncMessage(const Message& message) { return relayAsAsyncMessage(message.clone()); }

Message relayAsAsyncMessage(Message&& message) {
    Message m = std::move(message);
    // Without four bytes there is no kind to overwrite, and the writes below would run past the
    // end.
    if (m.size() < kindSize) return m;
    auto* p = m.begin();
    const auto kind = static_cast<std::uint32_t>(ExchangeMessageKind::ASYNC_MESSAGE);
    p[0] = std::uint8_t(kind >> 24);
    p[1] = std::uint8_t(kind >> 16);
    p[2] = std::uint8_t(kind >> 8);
    p[3] = std::uint8_t(kind);
    return m;
}

Message makeAsyncTimeout() {
    Message m;
    appendWord(m, static_cast<std::uint32_t>(ExchangeMessageKind::ASYNC_MESSAGE));
    return m;
}

Message makeForcedDeregistration() { return makeAck(ExchangeMessageKind::DEREGISTRATION, Bytes8{}); }

Message makeEmpty() { return Message(); }

}  // namespace agent::nanomsgexchange::wire

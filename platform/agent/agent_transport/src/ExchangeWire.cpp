/*
 * Encodes and decodes the exchange's datagrams, with integers sent most significant byte first.
 * Outgoing messages are built by appending fields in wire order to a buffer reserved up front.
 * Incoming bytes go through read, which picks a type from the kind and the size together; whatever
 * matches no case stays Malformed.
 */
#include "ExchangeWire.h"

#include <cstring>

namespace agent::core::transport::wire {

// The caller guarantees four readable bytes. The bytes are widened before the shift, so a top byte
// of 0x80 or more does not overflow a signed int.
std::uint32_t readWord(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

std::uint64_t readLong(const std::uint8_t* p) { return (std::uint64_t(readWord(p)) << 32) | readWord(p + 4); }

void putWord(Message& m, std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) m.push_back(static_cast<std::uint8_t>(w >> shift));
}

void putLong(Message& m, std::uint64_t v) {
    putWord(m, static_cast<std::uint32_t>(v >> 32));
    putWord(m, static_cast<std::uint32_t>(v));
}

Message control(Kind kind, std::uint64_t value) {
    Message m;
    m.reserve(12);
    putWord(m, kind);
    putLong(m, value);
    return m;
}

namespace {

// The header, in a message with room for room more bytes after it.
Message headerWithRoom(Kind kind, const Address& to, const Address& from, std::uint64_t msgid, std::size_t room) {
    Message m;
    m.reserve(headerSize + room);
    putWord(m, kind);
    to.appendTo(m);
    from.appendTo(m);
    putLong(m, msgid);
    return m;
}

}  // namespace

Message header(Kind kind, const Address& to, const Address& from, std::uint64_t msgid) {
    return headerWithRoom(kind, to, from, msgid, 0);
}

Message addressed(Kind kind, const Address& to, const Address& from, std::uint64_t msgid, const std::uint8_t* payload,
                  std::size_t size) {
    Message m = headerWithRoom(kind, to, from, msgid, size);
    if (size) m.append(payload, size);
    return m;
}

Received read(const std::uint8_t* data, std::size_t size) {
    Received r;
    if (size == 0) {
        r.type = Received::Type::Refusal;
        return r;
    }
    // Too short to hold a kind: the result stays Malformed with kind 0.
    if (size < format::kindSize) return r;
    r.kind = readWord(data);
    // Size separates the meanings of AsyncMessage: 4 bytes is a poll timeout, 92 or more a
    // delivery, and 5 to 91 ends as Malformed.
    if (r.kind == AsyncMessage && size == 4) {
        r.type = Received::Type::PollTimeout;
        return r;
    }
    if ((r.kind == AsyncMessage || r.kind == Exception) && size >= headerSize) {
        r.type = Received::Type::Delivery;
        r.destination = Address(data + format::destinationOffset, data + format::sourceOffset);
        r.source = Address(data + format::sourceOffset, data + format::msgidOffset);
        r.msgid = readLong(data + format::msgidOffset);
        // A bare 92-byte header is still a delivery, with an empty payload.
        r.payloadOffset = format::payloadOffset;
        return r;
    }
    if (r.kind == RegistrationDetails && size == format::registrationDetailsSize) {
        r.type = Received::Type::Details;
        r.value = readLong(data + format::controlValueOffset);
        // The uuid fills bytes 12 to 27, followed by words at 28 to 31 and 32 to 35.
        std::memcpy(r.exchange.data, data + 12, 16);
        r.endpoint = readWord(data + 28);
        r.timeoutMs = readWord(data + 32);
        return r;
    }
    if (size == format::controlSize &&
        (r.kind == ClientRequestAck || r.kind == GetSyncAck || r.kind == RegistrationChallenge || r.kind == ResultAck ||
         r.kind == DeregistrationAck || r.kind == AliasRegistrationAck)) {
        r.type = Received::Type::Control;
        r.value = readLong(data + format::controlValueOffset);
        return r;
    }
    // Still Malformed, though kind holds the word that was read.
    return r;
}

}  // namespace agent::core::transport::wire

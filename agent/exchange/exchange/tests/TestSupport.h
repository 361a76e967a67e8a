/*
 * Turns small numbers and byte lists into messages, envelopes, UUIDs and addresses. Equal
 * arguments give equal values, so a test can rebuild an expected value instead of keeping the
 * first.
 */
#pragma once
// Small builders for the exchange's component tests.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ExchangeWire.h"
#include "agent/core/transport/Address.h"
#include "agent/core/transport/Message.h"
#include "agent/nanomsg/NanoMsgHeader.h"

namespace agent::nanomsgexchange::test {

using core::transport::Address;
using core::transport::Message;
using nanomsg::NanoMsgHeader;
using Bytes = std::vector<std::uint8_t>;

inline Message messageOf(const Bytes& bytes) { return Message(bytes); }

inline Bytes bytesOf(const Message& message) { return message.toVector(); }

// The peer ID is the last header word; the first, 0x11, is the same for all.
inline NanoMsgHeader envelopeOf(std::uint32_t peerID, std::uint32_t nanoMsgID = 0) {
    return NanoMsgHeader({0x11, peerID}, nanoMsgID);
}

inline boost::uuids::uuid uuidOf(std::uint8_t first) {
    boost::uuids::uuid u{};
    for (std::size_t i = 0; i < u.size(); ++i) u.data[i] = static_cast<std::uint8_t>(first + i);
    return u;
}

// The second UUID starts 0x40 higher, so the two never share a first byte.
inline Address addressOf(std::uint8_t seed, std::uint32_t endpoint, std::uint32_t method = 7) {
    return Address(uuidOf(seed), endpoint, uuidOf(seed + 0x40), method);
}

// A message of the kind with a full header and a payload.
inline Message headerMessage(ExchangeMessageKind kind, std::uint32_t destination, std::uint32_t source,
                             wire::Bytes8 msgid = {}, const Bytes& payload = {}) {
    Message m = wire::makeHeader(kind, addressOf(0x10, destination), addressOf(0x20, source), msgid);
    m.append(payload.data(), payload.size());
    return m;
}

// An acknowledgement has 12 bytes. A smaller size cuts it, 4 leaving just the kind; a larger one
// pads with zeros.
inline Message kindOnly(ExchangeMessageKind kind, std::size_t size = 12) {
    Message m = wire::makeAck(kind, {});
    Bytes b = m.toVector();
    b.resize(size, 0);
    return Message(b);
}

}  // namespace agent::nanomsgexchange::test

#pragma once
// The routing envelope of one datagram on a raw reply socket.
//
// nanomsg id: the request id of the datagram, with the protocol's marker
// (bit 31, set on the wire) stripped on receive and set again on send, so
// values are 0..0x7fffffff both ways and a reply carries the id unchanged.
//
// Routing words: the hops back to the requester, the farthest first; the
// last one is the peer id, the requester's own connection. A peer id is
// never 0 (the exchange reads 0 as "none"): each word is the socket's
// connection key plus one, and the connection gives back the key on send.
//
//   auto [header, message] = *connection.recv();
//   header.getPeerID();          // who sent it
//   connection.send(header, reply);

#include <cstdint>
#include <optional>
#include <vector>

namespace agent::nanomsg {

class NanoMsgHeader {
public:
    NanoMsgHeader() = default;
    explicit NanoMsgHeader(std::vector<std::uint32_t> routingWords, std::uint32_t nanoMsgID = 0)
        : routing_(std::move(routingWords)), id_(nanoMsgID & 0x7fffffffu) {}

    std::uint32_t getNanoMsgID() const { return id_; }
    // Bit 31 is the protocol's marker and is dropped.
    void setNanoMsgID(std::uint32_t id) { id_ = id & 0x7fffffffu; }
    const std::vector<std::uint32_t>& getRoutingWords() const { return routing_; }
    // The last routing word, or the id set by setPeerID; 0 when there is none.
    std::uint32_t getPeerID() const { return peer_ != 0 ? peer_ : routing_.empty() ? 0 : routing_.back(); }
    // Lets a receiver key a peer reached over several connections (a device
    // in between) by an id of its own; the routing words stay for replies.
    void setPeerID(std::uint32_t peerID) { peer_ = peerID; }

    // The protocol header bytes of a reply to this envelope; empty when it has no routing words.
    std::vector<std::uint8_t> toWire() const;
    // Reads a received protocol header: connection keys, then the request id
    // (the first word with bit 31 set). nullopt for a header that is not a
    // whole number of words, has no key before the id, or has no id.
    static std::optional<NanoMsgHeader> fromWire(const std::uint8_t* data, std::size_t size);

    friend bool operator==(const NanoMsgHeader& a, const NanoMsgHeader& b) {
        return a.id_ == b.id_ && a.routing_ == b.routing_;
    }

private:
    std::vector<std::uint32_t> routing_;
    std::uint32_t id_ = 0;
    std::uint32_t peer_ = 0;
};

}  // namespace agent::nanomsg

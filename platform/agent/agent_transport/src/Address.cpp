/*
 * Converts an address between its four fields, a fixed 40-byte form and text. The byte form holds
 * the node at 0, the endpoint at 16, the instance at 20 and the method at 36, so serialise() and
 * the reading constructor must change together. Appending to a message and hashing both go through
 * serialise().
 */
#include "agent/core/transport/Address.h"

#include <arpa/inet.h>

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstring>
#include <stdexcept>

#include "agent/core/transport/Message.h"

namespace agent::core::transport {
namespace {

// Most significant byte first whatever the host's order: 256 becomes 00 00 01 00.
void putWord(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w >> 24);
    p[1] = static_cast<std::uint8_t>(w >> 16);
    p[2] = static_cast<std::uint8_t>(w >> 8);
    p[3] = static_cast<std::uint8_t>(w);
}

std::uint32_t getWord(const std::uint8_t* p) {
    // The casts come before the shifts because a byte promotes to signed int, where 0x80 << 24
    // does not fit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

}  // namespace

Address::Address(const boost::uuids::uuid& node, std::uint32_t endpoint, const boost::uuids::uuid& instance,
                 std::uint32_t method)
    : node_(node), endpoint_(endpoint), instance_(instance), method_(method) {}

Address::Address(const std::uint8_t* begin, const std::uint8_t* end) {
    // The signed comparison also refuses a reversed range; bytes past the 40th are ignored.
    if (end - begin < static_cast<std::ptrdiff_t>(static_size())) throw std::invalid_argument("Address needs 40 bytes");
    std::memcpy(node_.data, begin, 16);
    endpoint_ = getWord(begin + 16);
    std::memcpy(instance_.data, begin + 20, 16);
    method_ = getWord(begin + 36);
}

std::uint32_t Address::toNetworkByteOrder(std::uint32_t word) { return htonl(word); }

std::array<std::uint8_t, 40> Address::serialise() const {
    std::array<std::uint8_t, 40> out{};
    std::memcpy(out.data(), node_.data, 16);
    putWord(out.data() + 16, endpoint_);
    std::memcpy(out.data() + 20, instance_.data, 16);
    putWord(out.data() + 36, method_);
    return out;
}

void Address::appendTo(Message& message) const {
    auto bytes = serialise();
    message.append(bytes.data(), bytes.size());
}

// Endpoint and method are decimal: the Directory address ends in
// ":2:00000000-0000-0000-0000-000000000001:0".
std::string Address::toString() const {
    return boost::uuids::to_string(node_) + ":" + std::to_string(endpoint_) + ":" + boost::uuids::to_string(instance_) +
           ":" + std::to_string(method_);
}

boost::uuids::uuid wellKnownDirectoryUUID() {
    boost::uuids::uuid u{};
    u.data[15] = 1;
    return u;
}

Address getWellKnowAddressFor(WellKnownName name) {
    switch (name) {
    case WellKnownName::Broadcast: return Address({}, 1, {}, 0);
    case WellKnownName::Directory: return Address({}, 2, wellKnownDirectoryUUID(), 0);
    }
    // Reached only by a value cast to the enum that matches neither case.
    throw std::invalid_argument("No well-known address for name " + std::to_string(static_cast<std::uint32_t>(name)));
}

}  // namespace agent::core::transport

std::size_t std::hash<agent::core::transport::Address>::operator()(const agent::core::transport::Address& a) const {
    auto bytes = a.serialise();
    return boost::hash_range(bytes.begin(), bytes.end());
}

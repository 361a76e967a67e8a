#pragma once
// The 40-byte address of an agent transport endpoint and method.
//
// Bytes on the wire, in order (numbers big-endian):
//   0  16  node uuid (the transport's node)
//   16  4  endpoint id (assigned by the exchange, from 256 upward)
//   20 16  service instance uuid
//   36  4  method id (index of the method within its instance)
// A default Address is 40 zero bytes; its text form is
//   "00000000-0000-0000-0000-000000000000:0:00000000-0000-0000-0000-000000000000:0"
// (node:endpoint:instance:method, numbers in decimal).
//
// Well-known addresses (getWellKnowAddressFor) have a nil node uuid and an
// endpoint id below 256, which the exchange never assigns:
//   Broadcast (name 0): endpoint 1, nil instance, method 0;
//   Directory (name 1): endpoint 2, instance wellKnownDirectoryUUID, method 0.

#include <array>
#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace agent::core::transport {

class Message;

class Address {
public:
    static constexpr std::size_t static_size() { return 40; }

    Address() = default;
    Address(const boost::uuids::uuid& node, std::uint32_t endpoint, const boost::uuids::uuid& instance,
            std::uint32_t method);
    // Reads the first 40 bytes of [begin, end); throws std::invalid_argument
    // "Address needs 40 bytes" when the range is shorter.
    Address(const std::uint8_t* begin, const std::uint8_t* end);

    const boost::uuids::uuid& getNodeID() const { return node_; }
    std::uint32_t getEndpointID() const { return endpoint_; }
    const boost::uuids::uuid& getServiceInstance() const { return instance_; }
    std::uint32_t getMethodID() const { return method_; }
    void setEndpointID(std::uint32_t endpoint) { endpoint_ = endpoint; }

    // host order to network order (big-endian) of one 32-bit word
    static std::uint32_t toNetworkByteOrder(std::uint32_t word);

    std::array<std::uint8_t, 40> serialise() const;
    void appendTo(Message& message) const;
    std::string toString() const;

    friend bool operator==(const Address& a, const Address& b) {
        return a.node_ == b.node_ && a.endpoint_ == b.endpoint_ && a.instance_ == b.instance_ && a.method_ == b.method_;
    }
    friend bool operator!=(const Address& a, const Address& b) { return !(a == b); }
    friend bool operator<(const Address& a, const Address& b) { return a.serialise() < b.serialise(); }

private:
    boost::uuids::uuid node_{};
    std::uint32_t endpoint_ = 0;
    boost::uuids::uuid instance_{};
    std::uint32_t method_ = 0;
};

enum class WellKnownName : std::uint32_t {
    Broadcast = 0,
    Directory = 1,
};

// The fixed instance uuid of the directory's well-known address.
boost::uuids::uuid wellKnownDirectoryUUID();

// Throws std::invalid_argument for a name without an address.
Address getWellKnowAddressFor(WellKnownName name);

}  // namespace agent::core::transport

template <>
struct std::hash<agent::core::transport::Address> {
    std::size_t operator()(const agent::core::transport::Address& a) const;
};

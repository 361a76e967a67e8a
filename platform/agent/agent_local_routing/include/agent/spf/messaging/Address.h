#pragma once
// The address of a handler in the node's messaging framework: the node's
// uuid and an endpoint number within that node.
//
//   agent::spf::messaging::Address cancel(localRouter.getNodeID(), 100);
//
// A default Address is the nil node with endpoint 0.

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <functional>
#include <string>

namespace agent::spf::messaging {

class Address {
public:
    Address() = default;
    Address(const boost::uuids::uuid& node, unsigned long endpoint) : node_(node), endpoint_(endpoint) {}

    const boost::uuids::uuid& getNodeID() const { return node_; }
    unsigned long getEndpoint() const { return endpoint_; }
    // "node:endpoint", the endpoint in decimal.
    std::string toString() const;

    friend bool operator==(const Address& a, const Address& b) {
        return a.node_ == b.node_ && a.endpoint_ == b.endpoint_;
    }
    friend bool operator!=(const Address& a, const Address& b) { return !(a == b); }
    friend bool operator<(const Address& a, const Address& b) {
        return a.node_ < b.node_ || (a.node_ == b.node_ && a.endpoint_ < b.endpoint_);
    }

private:
    boost::uuids::uuid node_{};
    unsigned long endpoint_ = 0;
};

}  // namespace agent::spf::messaging

template <>
struct std::hash<agent::spf::messaging::Address> {
    std::size_t operator()(const agent::spf::messaging::Address& a) const;
};

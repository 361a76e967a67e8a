#pragma once
// What names one running service instance: its name, its instance uuid, the
// node it runs on, and the direct-call accessor (an address in the owning
// process, 0 when none) with the type tag a reader compares before using it.

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <string>

namespace agent::core::serviceutils {

class ServiceReference {
public:
    ServiceReference() = default;
    ServiceReference(std::string name, const boost::uuids::uuid& instance, const boost::uuids::uuid& node,
                     std::uint64_t accessor = 0, std::uint64_t accessorType = 0)
        : name_(std::move(name)), instance_(instance), node_(node), accessor_(accessor), accessorType_(accessorType) {}

    const std::string& getServiceName() const { return name_; }
    const boost::uuids::uuid& getInstance() const { return instance_; }
    const boost::uuids::uuid& getNodeID() const { return node_; }
    std::uint64_t getDirectCallAccessor() const { return accessor_; }
    std::uint64_t getAccessorTypeTag() const { return accessorType_; }
    void setDirectCallAccessor(std::uint64_t accessor) { accessor_ = accessor; }
    void setAccessorTypeTag(std::uint64_t tag) { accessorType_ = tag; }

    friend bool operator==(const ServiceReference& a, const ServiceReference& b) {
        return a.name_ == b.name_ && a.instance_ == b.instance_ && a.node_ == b.node_ && a.accessor_ == b.accessor_ &&
               a.accessorType_ == b.accessorType_;
    }

private:
    std::string name_;
    boost::uuids::uuid instance_{};
    boost::uuids::uuid node_{};
    std::uint64_t accessor_ = 0;
    std::uint64_t accessorType_ = 0;
};

}  // namespace agent::core::serviceutils

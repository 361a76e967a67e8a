#pragma once
// The request identifier an engine result or event carries: 16 bytes that
// name the command distributor request it belongs to. Serializable with
// Boost.Serialization (class version 1, export key
// "cmddistributor::RequestIdAdapter"); its one field is "requestId", the
// 16 bytes in order.

#include <array>
#include <cstdint>

#include <boost/serialization/access.hpp>
#include <boost/serialization/array.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/version.hpp>

namespace cmddistributor {

class RequestIdAdapter {
public:
    using IDType = std::array<std::uint8_t, 16>;

    // All 16 bytes zero.
    RequestIdAdapter() : id_{} {}
    explicit RequestIdAdapter(IDType id) : id_(id) {}

    IDType getRequestId() const { return id_; }

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& boost::serialization::make_nvp("requestId", boost::serialization::make_array(id_.data(), id_.size()));
    }

    IDType id_;
};

}  // namespace cmddistributor

BOOST_CLASS_VERSION(cmddistributor::RequestIdAdapter, 1)
BOOST_CLASS_EXPORT_KEY2(cmddistributor::RequestIdAdapter, "cmddistributor::RequestIdAdapter")

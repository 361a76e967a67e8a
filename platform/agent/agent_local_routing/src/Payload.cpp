/*
 * Gathers small out-of-line pieces around the routers: checked access to payload arguments, the
 * text and hash of an address, the 16-byte uuid form and the provider that ties both routers to
 * one consumer-facing router. The provider shares ownership of the routers, while the
 * consumer-facing one works through raw pointers to them.
 */
#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <stdexcept>

#include "agent/spf/cfrouterprovider/CFRouterProvider.h"
#include "agent/spf/core/GenericPayload.h"
#include "agent/spf/messaging/Address.h"
#include "agent/spf/messaging/ConsumerFacingRouter.h"
#include "agent/spf/serialisation/UuidSerialisation.h"

namespace agent::spf {

namespace core {

const GenericPayload::Argument& GenericPayload::at(std::size_t index) const {
    // An index past the end gets the same error text as an empty argument.
    if (index >= arguments_.size()) throw std::runtime_error(emptyAt(index));
    return arguments_[index];
}

std::string GenericPayload::emptyAt(std::size_t index) {
    return "GenericPayload empty at index " + std::to_string(index);
}

const GenericPayload::Bytes& GenericPayload::getSerialised(std::size_t index) const {
    const auto* s = std::get_if<Serialised>(&at(index));
    if (!s) throw std::runtime_error("GenericPayload argument is not serialised at index " + std::to_string(index));
    return s->bytes;
}

}  // namespace core

namespace messaging {

std::string Address::toString() const { return boost::uuids::to_string(node_) + ":" + std::to_string(endpoint_); }

MessageHandler ConsumerFacingRouter::getLocalHandlerForRouting() const {
    LocalRouter* local = localRouter_;
    // Captures the local router's pointer and not this, so the handler may outlive the
    // ConsumerFacingRouter but not the LocalRouter. Passing true marks the message as coming from
    // the transport, which makes sendTo refuse a nil node. The result is ignored, so a refused
    // message is dropped silently.
    return [local](Metadata metadata, core::GenericPayload payload) {
        local->sendTo(std::move(metadata), std::move(payload), true);
    };
}

}  // namespace messaging

namespace serialisation {

std::vector<std::uint8_t> serialiseUuid(const boost::uuids::uuid& id) { return {id.begin(), id.end()}; }

boost::uuids::uuid deserialiseUuid(const std::vector<std::uint8_t>& bytes) {
    boost::uuids::uuid id{};
    // Checked before the copy, which would otherwise write past the uuid for longer input.
    if (bytes.size() != id.size()) throw std::invalid_argument("Serialised uuid needs 16 bytes");
    std::copy(bytes.begin(), bytes.end(), id.begin());
    return id;
}

}  // namespace serialisation

namespace cfrouterprovider {

CFRouterProvider::CFRouterProvider(std::shared_ptr<messaging::Router> router,
                                   std::shared_ptr<messaging::LocalRouter> localRouter)
    : router_(std::move(router)),
      localRouter_(std::move(localRouter)),
      consumerRouter_(router_.get(), localRouter_.get()) {
    // Tests the members because the parameters have been moved from.
    if (!router_ || !localRouter_) throw std::invalid_argument("CFRouterProvider needs both routers");
}

CFRouterProvider::~CFRouterProvider() = default;

// The provider keeps ownership; the pointer is good for as long as the provider lives.
messaging::ConsumerFacingRouter* CFRouterProvider::getConsumerFacingRouter() { return &consumerRouter_; }

}  // namespace cfrouterprovider

}  // namespace agent::spf

std::size_t std::hash<agent::spf::messaging::Address>::operator()(const agent::spf::messaging::Address& a) const {
    std::size_t seed = boost::hash_range(a.getNodeID().begin(), a.getNodeID().end());
    // Mixes in the endpoint so that addresses on one node spread over the buckets.
    boost::hash_combine(seed, a.getEndpoint());
    return seed;
}

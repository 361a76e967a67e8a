#pragma once
// Takes cancellation messages at the node's cancellation endpoint (the
// node's identifier with endpoint 100) and asks the local router to cancel
// the request whose uuid the message carries.
//
//   auto cancellation = std::make_unique<RemoteCancellation>(provider, catalogue);
//   cancellation->onTransportConnected({transportId});     // messages from the transport reach it
//   cancellation->onTransportDisconnected({transportId});  // returns once their deliveries ended
//   cancellation.reset();   // requesters still waiting get "Target Address Removed"
//
// A cancellation message carries a non-nil request id and one argument, the
// uuid to cancel: native, or serialised in the one wire format its metadata
// names, read through the catalogue. Every other message with a request id
// is dropped without a word after the id is released in the local router's
// request table; a message without one is ignored. Nothing is answered and
// nothing logged. The catalogue may be empty (serialised ids are dropped).
//
// The handler runs on the local router's threads and touches no state of
// this object. Connect, disconnect and destruction must not run concurrently
// with each other (the host's transport events come one at a time).

#include <memory>

#include "agent/spf/cancellation/ICancellation.h"
#include "agent/spf/cfrouterprovider/CFRouterProvider.h"
#include "agent/spf/serialisation/SerialisationCatalogue.h"

namespace agent::spf::cancellation {

class RemoteCancellation : public ICancellation {
public:
    static constexpr unsigned long cancellationEndpoint = 100;

    // Throws std::invalid_argument "RemoteCancellation needs a consumer-facing
    // router" for an empty provider or one that gives no router.

    RemoteCancellation(std::shared_ptr<agent::spf::cfrouterprovider::CFRouterProvider> provider,
                       std::shared_ptr<agent::spf::serialisation::SerialisationCatalogue> catalogue);
    ~RemoteCancellation() override;
    RemoteCancellation(const RemoteCancellation&) = delete;
    RemoteCancellation& operator=(const RemoteCancellation&) = delete;

    // Installs one more inbound route of the transport for the cancellation
    // address; an earlier route stays, and only the newest is remembered.
    void onTransportConnected(agent::spf::transportevents::TransportConnected event) override;
    // Removes the route installed last and waits for its deliveries to end.
    void onTransportDisconnected(agent::spf::transportevents::TransportDisconnected event) override;

private:
    agent::spf::messaging::Address cancellationAddress() const;

    std::shared_ptr<agent::spf::cfrouterprovider::CFRouterProvider> provider;
    std::shared_ptr<agent::spf::serialisation::SerialisationCatalogue> catalogue;
    agent::spf::messaging::ConsumerFacingRouter* consumerRouter;
    agent::spf::messaging::RoutingTableEntryID transportRoute;
};

}  // namespace agent::spf::cancellation

/*
 * Registers a handler for the cancellation address in the local router and turns each message it
 * gets into at most one cancellation and one release. The argument is read first, natively or
 * through the catalogue, and whatever cannot be read becomes an empty optional, so the release
 * that follows runs either way. Connecting adds a transport route in front of that handler and
 * disconnecting takes it away again. Destruction removes the handler and sends an error reply to
 * the requesters still waiting on it. The handler captures the router pointer and the catalogue
 * but not the object.
 */
#include "agent/spf/cancellation/RemoteCancellation.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace agent::spf::cancellation {

using agent::spf::core::GenericPayload;
using agent::spf::messaging::Address;
using agent::spf::messaging::ConsumerFacingRouter;
using agent::spf::messaging::Metadata;
using agent::spf::serialisation::SerialisationCatalogue;

namespace {

// One entry per wire-format name, an empty one standing for a name that is
// absent; no list when the metadata names none.
std::optional<std::vector<std::string>> wireFormatNames(const Metadata& metadata) {
    // An empty list counts as no list, so callers have one case to test.
    if (!metadata.wireFormats || metadata.wireFormats->empty()) return std::nullopt;
    return *metadata.wireFormats;
}

std::optional<boost::uuids::uuid> nativeUuid(const GenericPayload& payload) {
    try {
        return payload.get<boost::uuids::uuid>(0);
    } catch (...) {
        return std::nullopt;  // another type or an empty value: no cancellation
    }
}

std::optional<boost::uuids::uuid> serialisedUuid(const std::optional<std::vector<std::string>>& names,
                                                 const SerialisationCatalogue* catalogue,
                                                 const GenericPayload& payload) {
    // Two names are refused even when equal: {"binary", "binary"} has size 2 and cancels nothing.
    if (!names || names->size() != 1 || !catalogue) return std::nullopt;
    // The lookup sits inside the try with the read, so a failure in either ends as no
    // cancellation.
    try {
        auto deserialise = catalogue->getDeserialiser<boost::uuids::uuid>(names->front());
        return deserialise(payload.getSerialised(0));
    } catch (...) {
        return std::nullopt;  // an unreadable argument cancels nothing
    }
}

std::optional<boost::uuids::uuid> uuidToCancel(const Metadata& metadata, const SerialisationCatalogue* catalogue,
                                               const GenericPayload& payload) {
    auto names = wireFormatNames(metadata);
    // The count comes first because the calls below read index 0, which an empty payload does not
    // have.
    if (payload.size() != 1) return std::nullopt;
    // A native uuid needs no format, so the names in the metadata do not matter on this path.
    if (!payload.isSerialised(0)) return nativeUuid(payload);
    return serialisedUuid(names, catalogue, payload);
}

// The cancellation and the release have separate try blocks, so a failing cancellation cannot skip
// the release.
void handleCancellation(ConsumerFacingRouter* consumerRouter, const SerialisationCatalogue* catalogue,
                        const Metadata& metadata, const GenericPayload& payload) {
    // A nil id has no entry to release, so this returns before the payload is looked at.
    if (metadata.requestID.is_nil()) return;
    auto* local = consumerRouter->getLocalRouter();
    if (auto id = uuidToCancel(metadata, catalogue, payload)) {
        try {
            local->requestCancellation(*id);
        } catch (...) {
            // The requester gets no answer either way; the id is released below.
        }
    }
    try {
        local->releaseRequest(metadata.requestID);
    } catch (...) {
        // Nothing may leave a handler of the local router.
    }
}

// Receivers read the text at index 0 and an int at index 1, so the order and the types are part of
// the reply.
GenericPayload targetRemovedPayload() {
    GenericPayload payload;
    payload.addNative(std::string("Target Address Removed"));
    payload.addNative(0);
    return payload;
}

}  // namespace

// The parameters hide the members of the same name and have been moved from, so the router is
// taken from this->provider. That relies on provider being declared before consumerRouter.
RemoteCancellation::RemoteCancellation(std::shared_ptr<agent::spf::cfrouterprovider::CFRouterProvider> provider,
                                       std::shared_ptr<SerialisationCatalogue> catalogue)
    : provider(std::move(provider)),
      catalogue(std::move(catalogue)),
      consumerRouter(this->provider ? this->provider->getConsumerFacingRouter() : nullptr),
      transportRoute() {
    // Must come before cancellationAddress(), which dereferences the pointer.
    if (!consumerRouter) throw std::invalid_argument("RemoteCancellation needs a consumer-facing router");
    auto address = cancellationAddress();
    // The copied shared pointer keeps the catalogue alive for as long as the handler exists,
    // whoever else lets go of it.
    consumerRouter->getLocalRouter()->registerHandler(
        address, [cf = consumerRouter, keep = this->catalogue](Metadata metadata, GenericPayload payload) {
            handleCancellation(cf, keep.get(), metadata, payload);
        });
}

// The handler is removed before the replies go out, and the removal itself yields the addresses to
// answer. The transport route is left in the router.
RemoteCancellation::~RemoteCancellation() {
    auto address = cancellationAddress();
    auto waiting = consumerRouter->getLocalRouter()->removeHandlerFor(address);
    for (const auto& requester : waiting) {
        Metadata reply;
        reply.to = requester;
        reply.replyTo = address;
        reply.isError = true;
        try {
            consumerRouter->getRouter()->sendTo(reply, targetRemovedPayload(), false, 0);
        } catch (...) {
            // One reply that cannot be sent must not keep the others back.
        }
    }
}

Address RemoteCancellation::cancellationAddress() const {
    return Address(consumerRouter->getLocalRouter()->getNodeID(), cancellationEndpoint);
}

// The route ends in the local router's handler, so messages from the transport take the same path
// as local ones. It has priority 1, accepts no particular sending node (nil uuid), replaces
// nothing and matches the endpoint exactly.
void RemoteCancellation::onTransportConnected(agent::spf::transportevents::TransportConnected event) {
    auto address = cancellationAddress();
    auto forward = consumerRouter->getLocalHandlerForRouting();
    transportRoute = consumerRouter->getRouter()->setHandlerFor(address, std::move(forward), 1u, true,
                                                                event.transportID, boost::uuids::uuid{}, false, true);
}

// The event is not consulted: the remembered route goes, whichever transport it names. Removing
// comes before waiting, so that no new delivery can start through the route while the running ones
// are awaited.
void RemoteCancellation::onTransportDisconnected(agent::spf::transportevents::TransportDisconnected) {
    auto* router = consumerRouter->getRouter();
    router->removeHandlerFor(transportRoute);
    router->wait({transportRoute.getHandlerID()});
}

}  // namespace agent::spf::cancellation

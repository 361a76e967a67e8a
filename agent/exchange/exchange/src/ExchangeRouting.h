#pragma once
// The table of registered client transports: endpoint ids, the peer each
// belongs to, the envelope that reaches it, aliases, and the peers that
// deregistered in the last 30 s.
//
//   ExchangeRouting routing(housekeeper);
//   routing.registerTransportEndpoint(envelope, 256);    // peer = envelope.getPeerID()
//   routing.addTransportAlias(256, 300);
//   routing.resolveAlias(300);                           // 256: the queue id
//   routing.deregisterTransportEndpoint(256);            // 256 and 300 go; peer remembered
//
// Every call takes the one mutex for its whole run. A deregistered peer is
// remembered for at least `keep` and is forgotten by a clean-up the
// housekeeper runs `cleanupDelay` after the deregistration; the forgotten-peer
// callback then hears of each peer that is neither remembered nor registered
// any more, so per-peer state elsewhere can go too. Clean-ups scheduled
// before the routing is destroyed do nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ExchangeHousekeeper.h"
#include "agent/nanomsg/NanoMsgHeader.h"

namespace agent::nanomsgexchange {

class ExchangeRouting {
public:
    struct Times {
        std::chrono::nanoseconds keep{std::chrono::seconds(30)};
        std::chrono::nanoseconds cleanupDelay{std::chrono::seconds(35)};
        // Routing paths of more than one word known at once (see identifyPeer).
        std::size_t maxRoutedPaths{defaultMaxRoutedPaths};
    };
    static constexpr std::size_t defaultMaxRoutedPaths = 4096;
    using PeerForgottenCallback = std::function<void(std::uint32_t peerID)>;

    explicit ExchangeRouting(ExchangeHousekeeper& housekeeper);
    // With other times, for tests.
    ExchangeRouting(ExchangeHousekeeper& housekeeper, Times times);
    ~ExchangeRouting();
    ExchangeRouting(const ExchangeRouting&) = delete;
    ExchangeRouting& operator=(const ExchangeRouting&) = delete;

    // The peer's first endpoint; 0 when it has none.
    std::uint32_t endpointOfPeer(std::uint32_t peerID) const;
    // The peer's own endpoints (no aliases), first registered first.
    std::vector<std::uint32_t> endpointsOfPeer(std::uint32_t peerID) const;
    // 0 when the endpoint (or alias) is unknown.
    std::uint32_t peerOfEndpoint(std::uint32_t endpointID) const;
    bool hasPeer(std::uint32_t peerID) const;
    bool isDeregisteredPeer(std::uint32_t peerID) const;
    // Envelopes from the stored routing words; a default envelope when unknown.
    nanomsg::NanoMsgHeader headerOfPeer(std::uint32_t peerID) const;
    nanomsg::NanoMsgHeader headerOfEndpoint(std::uint32_t endpointID) const;

    // False when the endpoint id is taken (as endpoint or alias).
    [[nodiscard]] bool registerTransportEndpoint(const nanomsg::NanoMsgHeader& envelope, std::uint32_t endpointID);
    // False when the endpoint is unknown or the alias id is taken.
    [[nodiscard]] bool addTransportAlias(std::uint32_t registeredEndpointID, std::uint32_t aliasID);
    // The endpoint an alias stands for; the id itself when it is no alias.
    std::uint32_t resolveAlias(std::uint32_t id) const;
    // Removes every endpoint and alias of the endpoint's peer and remembers
    // the peer as recently deregistered; an unknown endpoint changes nothing.
    void deregisterTransportEndpoint(std::uint32_t endpointID);

    // Keys the envelope's sender by its whole routing path. One word (a
    // direct client) is the peer id itself. A longer path (clients behind a
    // device share the exchange's connection to it) gets an id of its own,
    // above every connection word, kept until the peer is forgotten. Past
    // maxRoutedPaths new paths are refused (false): a direct client can
    // invent any prefix.
    [[nodiscard]] bool identifyPeer(nanomsg::NanoMsgHeader& envelope);
    std::size_t routedPathCount() const;

    // Replaces the callback; once this returns the previous one is not running
    // and is not called again. An empty function clears it.
    void setPeerForgottenCallback(PeerForgottenCallback callback);

    struct State;

private:
    ExchangeHousekeeper& housekeeper_;
    Times times_;
    std::shared_ptr<State> state_;
};

}  // namespace agent::nanomsgexchange

#pragma once
// Client transports between their REGISTRATION and their
// REGISTRATION_COMPLETION, and the endpoint ids handed out (from 256).
//
//   pending.add(envelope);                 // false: the peer is pending already
//   auto id = pending.complete(peer);      // 0: failed (too late, or never added)
//
// A completion counts within 30 s of its registration, measured with
// agent::utils::getCurrentTime. Registrations that are never completed are
// expired by a sweep on the housekeeper, `sweepDelay` after the first
// pending one and again while any is left, so a peer that never completes
// costs nothing for long. Sweeps due after the object is gone do nothing.
//
// One connection (the envelope's last routing word: a direct client, or a
// device with clients behind it) holds at most `maxPerConnection` pending
// registrations; past that `add` refuses a peer that is not pending yet,
// while a pending peer may still restart its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ExchangeHousekeeper.h"
#include "ExchangeRouting.h"
#include "agent/nanomsg/NanoMsgHeader.h"

namespace agent::nanomsgexchange {

class PendingRegistrations {
public:
    static constexpr std::uint32_t firstEndpointID = 256;
    // The oldest registration a completion may end.
    static constexpr std::chrono::nanoseconds maxAge{29'999'999'999};
    static constexpr std::size_t defaultMaxPerConnection = 256;

    PendingRegistrations(ExchangeRouting& routing, ExchangeHousekeeper& housekeeper,
                         std::chrono::nanoseconds sweepDelay = std::chrono::seconds(30),
                         std::size_t maxPerConnection = defaultMaxPerConnection);
    ~PendingRegistrations();
    PendingRegistrations(const PendingRegistrations&) = delete;
    PendingRegistrations& operator=(const PendingRegistrations&) = delete;

    // False when the peer is pending already or its connection holds
    // maxPerConnection pending registrations.
    [[nodiscard]] bool add(const nanomsg::NanoMsgHeader& envelope);
    bool isPending(std::uint32_t peerID) const;
    void remove(std::uint32_t peerID);
    // The new endpoint id; for a registered peer without a pending
    // registration its first endpoint id; 0 for failure.
    std::uint32_t complete(std::uint32_t peerID);

    std::size_t size() const;
    // Drops the registrations older than maxAge; returns how many.
    std::size_t expire();

    struct State;

private:
    void scheduleSweep();

    ExchangeRouting& routing_;
    ExchangeHousekeeper& housekeeper_;
    const std::chrono::nanoseconds sweepDelay_;
    const std::size_t maxPerConnection_;
    std::shared_ptr<State> state_;
};

}  // namespace agent::nanomsgexchange

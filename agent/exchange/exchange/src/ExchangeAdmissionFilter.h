#pragma once
// Whether a datagram belongs to the exchange (else it goes to the legacy
// client support): everything from a registered peer; from a peer that
// deregistered lately only SYNC_REQUEST; from anyone else only REGISTRATION
// and REGISTRATION_COMPLETION. A body under 4 bytes from an unregistered peer
// is not the exchange's.

#include <cstdint>

#include "ExchangeRouting.h"
#include "agent/core/transport/Message.h"

namespace agent::nanomsgexchange {

class ExchangeAdmissionFilter {
public:
    explicit ExchangeAdmissionFilter(const ExchangeRouting& routing) : routing_(routing) {}

    bool admit(std::uint32_t peerID, const core::transport::Message& message) const;

private:
    const ExchangeRouting& routing_;
};

}  // namespace agent::nanomsgexchange

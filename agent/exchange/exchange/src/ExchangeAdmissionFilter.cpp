/*
 * Sorts datagrams by what routing knows of the peer, then by message kind.
 */
#include "ExchangeAdmissionFilter.h"

#include "ExchangeWire.h"

namespace agent::nanomsgexchange {

bool ExchangeAdmissionFilter::admit(std::uint32_t peerID, const core::transport::Message& message) const {
    // Tested before the kind is read, so a registered peer's empty body is admitted too.
    if (routing_.hasPeer(peerID)) return true;
    const auto kind = wire::kindOf(message);
    if (!kind) return false;
    // Comes before the registration test, so REGISTRATION from such a peer is refused.
    if (routing_.isDeregisteredPeer(peerID))
        return *kind == static_cast<std::uint32_t>(ExchangeMessageKind::SYNC_REQUEST);
    return *kind == static_cast<std::uint32_t>(ExchangeMessageKind::REGISTRATION) ||
           *kind == static_cast<std::uint32_t>(ExchangeMessageKind::REGISTRATION_COMPLETION);
}

}  // namespace agent::nanomsgexchange

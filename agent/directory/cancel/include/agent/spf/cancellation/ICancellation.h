#pragma once
// The node's remote cancellation as its host drives it: told when the
// node's transport connects and disconnects, destroyed at the end.

#include "agent/spf/transportevents/TransportEvents.h"

namespace agent::spf::cancellation {

class ICancellation {
public:
    virtual void onTransportConnected(agent::spf::transportevents::TransportConnected event) = 0;
    virtual void onTransportDisconnected(agent::spf::transportevents::TransportDisconnected event) = 0;
    virtual ~ICancellation() = default;
};

}  // namespace agent::spf::cancellation

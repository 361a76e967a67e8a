#pragma once
// What the node's host tells its components when the node's transport
// connects and disconnects: the number of the transport concerned.

namespace agent::spf::transportevents {

struct TransportConnected {
    int transportID = 0;
};

struct TransportDisconnected {
    int transportID = 0;
};

}  // namespace agent::spf::transportevents

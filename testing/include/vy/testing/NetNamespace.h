#pragma once
// A network namespace of the calling process's own: only loopback, up, and
// optionally multicast routed to it. Tests whose peers take fixed ports or
// multicast groups enter one first, so parallel tests never meet. Children
// started afterwards share it.

#include <string>

namespace vy::testing {

// Empty on success, otherwise what failed, in words. Call it before any
// thread is started: only the calling thread moves.
std::string enterPrivateNetwork(bool multicastOnLoopback = false);

}  // namespace vy::testing

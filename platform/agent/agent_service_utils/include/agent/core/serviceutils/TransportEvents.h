#pragma once
// Tells the services of a container that a client transport is gone, so
// they can drop what they keep for it. The container owns one; whoever
// learns of a removed transport (the exchange's owner, through the
// exchange's transport-removed callback) calls transportRemoved.
//
//   auto id = events.subscribe([this](std::uint32_t endpoint) { engine.closeClient(endpoint); });
//   ...
//   events.unsubscribe(id);   // returns once no call of the listener runs
//
// Listeners run on the caller's thread, one after another, in subscription
// order. A listener must not subscribe or unsubscribe from inside a call.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace agent::core::serviceutils {

class TransportEvents {
public:
    using Listener = std::function<void(std::uint32_t endpointID)>;

    // Returns the id that unsubscribe takes.
    std::uint64_t subscribe(Listener listener);
    // An id that is not subscribed is no error.
    void unsubscribe(std::uint64_t id);
    // Calls every listener with endpointID. A listener that throws does not
    // keep the later ones from being called; the first failure is rethrown
    // once all have run.
    void transportRemoved(std::uint32_t endpointID);

private:
    std::mutex mutex_;  // held across the calls, so unsubscribe waits for them
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t next_ = 1;
};

}  // namespace agent::core::serviceutils

/*
 * Keeps the client registrations that wait for their completion and turns a completed one into an
 * endpoint id. `add` stores an envelope under its peer id, and `complete` takes it out again and
 * registers it with the routing. The entries, the counts per connection and the sweep flag share
 * one mutex. They live in a State that the object holds by shared_ptr and a scheduled sweep by
 * weak_ptr, so a sweep can come due after the object has gone.
 */
#include "PendingRegistrations.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "agent/utils/Time.h"

namespace agent::nanomsgexchange {

struct PendingRegistrations::State {
    struct PendingRegistration {
        nanomsg::NanoMsgHeader envelope;
        std::uint32_t peerID = 0;
        std::uint64_t time = 0;
    };

    std::atomic<std::uint32_t> nextEndpointID{firstEndpointID};
    mutable std::mutex mutex;
    std::unordered_map<std::uint32_t, PendingRegistration> pending;
    // Pending registrations per connection word.
    std::unordered_map<std::uint32_t, std::size_t> perConnection;
    bool sweepScheduled = false;

    static std::uint32_t connectionOf(const PendingRegistration& p) {
        const auto& words = p.envelope.getRoutingWords();
        return words.empty() ? 0 : words.back();
    }
    // Under the mutex.
    void erase(std::unordered_map<std::uint32_t, PendingRegistration>::iterator it) {
        // The count goes down first, because the connection is read from the entry that the last
        // line destroys. A count that reaches zero is removed, so the map holds no connections
        // without pending registrations.
        auto count = perConnection.find(connectionOf(it->second));
        if (count != perConnection.end() && --count->second == 0) perConnection.erase(count);
        pending.erase(it);
    }

    static bool tooOld(const PendingRegistration& p, std::uint64_t now) {
        // The first test keeps the unsigned subtraction from wrapping when the entry's time is
        // later than `now`. An age of 29,999,999,999 still counts, 30,000,000,000 is too old.
        return now > p.time && now - p.time > static_cast<std::uint64_t>(maxAge.count());
    }
    std::size_t expire() {
        const auto now = utils::getCurrentTime();
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t dropped = 0;
        for (auto it = pending.begin(); it != pending.end();) {
            if (tooOld(it->second, now)) {
                // The iterator moves on before its old position is erased; erasing from an
                // unordered_map leaves the other iterators valid.
                erase(it++);
                ++dropped;
            } else {
                ++it;
            }
        }
        return dropped;
    }
};

PendingRegistrations::PendingRegistrations(ExchangeRouting& routing, ExchangeHousekeeper& housekeeper,
                                           std::chrono::nanoseconds sweepDelay, std::size_t maxPerConnection)
    : routing_(routing),
      housekeeper_(housekeeper),
      sweepDelay_(sweepDelay),
      maxPerConnection_(maxPerConnection),
      state_(std::make_shared<State>()) {}

PendingRegistrations::~PendingRegistrations() = default;

void PendingRegistrations::scheduleSweep() {
    std::weak_ptr<State> weak = state_;
    auto* housekeeper = &housekeeper_;
    const auto delay = sweepDelay_;
    // The sweep runs on the housekeeper's thread and schedules its next turn
    // itself while registrations are left.
    struct Sweep {
        std::weak_ptr<State> weak;
        ExchangeHousekeeper* housekeeper;
        std::chrono::nanoseconds delay;
        void operator()() const {
            auto state = weak.lock();
            if (!state) return;
            // `expire` takes the mutex itself, so it has to run before the lock below. An `add`
            // that slips in between finds sweepScheduled still true and schedules nothing, but its
            // entry then makes `pending` non-empty and this sweep goes on.
            state->expire();
            std::lock_guard<std::mutex> lock(state->mutex);
            state->sweepScheduled = !state->pending.empty();
            if (state->sweepScheduled) housekeeper->schedule(*this, ExchangeHousekeeper::Clock::now() + delay);
        }
    };
    housekeeper_.schedule(Sweep{weak, housekeeper, delay}, ExchangeHousekeeper::Clock::now() + delay);
}

bool PendingRegistrations::add(const nanomsg::NanoMsgHeader& envelope) {
    const auto now = utils::getCurrentTime();
    bool sweep = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        const auto peer = envelope.getPeerID();
        State::PendingRegistration entry{envelope, peer, now};
        const auto connection = State::connectionOf(entry);
        // This creates a zero count for a new connection. If the peer is then refused, as when it
        // is pending through another connection, the zero count is taken out again.
        auto& count = state_->perConnection[connection];
        if (count >= maxPerConnection_ || !state_->pending.emplace(peer, std::move(entry)).second) {
            if (count == 0) state_->perConnection.erase(connection);
            return false;
        }
        ++count;
        // The flag is read and set under one lock, so of two concurrent calls just one starts the
        // sweep chain.
        sweep = !state_->sweepScheduled;
        state_->sweepScheduled = true;
    }
    if (sweep) scheduleSweep();
    return true;
}

void PendingRegistrations::remove(std::uint32_t peerID) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->pending.find(peerID);
    if (it != state_->pending.end()) state_->erase(it);
}

bool PendingRegistrations::isPending(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pending.count(peerID) != 0;
}

std::uint32_t PendingRegistrations::complete(std::uint32_t peerID) {
    State::PendingRegistration found;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        auto it = state_->pending.find(peerID);
        if (it == state_->pending.end()) return routing_.hasPeer(peerID) ? routing_.endpointOfPeer(peerID) : 0;
        // Copying the entry out and erasing it under the lock gives it to a single caller and lets
        // the routing register it without the mutex held. An entry found too old is gone as well,
        // so the client has to register anew.
        found = it->second;
        state_->erase(it);
    }
    if (State::tooOld(found, utils::getCurrentTime())) return 0;
    // The id is used up even when the routing refuses the endpoint: if 256 is refused, the next
    // attempt gets 257.
    const auto id = state_->nextEndpointID.fetch_add(1);
    return routing_.registerTransportEndpoint(found.envelope, id) ? id : 0;
}

std::size_t PendingRegistrations::size() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pending.size();
}

std::size_t PendingRegistrations::expire() { return state_->expire(); }

}  // namespace agent::nanomsgexchange

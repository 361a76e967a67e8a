#include "ExchangeRouting.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace agent::nanomsgexchange {

using Clock = ExchangeHousekeeper::Clock;

struct ExchangeRouting::State {
    struct Entry {
        std::uint32_t peerID = 0;
        std::vector<std::uint32_t> routingWords;
        bool alias = false;
    };
    struct Deregistered {
        std::uint32_t peerID;
        Clock::time_point when;
    };

    mutable std::mutex mutex;
    std::unordered_map<std::uint32_t, Entry> transports;
    // Entries of each peer in insertion order: endpoints and aliases.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> peers;
    std::unordered_map<std::uint32_t, std::uint32_t> aliases;
    // Sorted by peer id.
    std::vector<Deregistered> deregistered;

    std::mutex callbackMutex;
    PeerForgottenCallback peerForgotten;

    const Entry* entryOf(std::uint32_t endpointID) const {
        auto it = transports.find(endpointID);
        return it == transports.end() ? nullptr : &it->second;
    }
    const Entry* firstEntryOf(std::uint32_t peerID) const {
        auto it = peers.find(peerID);
        return it == peers.end() || it->second.empty() ? nullptr : entryOf(it->second.front());
    }
    bool isDeregistered(std::uint32_t peerID) const {
        return std::binary_search(deregistered.begin(), deregistered.end(), Deregistered{peerID, {}},
                                  [](const Deregistered& a, const Deregistered& b) { return a.peerID < b.peerID; });
    }
    void add(std::uint32_t id, Entry entry) {
        peers[entry.peerID].push_back(id);
        transports.emplace(id, std::move(entry));
    }
    void removeEntry(std::uint32_t id) {
        auto it = transports.find(id);
        if (it == transports.end()) return;
        auto& list = peers[it->second.peerID];
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
        if (list.empty()) peers.erase(it->second.peerID);
        transports.erase(it);
    }

    // Drops entries older than keep; returns the peers no longer known at all.
    std::vector<std::uint32_t> cleanUp(Clock::time_point now, std::chrono::nanoseconds keep);
};

std::vector<std::uint32_t> ExchangeRouting::State::cleanUp(Clock::time_point now, std::chrono::nanoseconds keep) {
    std::vector<std::uint32_t> dropped;
    std::lock_guard<std::mutex> lock(mutex);
    auto end = std::remove_if(deregistered.begin(), deregistered.end(), [&](const Deregistered& d) {
        if (now - d.when <= keep) return false;
        dropped.push_back(d.peerID);
        return true;
    });
    deregistered.erase(end, deregistered.end());
    std::vector<std::uint32_t> forgotten;
    for (auto peer : dropped) {
        if (!isDeregistered(peer) && peers.count(peer) == 0 &&
            std::find(forgotten.begin(), forgotten.end(), peer) == forgotten.end())
            forgotten.push_back(peer);
    }
    return forgotten;
}

ExchangeRouting::ExchangeRouting(ExchangeHousekeeper& housekeeper) : ExchangeRouting(housekeeper, Times{}) {}

ExchangeRouting::ExchangeRouting(ExchangeHousekeeper& housekeeper, Times times)
    : housekeeper_(housekeeper), times_(times), state_(std::make_shared<State>()) {}

ExchangeRouting::~ExchangeRouting() { setPeerForgottenCallback({}); }

std::uint32_t ExchangeRouting::endpointOfPeer(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->peers.find(peerID);
    return it == state_->peers.end() || it->second.empty() ? 0 : it->second.front();
}

std::vector<std::uint32_t> ExchangeRouting::endpointsOfPeer(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<std::uint32_t> own;
    auto it = state_->peers.find(peerID);
    if (it == state_->peers.end()) return own;
    for (auto id : it->second)
        if (!state_->transports.at(id).alias) own.push_back(id);
    return own;
}

std::uint32_t ExchangeRouting::peerOfEndpoint(std::uint32_t endpointID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto* entry = state_->entryOf(endpointID);
    return entry ? entry->peerID : 0;
}

bool ExchangeRouting::hasPeer(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->peers.count(peerID) != 0;
}

bool ExchangeRouting::isDeregisteredPeer(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->isDeregistered(peerID);
}

nanomsg::NanoMsgHeader ExchangeRouting::headerOfPeer(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto* entry = state_->firstEntryOf(peerID);
    return entry ? nanomsg::NanoMsgHeader(entry->routingWords) : nanomsg::NanoMsgHeader();
}

nanomsg::NanoMsgHeader ExchangeRouting::headerOfEndpoint(std::uint32_t endpointID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto* entry = state_->entryOf(endpointID);
    return entry ? nanomsg::NanoMsgHeader(entry->routingWords) : nanomsg::NanoMsgHeader();
}

bool ExchangeRouting::registerTransportEndpoint(const nanomsg::NanoMsgHeader& envelope, std::uint32_t endpointID) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->transports.count(endpointID) != 0) return false;
    state_->add(endpointID, State::Entry{envelope.getPeerID(), envelope.getRoutingWords(), false});
    return true;
}

bool ExchangeRouting::addTransportAlias(std::uint32_t registeredEndpointID, std::uint32_t aliasID) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto* entry = state_->entryOf(registeredEndpointID);
    if (entry == nullptr || state_->transports.count(aliasID) != 0 || state_->aliases.count(aliasID) != 0) return false;
    state_->add(aliasID, State::Entry{entry->peerID, entry->routingWords, true});
    state_->aliases.emplace(aliasID, registeredEndpointID);
    return true;
}

std::uint32_t ExchangeRouting::resolveAlias(std::uint32_t id) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->aliases.find(id);
    return it == state_->aliases.end() ? id : it->second;
}

void ExchangeRouting::deregisterTransportEndpoint(std::uint32_t endpointID) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto* entry = state_->entryOf(endpointID);
    if (entry == nullptr) return;
    const std::uint32_t peer = entry->peerID;
    auto& list = state_->deregistered;
    list.push_back({peer, Clock::now()});
    std::stable_sort(list.begin(), list.end(),
                     [](const State::Deregistered& a, const State::Deregistered& b) { return a.peerID < b.peerID; });

    std::weak_ptr<State> weak = state_;
    const auto keep = times_.keep;
    housekeeper_.schedule(
        [weak, keep] {
            auto state = weak.lock();
            if (!state) return;
            auto forgotten = state->cleanUp(Clock::now(), keep);
            std::lock_guard<std::mutex> callbackLock(state->callbackMutex);
            if (!state->peerForgotten) return;
            for (auto p : forgotten) state->peerForgotten(p);
        },
        Clock::now() + times_.cleanupDelay);

    // Every entry of the peer goes, and with them the aliases of each of its
    // endpoints: an alias left behind would resolve to an endpoint that is gone.
    const std::vector<std::uint32_t> ids = state_->peers[peer];
    for (auto id : ids) state_->removeEntry(id);
    for (auto it = state_->aliases.begin(); it != state_->aliases.end();) {
        if (std::find(ids.begin(), ids.end(), it->second) != ids.end())
            it = state_->aliases.erase(it);
        else
            ++it;
    }
}

void ExchangeRouting::setPeerForgottenCallback(PeerForgottenCallback callback) {
    std::lock_guard<std::mutex> lock(state_->callbackMutex);
    state_->peerForgotten = std::move(callback);
}

}  // namespace agent::nanomsgexchange

/*
 * Maps transport endpoint ids to peers and their routing words, and hands out peer ids for routing
 * paths of more than one word. An envelope goes through identifyPeer first, so that
 * registerTransportEndpoint can store the peer id it now carries; lookups by peer or endpoint then
 * work from that entry. Deregistering one endpoint removes the whole peer but leaves a dated
 * record of it. A housekeeper task later drops old records, frees the path ids of peers that are
 * gone for good and reports those peers through a callback. The tables sit in a shared state that
 * such a task reaches only through a weak pointer.
 */
#include "ExchangeRouting.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "ExchangeLog.h"

namespace agent::nanomsgexchange {

using Clock = ExchangeHousekeeper::Clock;

namespace {
// Connection words are the library's 31-bit keys plus one, so at most
// 0x80000000; ids of longer paths start above that and never meet one.
constexpr std::uint32_t firstPathPeer = 0x80000001u;
// Gives 0x7fffffff ids, from 0x80000001 to 0xffffffff, so 0 is never handed out and can go on
// meaning an unknown peer.
constexpr std::uint32_t pathPeerCount = 0xffffffffu - firstPathPeer + 1;
}  // namespace

// mutex guards everything here except peerForgotten, which has callbackMutex. The small helpers
// take no lock and expect the caller to hold mutex; cleanUp takes it itself.
struct ExchangeRouting::State {
    struct Entry {
        std::uint32_t peerID = 0;
        std::vector<std::uint32_t> routingWords;
        bool alias = false;
    };
    // A peer has one record per deregistration, so several records with the same id can stand side
    // by side.
    struct Deregistered {
        std::uint32_t peerID;
        Clock::time_point when;
    };

    mutable std::mutex mutex;
    std::unordered_map<std::uint32_t, Entry> transports;
    // Entries of each peer in insertion order: endpoints and aliases.
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> peers;
    // From alias id to the endpoint id it was added for. Each alias also has an entry of its own
    // in transports.
    std::unordered_map<std::uint32_t, std::uint32_t> aliases;
    // Sorted by peer id.
    std::vector<Deregistered> deregistered;

    // Paths of more than one word and the ids given to them, both ways.
    std::map<std::vector<std::uint32_t>, std::uint32_t> paths;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> pathOfPeer;
    // An offset from firstPathPeer, not an id; it stays below pathPeerCount.
    std::uint32_t nextPathPeer = 0;
    bool pathsFullLogged = false;

    // Does nothing for a peer with a one-word path, which has no entry here. The path is the key
    // into paths, so it must be used before its own entry is erased.
    void releasePath(std::uint32_t peerID) {
        auto it = pathOfPeer.find(peerID);
        if (it == pathOfPeer.end()) return;
        paths.erase(it->second);
        pathOfPeer.erase(it);
    }

    // Held while the callback runs, so replacing the callback waits for a call in progress. The
    // callback must therefore not replace itself.
    std::mutex callbackMutex;
    PeerForgottenCallback peerForgotten;

    // The peer id is set separately because one given out by identifyPeer does not appear in the
    // routing words.
    static nanomsg::NanoMsgHeader headerOf(const Entry& entry) {
        nanomsg::NanoMsgHeader header(entry.routingWords);
        header.setPeerID(entry.peerID);
        return header;
    }
    const Entry* entryOf(std::uint32_t endpointID) const {
        auto it = transports.find(endpointID);
        return it == transports.end() ? nullptr : &it->second;
    }
    const Entry* firstEntryOf(std::uint32_t peerID) const {
        auto it = peers.find(peerID);
        return it == peers.end() || it->second.empty() ? nullptr : entryOf(it->second.front());
    }
    // The search compares peer ids only, so the empty time in the probe does not matter, but the
    // list must be sorted by id.
    bool isDeregistered(std::uint32_t peerID) const {
        return std::binary_search(deregistered.begin(), deregistered.end(), Deregistered{peerID, {}},
                                  [](const Deregistered& a, const Deregistered& b) { return a.peerID < b.peerID; });
    }
    // The id must be new: emplace would keep the old entry while the peer's list got the id a
    // second time.
    void add(std::uint32_t id, Entry entry) {
        peers[entry.peerID].push_back(id);
        transports.emplace(id, std::move(entry));
    }
    void removeEntry(std::uint32_t id) {
        auto it = transports.find(id);
        if (it == transports.end()) return;
        auto& list = peers[it->second.peerID];
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
        // An empty list must go, because hasPeer, cleanUp and identifyPeer take the mere presence
        // of the key as a known peer.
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
        // A record exactly keep old still stays, so cleanupDelay has to be longer than keep for a
        // record's own task to drop it.
        if (now - d.when <= keep) return false;
        dropped.push_back(d.peerID);
        return true;
    });
    deregistered.erase(end, deregistered.end());
    std::vector<std::uint32_t> forgotten;
    for (auto peer : dropped) {
        // Runs after the erase, so only younger records count. A peer deregistered twice, with one
        // record expired and one not, is not forgotten yet; two records expiring together report
        // it once.
        if (!isDeregistered(peer) && peers.count(peer) == 0 &&
            std::find(forgotten.begin(), forgotten.end(), peer) == forgotten.end())
            forgotten.push_back(peer);
    }
    for (auto peer : forgotten) releasePath(peer);
    return forgotten;
}

ExchangeRouting::ExchangeRouting(ExchangeHousekeeper& housekeeper) : ExchangeRouting(housekeeper, Times{}) {}

ExchangeRouting::ExchangeRouting(ExchangeHousekeeper& housekeeper, Times times)
    : housekeeper_(housekeeper), times_(times), state_(std::make_shared<State>()) {}

// Clearing the callback waits for a running one to end; a task that runs later finds none to call.
ExchangeRouting::~ExchangeRouting() { setPeerForgottenCallback({}); }

std::uint32_t ExchangeRouting::endpointOfPeer(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->peers.find(peerID);
    // The front is an endpoint, not an alias: an alias needs an existing entry of its peer, and a
    // peer's entries are removed together.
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
    return entry ? State::headerOf(*entry) : nanomsg::NanoMsgHeader();
}

nanomsg::NanoMsgHeader ExchangeRouting::headerOfEndpoint(std::uint32_t endpointID) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto* entry = state_->entryOf(endpointID);
    return entry ? State::headerOf(*entry) : nanomsg::NanoMsgHeader();
}

bool ExchangeRouting::registerTransportEndpoint(const nanomsg::NanoMsgHeader& envelope, std::uint32_t endpointID) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Alias ids are in transports too, so an id in use as an alias is refused as well.
    if (state_->transports.count(endpointID) != 0) return false;
    state_->add(endpointID, State::Entry{envelope.getPeerID(), envelope.getRoutingWords(), false});
    return true;
}

bool ExchangeRouting::addTransportAlias(std::uint32_t registeredEndpointID, std::uint32_t aliasID) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto* entry = state_->entryOf(registeredEndpointID);
    if (entry == nullptr || state_->transports.count(aliasID) != 0 || state_->aliases.count(aliasID) != 0) return false;
    // The alias gets a copy of the peer id and words, so lookups by alias id work without
    // resolving it first.
    state_->add(aliasID, State::Entry{entry->peerID, entry->routingWords, true});
    state_->aliases.emplace(aliasID, registeredEndpointID);
    return true;
}

std::uint32_t ExchangeRouting::resolveAlias(std::uint32_t id) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->aliases.find(id);
    // An id that is not an alias comes back unchanged, and only one step is followed.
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
    // Called with the state mutex held, which cleanUp takes again, so the task must not run inside
    // this call.
    housekeeper_.schedule(
        [weak, keep] {
            auto state = weak.lock();
            if (!state) return;
            // The state mutex is free again when this returns, so the callback can use the
            // routing's lookups.
            auto forgotten = state->cleanUp(Clock::now(), keep);
            std::lock_guard<std::mutex> callbackLock(state->callbackMutex);
            if (!state->peerForgotten) return;
            for (auto p : forgotten) state->peerForgotten(p);
        },
        Clock::now() + times_.cleanupDelay);

    // Every entry of the peer goes, and with them the aliases of each of its
    // endpoints: an alias left behind would resolve to an endpoint that is gone.
    const std::vector<std::uint32_t> ids = state_->peers[peer];
    // The ids are a copy because removeEntry shrinks the peer's list and finally erases it.
    for (auto id : ids) state_->removeEntry(id);
    for (auto it = state_->aliases.begin(); it != state_->aliases.end();) {
        if (std::find(ids.begin(), ids.end(), it->second) != ids.end())
            it = state_->aliases.erase(it);
        else
            ++it;
    }
}

// Returns false, with the envelope unchanged, only when a new path finds the table full. The same
// path keeps its id while it is remembered, including after deregistration until cleanUp releases
// it.
bool ExchangeRouting::identifyPeer(nanomsg::NanoMsgHeader& envelope) {
    const auto& words = envelope.getRoutingWords();
    // A path of at most one word keeps the peer id the header already has and takes no room in the
    // table.
    if (words.size() <= 1) return true;
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& s = *state_;
    auto found = s.paths.find(words);
    if (found != s.paths.end()) {
        envelope.setPeerID(found->second);
        return true;
    }
    if (s.paths.size() >= times_.maxRoutedPaths) {
        // Paths that never registered, or whose registration did not
        // complete, make room first; registered and remembered peers stay.
        for (auto it = s.pathOfPeer.begin(); it != s.pathOfPeer.end();) {
            if (s.peers.count(it->first) == 0 && !s.isDeregistered(it->first)) {
                s.paths.erase(it->second);
                it = s.pathOfPeer.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (s.paths.size() >= times_.maxRoutedPaths) {
        // Logged once in the lifetime of this state, even if room is found and runs out again.
        if (!s.pathsFullLogged) {
            s.pathsFullLogged = true;
            FOUNDATION_DIAG_LOG(exchangeLog(), level::warning,
                                "Too many routed peers (" << times_.maxRoutedPaths << "), ignoring new routing paths");
        }
        return false;
    }
    // Ids go round the whole range before one comes back, so a path
    // dropped above is not mistaken for the next one.
    std::uint32_t peer = 0;
    // Skips ids that are still in use or remembered. Offset 0 gives 0x80000001, offset 0x7ffffffe
    // gives 0xffffffff, and the next offset is 0 again.
    do {
        peer = firstPathPeer + s.nextPathPeer % pathPeerCount;
        s.nextPathPeer = (s.nextPathPeer + 1) % pathPeerCount;
    } while (s.pathOfPeer.count(peer) != 0 || s.peers.count(peer) != 0 || s.isDeregistered(peer));
    s.paths.emplace(words, peer);
    s.pathOfPeer.emplace(peer, words);
    envelope.setPeerID(peer);
    return true;
}

std::size_t ExchangeRouting::routedPathCount() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->paths.size();
}

void ExchangeRouting::setPeerForgottenCallback(PeerForgottenCallback callback) {
    std::lock_guard<std::mutex> lock(state_->callbackMutex);
    state_->peerForgotten = std::move(callback);
}

}  // namespace agent::nanomsgexchange

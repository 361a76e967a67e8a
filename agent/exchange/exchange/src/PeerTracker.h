#pragma once
// Per peer, the nanomsg ids of client requests in flight and how far the
// client has confirmed receipt, so that a resent request is queued once.
//
//   tracker.record(7, 5);  tracker.record(7, 9);
//   tracker.oldestUnacked(7);      // 5
//   tracker.acknowledge(7, 9);     // 5 goes; oldest 9
//
// Ids are ordered by serial-number arithmetic (SerialNumber.h), so the
// tracker keeps working when a peer's ids wrap. A peer's in-flight set holds
// at most `maxInFlight` ids; past that its oldest ids are dropped (each was
// queued once already). `forget` drops the set and keeps the acknowledged
// mark; `drop` removes everything of the peer. Safe from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace agent::nanomsgexchange {

class PeerTracker {
public:
    static constexpr std::size_t defaultMaxInFlight = 4096;

    explicit PeerTracker(std::size_t maxInFlight = defaultMaxInFlight);

    // The oldest in-flight id; else the acknowledged mark; else 0.
    std::uint32_t oldestUnacked(std::uint32_t peerID) const;
    // Whether id was queued already or confirmed by the client: before the
    // acknowledged mark, or before the end of the ids the bound dropped. An
    // id below the oldest in flight is not enough: the client's first send
    // of it may have been lost while later ids got through. False for a
    // peer with no state.
    bool isBeforeOldest(std::uint32_t peerID, std::uint32_t nanoMsgID) const;
    // False when the id is in flight already.
    [[nodiscard]] bool record(std::uint32_t peerID, std::uint32_t nanoMsgID);
    void forget(std::uint32_t peerID);
    // Sets the mark to the id and drops every in-flight id before it.
    void acknowledge(std::uint32_t peerID, std::uint32_t nanoMsgID);
    // Removes the peer's in-flight set and its mark.
    void drop(std::uint32_t peerID);

    std::size_t inFlightCount(std::uint32_t peerID) const;
    bool hasMark(std::uint32_t peerID) const;

private:
    // Ids kept as distances from a base below all of them, so that a plain
    // ordered set orders them as the wrapped sequence does.
    struct InFlight {
        std::uint32_t base = 0;
        std::set<std::uint32_t> offsets;
        // Every id before this one was dropped by the bound (after it was queued).
        std::optional<std::uint32_t> droppedBefore;
        std::uint32_t first() const { return base + *offsets.begin(); }
    };

    static void rebase(InFlight& set, std::uint32_t newBase);
    std::uint32_t oldestLocked(std::uint32_t peerID, bool& known) const;

    const std::size_t maxInFlight_;
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, InFlight> inFlight_;
    std::unordered_map<std::uint32_t, std::uint32_t> marks_;
};

}  // namespace agent::nanomsgexchange

/*
 * Keeps two maps by peer under one mutex: the ids in flight and the last acknowledged id. record
 * adds an id and trims the set to its bound, acknowledge sets the mark and removes earlier ids,
 * and isBeforeOldest answers from the mark and the drop limit. Recognising a repeat takes both
 * isBeforeOldest and record, as an id that is merely in flight is reported by record alone.
 */
#include "PeerTracker.h"

#include <vector>

#include "SerialNumber.h"

namespace agent::nanomsgexchange {
namespace {

// A new set's base sits this far below its first id, so ids that arrive a
// little out of order still sort before it.
constexpr std::uint32_t baseMargin = nanoMsgIDHalf / 2;

}  // namespace

// With a bound of 0, record would drop each id it had just added.
PeerTracker::PeerTracker(std::size_t maxInFlight) : maxInFlight_(maxInFlight == 0 ? 1 : maxInFlight) {}

void PeerTracker::rebase(InFlight& set, std::uint32_t newBase) {
    std::set<std::uint32_t> offsets;
    // Each offset is turned back into an id with the old base before it is measured from the new
    // one, so the base must change last.
    for (auto off : set.offsets) offsets.insert(serialDistance(newBase, (set.base + off) & nanoMsgIDMask));
    set.offsets.swap(offsets);
    set.base = newBase & nanoMsgIDMask;
}

// Call with mutex_ held. known tells a mark of 0 from a peer without state, since both return 0.
std::uint32_t PeerTracker::oldestLocked(std::uint32_t peerID, bool& known) const {
    known = true;
    auto it = inFlight_.find(peerID);
    if (it != inFlight_.end() && !it->second.offsets.empty()) return it->second.first() & nanoMsgIDMask;
    auto mark = marks_.find(peerID);
    if (mark != marks_.end()) return mark->second;
    known = false;
    return 0;
}

std::uint32_t PeerTracker::oldestUnacked(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    bool known = false;
    return oldestLocked(peerID, known);
}

bool PeerTracker::isBeforeOldest(std::uint32_t peerID, std::uint32_t nanoMsgID) const {
    nanoMsgID &= nanoMsgIDMask;
    std::lock_guard<std::mutex> lock(mutex_);
    auto mark = marks_.find(peerID);
    if (mark != marks_.end() && serialLess(nanoMsgID, mark->second)) return true;
    auto it = inFlight_.find(peerID);
    return it != inFlight_.end() && it->second.droppedBefore && serialLess(nanoMsgID, *it->second.droppedBefore);
}

bool PeerTracker::record(std::uint32_t peerID, std::uint32_t nanoMsgID) {
    nanoMsgID &= nanoMsgIDMask;
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, created] = inFlight_.try_emplace(peerID);
    InFlight& set = it->second;
    if (created) set.base = (nanoMsgID - baseMargin) & nanoMsgIDMask;
    auto offset = serialDistance(set.base, nanoMsgID);
    if (offset >= nanoMsgIDHalf) {
        // Before the base: move the base down so the order stays right.
        rebase(set, nanoMsgID - baseMargin);
        // The base now lies baseMargin below this id, so the offset measured from the old base no
        // longer holds.
        offset = serialDistance(set.base, nanoMsgID);
    }
    if (!set.offsets.insert(offset).second) return false;
    while (set.offsets.size() > maxInFlight_) {
        // With a bound of 2, recording 5, 6 and 7 drops 5 and sets the limit to 6, so
        // isBeforeOldest is then true for 5 and false for 6.
        set.droppedBefore = (set.first() + 1) & nanoMsgIDMask;
        set.offsets.erase(set.offsets.begin());
    }
    return true;
}

void PeerTracker::forget(std::uint32_t peerID) {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_.erase(peerID);
}

void PeerTracker::acknowledge(std::uint32_t peerID, std::uint32_t nanoMsgID) {
    nanoMsgID &= nanoMsgIDMask;
    std::lock_guard<std::mutex> lock(mutex_);
    marks_[peerID] = nanoMsgID;
    auto it = inFlight_.find(peerID);
    if (it == inFlight_.end()) return;
    InFlight& set = it->second;
    std::vector<std::uint32_t> kept;
    for (auto off : set.offsets) {
        const std::uint32_t id = (set.base + off) & nanoMsgIDMask;
        // The acknowledged id itself stays: with 5, 9 and 12 in flight, acknowledging 9 removes
        // only 5.
        if (!serialLess(id, nanoMsgID)) kept.push_back(id);
    }
    if (kept.empty()) {
        inFlight_.erase(it);
        return;
    }
    set.offsets.clear();
    // Once the mark has reached the drop limit it covers the same ids, so the limit can go: with a
    // limit of 6, acknowledging 9 clears it and acknowledging 5 keeps it.
    if (set.droppedBefore && !serialLess(nanoMsgID, *set.droppedBefore)) set.droppedBefore.reset();
    set.base = (nanoMsgID - baseMargin) & nanoMsgIDMask;
    for (auto id : kept) set.offsets.insert(serialDistance(set.base, id));
}

void PeerTracker::drop(std::uint32_t peerID) {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_.erase(peerID);
    marks_.erase(peerID);
}

std::size_t PeerTracker::inFlightCount(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = inFlight_.find(peerID);
    return it == inFlight_.end() ? 0 : it->second.offsets.size();
}

bool PeerTracker::hasMark(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return marks_.count(peerID) != 0;
}

}  // namespace agent::nanomsgexchange

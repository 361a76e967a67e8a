/*
 * Holds datagrams between the thread that reads them and the one that handles them, in three
 * priority levels with turns among peers inside a level. A push checks for a duplicate, then the
 * limits, and then records the item in the key set, the per-peer count and its level under one
 * lock; a pop undoes all three together. Methods ending in Locked expect the caller to hold
 * mutex_. Waiters sleep until the total size is not zero, and a wake-up item without a key can
 * stand in for a real one.
 */
#include "ExchangeMessageInputQueue.h"

#include <algorithm>

#include "ExchangeLog.h"
#include "ExchangeWire.h"

namespace agent::nanomsgexchange {
namespace {

// Storage grown by a burst is given back when the queue drains after more pushes than this.
constexpr std::uint32_t renewAfterPushes = 5000;

// The peer id fills the upper 32 bits and the message id the lower: peer 2 with message 5 gives
// 0x200000005, so equal message ids of two peers do not collide.
std::uint64_t keyOf(const nanomsg::NanoMsgHeader& envelope) {
    return (std::uint64_t(envelope.getPeerID()) << 32) | envelope.getNanoMsgID();
}

// Index into levels_, where 0 is popped first: 10 gives 0, 9 gives 1 and the rest 2.
std::size_t fifoOf(int priority) { return priority == 10 ? 0 : priority == 9 ? 1 : 2; }

}  // namespace

ExchangeMessageInputQueue::ExchangeMessageInputQueue(std::size_t maxItems, std::size_t minPeerShare)
    : maxItems_(maxItems), minPeerShare_(minPeerShare) {}

// A peer enters turns only when its FIFO was empty, so it stands there once however many items it
// has. pop keeps this true by erasing a FIFO that runs empty.
void ExchangeMessageInputQueue::Level::push(QueuedItem item) {
    const auto peer = item.item.envelope.getPeerID();
    auto& fifo = byPeer[peer];
    if (fifo.empty()) turns.push_back(peer);
    fifo.push_back(std::move(item));
    ++size;
}

// The level must not be empty. With a1, a2, a3 from peer A and b1 from peer B, turns is A, B and
// the pops give a1, b1, a2, a3: A goes to the back after a1, and B leaves after b1.
ExchangeMessageInputQueue::QueuedItem ExchangeMessageInputQueue::Level::pop() {
    const auto peer = turns.front();
    turns.pop_front();
    auto at = byPeer.find(peer);
    QueuedItem item = std::move(at->second.front());
    at->second.pop_front();
    if (at->second.empty())
        byPeer.erase(at);
    else
        turns.push_back(peer);
    --size;
    return item;
}

int ExchangeMessageInputQueue::priorityOf(const core::transport::Message& message) {
    if (wire::isKind(message, ExchangeMessageKind::ASYNC_REQUEST)) return 10;
    if (wire::isKind(message, ExchangeMessageKind::SYNC_REQUEST)) return 9;
    return 0;
}

bool ExchangeMessageInputQueue::push(const nanomsg::NanoMsgHeader& envelope, const core::transport::Message& message) {
    return tryPush(envelope, message) == PushResult::Queued;
}

ExchangeMessageInputQueue::PushResult ExchangeMessageInputQueue::tryPush(const nanomsg::NanoMsgHeader& envelope,
                                                                         const core::transport::Message& message) {
    return pushImpl(envelope, message.clone(), false, true);
}

ExchangeMessageInputQueue::PushResult ExchangeMessageInputQueue::tryPush(const nanomsg::NanoMsgHeader& envelope,
                                                                         core::transport::Message&& message,
                                                                         bool wakeWaiters) {
    return pushImpl(envelope, std::move(message), false, wakeWaiters);
}

bool ExchangeMessageInputQueue::pushForced(const nanomsg::NanoMsgHeader& envelope,
                                           const core::transport::Message& message) {
    return pushImpl(envelope, message.clone(), true, true) == PushResult::Queued;
}

ExchangeMessageInputQueue::PushResult ExchangeMessageInputQueue::pushImpl(const nanomsg::NanoMsgHeader& envelope,
                                                                          core::transport::Message message, bool forced,
                                                                          bool wakeWaiters) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                        "ExchangeMessageInputQueue Received message id 0x" << hex(envelope.getNanoMsgID()));
    const int priority = priorityOf(message);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto key = keyOf(envelope);
        // Tested before the limits, so a resend of a queued datagram is reported as Duplicate even
        // when the queue is full, and a forced push is refused here too.
        if (keys_.count(key) != 0) return PushResult::Duplicate;
        // A forced push skips both limits but is counted like the others, so it can lift the size
        // above maxItems_.
        if (!forced && (sizeLocked() >= maxItems_ || overShareLocked(envelope.getPeerID()))) return PushResult::Full;
        keys_.insert(key);
        ++held_[envelope.getPeerID()];
        levels_[fifoOf(priority)].push(QueuedItem{Item{envelope, std::move(message), priority}, true});
        ++pushCounter_;
    }
    if (wakeWaiters) notEmpty_.notify_all();
    return PushResult::Queued;
}

ExchangeMessageInputQueue::Item ExchangeMessageInputQueue::pop() {
    Item item;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty queue gives a default item, which looks the same as a wake-up item; consumers
        // must expect both.
        if (!popLocked(item)) return Item{};
    }
    logPopped(item);
    return item;
}

bool ExchangeMessageInputQueue::popLocked(Item& out) {
    auto level = levels_.begin();
    while (level != levels_.end() && level->size == 0) ++level;
    if (level == levels_.end()) return false;
    auto queued = level->pop();
    out = std::move(queued.item);
    // The wake-up item was never entered in keys_ or held_; looking for its peer could find no
    // entry to count down.
    if (queued.keyed) {
        keys_.erase(keyOf(out.envelope));
        auto held = held_.find(out.envelope.getPeerID());
        if (--held->second == 0) held_.erase(held);
    }
    // At 5000 pushes nothing happens yet, at 5001 the next drain to empty renews. The containers
    // are replaced and not cleared, because clear may keep the memory.
    if (sizeLocked() == 0 && pushCounter_ > renewAfterPushes) {
        for (auto& l : levels_) l = Level{};
        std::unordered_set<std::uint64_t>().swap(keys_);
        std::unordered_map<std::uint32_t, std::size_t>().swap(held_);
        pushCounter_ = 0;
    }
    return true;
}

void ExchangeMessageInputQueue::logPopped(const Item& item) {
    FOUNDATION_DIAG_LOG(exchangeLog(), level::routine,
                        "ExchangeMessageInputQueue popped message id 0x" << hex(item.envelope.getNanoMsgID()));
}

// Must choose the same item as popLocked, since popIf shows this one to accept and then pops. The
// pointer holds only while the lock does.
const ExchangeMessageInputQueue::QueuedItem* ExchangeMessageInputQueue::frontLocked() const {
    for (const auto& level : levels_)
        if (level.size != 0) return &level.front();
    return nullptr;
}

// Adds no item, unlike wake: on an empty queue the waiters check the size and sleep on.
void ExchangeMessageInputQueue::notifyWaiters() {
    std::lock_guard<std::mutex> lock(mutex_);
    notEmpty_.notify_all();
}

void ExchangeMessageInputQueue::waitNotEmpty() {
    std::unique_lock<std::mutex> lock(mutex_);
    // With several consumers the item may be taken before this one calls pop.
    notEmpty_.wait(lock, [this] { return sizeLocked() != 0; });
}

std::size_t ExchangeMessageInputQueue::sizeLocked() const {
    return levels_[0].size + levels_[1].size + levels_[2].size;
}

bool ExchangeMessageInputQueue::overShareLocked(std::uint32_t peerID) const {
    const auto held = held_.find(peerID);
    // A peer holding nothing is never over its share. With a maximum of 100000, three holding
    // peers get 100000 / 4 = 25000 each; with 1999 the division gives 50, and a minimum of 64
    // applies. The share shrinks as more peers hold items, so a peer may find itself past it
    // without pushing.
    if (held == held_.end()) return false;
    // The pusher is among the holders; the one more leaves room for a newcomer.
    const auto share = std::max(minPeerShare_, maxItems_ / (held_.size() + 1));
    return held->second >= share;
}

std::size_t ExchangeMessageInputQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizeLocked();
}

bool ExchangeMessageInputQueue::empty() const { return size() == 0; }

void ExchangeMessageInputQueue::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With items present the waiters' condition holds already and the notify is enough. The
        // item goes straight to its level, so it counts neither against a peer nor as a push.
        if (sizeLocked() == 0) levels_[fifoOf(0)].push(QueuedItem{Item{}, false});
    }
    notEmpty_.notify_all();
}

std::uint32_t ExchangeMessageInputQueue::pushCounter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushCounter_;
}

}  // namespace agent::nanomsgexchange

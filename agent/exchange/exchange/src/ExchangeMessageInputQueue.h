#pragma once
// The exchange's queue of admitted datagrams, by priority: ASYNC_REQUEST
// first, then SYNC_REQUEST, then everything else, each in arrival order.
//
//   queue.push(envelope, message);     // false: already queued, or full
//   queue.waitNotEmpty();
//   auto item = queue.pop();           // empty item when the queue was empty
//
// Within a priority, peers take turns: each pop takes the oldest item of the
// peer whose turn it is, so a peer that floods the queue delays another
// peer's datagram by at most one of its own per turn, not by its backlog.
// A datagram is known by (peer id, nanomsg id); a second push of a queued
// one is refused until it is popped. The queue holds at most `maxItems`
// pushed items; beyond that push refuses with Full. `wake` and
// `pushForced` (the forced disconnect) always go in.
//
// One peer may hold at most its share of the queue: maxItems divided by the
// number of peers holding items plus one (room for a newcomer), and never
// less than `minPeerShare`. A peer past its share has its newest datagrams
// refused with Full, so a few flooding peers cannot fill the queue and
// starve a peer that sends one datagram now and then.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "agent/core/transport/Message.h"
#include "agent/nanomsg/NanoMsgHeader.h"

namespace agent::nanomsgexchange {

class ExchangeMessageInputQueue {
public:
    static constexpr std::size_t defaultMaxItems = 100000;
    static constexpr std::size_t defaultMinPeerShare = 64;

    struct Item {
        nanomsg::NanoMsgHeader envelope;
        core::transport::Message message;
        int priority = 0;
    };
    enum class PushResult { Queued, Duplicate, Full };

    explicit ExchangeMessageInputQueue(std::size_t maxItems = defaultMaxItems,
                                       std::size_t minPeerShare = defaultMinPeerShare);
    ExchangeMessageInputQueue(const ExchangeMessageInputQueue&) = delete;
    ExchangeMessageInputQueue& operator=(const ExchangeMessageInputQueue&) = delete;

    // True when queued.
    [[nodiscard]] bool push(const nanomsg::NanoMsgHeader& envelope, const core::transport::Message& message);
    [[nodiscard]] PushResult tryPush(const nanomsg::NanoMsgHeader& envelope, const core::transport::Message& message);
    // Takes the message over; a waiter is woken only when wakeWaiters is
    // set (a caller that drains the queue itself next leaves it asleep).
    [[nodiscard]] PushResult tryPush(const nanomsg::NanoMsgHeader& envelope, core::transport::Message&& message,
                                     bool wakeWaiters = true);
    // Past the bound; a queued duplicate is still refused.
    [[nodiscard]] bool pushForced(const nanomsg::NanoMsgHeader& envelope, const core::transport::Message& message);
    Item pop();
    // Pops the item pop would give only when accept says yes to its
    // message; false when the queue is empty or accept refused. For
    // consumers that take turns (one pops at a time).
    template <typename Accept>
    bool popIf(Accept&& accept, Item& out) {
        {
            // Looked at and taken under one hold, so the item taken is the one accepted.
            std::lock_guard<std::mutex> lock(mutex_);
            const QueuedItem* front = frontLocked();
            if (!front || !accept(front->item.message)) return false;
            popLocked(out);
        }
        logPopped(out);
        return true;
    }
    void waitNotEmpty();
    // Wakes every waiter of waitNotEmpty.
    void notifyWaiters();
    std::size_t size() const;
    bool empty() const;
    // Adds a wake-up item (default envelope, empty message) when the queue is
    // empty; then wakes every waiter.
    void wake();

    static int priorityOf(const core::transport::Message& message);
    // Pushes since the storage was last renewed.
    std::uint32_t pushCounter() const;

private:
    PushResult pushImpl(const nanomsg::NanoMsgHeader& envelope, core::transport::Message message, bool forced,
                        bool wakeWaiters);
    std::size_t sizeLocked() const;
    // Takes the front item; false when the queue is empty.
    bool popLocked(Item& out);
    static void logPopped(const Item& item);
    bool overShareLocked(std::uint32_t peerID) const;

    const std::size_t maxItems_;
    const std::size_t minPeerShare_;
    mutable std::mutex mutex_;
    std::condition_variable notEmpty_;
    struct QueuedItem {
        Item item;
        // The wake-up item is queued without a key.
        bool keyed = true;
    };
    // Per priority: one FIFO per peer, and the peers with items in turn order.
    struct Level {
        std::unordered_map<std::uint32_t, std::deque<QueuedItem>> byPeer;
        std::deque<std::uint32_t> turns;
        std::size_t size = 0;
        void push(QueuedItem item);
        QueuedItem pop();
        const QueuedItem& front() const { return byPeer.at(turns.front()).front(); }
    };
    const QueuedItem* frontLocked() const;
    // Highest priority first.
    std::array<Level, 3> levels_;
    std::unordered_set<std::uint64_t> keys_;
    // Keyed items held per peer, over every priority.
    std::unordered_map<std::uint32_t, std::size_t> held_;
    std::uint32_t pushCounter_ = 0;
};

}  // namespace agent::nanomsgexchange

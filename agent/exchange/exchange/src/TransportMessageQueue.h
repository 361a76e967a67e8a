#pragma once
// The outbound queue of one registered client transport, and the exchange's
// table of them by queue id.
//
//   queues.create(256);
//   if (auto q = queues.find(256)) q->enqueue(peer, nnID, true, message);
//   auto next = queues.find(256)->take(pollID, true);   // long-poll step
//   auto gone = queues.remove(256);   // waits until every other reference is let go
//
// Queues are shared through counted references of their own making
// (boost::intrusive_ptr), so a queue taken out of the table stays usable by
// whoever still holds it, and `remove` hands it over once it holds the only
// reference. A queue holds at most `maxMessages` messages and `maxBytes`
// bytes; `enqueue` refuses beyond that with Full, apart from Duplicate.
// Poll ids are ordered by serial-number arithmetic, so a transport keeps
// working after its ids wrap.

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "agent/core/transport/Message.h"

namespace agent::nanomsgexchange {

class TransportMessageQueue;

class TransportMessageQueueRefCount {
public:
    TransportMessageQueueRefCount() = default;
    virtual ~TransportMessageQueueRefCount() = default;
    TransportMessageQueueRefCount(const TransportMessageQueueRefCount&) = delete;
    TransportMessageQueueRefCount& operator=(const TransportMessageQueueRefCount&) = delete;

    int referenceCount() const;

private:
    friend class ExchangeTransportQueues;
    friend void intrusive_ptr_add_ref(TransportMessageQueueRefCount* queue);
    friend void intrusive_ptr_release(TransportMessageQueueRefCount* queue);

    // Waits until the count is 1 (the caller's reference alone).
    void waitForLastReference();

    int count_ = 0;
    mutable std::mutex countMutex_;
    std::condition_variable countDropped_;
    std::atomic<bool> live_{true};
};

void intrusive_ptr_add_ref(TransportMessageQueueRefCount* queue);
void intrusive_ptr_release(TransportMessageQueueRefCount* queue);

enum class EnqueueResult { Queued, Duplicate, Full };

class TransportMessageQueue : public TransportMessageQueueRefCount {
public:
    using Message = core::transport::Message;
    using MessagePtr = std::shared_ptr<const Message>;

    struct Limits {
        std::size_t maxMessages = 10000;
        std::size_t maxBytes = 64u << 20;
    };
    struct Front {
        MessagePtr message;
        bool clientRequest = false;
        std::uint32_t nanoMsgID = 0;
        std::uint32_t peerID = 0;
    };

    TransportMessageQueue() = default;
    explicit TransportMessageQueue(Limits limits) : limits_(limits) {}

    // Appends a copy; Duplicate while an entry of (peer, nanomsg id) is
    // queued, Full when the message would pass a bound.
    [[nodiscard]] EnqueueResult enqueue(std::uint32_t peerID, std::uint32_t nanoMsgID, bool clientRequest,
                                        const Message& message);
    // As above, sharing the message (not null) instead of copying it: one
    // large message for several queues, or one the caller no longer needs.
    [[nodiscard]] EnqueueResult enqueue(std::uint32_t peerID, std::uint32_t nanoMsgID, bool clientRequest,
                                        MessagePtr message);
    // A poll for request id r: an r after the last seen one confirms (removes)
    // a front entry handed out before; an r before it gets nothing. Returns
    // the front message (marked delivered when mark) or nothing.
    MessagePtr take(std::uint32_t requestID, bool mark);
    std::uint32_t lastSeenMsgid() const;
    bool isEmpty() const;
    std::size_t size() const;
    std::size_t bytes() const;
    // Takes out the front entry; empty and zero when the queue is empty.
    Front popFront();

    // How many enqueues since the entry storage was last renewed.
    std::uint32_t enqueueCounter() const;

private:
    struct Entry {
        bool delivered = false;
        MessagePtr message;
        std::uint32_t peerID = 0;
        std::uint32_t nanoMsgID = 0;
        bool clientRequest = false;
    };
    static std::uint64_t keyOf(std::uint32_t peerID, std::uint32_t nanoMsgID) {
        return (std::uint64_t(peerID) << 32) | nanoMsgID;
    }
    void removeFrontLocked();

    const Limits limits_{};
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
    std::unordered_set<std::uint64_t> index_;
    std::size_t bytes_ = 0;
    std::uint32_t lastSeen_ = 0;
    // No poll has named an id yet: the first one is newer whatever its value.
    bool seenAny_ = false;
    std::uint32_t enqueueCounter_ = 0;
};

class ExchangeTransportQueues {
public:
    using QueueRef = boost::intrusive_ptr<TransportMessageQueue>;

    ExchangeTransportQueues() = default;
    explicit ExchangeTransportQueues(TransportMessageQueue::Limits limits) : limits_(limits) {}
    ExchangeTransportQueues(const ExchangeTransportQueues&) = delete;
    ExchangeTransportQueues& operator=(const ExchangeTransportQueues&) = delete;

    // An empty reference when there is no queue of the id.
    QueueRef find(std::uint32_t queueID) const;
    std::vector<std::pair<std::uint32_t, QueueRef>> all() const;
    // False when the id has a queue already (it stays as it is).
    bool create(std::uint32_t queueID);
    // The queue, out of the table, once the returned reference is the only
    // one; empty when there was none or another remover got it first.
    QueueRef remove(std::uint32_t queueID);

private:
    const TransportMessageQueue::Limits limits_{};
    mutable std::mutex mutex_;
    std::unordered_map<std::uint32_t, QueueRef> queues_;
};

}  // namespace agent::nanomsgexchange

/*
 * Holds the outbound messages of client transports until polls confirm them, and keeps the table
 * that finds those queues by id. Messages enter through `enqueue`, and `take` hands out the front
 * one repeatedly until a later poll id confirms it. Each queue guards its entries with one mutex
 * and its reference count with another, and the table has a third. Removal from the table first
 * unlinks the queue and then waits for its other holders.
 */
#include "TransportMessageQueue.h"

#include "SerialNumber.h"

namespace agent::nanomsgexchange {
namespace {

// Entry storage is renewed when an empty queue is polled after more enqueues than this.
constexpr std::uint32_t trimAfterEnqueues = 1000;

}  // namespace

int TransportMessageQueueRefCount::referenceCount() const {
    std::lock_guard<std::mutex> lock(countMutex_);
    return count_;
}

void TransportMessageQueueRefCount::waitForLastReference() {
    std::unique_lock<std::mutex> lock(countMutex_);
    // The caller must hold exactly one reference; with a second one of its own it would wait for
    // itself.
    countDropped_.wait(lock, [this] { return count_ == 1; });
}

void intrusive_ptr_add_ref(TransportMessageQueueRefCount* queue) {
    std::lock_guard<std::mutex> lock(queue->countMutex_);
    ++queue->count_;
}

void intrusive_ptr_release(TransportMessageQueueRefCount* queue) {
    std::unique_lock<std::mutex> lock(queue->countMutex_);
    const int left = --queue->count_;
    if (left == 1) queue->countDropped_.notify_all();
    // The mutex is a member of the queue, so it must be unlocked before the delete destroys it.
    lock.unlock();
    if (left == 0) delete queue;
}

EnqueueResult TransportMessageQueue::enqueue(std::uint32_t peerID, std::uint32_t nanoMsgID, bool clientRequest,
                                             const Message& message) {
    return enqueue(peerID, nanoMsgID, clientRequest, std::make_shared<const Message>(message.clone()));
}

EnqueueResult TransportMessageQueue::enqueue(std::uint32_t peerID, std::uint32_t nanoMsgID, bool clientRequest,
                                             MessagePtr copy) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto key = keyOf(peerID, nanoMsgID);
    if (index_.count(key) != 0) return EnqueueResult::Duplicate;
    // Taking the smaller value keeps the subtraction from going below zero. With maxBytes 1000 and
    // 900 bytes queued, a message of 100 fits and one of 101 gives Full. Nothing has been changed
    // yet at this point, so a refused message leaves no key behind.
    if (entries_.size() >= limits_.maxMessages || copy->size() > limits_.maxBytes - std::min(bytes_, limits_.maxBytes))
        return EnqueueResult::Full;
    index_.insert(key);
    bytes_ += copy->size();
    entries_.push_back(Entry{false, std::move(copy), peerID, nanoMsgID, clientRequest});
    ++enqueueCounter_;
    return EnqueueResult::Queued;
}

void TransportMessageQueue::removeFrontLocked() {
    // Needs the mutex and a non-empty queue. Key and size are read through this reference before
    // pop_front ends its life.
    const Entry& front = entries_.front();
    index_.erase(keyOf(front.peerID, front.nanoMsgID));
    bytes_ -= front.message->size();
    entries_.pop_front();
}

TransportMessageQueue::MessagePtr TransportMessageQueue::take(std::uint32_t requestID, bool mark) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Before any id is recorded, a plain comparison with 0 replaces the serial one, which would
    // take a first id such as 0x50000000 for an older one. Later, with 5 as the last seen id, poll
    // 6 drops a delivered front and gets the next message, poll 5 gets the same front again, and
    // poll 4 gets nothing.
    const bool newer = seenAny_ ? serialGreater(requestID, lastSeen_) : requestID != lastSeen_;
    if (newer) {
        lastSeen_ = requestID;
        seenAny_ = true;
        if (!entries_.empty() && entries_.front().delivered) removeFrontLocked();
    } else if (seenAny_ && serialLess(requestID, lastSeen_)) {
        return nullptr;
    }
    if (entries_.empty()) {
        if (enqueueCounter_ > trimAfterEnqueues) {
            // Swapping with a fresh container releases the storage, which clear() need not do. The
            // index is empty here too, since its keys come and go with the entries.
            std::deque<Entry>().swap(entries_);
            std::unordered_set<std::uint64_t>().swap(index_);
            enqueueCounter_ = 0;
        }
        return nullptr;
    }
    if (mark) entries_.front().delivered = true;
    return entries_.front().message;
}

std::uint32_t TransportMessageQueue::lastSeenMsgid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastSeen_;
}

bool TransportMessageQueue::isEmpty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.empty();
}

std::size_t TransportMessageQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::size_t TransportMessageQueue::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::uint32_t TransportMessageQueue::enqueueCounter() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enqueueCounter_;
}

TransportMessageQueue::Front TransportMessageQueue::popFront() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.empty()) return {};
    Entry& e = entries_.front();
    Front front{e.message, e.clientRequest, e.nanoMsgID, e.peerID};
    removeFrontLocked();
    return front;
}

ExchangeTransportQueues::QueueRef ExchangeTransportQueues::find(std::uint32_t queueID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = queues_.find(queueID);
    // The reference is copied under the table's lock, so it is counted before a concurrent
    // `remove` can unlink the queue.
    return it == queues_.end() ? QueueRef() : it->second;
}

std::vector<std::pair<std::uint32_t, ExchangeTransportQueues::QueueRef>> ExchangeTransportQueues::all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::uint32_t, QueueRef>> out;
    out.reserve(queues_.size());
    for (const auto& [id, queue] : queues_) out.emplace_back(id, queue);
    return out;
}

bool ExchangeTransportQueues::create(std::uint32_t queueID) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queues_.count(queueID) != 0) return false;
    // A new queue starts with a count of 0, and the QueueRef raises it to 1 for the table.
    queues_.emplace(queueID, QueueRef(new TransportMessageQueue(limits_)));
    return true;
}

ExchangeTransportQueues::QueueRef ExchangeTransportQueues::remove(std::uint32_t queueID) {
    QueueRef queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = queues_.find(queueID);
        if (it == queues_.end()) return QueueRef();
        // Moving takes over the table's reference without changing the count. The wait below
        // happens outside the table's lock, so other queues stay reachable meanwhile. A caller
        // that still holds its own reference to this queue would never return.
        queue = std::move(it->second);
        queues_.erase(it);
    }
    if (!queue->live_.exchange(false)) return QueueRef();
    queue->waitForLastReference();
    return queue;
}

}  // namespace agent::nanomsgexchange

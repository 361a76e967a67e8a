/*
 * Hands messages addressed to this node to handlers registered by address, on a thread pool, and
 * keeps a count of registrations per request id. sendTo finds the handler, records the request and
 * posts the delivery; deliver looks the handler up again on a pool thread and calls it with the
 * lock released. Handlers and delivery tracking share mutex_, the request table and cancellations
 * share tableMutex_. Where both are needed, mutex_ is taken first, and that order must hold to
 * avoid deadlock.
 */
#include "agent/spf/messaging/LocalRouter.h"

#include <algorithm>
#include <boost/functional/hash.hpp>

#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace agent::spf::messaging {

std::size_t LocalRouter::UuidHash::operator()(const boost::uuids::uuid& u) const {
    return boost::hash_range(u.begin(), u.end());
}

LocalRouter::LocalRouter(const boost::uuids::uuid& nodeID, std::size_t threads)
    : nodeID_(nodeID), pool_(std::make_unique<foundation::concurrent::threadpool::ThreadPool>(threads, 0)) {}

// The pool goes first, while the mutexes and tables its posted tasks reach through this still
// exist.
LocalRouter::~LocalRouter() { pool_.reset(); }

bool LocalRouter::registerHandler(Address address, MessageHandler&& handler) {
    std::lock_guard lock(mutex_);
    return handlers_.emplace(address, std::make_shared<MessageHandler>(std::move(handler))).second;
}

// Erasing before waiting stops further deliveries from starting for this handler, so the wait
// covers just those already running. The requesters are collected after it, and one that has
// several requests here appears once in the set.
std::set<Address> LocalRouter::removeHandlerFor(const Address& address) {
    std::unique_lock lock(mutex_);
    handlers_.erase(address);
    deliveries_.waitForKeys(lock, std::vector<Address>{address});
    std::set<Address> waiting;
    std::unique_lock table(tableMutex_);
    for (auto it = requests_.begin(); it != requests_.end();) {
        if (it->second.addressee == address) {
            waiting.insert(it->second.requester);
            it = requests_.erase(it);
        } else {
            ++it;
        }
    }
    return waiting;
}

bool LocalRouter::sendTo(Metadata metadata, core::GenericPayload payload, bool fromTransport) {
    Address address = metadata.to;
    if (address.getNodeID() != nodeID_) {
        if (fromTransport || !address.getNodeID().is_nil()) return false;
        // A nil node in a local message stands for this node; from the transport it was refused
        // above.
        address = Address(nodeID_, address.getEndpoint());
    }
    std::unique_lock lock(mutex_);
    auto found = handlers_.find(address);
    // Nothing has been registered or counted yet, so a refused message leaves no trace.
    if (found == handlers_.end()) return false;
    // The delivery belongs to this handler: one registered later at the
    // address after a removal does not get it.
    std::weak_ptr<MessageHandler> handler = found->second;
    // Registered under the handler lock: a removal either sees the request
    // and answers its requester, or comes before it and nothing is registered.
    if (!metadata.requestID.is_nil()) registerRequest(metadata.requestID, address, metadata.replyTo);
    // Counted before the lock is released, so waitUntilIdle cannot slip in between the acceptance
    // and the post.
    deliveries_.queued();
    lock.unlock();
    try {
        pool_->post([this, address, handler, m = std::move(metadata), p = std::move(payload)]() mutable {
            deliver(address, handler, std::move(m), std::move(p));
        });
    } catch (...) {
        lock.lock();
        deliveries_.finished();
        throw;
    }
    return true;
}

void LocalRouter::deliver(const Address& address, const std::weak_ptr<MessageHandler>& registered, Metadata metadata,
                          core::GenericPayload payload) {
    std::unique_lock lock(mutex_);
    // Gives null once the handler is destroyed. Stored handlers are never null, so the pointer
    // comparison below then fails and the message is dropped.
    auto handler = registered.lock();
    auto it = handlers_.find(address);
    if (it != handlers_.end() && it->second == handler) {
        deliveries_.run(lock, address, [&] {
            // Let go of the handler before the lock is taken again, also on a throw.
            auto call = std::move(handler);
            (*call)(std::move(metadata), std::move(payload));
        });
    }
    deliveries_.finished();
    // A removed handler whose last owner is this delivery goes outside the lock.
    lock.unlock();
}

bool LocalRouter::requestCancellation(const boost::uuids::uuid& requestID) {
    std::unique_lock table(tableMutex_);
    // Recorded even when the request is unknown, and repeats are kept.
    cancellations_.push_back(requestID);
    return requests_.count(requestID) != 0;
}

void LocalRouter::releaseRequest(const boost::uuids::uuid& requestID) {
    std::unique_lock table(tableMutex_);
    auto it = requests_.find(requestID);
    // With a count of 2 the first release leaves 1 and the second erases the entry; releasing an
    // unknown id does nothing.
    if (it != requests_.end() && --it->second.count == 0) requests_.erase(it);
}

void LocalRouter::registerRequest(const boost::uuids::uuid& requestID, const Address& addressee,
                                  const Address& requester) {
    std::unique_lock table(tableMutex_);
    auto& entry = requests_[requestID];
    // The first registration fixes addressee and requester; later ones for the same id just raise
    // the count.
    if (entry.count++ == 0) {
        entry.addressee = addressee;
        entry.requester = requester;
    }
}

std::size_t LocalRouter::requestCount(const boost::uuids::uuid& requestID) const {
    std::shared_lock table(tableMutex_);
    auto it = requests_.find(requestID);
    return it == requests_.end() ? 0 : it->second.count;
}

std::size_t LocalRouter::outstandingRequests() const {
    std::shared_lock table(tableMutex_);
    // Counts distinct request ids: one id registered twice adds 1.
    return requests_.size();
}

std::vector<boost::uuids::uuid> LocalRouter::cancellationsRequested() const {
    std::shared_lock table(tableMutex_);
    return cancellations_;
}

void LocalRouter::waitUntilIdle() const {
    std::unique_lock lock(mutex_);
    deliveries_.waitUntilIdle(lock);
}

}  // namespace agent::spf::messaging

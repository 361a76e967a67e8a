/*
 * Chooses one route for each message by direction, transport, address, sender and priority, and
 * runs that route's handler on a thread pool. sendTo picks the route under the lock and queues
 * just its handler id; deliver looks the id up again, so a route removed in between gets nothing.
 * Messages from the transport are decoded first and then take the same path. Removing a route does
 * not wait for its running deliveries; a caller that needs that calls wait afterwards.
 */
#include "agent/spf/messaging/Router.h"

#include "agent/spf/messaging/WireMessage.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace agent::spf::messaging {

Router::Router(std::size_t threads)
    : pool_(std::make_unique<foundation::concurrent::threadpool::ThreadPool>(threads, 0)) {}

// Ends the pool while the routes and the mutex its tasks use still exist.
Router::~Router() { pool_.reset(); }

RoutingTableEntryID Router::setHandlerFor(const Address& address, MessageHandler handler, unsigned priority,
                                          bool inbound, int transportID, const boost::uuids::uuid& fromNode,
                                          bool replace, bool exactEndpoint) {
    std::lock_guard lock(mutex_);
    if (replace) {
        for (auto it = routes_.begin(); it != routes_.end();) {
            const auto& info = it->second.info;
            // Transport, priority and sender are not compared, so replacing drops routes for the
            // address and direction whatever those were.
            bool same = info.id.getAddress() == address && info.inbound == inbound;
            it = same ? routes_.erase(it) : std::next(it);
        }
    }
    RouteInfo info{
        RoutingTableEntryID(address, nextID_++), priority, inbound, transportID, fromNode, replace, exactEndpoint};
    routes_[info.id.getHandlerID()] = Route{info, std::make_shared<MessageHandler>(std::move(handler))};
    return info.id;
}

void Router::removeHandlerFor(const RoutingTableEntryID& route) {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(route.getHandlerID());
    // The whole id must match: a known handler id paired with another address removes nothing.
    if (it != routes_.end() && it->second.info.id == route) routes_.erase(it);
}

void Router::wait(std::set<unsigned long>&& handlerIDs) const {
    std::unique_lock lock(mutex_);
    deliveries_.waitForKeys(lock, handlerIDs);
}

bool Router::matches(const RouteInfo& r, const Metadata& m, bool fromTransport, int transportID) const {
    if (r.inbound != fromTransport) return false;
    // For an outgoing message transport 0 means any transport; an incoming one must match the
    // route's transport exactly.
    if ((fromTransport || transportID != 0) && r.transportID != transportID) return false;
    const Address& at = r.id.getAddress();
    // Without exactEndpoint the route takes every endpoint of its node.
    if (r.exactEndpoint ? at != m.to : at.getNodeID() != m.to.getNodeID()) return false;
    // A nil fromNode accepts any sender; otherwise the node in replyTo must be that one.
    return r.fromNode.is_nil() || r.fromNode == m.replyTo.getNodeID();
}

bool Router::sendTo(Metadata metadata, core::GenericPayload payload, bool fromTransport, int transportID) {
    std::unique_lock lock(mutex_);
    const RouteInfo* best = nullptr;
    for (const auto& [id, route] : routes_) {
        if (!matches(route.info, metadata, fromTransport, transportID)) continue;
        // Ids grow, so a later route of equal priority is the newer one.
        if (!best || route.info.priority >= best->priority) best = &route.info;
    }
    if (!best) return false;
    // The id is copied out while the lock is held, since best points into the map and a removal
    // may free that route once the lock is released.
    unsigned long handlerID = best->id.getHandlerID();
    deliveries_.queued();
    lock.unlock();
    try {
        pool_->post([this, handlerID, m = std::move(metadata), p = std::move(payload)]() mutable {
            deliver(handlerID, std::move(m), std::move(p));
        });
    } catch (...) {
        lock.lock();
        deliveries_.finished();
        throw;
    }
    return true;
}

void Router::deliver(unsigned long handlerID, Metadata metadata, core::GenericPayload payload) {
    std::unique_lock lock(mutex_);
    auto it = routes_.find(handlerID);
    if (it != routes_.end()) {
        // The copied shared pointer keeps the handler alive if its route is removed during the
        // call.
        deliveries_.run(lock, handlerID, [handler = it->second.handler, &metadata, &payload]() mutable {
            // Let go of the handler before the lock is taken again, also on a throw.
            auto h = std::move(handler);
            (*h)(std::move(metadata), std::move(payload));
        });
    }
    deliveries_.finished();
}

bool Router::receiveFromTransport(int transportID, const std::uint8_t* data, std::size_t size) {
    // Malformed bytes throw std::invalid_argument here, on the calling thread, before anything is
    // queued.
    auto [metadata, payload] = decodeMessage(data, size);
    return sendTo(std::move(metadata), std::move(payload), true, transportID);
}

std::vector<RouteInfo> Router::routes() const {
    std::lock_guard lock(mutex_);
    std::vector<RouteInfo> out;
    // Copies, so the caller holds a snapshot that later changes to the routes do not touch.
    for (const auto& [id, route] : routes_) out.push_back(route.info);
    return out;
}

void Router::waitUntilIdle() const {
    std::unique_lock lock(mutex_);
    deliveries_.waitUntilIdle(lock);
}

}  // namespace agent::spf::messaging

#pragma once
// The node's router between the node and its transports. Routes are
// installed per address and delivered to on the router's own threads.
//
//   Router router(2);
//   auto route = router.setHandlerFor(address, handler, 1, true, transport, {}, false, true);
//   router.receiveFromTransport(transport, bytes.data(), bytes.size());
//   router.removeHandlerFor(route);
//   router.wait({route.getHandlerID()});     // no delivery through it runs any more
//
// setHandlerFor's arguments after the handler:
//   priority      among the routes that match a message the highest takes it;
//                 between equals the newest;
//   inbound       true: takes messages arriving from a transport; false:
//                 messages the node sends out (answers, requests);
//   transportID   the transport the route belongs to; an inbound message
//                 matches only the routes of its transport, an outgoing one
//                 sent with transport 0 matches any;
//   fromNode      only messages whose reply-to node is this one; nil: any;
//   replace       true removes the routes of the same address and direction
//                 first; false keeps them beside the new one;
//   exactEndpoint true: the addressee must be the route's address; false:
//                 any endpoint of the route's node.
// Each route's identifier carries a numeric handler id, unique within the
// router and never 0 (0 is the default identifier's).
//
// Deliveries run on the router's threads, several at once. A route removed
// before a queued delivery starts never sees it. A handler's exception is
// dropped. The destructor lets queued deliveries run, then joins.

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "agent/spf/messaging/Metadata.h"
#include "agent/spf/messaging/detail/DeliveryTracker.h"

namespace foundation::concurrent::threadpool {
class ThreadPool;
}

namespace agent::spf::messaging {

class RoutingTableEntryID {
public:
    RoutingTableEntryID() = default;
    RoutingTableEntryID(const Address& address, unsigned long handlerID) : address_(address), handlerID_(handlerID) {}

    const Address& getAddress() const { return address_; }
    unsigned long getHandlerID() const { return handlerID_; }

    friend bool operator==(const RoutingTableEntryID& a, const RoutingTableEntryID& b) {
        return a.address_ == b.address_ && a.handlerID_ == b.handlerID_;
    }
    friend bool operator!=(const RoutingTableEntryID& a, const RoutingTableEntryID& b) { return !(a == b); }

private:
    Address address_;
    unsigned long handlerID_ = 0;
};

// One route as installed, for inspection.
struct RouteInfo {
    RoutingTableEntryID id;
    unsigned priority = 0;
    bool inbound = false;
    int transportID = 0;
    boost::uuids::uuid fromNode{};
    bool replace = false;
    bool exactEndpoint = true;
};

class Router {
public:
    // threads 0 means one per hardware thread.
    explicit Router(std::size_t threads = 2);
    virtual ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    virtual RoutingTableEntryID setHandlerFor(const Address& address, MessageHandler handler, unsigned priority,
                                              bool inbound, int transportID, const boost::uuids::uuid& fromNode,
                                              bool replace, bool exactEndpoint);
    // An identifier that names no route (the default one included) is ignored.
    virtual void removeHandlerFor(const RoutingTableEntryID& route);
    // Returns once none of these handler ids has a delivery running. Called
    // from inside such a delivery, it does not wait for that delivery itself.
    virtual void wait(std::set<unsigned long>&& handlerIDs) const;
    // Hands the message to the best matching route (see above); false when
    // none matches and the message is dropped.
    virtual bool sendTo(Metadata metadata, core::GenericPayload payload, bool fromTransport, int transportID);

    // The transport side: decodes a message that transport transportID
    // received (throws what decodeMessage throws) and routes it inbound.
    bool receiveFromTransport(int transportID, const std::uint8_t* data, std::size_t size);

    std::vector<RouteInfo> routes() const;
    // Returns once no delivery is queued or running.
    void waitUntilIdle() const;

private:
    struct Route {
        RouteInfo info;
        std::shared_ptr<MessageHandler> handler;
    };

    bool matches(const RouteInfo& r, const Metadata& m, bool fromTransport, int transportID) const;
    void deliver(unsigned long handlerID, Metadata metadata, core::GenericPayload payload);

    mutable std::mutex mutex_;
    std::map<unsigned long, Route> routes_;
    detail::DeliveryTracker<unsigned long, std::map<unsigned long, std::size_t>> deliveries_;
    unsigned long nextID_ = 1;
    // Last member: its destructor runs the queued deliveries while the table lives.
    std::unique_ptr<foundation::concurrent::threadpool::ThreadPool> pool_;
};

}  // namespace agent::spf::messaging

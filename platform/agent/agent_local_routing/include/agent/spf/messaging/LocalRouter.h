#pragma once
// Delivery within one node: handlers by address, run on the local router's
// own threads, and the table of requests still waiting for an answer.
//
//   LocalRouter local(nodeId, 2);
//   local.registerHandler(Address(nodeId, 100), handler);
//   local.sendTo(metadata, payload, false);   // handler runs on a delivery thread
//
// sendTo registers the message's request id (unless nil) in the request
// table, counted per id together with the addressee and the requester (the
// metadata's reply-to), before the delivery is queued; whoever answers the
// request calls releaseRequest once, and the id is forgotten when its count
// reaches zero. removeHandlerFor hands back the requesters still waiting on
// the address, for the caller to answer, and forgets their requests.
//
// A message from the transport must name this node; a local one may name
// the nil node for this node. Handlers run several at once; an exception
// leaving one is dropped. The destructor lets queued deliveries run, then joins.

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "agent/spf/messaging/Metadata.h"
#include "agent/spf/messaging/detail/DeliveryTracker.h"

namespace foundation::concurrent::threadpool {
class ThreadPool;
}

namespace agent::spf::messaging {

class LocalRouter {
public:
    // threads 0 means one per hardware thread.
    explicit LocalRouter(const boost::uuids::uuid& nodeID, std::size_t threads = 2);
    virtual ~LocalRouter();
    LocalRouter(const LocalRouter&) = delete;
    LocalRouter& operator=(const LocalRouter&) = delete;

    const boost::uuids::uuid& getNodeID() const { return nodeID_; }

    // false (and the handler dropped) when the address already has one.
    virtual bool registerHandler(Address address, MessageHandler&& handler);
    // Removes the handler, waits until its running deliveries have ended
    // (not the caller's own, when called from one) and returns the requesters
    // of the requests to it still in the table. Its queued deliveries are
    // dropped, also when another handler takes the address meanwhile.
    virtual std::set<Address> removeHandlerFor(const Address& address);
    // false, with nothing registered, when no handler has the address or the
    // message names another node.
    virtual bool sendTo(Metadata metadata, core::GenericPayload payload, bool fromTransport);

    // Cancels the request: it is recorded, and true is returned when it was
    // still in the request table.
    virtual bool requestCancellation(const boost::uuids::uuid& requestID);
    // Takes one count from the request's entry; an unknown id is ignored.
    virtual void releaseRequest(const boost::uuids::uuid& requestID);
    // The registration the sendTo of a request makes, for callers that track
    // a request the local router does not deliver.
    void registerRequest(const boost::uuids::uuid& requestID, const Address& addressee, const Address& requester);

    std::size_t requestCount(const boost::uuids::uuid& requestID) const;
    std::size_t outstandingRequests() const;
    std::vector<boost::uuids::uuid> cancellationsRequested() const;
    // Returns once no delivery is queued or running.
    void waitUntilIdle() const;

private:
    struct Request {
        std::size_t count = 0;
        Address addressee;
        Address requester;
    };
    struct UuidHash {
        std::size_t operator()(const boost::uuids::uuid& u) const;
    };

    void deliver(const Address& address, const std::weak_ptr<MessageHandler>& handler, Metadata metadata,
                 core::GenericPayload payload);

    const boost::uuids::uuid nodeID_;
    mutable std::mutex mutex_;
    std::unordered_map<Address, std::shared_ptr<MessageHandler>> handlers_;
    detail::DeliveryTracker<Address, std::unordered_map<Address, std::size_t>> deliveries_;

    mutable std::shared_mutex tableMutex_;
    std::unordered_map<boost::uuids::uuid, Request, UuidHash> requests_;
    std::vector<boost::uuids::uuid> cancellations_;

    // Last member: its destructor runs the queued deliveries while the tables live.
    std::unique_ptr<foundation::concurrent::threadpool::ThreadPool> pool_;
};

}  // namespace agent::spf::messaging

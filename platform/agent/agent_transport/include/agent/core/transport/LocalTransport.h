#pragma once
// A transport inside one process: messages go straight to the handlers,
// which run on a thread pool.
//
//   foundation::concurrent::threadpool::ThreadPool pool(4);
//   agent::core::transport::LocalTransport transport(pool, nodeId);
//
// Always connected; its endpoint id is 256 (the first an exchange assigns)
// unless given. Handlers run as plain tasks of the pool (no instance limit).
// The pool must outlive the transport; the destructor answers every reply
// still waiting with "Transport closed" once the pool has run its calls.

#include <memory>

#include "agent/core/transport/Transport.h"

namespace foundation::concurrent::threadpool {
class ThreadPool;
}

namespace agent::core::transport {

class LocalTransport : public Transport {
public:
    LocalTransport(foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node,
                   std::uint32_t endpoint = 256);
    ~LocalTransport() override;

    bool isConnected() const override { return true; }
    boost::uuids::uuid getNodeID() const override;
    std::uint32_t getEndpointID() const override;

    void registerHandler(const Address& at, RequestHandler handler) override;
    void unregisterHandler(const Address& at) override;
    void rejectRequestsFor(const boost::uuids::uuid& instance) override;

    ReplyFuture sendWithReply(const Address& to, Message message) override;
    void sendWithNoReply(const Address& to, Message message) override;
    void setReplyTimeout(std::chrono::milliseconds timeout) override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace agent::core::transport

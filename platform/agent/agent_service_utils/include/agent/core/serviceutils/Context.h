#pragma once
// What a service gets from its container: the node, its own instance uuid,
// the container's thread pool (through a view limited to this instance),
// the transport (or none), a uuid generator and the container's news of
// removed client transports (or none).
//
//   context.setConcurrencyLimit(5);          // Context::_ThreadPool::setConcurrencyLimit
//   context.post([] { work(); });            // counted against this instance's limit
//   auto& transport = context.getTransport(); // std::runtime_error "Context has no transport"

#include <boost/uuid/uuid.hpp>
#include <cstddef>
#include <functional>

#include "agent/core/serviceutils/TransportEvents.h"
#include "agent/core/transport/Transport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace agent::core::serviceutils {

namespace detail {
// The container's pool as one instance sees it.
class InstanceThreadPool {
public:
    InstanceThreadPool(foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& instance)
        : pool_(&pool), instance_(instance) {}
    void setConcurrencyLimit(std::size_t limit) { pool_->setConcurrencyLimit(instance_, limit); }
    void removeConcurrencyLimit() { pool_->removeConcurrencyLimitFor(instance_); }
    void post(std::function<void()> task) { pool_->post(instance_, std::move(task)); }
    foundation::concurrent::threadpool::ThreadPool& getPool() const { return *pool_; }

private:
    foundation::concurrent::threadpool::ThreadPool* pool_;
    boost::uuids::uuid instance_;
};
}  // namespace detail

class Context : public detail::InstanceThreadPool {
public:
    using _ThreadPool = detail::InstanceThreadPool;
    using UUIDGenerator = std::function<boost::uuids::uuid()>;

    Context(const boost::uuids::uuid& node, const boost::uuids::uuid& instance,
            foundation::concurrent::threadpool::ThreadPool& pool, transport::Transport* transport,
            UUIDGenerator generator)
        : _ThreadPool(pool, instance),
          node_(node),
          instance_(instance),
          transport_(transport),
          generator_(std::move(generator)) {}

    const boost::uuids::uuid& getNodeID() const { return node_; }
    const boost::uuids::uuid& getInstance() const { return instance_; }
    bool hasTransport() const { return transport_ != nullptr; }
    transport::Transport& getTransport() const;
    boost::uuids::uuid generateUUID() const { return generator_(); }
    // Null when the container tells of no removed transports.
    TransportEvents* getTransportEvents() const { return transportEvents_; }
    void setTransportEvents(TransportEvents* events) { transportEvents_ = events; }

private:
    boost::uuids::uuid node_;
    boost::uuids::uuid instance_;
    transport::Transport* transport_;
    UUIDGenerator generator_;
    TransportEvents* transportEvents_ = nullptr;
};

}  // namespace agent::core::serviceutils

#pragma once
// The agent service container: the node's thread pool, its id, uuids, its
// transport (or none), and the driver that runs service plug-ins.
//
//   agent::core::container::ServiceContainer container;       // local transport
//   agent::core::container::PluginService directory(container, "/opt/agent/libagent_registry_service.so");
//   directory.setup();
//   ...
//   directory.preShutdown();
//   directory.shutdown();
//
// The transport comes from a factory called once the pool exists; a factory
// that is empty gives a container without transport (getTransport() null).
// The default makes a LocalTransport on the container's pool.
//
// The host that runs an exchange on the container hands it the container's
// transport events, so services hear of client transports that are gone:
//   Exchange exchange(container, [&](std::uint32_t id) { container.transportEvents().transportRemoved(id); });

#include <functional>
#include <memory>
#include <string>

#include "agent/core/service/ServiceBase.h"
#include "agent/core/serviceutils/TransportEvents.h"
#include "agent/core/transport/Transport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace agent::core::container {

class ServiceContainer : public foundation::concurrent::threadpool::ThreadPool {
public:
    using TransportFactory = std::function<std::unique_ptr<transport::Transport>(
        foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node)>;

    static TransportFactory localTransport();
    static TransportFactory noTransport() { return {}; }

    explicit ServiceContainer(TransportFactory factory = localTransport(), std::size_t threads = 0,
                              const boost::uuids::uuid& node = {});
    ~ServiceContainer() override;

    // A fresh instance uuid (random).
    boost::uuids::uuid generateServiceInstance();
    boost::uuids::uuid generateRandomUUID();
    const boost::uuids::uuid& getNodeID() const { return node_; }
    transport::Transport* getTransport() const { return transport_.get(); }
    // Every service's context carries these.
    serviceutils::TransportEvents& transportEvents() { return transportEvents_; }

private:
    boost::uuids::uuid node_;
    serviceutils::TransportEvents transportEvents_;
    std::unique_ptr<transport::Transport> transport_;
};

// One service of a plug-in, driven through its life cycle.
// The constructor loads the library (dlopen), calls its getBuilder and
// builds the service; it throws std::runtime_error "Cannot load plug-in
// <path>: <reason>" / "Plug-in <path> has no getBuilder" / "Plug-in <path>
// gave no builder". The library stays loaded for the life of the process,
// because work the plug-in posted may still be queued on the pool.
class PluginService {
public:
    PluginService(ServiceContainer& container, const std::string& libraryPath);
    ~PluginService();
    PluginService(const PluginService&) = delete;
    PluginService& operator=(const PluginService&) = delete;

    // Makes the context (node, a new instance uuid, the pool, the transport,
    // the container's uuids and transport events), attaches it and runs setup.
    void setup();
    void preShutdown();
    void shutdown();

    service::ServiceBase& service() const { return *service_; }
    std::shared_ptr<serviceutils::Context> context() const { return context_; }

private:
    ServiceContainer& container_;
    std::shared_ptr<service::ServiceBuilderBase> builder_;
    std::shared_ptr<service::ServiceBase> service_;
    std::shared_ptr<serviceutils::Context> context_;
};

}  // namespace agent::core::container

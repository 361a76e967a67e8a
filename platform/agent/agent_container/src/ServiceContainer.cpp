/*
 * Hosts plug-in services on a thread pool that also carries a node id and an optional transport.
 * The container fixes its node id first, then lets the factory build a transport on that pool.
 * PluginService loads a shared library, asks its getBuilder for a builder and builds one service;
 * setup() then gives the service a context drawn from the container. The container must outlive
 * its plug-ins, which keep a reference to it.
 */
#include "agent/core/container/ServiceContainer.h"

#include <dlfcn.h>

#include <boost/uuid/random_generator.hpp>
#include <mutex>
#include <stdexcept>

#include "agent/core/transport/LocalTransport.h"

namespace agent::core::container {
namespace {

boost::uuids::uuid randomUUID() {
    // The generator is shared by all callers and is not safe for concurrent use, so each draw
    // holds the lock.
    static std::mutex mutex;
    static boost::uuids::random_generator generator;
    std::lock_guard<std::mutex> lock(mutex);
    return generator();
}

}  // namespace

ServiceContainer::TransportFactory ServiceContainer::localTransport() {
    return [](foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node) {
        return std::make_unique<transport::LocalTransport>(pool, node);
    };
}

ServiceContainer::ServiceContainer(TransportFactory factory, std::size_t threads, const boost::uuids::uuid& node)
    : ThreadPool(threads), node_(node.is_nil() ? randomUUID() : node) {
    // The pool base and node_ are ready by now, so the factory may use both. An empty factory
    // leaves the transport null.
    if (factory) transport_ = factory(*this, node_);
}

ServiceContainer::~ServiceContainer() = default;

boost::uuids::uuid ServiceContainer::generateServiceInstance() { return randomUUID(); }
boost::uuids::uuid ServiceContainer::generateRandomUUID() { return randomUUID(); }

PluginService::PluginService(ServiceContainer& container, const std::string& libraryPath) : container_(container) {
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) throw std::runtime_error("Cannot load plug-in " + libraryPath + ": " + ::dlerror());
    auto getBuilder = reinterpret_cast<service::GetBuilderFunction>(::dlsym(library, "getBuilder"));
    if (!getBuilder) throw std::runtime_error("Plug-in " + libraryPath + " has no getBuilder");
    // The builder comes back through an out-parameter, so a null builder_ is the only sign of
    // failure.
    getBuilder(&builder_);
    if (!builder_) throw std::runtime_error("Plug-in " + libraryPath + " gave no builder");
    service_ = builder_->build();
    if (!service_) throw std::runtime_error("Plug-in " + libraryPath + " built no service");
}

PluginService::~PluginService() {
    service_.reset();
    builder_.reset();
}

void PluginService::setup() {
    context_ = std::make_shared<serviceutils::Context>(container_.getNodeID(), container_.generateServiceInstance(),
                                                       container_, container_.getTransport(),
                                                       [c = &container_] { return c->generateRandomUUID(); });
    context_->setTransportEvents(&container_.transportEvents());
    service::StartupConfiguration configuration(context_);
    // attach comes first because a service's own setup may already need its instance id, as one
    // that registers methods under it does.
    service_->attach(configuration);
    service_->setup(configuration);
}

void PluginService::preShutdown() { service_->preShutdown(); }
void PluginService::shutdown() { service_->shutdown(); }

}  // namespace agent::core::container

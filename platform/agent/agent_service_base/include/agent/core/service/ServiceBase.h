#pragma once
// The base of every agent service, its builder and its start-up configuration.
//
// A plug-in exports, under its plain name,
//   extern "C" void getBuilder(std::shared_ptr<agent::core::service::ServiceBuilderBase>* out);
// which stores a new ServiceBuilder<MyService> in *out. The container then
// calls build(), attach() with the start-up configuration, setup(),
// later preShutdown() and shutdown(), one after the other.
//
// Before attach() the instance uuid is nil and postServiceWorkToThreadPool
// throws std::logic_error "Service is not attached to a container".

#include <functional>
#include <memory>
#include <string>

#include "agent/core/serviceutils/Context.h"
#include "agent/core/serviceutils/ServiceReference.h"

namespace agent::core::service {

class StartupConfiguration {
public:
    explicit StartupConfiguration(std::shared_ptr<serviceutils::Context> context) : context_(std::move(context)) {}
    serviceutils::Context& getContext() const { return *context_; }
    std::shared_ptr<serviceutils::Context> getSharedContext() const { return context_; }
    const boost::uuids::uuid& getInstance() const { return context_->getInstance(); }

private:
    std::shared_ptr<serviceutils::Context> context_;
};

class ServiceBase {
public:
    ServiceBase() = default;
    virtual ~ServiceBase() = default;
    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    // serviceName(), the instance uuid, the node id; no direct-call accessor.
    virtual serviceutils::ServiceReference getServiceReference() const;
    virtual void setup(const StartupConfiguration& configuration) = 0;
    virtual void preShutdown() {}
    virtual void shutdown() = 0;
    virtual std::string serviceName() const = 0;

    // Called by the container before setup.
    void attach(const StartupConfiguration& configuration);

    const boost::uuids::uuid& getInstance() const { return instance_; }
    boost::uuids::uuid generateUUID() const;
    // Runs work once on the container's pool, counted against this instance's limit.
    void postServiceWorkToThreadPool(std::function<void()> work) const;

private:
    std::shared_ptr<serviceutils::Context> context_;
    boost::uuids::uuid instance_{};
};

class ServiceBuilderBase {
public:
    virtual std::shared_ptr<ServiceBase> build() = 0;
    virtual ~ServiceBuilderBase() = default;
};

template <typename Service>
class ServiceBuilder : public ServiceBuilderBase {
public:
    std::shared_ptr<ServiceBase> build() override { return std::make_shared<Service>(); }
};

// The signature of a plug-in's exported getBuilder.
using GetBuilderFunction = void (*)(std::shared_ptr<ServiceBuilderBase>*);

}  // namespace agent::core::service

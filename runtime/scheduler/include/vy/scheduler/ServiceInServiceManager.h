#pragma once
// Base class of the in-process services hosted next to a model. A service is
// registered by name with a factory before the model is created; the model's
// service manager then creates, orders, steps, beats and stops it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <vy/scheduler/WorkDispatcher.h>

namespace vy::scheduler {

struct TaskInfo;

class ServiceInServiceManager {
public:
    using Factory = std::function<std::unique_ptr<ServiceInServiceManager>()>;
    using Registry = std::unordered_map<std::string, Factory>;

    ServiceInServiceManager() = default;
    ServiceInServiceManager(const ServiceInServiceManager&) = delete;
    ServiceInServiceManager& operator=(const ServiceInServiceManager&) = delete;
    virtual ~ServiceInServiceManager() = default;

    // Hooks at the model's fixed points; each default does nothing.
    virtual void PreInitialize() {}
    virtual void PostInitialize() {}
    // Called concurrently from every task thread, each with its own task.
    virtual void PreStep(const TaskInfo* task) { (void)task; }
    virtual void PostStep(const TaskInfo* task) { (void)task; }
    virtual void PreTerminate() {}
    virtual void Stop() {}
    virtual void PostTerminate() {}
    // Heartbeat body, run on the service's strand; last is true for the final one.
    virtual void heartbeatWork(bool last) { (void)last; }

    // Process-wide table of name to factory, created on first use so that
    // registration works from static initialisers in any order.
    static Registry& registry();

    // Throws std::invalid_argument "ServiceInServiceManager <name> already
    // registered" when the name is taken; the first factory stays. Register
    // before the model is constructed: later entries are not instantiated.
    static void doRegister(const std::string& name, Factory factory);

    // Forwarded to the dispatcher the manager installs after the factory has
    // returned, so none of these may be called from the service's constructor.
    void enableWork();
    void assignWork(std::function<void()> work);
    void dispatchHeartbeatWork(bool last, std::function<void()> done);

    // Names of the services that must come before this one; filled by the
    // derived class before the manager initialises (e.g. in its constructor).
    std::vector<std::string> dependencies;
    // Set by the manager from the registry key.
    std::string serviceName;
    // Non-zero while the service has work of its own in progress; the manager's
    // stop waits for it to return to zero. Only the service writes it.
    std::atomic<std::uintptr_t> activeWork{0};
    // Installed by the manager; null until then.
    std::unique_ptr<WorkDispatcher> dispatcher;
};

}  // namespace vy::scheduler

/*
 * Keeps the service factories by name and passes a service's work on to its dispatcher.
 * ServiceManager's constructor calls the factories and sets the dispatchers, so names must be
 * registered before it runs and work forwarded only after.
 */
#include <vy/scheduler/ServiceInServiceManager.h>

#include <stdexcept>
#include <utility>

namespace vy::scheduler {

// Built on the first call, so a registrar running during static initialization finds the table
// ready whatever the order of the source files.
ServiceInServiceManager::Registry& ServiceInServiceManager::registry() {
    static Registry table;
    return table;
}

void ServiceInServiceManager::doRegister(const std::string& name, Factory factory) {
    if (!registry().emplace(name, std::move(factory)).second) {
        // By value, so callers (static registrars included) can catch it as a
        // standard exception.
        throw std::invalid_argument("ServiceInServiceManager " + name + " already registered");
    }
}

void ServiceInServiceManager::enableWork() { dispatcher->enableWork(); }

void ServiceInServiceManager::assignWork(std::function<void()> work) { dispatcher->assignWork(std::move(work)); }

void ServiceInServiceManager::dispatchHeartbeatWork(bool last, std::function<void()> done) {
    dispatcher->dispatchHeartbeatWork(last, std::move(done));
}

}  // namespace vy::scheduler

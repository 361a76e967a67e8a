/*
 * Keeps one configuration record in step with one feature control. The constructor posts a task to
 * the work service; the task registers a callback with the feature, and the callback runs refresh,
 * which creates the record the first time and later updates it only when the state differs. Task
 * and callback both go through the guard and do nothing once the destructor has cleared its owner;
 * the destructor then removes the record.
 */
#include "ServiceLevelFctrl.h"

namespace cppms {

using cppmicroservices::AnyMap;

struct ServiceLevelFctrl::Guard {
    explicit Guard(ServiceLevelFctrl* o) : owner(o) {}
    std::mutex mutex;
    ServiceLevelFctrl* owner;
};

ServiceLevelFctrl::ServiceLevelFctrl(const std::string&, std::unique_ptr<foundation::feature::IFeature> fctrl,
                                     const std::shared_ptr<cppmicroservices::async::AsyncWorkService>& aws,
                                     std::shared_ptr<cppmicroservices::service::cm::ConfigurationAdmin> admin,
                                     LogCallback log_)
    : feature(std::move(fctrl)),
      configAdmin(std::move(admin)),
      log(std::move(log_)),
      guard(std::make_shared<Guard>(this)) {
    std::weak_ptr<Guard> weak = guard;
    std::packaged_task<void()> task([weak] {
        auto g = weak.lock();
        if (!g) return;
        std::lock_guard<std::mutex> lock(g->mutex);
        if (g->owner) g->owner->registerCallback();
    });
    registration = task.get_future();
    // Posted last, since the task may run on another thread before the constructor returns.
    aws->post(std::move(task));
}

ServiceLevelFctrl::~ServiceLevelFctrl() {
    {
        // Taking the guard's mutex waits out a task or callback in progress; later ones find no
        // owner, so the steps below have the connection and the record to themselves.
        std::lock_guard<std::mutex> lock(guard->mutex);
        guard->owner = nullptr;
    }
    // A wait on a work service thread could hold up the very task it waits for.
    if (!cppmicroservices::async::onWorkServiceThread() && registration.valid()) registration.wait();
    connection.disconnect();
    if (configuration) configuration->Remove();
}

void ServiceLevelFctrl::registerCallback() {
    std::weak_ptr<Guard> weak = guard;
    auto registered = feature->addCallback([weak](const foundation::feature::IFeature&) {
        auto g = weak.lock();
        if (!g) return;
        std::lock_guard<std::mutex> lock(g->mutex);
        if (!g->owner) return;
        std::lock_guard<std::mutex> own(g->owner->mutex);
        g->owner->refresh();
    });
    connection = boost::signals2::scoped_connection(registered);
}

void ServiceLevelFctrl::refresh() {
    const std::string name = feature->getName();
    const bool active = feature->isActive();
    if (!configuration) return update(name, active);
    AnyMap properties = configuration->GetProperties();
    // A reference into the local copy of the properties: the assignment below changes that copy,
    // and Update passes it on.
    bool& enabled = cppmicroservices::ref_any_cast<bool>(properties["enabled"]);
    if (enabled == active) return;
    enabled = active;
    configuration->Update(properties);
    log("Service-Level-Fctrl with name (" + name + "): enabled=" + (active ? "true" : "false"));
}

void ServiceLevelFctrl::update(const std::string& name, bool enabled) {
    configuration = configAdmin->CreateFactoryConfiguration(kServiceLevelPid);
    AnyMap properties(AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS);
    properties["fctrl"] = name;
    properties["enabled"] = enabled;
    configuration->Update(properties);
    log("Service-Level-Fctrl with name (" + name + "): instantiated");
    log("Service-Level-Fctrl with name (" + name + "): enabled=" + (enabled ? "true" : "false"));
}

}  // namespace cppms

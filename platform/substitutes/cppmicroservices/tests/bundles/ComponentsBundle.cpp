/*
 * Holds two service components and the C entry points through which the framework creates and
 * deletes them. Each NewInstance function wraps a component class in a ComponentInstanceImpl that
 * names the interface it provides and the services its constructor takes; the matching
 * DeleteInstance function frees that object. The part of each entry point's name after the first
 * underscore is the class name with an underscore for the colons.
 */
#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/asyncworkservice/AsyncWorkService.h>
#include <cppmicroservices/cm/ConfigurationAdmin.h>
#include <cppmicroservices/logservice/LogService.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.h>

#include <atomic>
#include <new>

#include "TestInterfaces.h"

namespace test {

using cppmicroservices::AnyMap;
using cppmicroservices::service::component::ComponentContext;

class Configured : public cppmicroservices::test::ConfiguredService {
public:
    void Activate(const std::shared_ptr<ComponentContext>& context) {
        // at() throws if either property is missing, and any_cast throws if the component name is
        // not a string.
        pid_ = context->GetProperties().at("service.pid").ToString();
        name_ = cppmicroservices::any_cast<std::string>(context->GetProperties().at("component.name"));
    }
    void Modified(const std::shared_ptr<ComponentContext>&, const AnyMap&) { ++modifications_; }
    // Component name first: name "comp" and pid "comp~a" give "comp:comp~a".
    std::string pid() const override { return name_ + ":" + pid_; }
    int modifications() const override { return modifications_; }

private:
    std::string pid_;
    std::string name_;
    // Atomic, so a test may read the count while Modified raises it on another thread.
    std::atomic<int> modifications_{0};
};

class NeedsThree : public cppmicroservices::test::Consumer {
public:
    // Members are initialised in the order they are declared, so all_ tests log before log_ moves
    // it away; with log_ declared first, all_ would see an empty pointer. The other two services
    // are only tested, not kept.
    NeedsThree(std::shared_ptr<cppmicroservices::service::cm::ConfigurationAdmin> admin,
               std::shared_ptr<cppmicroservices::async::AsyncWorkService> work,
               std::shared_ptr<cppmicroservices::logservice::LogService> log)
        : all_(admin && work && log), log_(std::move(log)) {}
    void Activate(const std::shared_ptr<ComponentContext>&) {
        log_->Log(cppmicroservices::logservice::SeverityLevel::LOG_DEBUG, "NeedsThree activated");
    }
    void Deactivate(const std::shared_ptr<ComponentContext>&) {
        log_->Log(cppmicroservices::logservice::SeverityLevel::LOG_DEBUG, "NeedsThree deactivated");
    }
    bool hasAll() const override { return all_; }

private:
    bool all_;
    std::shared_ptr<cppmicroservices::logservice::LogService> log_;
};

}  // namespace test

namespace {
using cppmicroservices::service::component::detail::ComponentInstance;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;
using cppmicroservices::service::component::detail::Interfaces;
}  // namespace

extern "C" __attribute__((visibility("default"))) ComponentInstance* NewInstance_test_Configured() {
    // A failed allocation gives null here instead of throwing std::bad_alloc across the C entry
    // point.
    return new (std::nothrow) ComponentInstanceImpl<test::Configured, Interfaces<cppmicroservices::test::ConfiguredService>>();
}
extern "C" __attribute__((visibility("default"))) void DeleteInstance_test_Configured(ComponentInstance* instance) {
    delete instance;
}
extern "C" __attribute__((visibility("default"))) ComponentInstance* NewInstance_test_NeedsThree() {
    // The service types follow the order of NeedsThree's constructor parameters, and the reference
    // names are listed in that same order.
    return new (std::nothrow)
        ComponentInstanceImpl<test::NeedsThree, Interfaces<cppmicroservices::test::Consumer>,
                              cppmicroservices::service::cm::ConfigurationAdmin,
                              cppmicroservices::async::AsyncWorkService, cppmicroservices::logservice::LogService>(
            {"configAdmin", "aws", "logger"});
}
extern "C" __attribute__((visibility("default"))) void DeleteInstance_test_NeedsThree(ComponentInstance* instance) {
    delete instance;
}

CPPMICROSERVICES_INITIALIZE_BUNDLE

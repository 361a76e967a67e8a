// The component runtime's factories and the bundle-context setter.
#include <cppmicroservices/BundleInitialization.h>
#include <cppmicroservices/servicecomponent/detail/ComponentInstance.h>

#include <new>

#include "FeatureGate.h"

namespace {

using cppmicroservices::service::component::detail::ComponentInstance;
using cppmicroservices::service::component::detail::ComponentInstanceImpl;
using cppmicroservices::service::component::detail::Interfaces;

using GateInstance =
    ComponentInstanceImpl<cppms::FeatureGate,
                          Interfaces<cppms::Fctrl, cppmicroservices::BundleEventHook, cppmicroservices::BundleFindHook>,
                          cppmicroservices::service::cm::ConfigurationAdmin, cppmicroservices::async::AsyncWorkService,
                          cppmicroservices::logservice::LogService>;
using ServiceInstance = ComponentInstanceImpl<cppms::fctrl_service_impl, Interfaces<cppms::fctrl_service_int>>;

}  // namespace

// Exported with C linkage so that the component runtime can find it by its unmangled name; the
// caller owns the instance until it hands it to the matching delete function.
extern "C" __attribute__((visibility("default"))) ComponentInstance* NewInstance_cppms_FeatureGate() {
    try {
        // The names pair by position with the service types of GateInstance and with the gate's
        // constructor parameters: configAdmin with ConfigurationAdmin, aws with AsyncWorkService,
        // logger with LogService. Reordering one list means reordering all three.
        return new (std::nothrow) GateInstance({"configAdmin", "aws", "logger"});
    } catch (const std::bad_alloc&) {
        return nullptr;  // the reference names' vector
    }
}

extern "C" __attribute__((visibility("default"))) void DeleteInstance_cppms_FeatureGate(ComponentInstance* instance) {
    delete instance;
}

extern "C" __attribute__((visibility("default"))) ComponentInstance* NewInstance_cppms_fctrl_service_impl() {
    // There are no references, so no name vector to build; failing to allocate the instance gives
    // null.
    return new (std::nothrow) ServiceInstance();
}

extern "C" __attribute__((visibility("default"))) void DeleteInstance_cppms_fctrl_service_impl(
    ComponentInstance* instance) {
    delete instance;
}

CPPMICROSERVICES_INITIALIZE_BUNDLE

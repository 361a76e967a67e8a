#pragma once
// Finds a service of an interface in the process's micro-service framework.
// Each deliverable compiles its own instances of these templates.
//
//     auto client = foundation::cppmicroservices::getService<foundation::httpclient_core::HttpClient>();
//     if (!client) ...  // no HTTP client service registered
//
// Diagnostics go to the glue's log; their texts are built only when the log
// asks for them.

#include <memory>
#include <stdexcept>
#include <string>

#include <cppmicroservices/Framework.h>
#include <cppmicroservices/LDAPFilter.h>

#include "foundation/cppmicroservices/FrameworkGlue.h"

namespace foundation::cppmicroservices {

constexpr const char* kPerConfigServiceProperty = "foundation::cppmicroservices::perConfigService";

// The service of the first reference of T that matches the filter, in the
// framework's order. Empty when nothing matches or the context reports "The
// bundle context is no longer valid" during the query; throws
// ::cppmicroservices::IllegalStateException when it becomes invalid after
// the query. Other framework exceptions pass through.
template <class T>
std::shared_ptr<T> getServiceFromContext(::cppmicroservices::BundleContext context,
                                         const ::cppmicroservices::LDAPFilter& filter) {
    std::vector<::cppmicroservices::ServiceReference<T>> references;
    try {
        references = context.template GetServiceReferences<T>(filter.ToString());
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) == ::cppmicroservices::kContextNoLongerValid) return nullptr;
        throw;
    }
    if (references.empty()) {
        detail::logMessage([] { return std::string("getService found [0] services."); });
        return nullptr;
    }
    const auto& first = references.front();
    detail::logMessage([&] {
        return "getService<" + first.GetInterfaceId() + ">: found [" + std::to_string(references.size()) +
               "] services.";
    });
    if (!context) throw ::cppmicroservices::IllegalStateException(::cppmicroservices::kContextNoLongerValid);
    ::cppmicroservices::ServiceObjects<T> objects(context, first);
    std::shared_ptr<T> service = objects.GetService();
    detail::logMessage([&] {
        auto name = first.GetProperty("component.name");
        return "getService<" + first.GetInterfaceId() + ">: returning service with service.id: " +
               first.GetProperty(::cppmicroservices::Constants::SERVICE_ID).ToStringNoExcept() +
               (name.Empty() ? std::string(" not registered using Declarative Services")
                             : " with name: " + name.ToStringNoExcept());
    });
    return service;
}

// The same look-up in the process's framework; empty, silently, when no
// framework runs.
template <class T>
std::shared_ptr<T> getService(const ::cppmicroservices::LDAPFilter& filter) {
    auto framework = getFramework();
    if (!framework) return nullptr;
    return getServiceFromContext<T>(framework.GetBundleContext(), filter);
}

namespace detail {

// True for no service, or one whose registration lacks the per-config
// property (whatever its value when present).
template <class T>
bool assertIfPerConfigService(const std::shared_ptr<T>& service) {
    if (!service) return true;
    auto reference = ::cppmicroservices::ServiceReferenceFromService(service);
    return reference.GetProperty(kPerConfigServiceProperty).Empty();
}

}  // namespace detail

// Any service of T (empty filter); reports, without refusing it, a service
// registered per configuration.
template <class T>
std::shared_ptr<T> getService() {
    auto service = getService<T>(::cppmicroservices::LDAPFilter());
    detail::assertOnFalse([&] { return detail::assertIfPerConfigService(service); },
                          "Per-Config Service being returned from getService() call. This is likely unintended "
                          "behavior. If intended, please use getPerConfigService API");
    return service;
}

}  // namespace foundation::cppmicroservices

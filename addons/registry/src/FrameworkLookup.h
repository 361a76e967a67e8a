#pragma once
// The registration framework of the desktop product's event manager, looked
// up afresh for each call.

#include <memory>
#include <stdexcept>

#include "epfwk/ExtensionPointsFramework.h"
#include "foundation/cppmicroservices/ServiceLookup.h"

namespace addons::detail {

inline std::shared_ptr<epfwk::ExtensionPointsFramework> getExtensionPointsFrameworkForUserEventMgr() {
    auto framework = foundation::cppmicroservices::getService<epfwk::ExtensionPointsFramework>(
        cppmicroservices::LDAPFilter("(user-eventmgr=true)"));
    if (!framework)
        throw std::runtime_error("Unable to retrieve ExtensionPointsFramework service object for user-eventmgr");
    return framework;
}

}  // namespace addons::detail

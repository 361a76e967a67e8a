#pragma once
// What the Declarative Services runtime hands a component at activation: its
// bundle's context, its properties and the services bound to its references.

#include <memory>
#include <string>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/Framework.h"

namespace cppmicroservices::service::component {

class ComponentContext {
public:
    virtual ~ComponentContext() = default;
    // "component.name", "component.id" and, for a component built from a
    // configuration record, the record's properties.
    virtual AnyMap GetProperties() const = 0;
    virtual BundleContext GetBundleContext() const = 0;
    // The service bound to the reference of that name as the interface; null
    // for an unknown name or another interface.
    virtual std::shared_ptr<void> LocateService(const std::string& referenceName,
                                                const std::string& interfaceId) const = 0;
    template <class T>
    std::shared_ptr<T> LocateService(const std::string& referenceName) const {
        return std::static_pointer_cast<T>(LocateService(referenceName, us_service_interface_iid<T>()));
    }
};

}  // namespace cppmicroservices::service::component

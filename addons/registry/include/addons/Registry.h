#pragma once
// The one registry object of the process: it keeps the registration
// framework in step with the suite's installed products and support
// packages through its two initializers and listens to the framework
// through its registration point.
//
//   addons::Registry::getInstance().registerAddOns();   // host start-up
//   addons::Registry::getInstance().shutdown();         // host shut-down
//
// The instance lives in the process context of the scoped singletons and
// is made on first use; concurrent first calls may each make one, of which
// one is kept and the others are destroyed at once.

#include <memory>

#include "addons/registry/Initializers.h"
#include "addons/registry/QvAddOnsRegistrationPoint.h"
#include "epfwk/ExtensionPointsFramework.h"

namespace addons {

class Registry {
public:
    // Throws std::runtime_error "Unable to retrieve ExtensionPointsFramework
    // service object for user-eventmgr" when the framework is not published
    // (nothing is kept; a later call tries again), std::logic_error without
    // an open process context.
    static Registry& getInstance();

    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Starts the products' validation and registration, then the support
    // packages' registration, in the background. Failures are logged at
    // level 16; when the products' start fails the support packages are not
    // started.
    void registerAddOns();
    // Stops the products' and then the support packages' workers; their
    // failures reach the caller.
    void shutdown();

private:
    std::shared_ptr<registry::ProductsInitializer> productsInitializer_;
    std::shared_ptr<registry::SupportPackagesInitializer> supportPackagesInitializer_;
    epfwk::RegistrationHandles registrationHandles_;
    std::unique_ptr<registry::QvAddOnsRegistrationPoint> registrationPoint_;
};

}  // namespace addons

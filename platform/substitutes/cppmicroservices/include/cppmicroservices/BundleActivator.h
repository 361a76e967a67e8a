#pragma once
// What a bundle whose manifest says "bundle.activator": true runs when it is
// started and stopped. The library exports its factory with
// CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR (BundleInitialization.h).

#include "cppmicroservices/Framework.h"

namespace cppmicroservices {

class BundleActivator {
public:
    virtual ~BundleActivator() = default;
    // A throw makes the start fail.
    virtual void Start(BundleContext context) = 0;
    // A throw is reported by Bundle::Stop once the bundle is stopped.
    virtual void Stop(BundleContext context) = 0;
};

}  // namespace cppmicroservices

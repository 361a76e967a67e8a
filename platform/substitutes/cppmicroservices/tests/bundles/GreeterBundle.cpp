/*
 * Registers a Greeter that answers "hello" when the bundle starts. Built with FAIL_ON_STOP, the
 * same source gives a bundle whose Stop throws, for testing how a failed stop is handled.
 */
#include <cppmicroservices/BundleInitialization.h>

#include <memory>
#include <stdexcept>

#include "TestInterfaces.h"

namespace {

struct Hello : cppmicroservices::test::Greeter {
    std::string greet() const override { return "hello"; }
};

class Activator : public cppmicroservices::BundleActivator {
public:
    void Start(cppmicroservices::BundleContext context) override {
        context.RegisterService<cppmicroservices::test::Greeter>(std::make_shared<Hello>());
    }
    void Stop(cppmicroservices::BundleContext) override {
#ifdef FAIL_ON_STOP
        throw std::runtime_error("the activator refuses to stop");
#endif
    }
};

}  // namespace

CPPMICROSERVICES_INITIALIZE_BUNDLE
CPPMICROSERVICES_EXPORT_BUNDLE_ACTIVATOR(Activator)

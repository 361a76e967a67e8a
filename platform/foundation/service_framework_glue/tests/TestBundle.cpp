// A bundle that registers one text service.
#include <memory>
#include <string>

#include <cppmicroservices/Framework.h>

// C linkage and default visibility keep the exported name exactly as dlsym looks it up, even under
// hidden-visibility builds.
extern "C" __attribute__((visibility("default"))) void vy_bundle_start(cppmicroservices::BundleContext& context) {
    context.RegisterService<std::string>(std::make_shared<std::string>("from the bundle"),
                                         {{"component.name", "test"}});
}

// The extension-points bundle: publishes a framework of its own for callers
// that look it up with "(no-eventmgr=true)".
#include <cppmicroservices/Framework.h>

#include "epfwk/ExtensionPointsFramework.h"

extern "C" __attribute__((visibility("default"))) void vy_bundle_start(cppmicroservices::BundleContext& context) {
    (void)epfwk::publishExtensionPointsFramework(context, epfwk::makeExtensionPointsFramework(), "no-eventmgr");
}

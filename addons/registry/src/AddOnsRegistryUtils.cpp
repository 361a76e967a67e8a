/*
 * Forwards metadata registration and folder unregistration to the registration framework, which is
 * fetched again on each call, so no handle is held here. A failed lookup throws out of both
 * functions, and callers have to catch it.
 */
#include "addons/registry/AddOnsRegistryUtils.h"

#include "FrameworkLookup.h"
#include "foundation/log/function_trace_scope.h"

namespace addons::registry::utils {
namespace {

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::registry::utils");
    return c;
}
// Binding this reference during static initialization builds the logger then, not at the first
// traced call.
[[maybe_unused]] const auto& channelAtLoad = channel();

}  // namespace

void addResourceMetadata(const fl::filesystem::upath& folder, const foundation::json::Object& metadata,
                         regfwkdatastructures::ResourceState state) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::getExtensionPointsFrameworkForUserEventMgr()->addResourceMetadata(folder, metadata, state);
}

void unregisterAddOnWithNoresourcesFolder(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::getExtensionPointsFrameworkForUserEventMgr()->unregisterAddOnWithNoResourcesFolder(folder);
}

}  // namespace addons::registry::utils

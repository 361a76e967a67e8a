/*
 * Gathers product names from the resources registered at one extension point. The public function
 * registers the folder below the install path, fetches the resource list and lets two helpers
 * append to a single result, first the partial names and then the full ones. Each helper contains
 * its own read failures, while a missing framework service is reported to the caller.
 */
#include "addons/remote/SupportedProducts.h"

#include <mutex>
#include <stdexcept>

#include "epfwk/ExtensionPointsFramework.h"
#include "fl/filesystem/path.h"
#include "foundation/cppmicroservices/ServiceLookup.h"
#include "foundation/log/function_trace_scope.h"

namespace addons::remote::supportedproducts {
namespace {

// Being local to the function, the logger is ready whenever it is first asked for, even during
// static initialisation elsewhere.
foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::remote::SupportedProducts");
    return c;
}
// Makes the channel exist from load on, not just from the first call.
[[maybe_unused]] const auto& channelAtLoad = channel();

// Looked up again on each use and not kept here, so a service that has gone or been replaced is
// noticed.
std::shared_ptr<epfwk::ExtensionPointsFramework> getExtensionPointsFrameworkForUserEventMgr() {
    auto framework = foundation::cppmicroservices::getService<epfwk::ExtensionPointsFramework>(
        cppmicroservices::LDAPFilter("(user-eventmgr=true)"));
    if (!framework)
        throw std::runtime_error("Unable to retrieve ExtensionPointsFramework service object for user-eventmgr");
    return framework;
}

std::vector<fl::filesystem::upath> resourceFolders() {
    fl::filesystem::upath root = fl::filesystem::get_install_path();
    return {root / u"toolbox" / u"trelvo" / u"addons_product_support" / u"trelvo"};
}

std::once_flag& registrationFlag() {
    static std::once_flag flag;
    return flag;
}

void logCaught() {
    FOUNDATION_DIAG_LOG(channel(), 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

// Appends what reading adds before it fails; a failure is logged.
template <typename Read>
void gather(Read&& read) {
    // Names appended before the throw stay in the result: "y" from ["y", 3, "lost"] is kept and
    // "lost" is not reached.
    try {
        read();
    } catch (const std::exception&) {
        logCaught();
    }
}

void gatherPartial(foundation::json::Value& content, std::vector<std::string>& names) {
    gather([&] {
        for (const auto& member : content["partial"].getObject()) names.push_back(member.first);
    });
}

void gatherFull(foundation::json::Value& content, std::vector<std::string>& names) {
    gather([&] {
        for (const auto& element : content["full"].getArray()) names.push_back(element.getString());
    });
}

}  // namespace

std::vector<std::string> getSupportedProducts(SupportLevel level) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const auto folders = resourceFolders();
    // If the lookup or the registration throws, the flag stays unset and the next call tries
    // again.
    std::call_once(registrationFlag(),
                   [&] { getExtensionPointsFrameworkForUserEventMgr()->registerResources(folders); });
    std::vector<std::string> names;
    const auto resources = getExtensionPointsFrameworkForUserEventMgr()->getResourcesInformation(
        regfwkdatastructures::ResourceSpecification{"trelvo.remote.supportedProducts", 2});
    for (const auto& resource : resources) {
        FOUNDATION_DIAG_LOG(
            channel(), 0x4,
            "Received registered notification for: " << foundation::json::serialize(resource.toJson(false, false)));
        // Taking the front of an empty list would be undefined behaviour. A resource skipped here
        // does not count as the first one for FirstPartialOnly.
        if (resource.metadata.empty()) continue;
        // A local copy, because the resource is const here and the helpers take a reference they
        // may change.
        foundation::json::Value content = resource.metadata.front().value;
        gatherPartial(content, names);
        if (level == FirstPartialOnly) break;
        gatherFull(content, names);
    }
    return names;
}

}  // namespace addons::remote::supportedproducts

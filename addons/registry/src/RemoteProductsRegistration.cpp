/*
 * Trims the registered product add-ons to those that are supported. registerUsableProducts asks
 * the registration object for supported features, turns them into base codes and walks the
 * addons_core resources in the registry. A product whose identifier is among the codes is removed
 * and added back as not uninstallable, any other product is just removed, and add-ons of other
 * types are left alone. Both helpers find the entry to remove by the installed folder held in its
 * record.
 */
#include "addons/registry/RemoteProductsRegistration.h"

#include <algorithm>

#include "FrameworkLookup.h"
#include "addons/AddOnManagementMetadata.h"
#include "addons/registry/AddOnType.h"
#include "addons/registry/AddOnsRegistryUtils.h"
#include "addons/remote/SupportedProducts.h"
#include "foundation/log/function_trace_scope.h"
#include "productdata/ProductCatalog.h"

namespace addons::registry {
namespace {

foundation::log::diagnostic_logger& lifecycleChannel() {
    static foundation::log::diagnostic_logger c("addons::connectorlifecycleplugin");
    return c;
}
foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::registry::remote");
    return c;
}
// Binding these references during static initialisation builds both loggers without waiting for a
// first traced call.
[[maybe_unused]] const auto& lifecycleAtLoad = lifecycleChannel();
[[maybe_unused]] const auto& channelAtLoad = channel();

void unregisterQvAddOnWithNoResourcesFolder(AddOnManagementMetadata record) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    utils::unregisterAddOnWithNoresourcesFolder(record.getInstalledFolder());
}

// The record is a copy, so changing its uninstall flag here does not touch the caller's record.
void unregisterAndReRegisterQvAddOnWithNoResourcesFolder(AddOnManagementMetadata record) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const auto folder = record.getInstalledFolder();
    // Removal must come before the add: both work on the same folder, so the other order would aim
    // the removal at the entry just added.
    utils::unregisterAddOnWithNoresourcesFolder(folder);
    record.setCanUninstall(false);
    utils::addResourceMetadata(folder, record.toJson(), regfwkdatastructures::ResourceState::Enabled);
}

}  // namespace

RemoteProductsRegistrationImpl::RemoteProductsRegistrationImpl(connector::worker::WorkerService::Ptr workerService)
    : workerService_(std::move(workerService)) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(lifecycleChannel());
}

std::vector<std::string> RemoteProductsRegistrationImpl::getSupportedProducts() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(lifecycleChannel());
    namespace supported = addons::remote::supportedproducts;
    return supported::getSupportedProducts(supported::SupportLevel::AllResources);
}

namespace remote {

void registerUsableProducts(std::shared_ptr<RemoteProductsRegistration> registration) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    // If no product is supported this stays empty, and every product found below takes the
    // unregister branch.
    std::vector<std::string> usable;
    for (const auto& feature : registration->getSupportedProducts())
        usable.push_back(productdata::getBaseCodeFromFeatureName(feature));
    const auto resources = detail::getExtensionPointsFrameworkForUserEventMgr()->getResourcesInformation(
        std::vector<regfwkdatastructures::ResourceSpecification>{{"addons_core", 1}});
    FOUNDATION_DIAG_LOG(channel(), 0x4, "Number of Add-Ons " << resources.size());
    for (const auto& resource : resources) {
        if (resource.metadata.empty()) continue;  // nothing to build a record from
        AddOnManagementMetadata record(resource.metadata.front().value.getObject());
        const std::string identifier = record.getIdentifier(), type = record.getAddOnType();
        if (type != AddOnType::PRODUCT) {
            FOUNDATION_DIAG_LOG(channel(), 0x4, "Add-On type is not product, so skipping " << type);
            continue;
        }
        // Identifiers are compared with base codes, not feature names, which is why the list was
        // converted first.
        if (std::find(usable.begin(), usable.end(), identifier) != usable.end()) {
            FOUNDATION_DIAG_LOG(channel(), 0x4, "Re-Registering Product with baseCode " << identifier);
            unregisterAndReRegisterQvAddOnWithNoResourcesFolder(record);
        } else {
            FOUNDATION_DIAG_LOG(channel(), 0x4, "Unregistering Product with baseCode " << identifier);
            unregisterQvAddOnWithNoResourcesFolder(record);
        }
    }
}

}  // namespace remote
}  // namespace addons::registry

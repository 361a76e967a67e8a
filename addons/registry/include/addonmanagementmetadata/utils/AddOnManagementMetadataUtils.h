#pragma once
// Reading one text property out of an add-on's metadata object as the
// registration framework keeps it.
//
//   std::string id = addonmanagementmetadata::utils::getPropertyFromAddOnsCoreMetadata(
//       record.toJson(), "identifier");

#include <string>

#include "foundation/json/Value.h"

namespace addonmanagementmetadata::utils {

// The text under key in the object member "addOnsCore". Anything else (no
// "addOnsCore", one that is not an object, no such key, a value that is not
// a text) throws addons::AddOnsRegistryException
// "Error finding <key> from AddOnManagement metadata".
std::string getPropertyFromAddOnsCoreMetadata(foundation::json::Object metadata, const std::string& key);

// The same for the object member "definition"; the failure text is
// "Error finding <key> from qv.addons.definition metadata".
std::string getPropertyFromAddOnDefinitionMetadata(foundation::json::Object metadata, const std::string& key);

}  // namespace addonmanagementmetadata::utils

#include <memory>
#include <vector>

#include "addons/AddOnManagementMetadata.h"
#include "install/product_api/Product.h"

namespace addonmanagementmetadata::utils {

// True for the type texts "product" and "support_package" exactly;
// otherwise addons::AddOnsRegistry::isAddOnEnabled.
bool isAddOnEnabled(const fl::ustring& identifier, const fl::ustring& version, const std::string& type);

// The type text, lowered, is "product" / "support_package".
bool isProduct(const std::string& type);
bool isSupportPackage(const std::string& type);

// The commands that open a product's or a support package's documentation,
// the argument's single quotes doubled.
std::string getOpenDocumentationCallbackForProduct(const std::string& text);
std::string getOpenDocumentationCallbackForSupportPackage(const std::string& text);

// The address under which the browser connector serves a local file.
std::string getImageURI(const std::string& path);

// Records of every product and support package registered with
// "addons_core" metadata, in the framework's order; other records are left
// out and resources without metadata skipped. Failures of the framework,
// of a non-object metadata value ("invalid conversion") or of a record
// pass through.
std::vector<addons::AddOnManagementMetadata> getAddOnCoreMetadataFromRegFwkForQvAddOns();

// The record of one of the suite's own add-ons, completed from the
// extension metadata registered for its identifier when there is any
// (then getHasExtensionMetadata is true); never fails for missing
// extension metadata.
addons::AddOnManagementMetadata getGenericAddOnManagementMetadataForQVAddOn(
    const fl::filesystem::upath& folder, const std::string& identifier, const std::string& version,
    const std::string& name, std::int64_t installedDate, const std::string& type);

// The record of an installed support package, and the stored form of an
// installed product's record, registered under folder.
addons::AddOnManagementMetadata getAddOnManagementMetadataForSupportPackage(
    const fl::filesystem::upath& folder, std::shared_ptr<const install::product_api::Product> product);
foundation::json::Object getAddOnManagementMetadataForProduct(
    const fl::filesystem::upath& folder, std::shared_ptr<const install::product_api::Product> product);

}  // namespace addonmanagementmetadata::utils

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

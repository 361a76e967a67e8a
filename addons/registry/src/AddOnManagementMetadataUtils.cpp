#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"

#include "addons/AddOnsRegistryException.h"

namespace addonmanagementmetadata::utils {
namespace {

std::string textProperty(const foundation::json::Object& metadata, const char* member, const std::string& key,
                         const char* what) {
    try {
        auto it = metadata.find(member);
        const foundation::json::Value& part = it == metadata.end() ? foundation::json::Value::UNDEFINED : it->second;
        return part[key.c_str()].getString();
    } catch (...) {
        // Whatever went wrong, the caller is told which property was missing.
        throw addons::AddOnsRegistryException("Error finding " + key + " from " + what + " metadata");
    }
}

}  // namespace

std::string getPropertyFromAddOnsCoreMetadata(foundation::json::Object metadata, const std::string& key) {
    return textProperty(metadata, "addOnsCore", key, "AddOnManagement");
}

std::string getPropertyFromAddOnDefinitionMetadata(foundation::json::Object metadata, const std::string& key) {
    return textProperty(metadata, "definition", key, "qv.addons.definition");
}

}  // namespace addonmanagementmetadata::utils

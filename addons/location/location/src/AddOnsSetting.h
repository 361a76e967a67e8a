#pragma once
// Access to the add-on system's settings group.

#include <memory>

#include "fl/filesystem/path.h"
#include "settings/core/Settings.h"

namespace addons::install_location {

constexpr const char* kAddOnsGroup = "trelvo.addons";
constexpr const char* kInstallationFolderKey = "InstallationFolder";
constexpr const char* kInstallationFolderSetting = "trelvo.addons.InstallationFolder";

// The group "trelvo.addons", or empty when it does not exist; throws
// std::runtime_error "Unable to fetch settings root" without a tree.
std::shared_ptr<settings::core::Settings> getAddOnsSetting();

// Throws std::runtime_error "InstallationFolderSetting is empty" for an
// empty setting.
fl::filesystem::upath getInstallationFolderFromSetting();

namespace utils {
// Throws std::runtime_error "Setting trelvo.addons does not exist" without the group.
bool isInstallationFolderSettingEmpty();
}  // namespace utils

}  // namespace addons::install_location

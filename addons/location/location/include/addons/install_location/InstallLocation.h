#pragma once
// Where add-ons are installed and under which root they are registered.
//
//   addons::install_location::registerInstallLocationChangedCallback(
//       [](const fl::filesystem::upath& before, const fl::filesystem::upath& now) { ... });
//   auto folder = addons::install_location::getLocationToInstall();
//
// Both folders follow the user setting "trelvo.addons.InstallationFolder";
// when it is empty the default folder "Trelvo Add-Ons", two levels above
// the default preferences directory, applies. Every function needs the
// process's settings tree: without one it throws std::runtime_error "Unable
// to fetch settings root", without the group "trelvo.addons" "Setting
// trelvo.addons does not exist"; a later call tries again. Safe from any
// thread.

#include <functional>

#include "fl/filesystem/path.h"

namespace addons::install_location {

// The installation folder as last handed to the host's install-location
// record (empty while the setting is empty and no folder was set).
fl::filesystem::upath getLocationToInstall();
// The registration folder, or the installation folder when none is set.
fl::filesystem::upath getLocationToRegister();
fl::filesystem::upath getDefaultInstallLocation();

// With the setting empty, sets both folders to the default; otherwise does
// nothing. The setting itself is never written.
void initializeInstallationFolderSetting();

// Sets the registration folder, then the installation folder; when the
// installation folder changed, the registered callback is called with (the
// folder before, installationRoot) on the "SettingsChange" thread.
void setInstallationRootAndRegistrationRoot(const fl::filesystem::upath& installationRoot,
                                            const fl::filesystem::upath& registrationRoot);

// The one listener of installation-folder changes, replacing any earlier
// one (also for changes already queued). It runs on the "SettingsChange"
// thread, one call at a time, in the order of the changes; what it throws
// goes nowhere. After the host's pre-shutdown event it is called no more.
using InstallLocationChangedCallback =
    std::function<void(const fl::filesystem::upath& previousFolder, const fl::filesystem::upath& newFolder)>;
void registerInstallLocationChangedCallback(InstallLocationChangedCallback callback);

namespace utils {

// The registration root of an add-on installed at installationRoot: when
// the root is the installation folder or lies below it, that leading part
// is replaced by the registration folder ("/a/b/pkg" with "/a/b" registered
// as "/r" gives "/r/pkg"; "/a/bc" stays). Any other root is returned as it
// is; an empty root gives an empty path.
fl::filesystem::upath getRegistrationRootForInstallationRoot(const fl::filesystem::upath& installationRoot);

}  // namespace utils

}  // namespace addons::install_location

/*
 * Forwards the public install location functions to the one InstallationFolder instance, which
 * holds the folders, the lock and the change queue. The first call creates that instance and reads
 * the user setting, so it can throw when the settings are not available. The installation folder
 * is the exception: it is read from the host's record, once the instance exists.
 */
#include "addons/install_location/InstallLocation.h"

#include "AddOnsSetting.h"
#include "InstallationFolder.h"
#include "addons/install_location_api/LocationToInstall.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/log/function_trace_scope.h"

namespace addons::install_location {

namespace {

foundation::log::diagnostic_logger channel("addons::install_location::InstallLocation");

// Queues no change, so the registered callback does not hear of it.
void setLocationToInstallAndRegister(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    InstallationFolder::getInstance().setLocationToInstallAndRegister(folder);
}

}  // namespace

// Runs inside the constructor of InstallationFolder, so it must not use getInstance(): entering
// the initialisation of a static again is undefined.
fl::filesystem::upath getInstallationFolderFromSetting() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    // Throws for a missing group as well, before the next line dereferences it.
    if (utils::isInstallationFolderSettingEmpty()) throw std::runtime_error("InstallationFolderSetting is empty");
    fl::ustring value = getAddOnsSetting()->get<fl::ustring>(kInstallationFolderKey, "");
    return fl::filesystem::upath(fl::filesystem::detail::make_native_form(value, false));
}

fl::filesystem::upath getLocationToInstall() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    // Called for its effect: creating the instance passes a folder from the setting to the host's
    // record, which is read next.
    InstallationFolder::getInstance();
    return addons::install_location_api::getLocationToInstall();
}

fl::filesystem::upath getLocationToRegister() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    return InstallationFolder::getInstance().getFolderToRegister();
}

fl::filesystem::upath getDefaultInstallLocation() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    return InstallationFolder::getInstance().getDefaultInstallLocation();
}

void initializeInstallationFolderSetting() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    if (utils::isInstallationFolderSettingEmpty()) setLocationToInstallAndRegister(getDefaultInstallLocation());
}

void setInstallationRootAndRegistrationRoot(const fl::filesystem::upath& installationRoot,
                                            const fl::filesystem::upath& registrationRoot) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    InstallationFolder::getInstance().setRootsAndDispatch(installationRoot, registrationRoot);
}

void registerInstallLocationChangedCallback(InstallLocationChangedCallback callback) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    InstallationFolder::getInstance().registerInstallLocationChangedCallback(std::move(callback));
}

}  // namespace addons::install_location

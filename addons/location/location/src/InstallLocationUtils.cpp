#include <optional>

#include "AddOnsSetting.h"
#include "InstallationFolder.h"
#include "addons/install_location/InstallLocation.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/log/function_trace_scope.h"
#include "settings/standalone/SettingsRoot.h"

namespace addons::install_location {

namespace {

foundation::log::diagnostic_logger channel("addons::install_location::utils");

// The part of root after folder when root is folder or lies below it,
// element by element ("/a/bc" is not below "/a/b"); a separator that ends
// folder counts as the one between the elements.
std::optional<fl::ustring> remainderBelow(const fl::ustring& root, fl::ustring folder) {
    while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
    if (folder.empty() || root.compare(0, folder.size(), folder) != 0) return std::nullopt;
    fl::ustring rest = root.substr(folder.size());
    if (!rest.empty() && rest.front() != u'/') return std::nullopt;
    return rest;
}

}  // namespace

std::shared_ptr<settings::core::Settings> getAddOnsSetting() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    auto root = settings::standalone::getSettingsRoot();
    if (!root) throw std::runtime_error("Unable to fetch settings root");
    return root->getSettingsByFullName(kAddOnsGroup);
}

namespace utils {

bool isInstallationFolderSettingEmpty() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    auto group = getAddOnsSetting();
    if (!group) throw std::runtime_error("Setting trelvo.addons does not exist");
    return group->get<fl::ustring>(kInstallationFolderKey, "").empty();
}

fl::filesystem::upath getRegistrationRootForInstallationRoot(const fl::filesystem::upath& installationRoot) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    auto [installation, registration] = InstallationFolder::getInstance().getFoldersToInstallAndRegister();
    auto rest = remainderBelow(installationRoot.string(), installation.string());
    if (!rest) return installationRoot;
    return fl::filesystem::upath(registration.string() + *rest);
}

}  // namespace utils

}  // namespace addons::install_location

#pragma once
// The add-on registry as the desktop language and the metadata utilities
// see it: add-on versions added, enabled, disabled, removed and updated in
// the registration framework, and the records of the registry together with
// those of the add-ons the package manager installed.
//
//   addons::AddOnsRegistry::add(u"id", u"1.0", true, folder);
//   for (const auto& record : addons::AddOnsRegistry::getAllAddOnManagementMetadata()) ...
//
// The package manager's add-ons are read on the desktop language's engine
// thread, also when the caller already is on it; without an engine the
// registry's records stand alone. Identifiers and versions are compared in
// UTF-8.

#include <string>
#include <vector>

#include "addons/AddOnManagementMetadata.h"
#include "fl/filesystem/path.h"
#include "fl/ustring.h"

namespace addons {

class AddOnsRegistry {
public:
    // The registry's operations; their AddOnsRegistryException reaches the
    // caller. add also sets the installation folder setting when it is empty.
    static void add(const fl::ustring& id, const fl::ustring& version, bool enable,
                    const fl::filesystem::upath& installedFolder);
    static void enable(const fl::ustring& id, const fl::ustring& version);
    static void disable(const fl::ustring& id, const fl::ustring& version);
    static void remove(const fl::ustring& id, const fl::ustring& version);
    static void update(const fl::ustring& id, const fl::ustring& version, bool enable);
    static bool hasEnabledVersion(const fl::ustring& id);

    // Whether folder/"resources"/"addons_core.xml" exists; false on any
    // failure (logged).
    static bool isAnAddOn(const fl::filesystem::upath& folder);

    // Re-registers one of the suite's products through a short-lived
    // products initializer.
    static void updateCorvantisProduct(const fl::ustring& id, const fl::ustring& version);
    // Starts the extension-points bundle once per process, then asks the
    // framework published with "(no-eventmgr=true)" to drop what it holds;
    // std::runtime_error "Unable to retrieve ExtensionPointsFramework service
    // object for no-eventmgr" without one.
    static void removeCorvantisProduct(const fl::ustring& id, const fl::ustring& version);

    static AddOnManagementMetadata getMetadata(const fl::ustring& id, const fl::ustring& version);
    // The registry's records, then the package manager's (a failure reading
    // the latter is logged and leaves the registry's alone).
    static std::vector<AddOnManagementMetadata> getAllAddOnManagementMetadata();
    // The first record of the list above; AddOnsRegistryException "Add-On
    // with identifier <id> and version <v> not found" / "Add-On with
    // identifier <id> not found".
    static AddOnManagementMetadata getAddOnManagementMetadata(const fl::ustring& id, const fl::ustring& version);
    static AddOnManagementMetadata getAddOnManagementMetadata(const std::string& id);
    static bool containsAddOn(const fl::ustring& id, const fl::ustring& version);
    static bool containsAddOn(const fl::ustring& id);
    // AddOnsRegistryException "Add-On with identifier <id> does not exist in
    // registry" when no record has the identifier.
    static AddOnManagementMetadata getMostRecentyInstalledVersion(const fl::ustring& id);

    // True for products and support packages; a package manager's add-on
    // gives its own flag, one the registry holds its framework state
    // (enabled or not); true when neither knows it. False on any failure
    // (logged).
    static bool isAddOnEnabled(const fl::ustring& id, const fl::ustring& version);

    // Through a short-lived support-packages initializer.
    static void addSupportPackage(const fl::ustring& id, const fl::ustring& version);
    static void removeSupportPackage(const fl::ustring& id, const fl::ustring& version);
};

}  // namespace addons

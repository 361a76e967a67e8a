#pragma once
// The one registry object of the process: it keeps the registration
// framework in step with the suite's installed products and support
// packages through its two initializers and listens to the framework
// through its registration point.
//
//   addons::Registry::getInstance().registerAddOns();   // host start-up
//   addons::Registry::getInstance().shutdown();         // host shut-down
//
// The instance lives in the process context of the scoped singletons and
// is made on first use; concurrent first calls may each make one, of which
// one is kept and the others are destroyed at once.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "addons/AddOnManagementMetadata.h"
#include "addons/registry/Initializers.h"
#include "addons/registry/QvAddOnsRegistrationPoint.h"
#include "epfwk/ExtensionPointsFramework.h"

namespace addons {

class Registry {
public:
    // Throws std::runtime_error "Unable to retrieve ExtensionPointsFramework
    // service object for user-eventmgr" when the framework is not published
    // (nothing is kept; a later call tries again), std::logic_error without
    // an open process context.
    static Registry& getInstance();
    // The instance when one exists in an open process context, never making
    // one; nullptr otherwise.
    static Registry* findInstance();

    Registry();
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Starts the products' validation and registration, then the support
    // packages' registration, in the background. Failures are logged at
    // level 16; when the products' start fails the support packages are not
    // started.
    void registerAddOns();
    // Stops the products' and then the support packages' workers; their
    // failures reach the caller.
    void shutdown();

    // Queries of the framework; every call asks it afresh, in its order.
    // Framework and record failures pass through.
    std::vector<AddOnManagementMetadata> getAllAddOnManagementMetadata() const;
    bool hasEnabledVersion(const fl::ustring& identifier);
    // The framework's state of that version (1 enabled, 2 disabled), none
    // when it does not hold it.
    std::optional<regfwkdatastructures::ResourceState> getState(const fl::ustring& identifier,
                                                                const fl::ustring& version);
    // The version's metadata object; AddOnsRegistryException "Exception
    // while fetching metadata add-on with identifier <id> and version <v>
    // with registration framework" for a version not held or any failure.
    foundation::json::Object getMetadata(const fl::ustring& identifier, const fl::ustring& version);
    AddOnManagementMetadata getAddOnManagementMetadata(const fl::ustring& identifier, const fl::ustring& version);
    // The first record of the identifier; AddOnsRegistryException "No Add-On
    // with given identifier ' <id> ' found in Registration framework".
    AddOnManagementMetadata getAddOnManagementMetadata(const std::string& identifier);
    // The metadata of the version with the latest "installedDate" (not a
    // number: 0; ties keep the framework's first); AddOnsRegistryException
    // "No Add-On with given identifier ' <id> ' found in Registry".
    foundation::json::Object getMostRecentyInstalledVersion(const fl::ustring& identifier);

    // State changes. A version the framework does not hold changes nothing.
    // A failure writes the operation's message (level 4) and the exception
    // chain (level 16), then throws AddOnsRegistryException with the message;
    // the framework keeps what the calls before the failure did. Included
    // apps are followed once per add-on version in one call, so cycles end.
    void add(const fl::ustring& identifier, const fl::ustring& version, bool enable,
             const fl::filesystem::upath& installedFolder);
    // Nothing for a version without enable support; otherwise another enabled
    // version is disabled first, then this one and its included apps enabled.
    void enable(const fl::ustring& identifier, const fl::ustring& version);
    void disable(const fl::ustring& identifier, const fl::ustring& version);
    // Disables the version unless it is disabled, removes its included apps
    // and unregisters its folder.
    void remove(const fl::ustring& identifier, const fl::ustring& version);
    // Removes the version and adds it again under its folder; the remove's
    // and the add's own failures are logged and do not stop it.
    void update(const fl::ustring& identifier, const fl::ustring& version, bool enable);
    // Disables the enabled version of the identifier when it is another one.
    void disableOtherEnabledVersion(const fl::ustring& identifier, const fl::ustring& version);
    // Registers the folder and enables the version its metadata names.
    void registerAndEnableResource(const fl::filesystem::upath& folder);
    // Enables (state 1) or disables (2) every included app of the folder's
    // add-on; an app that fails is logged and skipped.
    void updateStateOfIncludedAppsIfExist(const fl::filesystem::upath& folder,
                                          const regfwkdatastructures::ResourceState& state);
    void removeIncludedAppsIfExist(const fl::filesystem::upath& folder);

    // (identifier, version) pairs one walk through included apps has handled.
    using Visited = std::set<std::pair<std::string, std::string>>;

private:
    void enableOnce(const fl::ustring& identifier, const fl::ustring& version, Visited& visited);
    void disableOnce(const fl::ustring& identifier, const fl::ustring& version, Visited& visited);
    void removeOnce(const fl::ustring& identifier, const fl::ustring& version, Visited& visited);
    void disableOther(const fl::ustring& identifier, const fl::ustring& version, Visited& visited);
    enum class Walk { Enable, Disable, Remove };
    void walkIncludedApps(const fl::filesystem::upath& folder, Walk walk, Visited& visited);

    std::shared_ptr<registry::ProductsInitializer> productsInitializer_;
    std::shared_ptr<registry::SupportPackagesInitializer> supportPackagesInitializer_;
    epfwk::RegistrationHandles registrationHandles_;
    std::unique_ptr<registry::QvAddOnsRegistrationPoint> registrationPoint_;
};

}  // namespace addons

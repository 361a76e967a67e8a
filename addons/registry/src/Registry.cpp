/*
 * Keeps the process-wide registry of add-ons, with the registration framework as the store of
 * record: queries ask it anew each time and match on identifier and version. State changes look up
 * the add-on's folder, ask the framework to register, enable, disable or unregister it, and then
 * carry the change to the apps listed in its metadata. A set of visited pairs travels with each
 * such walk, so that add-ons that include one another do not recurse without end. Failures are
 * logged and mostly leave as AddOnsRegistryException.
 */
#include "addons/Registry.h"

#include <cstdlib>
#include <ctime>

#include "FrameworkLookup.h"
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"
#include "addons/AddOnsRegistryException.h"
#include "fl/i18n/utf.h"
#include "fl/i18n/MessageCatalog.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/usm/scoped_singletons.h"

namespace addons {
namespace {

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::Registry");
    return c;
}
// Forces the channel into being at library load; nothing reads the reference itself.
[[maybe_unused]] const auto& channelAtLoad = channel();

// The slot number is drawn once, on first use, so that every look-up in this file addresses the
// same entry of the singleton store.
std::size_t registrySlot() {
    static const std::size_t id = foundation::usm::getNextID();
    return id;
}

}  // namespace

Registry& Registry::getInstance() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    if (void* found = foundation::usm::find(registrySlot())) return *static_cast<Registry*>(found);
    // Made outside any lock; the store keeps one of concurrent instances
    // and frees the others, which ends their framework registration.
    auto created = foundation::usm::own(new Registry());
    return *static_cast<Registry*>(foundation::usm::findOrInsert(registrySlot(), std::move(created)));
}

// Unlike getInstance, this creates nothing: it returns null while no instance is stored, and
// callers must test for that.
Registry* Registry::findInstance() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return static_cast<Registry*>(foundation::usm::find(registrySlot()));
}

Registry::Registry()
    : productsInitializer_(std::make_shared<registry::ProductsInitializer>()),
      supportPackagesInitializer_(std::make_shared<registry::SupportPackagesInitializer>()) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    fl::i18n::initialize();
    fl::i18n::MessageCatalog::MessageCatalogInit(fl::filesystem::get_install_path().string());
    // Has to exist before the registration below, which is given its bare address. It shares the
    // two initializers with this object.
    registrationPoint_ =
        std::make_unique<registry::QvAddOnsRegistrationPoint>(productsInitializer_, supportPackagesInitializer_);
    // The framework gets a pointer without ownership, so the point must outlive these handles; the
    // destructor keeps that order.
    registrationHandles_ = detail::getExtensionPointsFrameworkForUserEventMgr()->registerRegistrationPoint(
        {regfwkdatastructures::ResourceSpecification{"qv.addons", 2}}, registrationPoint_.get());
}

Registry::~Registry() {
    {
        FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
        // The framework lets go of the point before the point goes.
        registrationHandles_.clear();
    }
    registrationPoint_.reset();
}

// Both steps share one try block: if the first throws, the second is not started. The failure is
// logged and does not reach the caller, who cannot tell it from success.
void Registry::registerAddOns() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        productsInitializer_->validateAndRegisterAsync();
        supportPackagesInitializer_->initializeAsynchronously();
    } catch (...) {
        FOUNDATION_DIAG_LOG(channel(), 0x10,
                            "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
    }
}

void Registry::shutdown() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    productsInitializer_->shutdown();
    supportPackagesInitializer_->shutdown();
}

}  // namespace addons

// ---- queries and state changes ----

namespace addons {
namespace {

using regfwkdatastructures::ResourceSpecification;
using regfwkdatastructures::ResourceState;

const ResourceSpecification kCoreSpecification{"addons_core", 1};

std::string logMessageChain() { return foundation::log::detail::current_exception_chain_as_string(); }

void logCaught() { FOUNDATION_DIAG_LOG(channel(), 0x10, "Exception caught: " << logMessageChain()); }

// Writes the operation's message and the chain of the exception in flight,
// then throws the message as the registry's error.
[[noreturn]] void reportFailure(const std::string& message) {
    // The message is logged before the exception chain because only the message travels on: the
    // new exception does not carry the original cause, which can then be found only in the log.
    FOUNDATION_DIAG_LOG(channel(), 0x4, message);
    logCaught();
    throw AddOnsRegistryException(message);
}

// Runs body and turns whatever it throws into an AddOnsRegistryException with the given message.
// Calls may nest, and then the outermost message is the one the caller sees: a failed enable
// inside add() arrives as a failure to register. A plain return in body just ends the operation
// quietly.
template <typename Body>
void guarded(const std::string& message, Body&& body) {
    try {
        body();
    } catch (...) {
        reportFailure(message);
    }
}

// Asks the framework on every call. Two calls in a row may therefore differ if the registration
// changes between them.
std::vector<regfwkdatastructures::ResourceInformation> coreResources() {
    return detail::getExtensionPointsFrameworkForUserEventMgr()->getResourcesInformation(
        std::vector<ResourceSpecification>{kCoreSpecification});
}

// Throws instead of skipping, so one core resource without metadata makes a query fail as soon as
// its loop gets there, even if another add-on was asked for. Only the first metadata entry is
// used.
AddOnManagementMetadata recordOf(const regfwkdatastructures::ResourceInformation& resource) {
    if (resource.metadata.empty())
        throw AddOnsRegistryException("No addons_core metadata registered for folder " +
                                      fl::i18n::to_string(resource.location));
    return AddOnManagementMetadata(resource.metadata.front().value.getObject());
}

// Goes by folder and not by identifier, so the folder must still be registered: once its resource
// is unregistered there is no metadata left to read, and an empty answer throws.
foundation::json::Object getAddOnManagementMetadataAsJson(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    FOUNDATION_DIAG_LOG(channel(), 0x4,
                        " Getting AddOn Management Metadata for folder " << fl::i18n::to_string(folder.string()));
    auto entries = detail::getExtensionPointsFrameworkForUserEventMgr()->getResourceMetadata(
        std::vector<ResourceSpecification>{kCoreSpecification}, folder);
    if (entries.empty())
        throw AddOnsRegistryException("No addons_core metadata registered for folder " +
                                      fl::i18n::to_string(folder.string()));
    return entries.front().value.getObject();
}

std::vector<AddOnManagementMetadata> getInstalledAddOnsMetadataFromRegFwk() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::vector<AddOnManagementMetadata> out;
    for (const auto& resource : coreResources()) out.push_back(recordOf(resource));
    return out;
}

// Compares both strings exactly, so "1.0" and "1.0.0" count as different versions.
bool addOnExistsInRegFwk(const std::string& id8, const std::string& version8) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const auto records = getInstalledAddOnsMetadataFromRegFwk();
    FOUNDATION_DIAG_LOG(channel(), 0x4, "Number of add-ons in extensions framework cache " << records.size());
    for (const auto& r : records)
        if (r.getIdentifier() == id8 && r.getVersion() == version8) return true;
    return false;
}

// Takes a fresh list, so even after addOnExistsInRegFwk said yes this can throw if the add-on was
// unregistered in between.
fl::filesystem::upath getInstallationRootForAddOnUsingRegFwk(const std::string& id8, const std::string& version8) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    for (const auto& r : getInstalledAddOnsMetadataFromRegFwk())
        if (r.getIdentifier() == id8 && r.getVersion() == version8) return r.getInstalledFolder();
    throw AddOnsRegistryException("Add-On with identifier " + id8 + " and version " + version8 +
                                  " not found in regfwk");
}

// Answers false on failure as well as when the property says so. enableOnce and disableOnce then
// leave the add-on as it is, without an error to their caller.
bool isEnableDisableSupported(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        foundation::json::Value metadata(getAddOnManagementMetadataAsJson(folder));
        return metadata["enableDisableSupported"].getBool();
    } catch (...) {
        logCaught();
        return false;
    }
}

// The state of the first resource of that identifier (and version, when
// given) that is in the wanted state.
std::optional<AddOnManagementMetadata> firstInState(const std::string& id8, const std::string* version8,
                                                    ResourceState state) {
    for (const auto& resource : coreResources()) {
        auto record = recordOf(resource);
        // The state is part of the test, so the search goes past records in another state: with
        // version 1 disabled and version 2 enabled, asking for an enabled one finds 2 whatever
        // their order. A null version8 accepts any version.
        if (record.getIdentifier() == id8 && (!version8 || record.getVersion() == *version8) && resource.state == state)
            return record;
    }
    return std::nullopt;
}

bool hasEnabledVersionInRegFwk(const std::string& id8) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return firstInState(id8, nullptr, ResourceState::Enabled).has_value();
}

// Throws when no version is enabled, so callers ask hasEnabledVersionInRegFwk first.
std::string getEnabledVersionFromRegFwk(const std::string& id8) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    if (auto record = firstInState(id8, nullptr, ResourceState::Enabled)) return record->getVersion();
    throw AddOnsRegistryException("No enabled version found for Add-On with identifier " + id8 + "  in regfwk");
}

// False also means that the pair is not registered at all, not just that it is in some other
// state.
bool isDisabledInRegFwk(const std::string& id8, const std::string& version8) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return firstInState(id8, &version8, ResourceState::Disabled).has_value();
}

// One folder for each registered version, in the framework's order; an unknown identifier gives an
// empty list, not an exception.
std::vector<fl::filesystem::upath> getRegistrationRootsForAllVersionsFromRegFwk(const fl::ustring& identifier) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(identifier);
    std::vector<fl::filesystem::upath> out;
    for (const auto& r : getInstalledAddOnsMetadataFromRegFwk())
        if (r.getIdentifier() == id8) out.push_back(r.getInstalledFolder());
    return out;
}

void registerResourcesWithRegFwk(const std::vector<fl::filesystem::upath>& folders) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::getExtensionPointsFrameworkForUserEventMgr()->prepareResources(folders);
    detail::getExtensionPointsFrameworkForUserEventMgr()->registerResources(folders);
}

void enableResourcesUsingRegFwk(const std::vector<fl::filesystem::upath>& folders) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::getExtensionPointsFrameworkForUserEventMgr()->prepareResources(folders);
    detail::getExtensionPointsFrameworkForUserEventMgr()->enableResources(folders);
}

void disableResourcesUsingRegFwk(const std::vector<fl::filesystem::upath>& folders) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    detail::getExtensionPointsFrameworkForUserEventMgr()->prepareResources(folders);
    detail::getExtensionPointsFrameworkForUserEventMgr()->disableResources(folders);
}

// Reads the leading decimal digits: "1700000000" gives that number, text without a leading number
// gives 0 and so counts as the oldest, and a value too large is capped at the largest the type
// holds.
std::int64_t installedTime(const foundation::json::Object& metadata) {
    const std::string text =
        addonmanagementmetadata::utils::getPropertyFromAddOnsCoreMetadata(metadata, "installedDate");
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Marks the pair as handled by this walk; false (with a record) when it was.
bool firstVisit(Registry::Visited& visited, const std::string& id8, const std::string& version8) {
    // The insertion is the test: emplace reports false when the pair is already in the set. An app
    // reached by two different paths is thus handled once, just like one in a cycle.
    if (visited.emplace(id8, version8).second) return true;
    FOUNDATION_DIAG_LOG(channel(), 0x10,
                        "Add-On with identifier " << id8 << " and version " << version8
                                                  << " is included in itself; not followed again");
    return false;
}

}  // namespace

std::vector<AddOnManagementMetadata> Registry::getAllAddOnManagementMetadata() const {
    return getInstalledAddOnsMetadataFromRegFwk();
}

bool Registry::hasEnabledVersion(const fl::ustring& identifier) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return hasEnabledVersionInRegFwk(fl::i18n::to_string(identifier));
}

// An empty result means the pair is not registered, which is different from being registered and
// disabled.
std::optional<regfwkdatastructures::ResourceState> Registry::getState(const fl::ustring& identifier,
                                                                      const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(identifier), version8 = fl::i18n::to_string(version);
    for (const auto& resource : coreResources()) {
        auto record = recordOf(resource);
        if (record.getIdentifier() == id8 && record.getVersion() == version8) return resource.state;
    }
    return std::nullopt;
}

foundation::json::Object Registry::getMetadata(const fl::ustring& identifier, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(identifier), version8 = fl::i18n::to_string(version);
    try {
        // This exception is caught just below, so the caller gets the general message about
        // fetching metadata, and "not found in registry" appears only in the log.
        if (!addOnExistsInRegFwk(id8, version8))
            throw AddOnsRegistryException("Add-On with identifier " + id8 + " and version " + version8 +
                                          " not found in registry");
        auto object = getAddOnManagementMetadataAsJson(getInstallationRootForAddOnUsingRegFwk(id8, version8));
        FOUNDATION_DIAG_LOG(channel(), 0x4, foundation::json::serialize(foundation::json::Value(object)));
        return object;
    } catch (...) {
        reportFailure("Exception while fetching metadata add-on with identifier " + id8 + " and version " + version8 +
                      " with registration framework");
    }
}

AddOnManagementMetadata Registry::getAddOnManagementMetadata(const fl::ustring& identifier,
                                                             const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return AddOnManagementMetadata(getMetadata(identifier, version));
}

// Takes the first record with that identifier, whatever its version or state. When several
// versions are registered, the framework's order decides which one is returned.
AddOnManagementMetadata Registry::getAddOnManagementMetadata(const std::string& identifier) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    for (auto& r : getInstalledAddOnsMetadataFromRegFwk())
        if (r.getIdentifier() == identifier) return r;
    throw AddOnsRegistryException("No Add-On with given identifier ' " + identifier +
                                  " ' found in Registration framework");
}

// Compares the installedDate of each registered version. With dates 100, 300 and 200, best starts
// as the first, is replaced at 300 and stays there, since 200 is not later.
foundation::json::Object Registry::getMostRecentyInstalledVersion(const fl::ustring& identifier) {
    const auto folders = getRegistrationRootsForAllVersionsFromRegFwk(identifier);
    if (folders.empty())
        throw AddOnsRegistryException("No Add-On with given identifier ' " + fl::i18n::to_string(identifier) +
                                      " ' found in Registry");
    auto best = getAddOnManagementMetadataAsJson(folders.front());
    for (const auto& folder : folders) {
        auto candidate = getAddOnManagementMetadataAsJson(folder);
        // Strictly greater, so of two versions with equal dates the one listed first is kept. The
        // first folder is also compared with itself, which changes nothing.
        if (std::difftime(static_cast<std::time_t>(installedTime(candidate)),
                          static_cast<std::time_t>(installedTime(best))) > 0)
            best = std::move(candidate);
    }
    return best;
}

void Registry::add(const fl::ustring& identifier, const fl::ustring& version, bool enable,
                   const fl::filesystem::upath& installedFolder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(identifier), version8 = fl::i18n::to_string(version);
    guarded("Exception while registering add-on with identifier " + id8 + " and version " + version8 +
                " with registration framework",
            [&] {
                // Registration has to come first: enable() returns without doing anything for an
                // add-on the framework does not know.
                registerResourcesWithRegFwk({installedFolder});
                if (enable) this->enable(identifier, version);
            });
}

// Starts with an empty set for each call, so pairs handled by an earlier call do not hold this one
// back.
void Registry::enable(const fl::ustring& identifier, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Visited visited;
    enableOnce(identifier, version, visited);
}

// Makes the given version the enabled one: the version enabled before is disabled, then this
// folder is enabled, then its included apps in turn. An unregistered add-on, or one that does not
// support being switched, is left alone without an error, and so are its apps.
void Registry::enableOnce(const fl::ustring& identifier, const fl::ustring& version, Visited& visited) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(identifier), version8 = fl::i18n::to_string(version);
    if (!firstVisit(visited, id8, version8)) return;
    guarded("Exception while enabling add-on with identifier " + id8 + " and version " + version8 +
                " using registration framework",
            [&] {
                if (!addOnExistsInRegFwk(id8, version8)) return;
                const auto folder = getInstallationRootForAddOnUsingRegFwk(id8, version8);
                // Another version goes only when this one will take its place.
                if (!isEnableDisableSupported(folder)) return;
                // A set of its own, because disabling the old version also disables its apps. Say
                // versions 1 and 2 both include X: with a shared set, X would be marked while 1 is
                // being disabled, and the walk for 2 would skip it and leave it disabled.
                Visited others;
                disableOther(identifier, version, others);
                enableResourcesUsingRegFwk({folder});
                // Passes the same set on, so that an app which includes this add-on again stops at
                // firstVisit.
                walkIncludedApps(folder, Walk::Enable, visited);
            });
}

void Registry::disableOtherEnabledVersion(const fl::ustring& identifier, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Visited visited;
    disableOther(identifier, version, visited);
}

// Looks for an enabled version of the same identifier and disables it if it is not the one given.
// With 1.0 enabled and 2.0 passed in, 1.0 is disabled; with 2.0 itself enabled, or none, nothing
// happens.
void Registry::disableOther(const fl::ustring& identifier, const fl::ustring& version, Visited& visited) {
    const std::string id8 = fl::i18n::to_string(identifier);
    if (!hasEnabledVersionInRegFwk(id8)) return;
    const fl::ustring enabled = fl::i18n::to_ustring(getEnabledVersionFromRegFwk(id8));
    if (enabled != version) disableOnce(identifier, enabled, visited);
}

void Registry::disable(const fl::ustring& identifier, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Visited visited;
    disableOnce(identifier, version, visited);
}

// Suppose A includes B and B includes A. Disabling A marks A, disables it and walks to B; B is
// marked and disabled and leads back to A, where firstVisit returns false and the recursion ends.
void Registry::disableOnce(const fl::ustring& identifier, const fl::ustring& version, Visited& visited) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(identifier), version8 = fl::i18n::to_string(version);
    if (!firstVisit(visited, id8, version8)) return;
    guarded("Exception while disabling add-on with identifier " + id8 + " and version " + version8 +
                " with registration framework",
            [&] {
                if (!addOnExistsInRegFwk(id8, version8)) return;
                const auto folder = getInstallationRootForAddOnUsingRegFwk(id8, version8);
                if (!isEnableDisableSupported(folder)) return;
                // The add-on goes before its apps. An app that then fails is logged in the walk
                // and does not undo this step.
                disableResourcesUsingRegFwk({folder});
                walkIncludedApps(folder, Walk::Disable, visited);
            });
}

void Registry::remove(const fl::ustring& identifier, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Visited visited;
    removeOnce(identifier, version, visited);
}

// Disables the add-on if needed, removes its included apps and unregisters it last. An exception
// on the way leaves the add-on registered, as the unregistering is then not reached.
void Registry::removeOnce(const fl::ustring& identifier, const fl::ustring& version, Visited& visited) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(identifier), version8 = fl::i18n::to_string(version);
    if (!firstVisit(visited, id8, version8)) return;
    guarded("Exception while removing add-on with identifier " + id8 + " and version " + version8 + " from Registry",
            [&] {
                FOUNDATION_DIAG_LOG(channel(), 0x4, "Removing add-on with identifier " << id8 << " and " << version8);
                if (!addOnExistsInRegFwk(id8, version8)) {
                    FOUNDATION_DIAG_LOG(channel(), 0x4,
                                        "Add-On does not exist in RegFwk: identifier " << id8 << " and " << version8);
                    return;
                }
                // Looked up while the add-on is still registered, as the folder comes from its
                // record and both later steps need it.
                const auto folder = getInstallationRootForAddOnUsingRegFwk(id8, version8);
                // Goes through the public disable(), which starts a set of its own. With visited
                // it would do nothing, because this pair was entered there a few lines above. An
                // add-on that cannot be switched passes through disable() unchanged and is still
                // removed.
                if (!isDisabledInRegFwk(id8, version8)) disable(identifier, version);
                // Must precede the unregistering, since the list of apps is read from this
                // folder's metadata in the framework.
                walkIncludedApps(folder, Walk::Remove, visited);
                detail::getExtensionPointsFrameworkForUserEventMgr()->unregisterResources({folder});
            });
}

// Re-registers an add-on from the folder it already has, by removing it and adding it again. An
// add-on that is not registered is left alone; update does not install it.
void Registry::update(const fl::ustring& identifier, const fl::ustring& version, bool enable) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(identifier), version8 = fl::i18n::to_string(version);
    guarded("Exception while updating add-on with identifier " + id8 + " and version " + version8, [&] {
        if (!addOnExistsInRegFwk(id8, version8)) return;
        // Saved before the removal, after which the framework can no longer name the folder for
        // add().
        const auto folder = getInstallationRootForAddOnUsingRegFwk(id8, version8);
        // Both have written their records already; the add still runs.
        try {
            // Only the registry's own exception is dropped here and after the add; another type
            // goes on to guarded and ends the update with its message.
            remove(identifier, version);
        } catch (const AddOnsRegistryException&) {
        }
        try {
            add(identifier, version, enable, folder);
        } catch (const AddOnsRegistryException&) {
        }
    });
}

// The folder is registered first because identifier and version are then read back from the
// framework. The rest is the normal enable(), so another enabled version is switched off. Errors
// from the first two steps are not reworded, as there is no guard here.
void Registry::registerAndEnableResource(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    registerResourcesWithRegFwk({folder});
    const auto object = getAddOnManagementMetadataAsJson(folder);
    enable(
        fl::i18n::to_ustring(addonmanagementmetadata::utils::getPropertyFromAddOnsCoreMetadata(object, "identifier")),
        fl::i18n::to_ustring(addonmanagementmetadata::utils::getPropertyFromAddOnsCoreMetadata(object, "version")));
}

// Changes the included apps only, not the add-on in the folder. A state other than Enabled or
// Disabled does nothing.
void Registry::updateStateOfIncludedAppsIfExist(const fl::filesystem::upath& folder,
                                                const regfwkdatastructures::ResourceState& state) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Visited visited;
    if (state == ResourceState::Enabled) walkIncludedApps(folder, Walk::Enable, visited);
    if (state == ResourceState::Disabled) walkIncludedApps(folder, Walk::Disable, visited);
}

// The add-on in the folder stays registered; only the apps it lists, and those listed by them, are
// removed.
void Registry::removeIncludedAppsIfExist(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Visited visited;
    walkIncludedApps(folder, Walk::Remove, visited);
}

// Applies one operation to each app listed in the folder's metadata, and through the Once methods
// to the apps those list in turn. The folder must be registered, or reading its metadata throws;
// an add-on without includedApps is simply done.
void Registry::walkIncludedApps(const fl::filesystem::upath& folder, Walk walk, Visited& visited) {
    foundation::json::Value object(getAddOnManagementMetadataAsJson(folder));
    if (object.getObject().count("includedApps") == 0) return;
    for (const auto& element : object["includedApps"].getArray()) {
        foundation::json::Value app = element;
        // Read outside the try block, so an exception here ends the whole walk, while a failure
        // further down costs only the one app.
        const fl::ustring appIdentifier = fl::i18n::utf8_to_ustring(app["appIdentifier"].getString());
        try {
            const bool verbose = walk == Walk::Enable || walk == Walk::Disable;
            if (verbose)
                FOUNDATION_DIAG_LOG(
                    channel(), 0x4,
                    " Fetching version for included app with identifier " << fl::i18n::to_string(appIdentifier));
            // The list is used for the identifier alone, so the version is that of the first
            // registered record. An app that is not registered throws here and is passed over by
            // the catch below.
            const fl::ustring appVersion =
                fl::i18n::to_ustring(getAddOnManagementMetadata(fl::i18n::to_string(appIdentifier)).getVersion());
            if (verbose)
                FOUNDATION_DIAG_LOG(channel(), 0x4,
                                    " Fetched version for included app " << fl::i18n::to_string(appVersion));
            // The shared set goes along, which is why the Once forms are called and not the public
            // methods, which would each begin with an empty one.
            switch (walk) {
            case Walk::Enable: enableOnce(appIdentifier, appVersion, visited); break;
            case Walk::Disable: disableOnce(appIdentifier, appVersion, visited); break;
            case Walk::Remove: removeOnce(appIdentifier, appVersion, visited); break;
            }
        } catch (...) {
            // Logged and not rethrown, so that the remaining apps get their turn: if the second of
            // three is missing, the first and third are still handled and the including add-on's
            // operation succeeds.
            logCaught();
        }
    }
}

}  // namespace addons

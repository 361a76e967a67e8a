/*
 * Serves as the front for everything that asks about or changes add-ons. Changes to ordinary
 * add-ons go straight to Registry, while products and support packages go through their
 * initializers. Listing and searching merge two sources: the records held by Registry and those of
 * the package registry, which are read on the engine thread. The searches by identifier are built
 * on that merged list, so they see both kinds.
 */
#include "addons/AddOnsRegistry.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>

#include "addons/AddOnsRegistryException.h"
#include "addons/Registry.h"
#include "addons/install_location/InstallLocation.h"
#include "addons/registry/AddOnPackageMetadataProvider.h"
#include "addons/registry/AddOnType.h"
#include "addons/registry/Initializers.h"
#include "cmddistributor/FcnCmdRequest.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "fl/filesystem/filesystem.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/cppmicroservices/ServiceLookup.h"
#include "foundation/log/function_trace_scope.h"
#include "qel/Engine.h"
#include "qel/Future.h"

namespace addons {
namespace {

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::AddOnsRegistry");
    return c;
}
[[maybe_unused]] const auto& channelAtLoad = channel();

#if defined(__aarch64__)
// Chosen at compile time: any target other than 64-bit ARM gets the x86-64 folder.
constexpr char16_t kBundleFolder[] = u"bin/linux-arm-64//extension_points_framework";
#else
constexpr char16_t kBundleFolder[] = u"bin/linux-x86-64//extension_points_framework";
#endif

void logCaught() {
    FOUNDATION_DIAG_LOG(channel(), 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 would become where char is signed.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only the argument is lowered, so the match depends on both constants being lower case
// themselves.
bool isProductOrSupportPackageType(const std::string& type) {
    const std::string t = lowered(type);
    return t == registry::AddOnType::PRODUCT || t == registry::AddOnType::SUPPORT_PACKAGE;
}

// Runs fn on the engine thread and waits for it. Without an engine, or when
// the request fails, the record names where and fallback is the answer.
template <class T>
T onEngineThread(const char* where, boost::function<T()> fn, T fallback) {
    auto engine = qel::Factory::getCurrentLocalQEL(0);
    if (!engine) {
        FOUNDATION_DIAG_LOG(channel(), 0x100, "QEL pointer is null in " << where);
        return fallback;
    }
    try {
        const cmddistributor::RunOptions options(1, boost::optional<fl::ustring>());
        // The same id goes to the task reference and to the enqueue call, which ties the future to
        // the request it waits for.
        const auto id = qel::detail::createID();
        auto parts = qel::detail::getCmdDistributorAndSinks(engine, options);
        // This stays inside the try block, so anything thrown by the substitute future also ends
        // in the fallback.
        if (!parts.distributor) return cmddistributor::futureWithoutCmdDistributor<T>().get();
        auto request = boost::make_shared<cmddistributor::FcnCmdRequest<T>>(parts.outputSink, parts.errorSink,
                                                                            std::move(fn), "AddOnsRegistry");
        auto reference = boost::make_shared<qel::detail::CmdDistributorTaskReference>(parts.distributor, id);
        qel::Future<T> future(parts.distributor->enqueueWithFuture(request, options, id), reference);
        // An exception carried by the future is thrown again here and caught below, so the caller
        // receives the fallback and not the error.
        return future.get();
    } catch (const std::exception& e) {
        FOUNDATION_DIAG_LOG(channel(), 0x200, "Exception while retrieving installed package metadata: " << e.what());
    } catch (...) {
        FOUNDATION_DIAG_LOG(channel(), 0x200, "Unknown exception while retrieving installed package metadata");
    }
    return fallback;
}

std::vector<AddOnManagementMetadata> getInstalledPackageMetadatasOnQELThread() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return onEngineThread<std::vector<AddOnManagementMetadata>>(
        "getInstalledPackageMetadatasOnQELThread",
        [] { return registry::addOnPackageMetadataProvider::getInstalledAddOnPackageMetadatas(); }, {});
}

bool isAddOnAProductOrSupportPackage(const std::string& id, const std::string& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    for (const auto& record : getInstalledPackageMetadatasOnQELThread())
        if (record.getIdentifier() == id && record.getVersion() == version &&
            isProductOrSupportPackageType(record.getAddOnType()))
            return true;
    return false;
}

// What the registry knows of the pair: true for its products and support
// packages, else whether the framework has it enabled; none when it does
// not hold it.
std::optional<bool> registryEnabledState(const std::string& id, const std::string& version) {
    auto& registry = Registry::getInstance();
    for (const auto& record : registry.getAllAddOnManagementMetadata()) {
        // Identifier and version must both match; another version of the same add-on says nothing
        // about this one. The first matching record settles the answer.
        if (record.getIdentifier() != id || record.getVersion() != version) continue;
        if (isProductOrSupportPackageType(record.getAddOnType())) return true;
        // A record without a state counts as disabled. That is different from nullopt, which means
        // the pair is not held at all.
        const auto state = registry.getState(fl::i18n::utf8_to_ustring(id), fl::i18n::utf8_to_ustring(version));
        return state && *state == regfwkdatastructures::ResourceState::Enabled;
    }
    return std::nullopt;
}

// Runs on the engine thread.
bool computeEnabledState(const std::string& id, const std::string& version) {
    const auto pairs = registry::addOnPackageMetadataProvider::getInstalledAddOnPackageMetadatasAndStates();
    if (isAddOnAProductOrSupportPackage(id, version)) return true;
    // A package's own state takes precedence over what Registry knows of the same pair.
    for (const auto& pair : pairs)
        if (pair.metadata.getIdentifier() == id && pair.metadata.getVersion() == version) return pair.enabled;
    // A pair that neither source knows counts as enabled.
    return registryEnabledState(id, version).value_or(true);
}

// The fallback here is false, so a missing engine or a failed request reads as disabled, although
// an unknown pair reads as enabled.
bool getIsAddOnEnabledOnQELThread(const std::string& id, const std::string& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return onEngineThread<bool>(
        "getIsAddOnEnabledOnQELThread", [id, version] { return computeEnabledState(id, version); }, false);
}

// Kept in a function so that the flag exists before its first use, whichever code gets there
// first.
std::once_flag& startupFlag() {
    static std::once_flag flag;
    return flag;
}

// The bundle is installed once per process and concurrent callers wait for it. If the installation
// throws, std::call_once leaves the flag unset and the next call tries again.
void ensureStartupServices() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::call_once(startupFlag(), [] {
        FOUNDATION_DIAG_LOG(channel(), 0x4, "ensureStartupServices > install and start EPF service bundle");
        (void)foundation::cppmicroservices::installAndStart(fl::filesystem::detail::make_native_form(kBundleFolder));
    });
}

// The filter selects the service registered with no-eventmgr=true. It throws instead of returning
// null, so callers can use the result without a check.
std::shared_ptr<epfwk::ExtensionPointsFramework> getExtensionPointsFrameworkForNoEventMgr() {
    auto framework = foundation::cppmicroservices::getService<epfwk::ExtensionPointsFramework>(
        cppmicroservices::LDAPFilter("(no-eventmgr=true)"));
    if (!framework)
        throw std::runtime_error("Unable to retrieve ExtensionPointsFramework service object for no-eventmgr");
    return framework;
}

// Takes the pair out and registers it afresh, in that order. If the removal throws, the add does
// not run and the error goes to the caller.
void updateCorvantisProducts(
    const std::shared_ptr<registry::ProductsAndSupportPackagesInitializerInterface>& initializer, const fl::ustring& id,
    const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    initializer->removeAddOnFromRegFwk(id, version);
    initializer->addAddOnToRegFwk(id, version);
}

}  // namespace

// The folder setting is initialised after the add has succeeded; an exception from Registry leaves
// that step out.
void AddOnsRegistry::add(const fl::ustring& id, const fl::ustring& version, bool enable,
                         const fl::filesystem::upath& installedFolder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Registry::getInstance().add(id, version, enable, installedFolder);
    install_location::initializeInstallationFolderSetting();
}

void AddOnsRegistry::enable(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Registry::getInstance().enable(id, version);
}

void AddOnsRegistry::disable(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Registry::getInstance().disable(id, version);
}

void AddOnsRegistry::remove(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Registry::getInstance().remove(id, version);
}

void AddOnsRegistry::update(const fl::ustring& id, const fl::ustring& version, bool enable) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    Registry::getInstance().update(id, version, enable);
}

bool AddOnsRegistry::hasEnabledVersion(const fl::ustring& id) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return Registry::getInstance().hasEnabledVersion(id);
}

// The test is whether resources/addons_core.xml exists under the folder; the file is not read. A
// path that raises an error counts as not being an add-on.
bool AddOnsRegistry::isAnAddOn(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        const fl::filesystem::upath file =
            fl::filesystem::upath(fl::filesystem::detail::make_native_form(folder.string())) / u"resources" /
            u"addons_core.xml";
        return fl::filesystem::exists(file.string());
    } catch (...) {
        logCaught();
        return false;
    }
}

void AddOnsRegistry::updateCorvantisProduct(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    updateCorvantisProducts(std::make_shared<registry::ProductsInitializer>(), id, version);
}

// Neither argument is used: the framework is refreshed as a whole. The bundle has to be started
// first, because the look-up of the framework throws when no matching service is registered.
void AddOnsRegistry::removeCorvantisProduct(const fl::ustring&, const fl::ustring&) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    ensureStartupServices();
    getExtensionPointsFrameworkForNoEventMgr()->refresh();
}

// Asks Registry alone, so it does not search the package registry as getAddOnManagementMetadata
// does.
AddOnManagementMetadata AddOnsRegistry::getMetadata(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return AddOnManagementMetadata(Registry::getInstance().getMetadata(id, version));
}

// Registry records come first and package records follow, with no check for duplicates. The search
// by identifier alone relies on this order, as it takes the first match. An error from Registry
// reaches the caller, but trouble with the packages leaves the Registry records as the result.
std::vector<AddOnManagementMetadata> AddOnsRegistry::getAllAddOnManagementMetadata() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    auto records = Registry::getInstance().getAllAddOnManagementMetadata();
    try {
        auto packages = getInstalledPackageMetadatasOnQELThread();
        records.reserve(records.size() + packages.size());
        records.insert(records.end(), packages.begin(), packages.end());
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Added " << packages.size() << " package registry add-ons to the result");
    } catch (const std::exception& e) {
        FOUNDATION_DIAG_LOG(channel(), 0x200, "Failed to retrieve package registry add-ons: " << e.what());
    }
    return records;
}

// Each call builds the merged list anew, including the request to the engine thread. A caller with
// many pairs to look up does better to fetch the list once and search it.
AddOnManagementMetadata AddOnsRegistry::getAddOnManagementMetadata(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(id), version8 = fl::i18n::to_string(version);
    for (auto& record : getAllAddOnManagementMetadata())
        if (record.getIdentifier() == id8 && record.getVersion() == version8) return record;
    throw AddOnsRegistryException("Add-On with identifier " + id8 + " and version " + version8 + " not found");
}

// Returns the first record with this identifier, whatever its version. If 1.0 and 2.0 are both
// listed, the one that comes earlier wins, which need not be the newer.
AddOnManagementMetadata AddOnsRegistry::getAddOnManagementMetadata(const std::string& id) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    for (auto& record : getAllAddOnManagementMetadata())
        if (record.getIdentifier() == id) return record;
    throw AddOnsRegistryException("Add-On with identifier " + id + " not found");
}

// Matches as getAddOnManagementMetadata does, but answers false for a missing pair instead of
// throwing.
bool AddOnsRegistry::containsAddOn(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(id), version8 = fl::i18n::to_string(version);
    const auto records = getAllAddOnManagementMetadata();
    return std::any_of(records.begin(), records.end(), [&](const AddOnManagementMetadata& r) {
        return r.getIdentifier() == id8 && r.getVersion() == version8;
    });
}

// Any version of the identifier is enough.
bool AddOnsRegistry::containsAddOn(const fl::ustring& id) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string id8 = fl::i18n::to_string(id);
    const auto records = getAllAddOnManagementMetadata();
    return std::any_of(records.begin(), records.end(),
                       [&](const AddOnManagementMetadata& r) { return r.getIdentifier() == id8; });
}

AddOnManagementMetadata AddOnsRegistry::getMostRecentyInstalledVersion(const fl::ustring& id) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    // Checked first so that an unknown identifier ends in an exception that names it.
    if (!containsAddOn(id))
        throw AddOnsRegistryException("Add-On with identifier " + fl::i18n::to_string(id) +
                                      " does not exist in registry");
    return AddOnManagementMetadata(Registry::getInstance().getMostRecentyInstalledVersion(id));
}

// Does not throw for a failed query: the exception is logged and the answer is false. A false
// result can therefore mean either disabled or not determined.
bool AddOnsRegistry::isAddOnEnabled(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        return getIsAddOnEnabledOnQELThread(fl::i18n::to_string(id), fl::i18n::to_string(version));
    } catch (...) {
        logCaught();
        return false;
    }
}

// Registers through the support package initializer and not through Registry::add, so the
// installation folder setting is not initialised from here.
void AddOnsRegistry::addSupportPackage(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    registry::SupportPackagesInitializer().addAddOnToRegFwk(id, version);
}

void AddOnsRegistry::removeSupportPackage(const fl::ustring& id, const fl::ustring& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    registry::SupportPackagesInitializer().removeAddOnFromRegFwk(id, version);
}

}  // namespace addons

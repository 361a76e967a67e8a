/*
 * Builds management records for installed add-on packages. The work meets in
 * getInstalledAddOnPackageMetadataForPackage, which starts from the package registry's own
 * metadata and then adds what resources/extensions.json in the package folder supplies. The other
 * public functions differ in how they reach a package: through the registrar of the current
 * context or one passed in, by identifier and version, or as a whole list. A look-up by identifier
 * and version throws AddOnsRegistryException when it fails, whereas the list functions log the
 * failure and return what they could collect.
 */
#include "addons/registry/AddOnPackageMetadataProvider.h"

#include <boost/uuid/uuid_io.hpp>

#include "Corvantis/pkq/PackageUtils.h"
#include "FrameworkLookup.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/ServiceLookup.h"
#include "foundation/log/function_trace_scope.h"
#include "hxutil/contextmgr/ContextRegistry.h"
#include "regfwk/utils/MetadataTransformUtils.h"
#include "regfwk/utils/RegistrationUtils.h"

namespace addons::registry::addOnPackageMetadataProvider {
namespace {

using data_structures::AddOnPackageMetadataAndStates;
using foundation::json::Object;
using foundation::json::Value;

// A function-local static is built on first use, so code that logs during static initialisation in
// another source file still finds a finished logger.
foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::registry::addOnPackageMetadataProvider");
    return c;
}
// Forces the logger into being at load time instead of at the first message. Nothing reads the
// reference, hence maybe_unused.
[[maybe_unused]] const auto& channelAtLoad = channel();

std::string utf8(const fl::ustring& s) { return fl::i18n::ustring_to_utf8(s); }
std::string utf8(const fl::filesystem::upath& p) { return fl::i18n::ustring_to_utf8(p.string()); }

// Call it from inside a catch block: the text comes from the exception being handled at that
// moment.
void logCaught() {
    FOUNDATION_DIAG_LOG(channel(), 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

std::string identifierOf(const ComponentIdentifier& id) { return boost::uuids::to_string(id.GetUniqueID()); }
std::string versionOf(const ComponentIdentifier& id) { return utf8(id.GetVersion().toString()); }

// Edits value in place, while original carries the state from before the transforms. Both sets are
// passed empty, so no texts or referenced properties are named to the transforms.
void applyDefaultExtensionMetadataTransforms(Value& value, const fl::filesystem::upath& extensionsFile,
                                             const Value& original, const std::string& resourceName) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const int mode = 1;
    const std::set<std::string> texts;
    const std::set<regfwk::utils::ReferencedPropertyInfo> referenced;
    regfwk::utils::MetadataTransformUtils::getInstance().applyMetadataTransforms(
        value,
        regfwk::utils::MetadataTransformParameters{mode, extensionsFile, original, resourceName, texts, referenced});
}

// An empty object stands for "no metadata for this file". The key checks in applyExtensionMetadata
// then all miss and the record keeps what the package registry gave it.
Object getExtensionsMetadataFromFile(const fl::filesystem::upath& extensionsFile) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    auto framework = addons::detail::getExtensionPointsFrameworkForUserEventMgr();
    boost::optional<Value> value = framework->getExtensionMetadata(extensionsFile, "qv.addons");
    if (!value) return Object{};
    // Has to be taken before the transforms run, because they write into value.
    const Value original = *value;
    applyDefaultExtensionMetadataTransforms(*value, extensionsFile, original, "qv.addons");
    return value->getObject();
}

// The connector path of a file named by the extension metadata, or "" when
// it does not exist or cannot be resolved.
std::string providerIcon(const std::string& icon, const fl::filesystem::upath& extensionsFile) {
    // A failure here costs the icon alone. Without this guard it would reach the caller and cut
    // short the rest of the extension metadata.
    try {
        const auto path = regfwk::utils::getAbsolutePathForReferencedMetadata(extensionsFile, icon);
        if (fl::filesystem::exists(path)) return regfwk::utils::getConnectorPath(path);
    } catch (...) {
        logCaught();
    }
    return {};
}

// There are three outcomes: an existing file is stored as a connector path, a missing one as its
// plain resolved path, and a path that cannot be resolved leaves the field unset. This differs
// from providerIcon, which answers "" for both kinds of failure.
void setPreviewImage(AddOnManagementMetadata& record, const std::string& image,
                     const fl::filesystem::upath& extensionsFile) {
    FOUNDATION_DIAG_LOG(channel(), 0x4, "Preview image file URL: " << image);
    try {
        const auto path = regfwk::utils::getAbsolutePathForReferencedMetadata(extensionsFile, image);
        if (fl::filesystem::exists(path)) {
            record.setImageFilePathOffset(regfwk::utils::getConnectorPath(path));
        } else {
            FOUNDATION_DIAG_LOG(channel(), 0x4, "Preview image file does not exist at path: " << utf8(path));
            record.setImageFilePathOffset(utf8(path));
        }
    } catch (...) {
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Failed to set preview image file path: " << image);
    }
}

// Every key is optional, and an absent one leaves its field alone. The fields are set one by one
// on the caller's record, so if a later key throws, those already set remain.
void applyExtensionMetadata(AddOnManagementMetadata& record, const fl::filesystem::upath& extensionsFile) {
    const Object e = getExtensionsMetadataFromFile(extensionsFile);
    FOUNDATION_DIAG_LOG(channel(), 0x4, "extensions.json contents " << foundation::json::serialize(Value(e)));
    if (e.count("gettingStarted")) record.setGettingStarted(e.at("gettingStarted").getObject());
    if (e.count("documentation")) record.setDocumentation(e.at("documentation").getObject());
    if (e.count("compatibility")) record.setCompatibility(e.at("compatibility").getObject());
    if (e.count("setup")) record.setSetup(e.at("setup").getString());
    if (e.count("provider")) {
        // Works on a copy because e is const; the whole object, with its icon replaced, is handed
        // over afterwards.
        Object provider = e.at("provider").getObject();
        auto icon = provider.find("icon");
        // A missing or empty icon stays as it is. A non-empty one is always replaced, by "" when
        // its file cannot be found.
        if (icon != provider.end() && !icon->second.getString().empty())
            icon->second = Value(providerIcon(icon->second.getString(), extensionsFile));
        record.setProvider(provider);
    }
    if (e.count("previewImage")) setPreviewImage(record, e.at("previewImage").getString(), extensionsFile);
}

// Picks the registrar that fits the current QEL context. A missing id, or one below BlessedQelID,
// is replaced by UndefinedQelID. An id equal to BlessedQelID sets both isBlessed and
// isAtOrAboveBlessed; a higher one sets just the second.
std::shared_ptr<IPackageRegistrar> currentRegistrar() {
    using namespace hxutil::contextmgr;
    const boost::optional<QelID> id = ContextRegistry::getQelID();
    const bool atOrAbove = id && !(*id < v1::BlessedQelID);
    const QelID chosen = atOrAbove ? *id : v1::UndefinedQelID;
    Corvantis::pkq::cppmicroservicebridge::PKQIndex index;
    index.qelId = chosen.getQelIDAsSize_t();
    index.isBlessed = chosen == v1::BlessedQelID;
    index.isAtOrAboveBlessed = !(chosen < v1::BlessedQelID);
    return Corvantis::PackageRegistry::GetPackageRegistrar(index);
}

}  // namespace

// The package must not be null, as it is dereferenced at once. Registry values come first and are
// enough for a complete record; the extension file can only add to them. Throws when the package
// has no location.
AddOnManagementMetadata getInstalledAddOnPackageMetadataForPackage(const std::shared_ptr<const IPackage>& package) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const auto metadata = package->GetMetadata();
    const ComponentIdentifier id = package->GetComponentIdentifier();
    const std::string name = utf8(id.GetName());
    FOUNDATION_DIAG_LOG(channel(), 0x4, "Fetching Package metadata for " << name);
    // The package name steps in when the display name is absent or present but empty, so a blank
    // display name does not replace it.
    const std::string displayName =
        metadata.displayName && !metadata.displayName->empty() ? utf8(*metadata.displayName) : name;
    // The folder goes into the record's constructor and leads to the extension file, so no record
    // can be built without it. The list functions catch this and skip the package.
    if (!metadata.location) throw std::runtime_error("Package metadata of " + name + " has no location");
    const fl::filesystem::upath folder(Corvantis::PathManagement::GetStringFromIRI(*metadata.location));

    // The identifier is the package's unique id as text, not its name. The look-up by identifier
    // and version compares strings made by the same two helpers, so a change of format has to be
    // made there.
    AddOnManagementMetadata record(folder, identifierOf(id), versionOf(id));
    record.setName(displayName)
        .setPackageName(name)
        .setAddOnType("package")
        .setIsInstalled(true)
        .setSummary(utf8(metadata.summary.value_or(fl::ustring())))
        .setDescription(utf8(metadata.description.value_or(fl::ustring())))
        .setInstalledDate(metadata.installationDate)
        .setCreatedByName(utf8(metadata.createdBy))
        .setCodeFiles(folder)
        .setEnableDisableSupported(true)
        .setIsCorvantisSupported(false)
        .setCanUninstall(true);
    // The repository is optional and stays unset when the storage properties do not yield one.
    if (auto repository = Corvantis::pkq::util::GetOriginatingRepositoryFromStorage(package->GetStorageProperties()))
        record.setRepository(utf8(*repository));

    // This path is just reported in the closing log message; the file is not opened here.
    const auto packageFile = folder / u"resources" / u"tvpackage.json";
    const auto extensionsFile = folder / u"resources" / u"extensions.json";
    if (fl::filesystem::exists(extensionsFile)) {
        // A broken extension file must not hide an installed package: the record is still
        // returned, with the registry values and any extension fields set before the failure.
        try {
            applyExtensionMetadata(record, extensionsFile);
        } catch (...) {
            FOUNDATION_DIAG_LOG(channel(), 0x200,
                                "Failed to process extension metadata for add-on package: " << utf8(extensionsFile));
        }
    }
    FOUNDATION_DIAG_LOG(channel(), 0x4,
                        "Add-on package metadata processed successfully: Package file path "
                            << utf8(packageFile) << " extensions file path " << utf8(extensionsFile) << " Contents "
                            << foundation::json::serialize(Value(record.toJson())));
    return record;
}

// Walks the registry until identifier and version both match. Any exception on the way, even from
// building the record of the matching package, is logged and then surfaces as the same "Failed to
// retrieve" error as a missing package.
AddOnManagementMetadata getInstalledAddOnPackageMetadataUsingPackageRegistrar(
    const std::string& identifier, const std::string& version, const std::shared_ptr<IPackageRegistrar>& registrar) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const std::string notFound = "Failed to retrieve installed add-on package metadata for identifier: " + identifier +
                                 " and version: " + version;
    try {
        auto registry = registrar->GetPackageRegistry();
        for (const auto& id : registry->GetComponentIdentifiers(fl::ustring())) {
            auto package = registry->GetPackage(id);
            // Read from the package itself, as the record builder does, so the comparison uses the
            // very values the record will carry.
            const auto packageId = package->GetComponentIdentifier();
            if (identifierOf(packageId) == identifier && versionOf(packageId) == version)
                return getInstalledAddOnPackageMetadataForPackage(package);
        }
    } catch (...) {
        logCaught();
    }
    throw AddOnsRegistryException(notFound);
}

// Finding the registrar has its own guard, so that callers see AddOnsRegistryException for this
// failure too.
AddOnManagementMetadata getInstalledAddOnPackageMetadata(const std::string& identifier, const std::string& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::shared_ptr<IPackageRegistrar> registrar;
    try {
        registrar = currentRegistrar();
    } catch (...) {
        logCaught();
        throw AddOnsRegistryException("Failed to retrieve installed add-on package metadata for identifier: " +
                                      identifier + " and version: " + version);
    }
    return getInstalledAddOnPackageMetadataUsingPackageRegistrar(identifier, version, registrar);
}

// Records keep the order of the identifiers, but the result may be shorter. With three identifiers
// of which the second fails, index 1 holds the third package, so do not pair the two vectors by
// index.
std::vector<AddOnManagementMetadata> getInstalledAddOnPackageMetadataForComponentIdentifiersUsingPackageRegistryPtr(
    const std::vector<ComponentIdentifier>& identifiers, const std::shared_ptr<IPackageRegistry>& registry) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::vector<AddOnManagementMetadata> records;
    for (const auto& id : identifiers) {
        try {
            records.push_back(getInstalledAddOnPackageMetadataForPackage(registry->GetPackage(id)));
        } catch (...) {
            logCaught();
        }
    }
    return records;
}

// When the registry itself cannot be read the list is empty, which a caller cannot tell from a
// registry without packages.
std::vector<AddOnManagementMetadata> getInstalledAddOnPackageMetadatasUsingPackageRegistrar(
    const std::shared_ptr<IPackageRegistrar>& registrar) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::vector<AddOnManagementMetadata> records;
    try {
        auto registry = registrar->GetPackageRegistry();
        // Each package has its own guard: one that fails is skipped, the
        // ones after it are still listed.
        records = getInstalledAddOnPackageMetadataForComponentIdentifiersUsingPackageRegistryPtr(
            registry->GetComponentIdentifiers(fl::ustring()), registry);
    } catch (...) {
        logCaught();
    }
    return records;
}

std::vector<AddOnManagementMetadata> getInstalledAddOnPackageMetadatas() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        return getInstalledAddOnPackageMetadatasUsingPackageRegistrar(currentRegistrar());
    } catch (...) {
        logCaught();
        return {};
    }
}

// Has its own loop because the state must be read from the same package object as the record. The
// guard inside the loop skips one failing package; the outer one covers fetching the registry and
// its identifiers.
std::vector<AddOnPackageMetadataAndStates> getInstalledAddOnPackageMetadatasAndStatesUsingPackageRegistrar(
    const std::shared_ptr<IPackageRegistrar>& registrar) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    std::vector<AddOnPackageMetadataAndStates> entries;
    try {
        auto registry = registrar->GetPackageRegistry();
        for (const auto& id : registry->GetComponentIdentifiers(fl::ustring())) {
            try {
                auto package = registry->GetPackage(id);
                AddOnManagementMetadata record = getInstalledAddOnPackageMetadataForPackage(package);
                // State 0 means enabled; any other value is reported as disabled. It is read
                // before the push, so a failure here leaves no half-filled entry.
                const bool enabled = package->GetState() == 0;
                entries.push_back({std::move(record), enabled});
            } catch (...) {
                logCaught();
            }
        }
    } catch (...) {
        logCaught();
    }
    return entries;
}

std::vector<AddOnPackageMetadataAndStates> getInstalledAddOnPackageMetadatasAndStates() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        return getInstalledAddOnPackageMetadatasAndStatesUsingPackageRegistrar(currentRegistrar());
    } catch (...) {
        logCaught();
        return {};
    }
}

}  // namespace addons::registry::addOnPackageMetadataProvider

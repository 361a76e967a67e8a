/*
 * Assembles add-on records for products and support packages from what is registered with the
 * extension points framework. A generic record is first filled from the arguments and fixed
 * values, then enriched from the matching extension metadata if there is any. That metadata
 * becomes a record of its own, from which the image, setup callback, documentation,
 * getting-started data, compatibility and provider are carried over. A failed lookup is logged and
 * leaves a usable generic record. Small helpers read single properties, classify types and build
 * callback texts.
 */
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"

#include <boost/algorithm/string/trim.hpp>
#include <cctype>
#include <locale>

#include "FrameworkLookup.h"
#include "MetadataChannel.h"
#include "addons/AddOnsRegistry.h"
#include "addons/AddOnsRegistryException.h"
#include "addons/registry/AddOnType.h"
#include "connector/Connector.h"
#include "fl/i18n/utf.h"
#include "foundation/log/function_trace_scope.h"
#include "regfwk/utils/RegistrationUtils.h"

namespace addons::registry::AddOnType {
// These values have to stay in lower case, because isProduct and isSupportPackage compare them
// with lowered text.
const char* const PRODUCT = "product";
const char* const SUPPORT_PACKAGE = "support_package";
}  // namespace addons::registry::AddOnType

namespace addonmanagementmetadata::utils {
namespace {

using addons::AddOnManagementMetadata;
using foundation::json::Object;
using foundation::json::Value;
using regfwkdatastructures::ResourceSpecification;

foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::addonmanagementmetadata::utils");
    return c;
}
[[maybe_unused]] const auto& channelAtLoad = channel();

// Replaces the constructor's default image for the records built by the generic function below.
const char* const kDefaultImage =
    "/toolbox/trelvo/addons_core_reg_point_api_impl/resources/images/thumb_addons_qv_white_80x60.png";
const char* const kMaker = "Corvantis";

// Works byte by byte. The cast to unsigned char is needed because tolower is undefined for
// negative values, which a plain char can hold for bytes above 127.
std::string toLowerCase(const std::string& text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string utf8(const fl::ustring& s) { return fl::i18n::ustring_to_utf8(s); }

// Must be called from inside a catch block, since it describes the exception being handled at that
// moment.
void logCaught() {
    FOUNDATION_DIAG_LOG(channel(), 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

// Reads one text from a named group of the metadata and turns any failure into a single exception
// type. For the key version in the addOnsCore group the message is "Error finding version from
// AddOnManagement metadata"; the original cause is not part of it.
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

// Throws when the property cannot be read as text and has no default to fall back on, so callers
// with an optional property need their own catch, as the record's JSON constructor has for
// packageName.
std::string getPropertyFromAddOnsCoreMetadata(foundation::json::Object metadata, const std::string& key) {
    return textProperty(metadata, "addOnsCore", key, "AddOnManagement");
}

std::string getPropertyFromAddOnDefinitionMetadata(foundation::json::Object metadata, const std::string& key) {
    return textProperty(metadata, "definition", key, "qv.addons.definition");
}

}  // namespace addonmanagementmetadata::utils

namespace addonmanagementmetadata::utils {
namespace {

// Returns the absolute path of the preview image, or an empty path when the folder has no metadata
// or names no image. Only the first entry the framework returns is looked at. A previewImage that
// is not text throws and is handled by the search loop further down.
fl::filesystem::upath getAbsolutePreviewImageFilePathUsingEpFwk(const std::vector<ResourceSpecification>& specs,
                                                                const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    FOUNDATION_DIAG_LOG(channel(), 0x4, " Getting AddOn Management Metadata for folder " << utf8(folder.string()));
    const auto entries =
        addons::detail::getExtensionPointsFrameworkForUserEventMgr()->getResourceMetadata(specs, folder);
    if (entries.empty()) {
        FOUNDATION_DIAG_LOG(channel(), 0x100, "No metadata found in folder: " << utf8(folder.string()));
        return {};
    }
    const Object metadata = entries.front().value.getObject();
    auto image = metadata.find("previewImage");
    if (image == metadata.end()) return {};
    FOUNDATION_DIAG_LOG(channel(), 0x4,
                        "Preview image file path from getMetadataFromFolder: " << image->second.getString());
    // The image is resolved against resources/extensions.json in the add-on's folder, the same
    // base that the record uses for its own references.
    const auto path = regfwk::utils::getAbsolutePathForReferencedMetadata(folder / u"resources" / u"extensions.json",
                                                                          image->second.getString());
    FOUNDATION_DIAG_LOG(channel(), 0x4, "Absolute preview image file path: " << utf8(path.string()));
    return path;
}

// Reduces the getting-started object to one source, in the order input, external address, address,
// file. The result is not final: it is meant for setGettingStarted, which derives the callback.
// Other keys, a callback among them, are not passed on.
Object gettingStartedFor(const Object& g, const std::string& identifier, const std::string& folder) {
    // Treats an absent key and an empty text alike, so an empty entry falls through to the next
    // source. A value that is not text still throws.
    auto text = [&](const char* key) -> std::string {
        auto it = g.find(key);
        return it == g.end() ? std::string() : it->second.getString();
    };
    Object n;
    if (!text("gettingStartedInput").empty()) {
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Path to extensions.json file with gettingStartedInput " << folder);
        n["gettingStartedInput"] = Value(text("gettingStartedInput"));
    } else if (!text("externalDocumentationUrl").empty()) {
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Path to extensions.json file with externalDocumentationUrl " << folder);
        // An address also gets the identifier as its input. For the identifier abc and the address
        // page the object is input abc and url page, from which setGettingStarted makes the
        // callback web('page').
        n["gettingStartedInput"] = Value(identifier);
        n["url"] = Value(text("externalDocumentationUrl"));
    } else if (!text("url").empty()) {
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Path to extensions.json file with url " << folder);
        n["gettingStartedInput"] = Value(identifier);
        n["url"] = Value(text("url"));
    } else if (!text("file").empty()) {
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Path to extensions.json file with file " << folder);
        // The file stays as written; the record resolves it against its installed folder later.
        n["file"] = Value(text("file"));
    }
    return n;
}

// Turns one extension metadata object into a record. Apart from the identifier and the folder
// every member is optional, and a malformed one throws to the caller's loop.
AddOnManagementMetadata recordFromExtensionMetadata(const Object& e, const std::string& identifier,
                                                    const fl::ustring& location,
                                                    const std::vector<ResourceSpecification>& specs) {
    std::string folderText = utf8(location);
    // Blanks around the registered location would become part of the folder name and spoil every
    // path built from it.
    boost::algorithm::trim(folderText, std::locale());
    const fl::filesystem::upath folder(fl::i18n::utf8_to_ustring(folderText));
    AddOnManagementMetadata record;
    // The identifier and the folder come first because the documentation and getting-started calls
    // below use them to build commands and absolute paths.
    record.setIdentifier(identifier).setInstalledFolder(folder);
    if (e.count("version")) record.setVersion(e.at("version").getString());
    if (e.count("previewImage"))
        record.setImageFilePathOffset(utf8(getAbsolutePreviewImageFilePathUsingEpFwk(specs, folder).string()));
    // This registers the setup action, which the generic function later finds through requireSetup
    // and getSetupCallbackFcn.
    if (e.count("setup")) record.setSetup(e.at("setup").getString());
    if (e.count("gettingStarted"))
        record.setGettingStarted(gettingStartedFor(e.at("gettingStarted").getObject(), identifier, folderText));
    // Without a documentation entry the record gets one made from the identifier, so that abc
    // leads to the callback doc('abc').
    if (e.count("documentation"))
        record.setDocumentation(Object(e.at("documentation").getObject()));
    else
        record.setDocumentation(Object{{"docInput", Value(identifier)}});
    if (e.count("provider")) record.setProvider(e.at("provider").getObject());
    FOUNDATION_DIAG_LOG(channel(), 0x4,
                        "Here is the addOnManagementMetadata as JSON for QV add-on with identifier "
                            << identifier << foundation::json::serialize(Value(record.toJson())));
    return record;
}

// The record made from the first registered extension metadata that
// carries the identifier.
AddOnManagementMetadata getExtensionMetadataForAddOn(const std::string& identifier) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    FOUNDATION_DIAG_LOG(channel(), 0x4, "Fetching extension metadata for add-on with identifier : " << identifier);
    const std::vector<ResourceSpecification> specs{ResourceSpecification{"qv.addons", 2}};
    const auto resources = addons::detail::getExtensionPointsFrameworkForUserEventMgr()->getResourcesInformation(specs);
    for (const auto& resource : resources) {
        // The try block lies inside the loop, so an entry that cannot be read is logged and the
        // search goes on with the next one. This also holds for an entry whose identifier matches
        // but whose record cannot be built.
        try {
            FOUNDATION_DIAG_LOG(channel(), 0x4,
                                "Found an add-on with extension metadata  "
                                    << foundation::json::serialize(resource.toJson(false, false)));
            // Only the first metadata value of a resource is considered, and a resource without
            // one is skipped.
            if (resource.metadata.empty()) continue;
            const Object e = resource.metadata.front().value.getObject();
            auto id = e.find("identifier");
            if (id == e.end() || id->second.getString() != identifier) continue;
            return recordFromExtensionMetadata(e, identifier, resource.location, specs);
        } catch (...) {
            logCaught();
        }
    }
    // Reached when no entry produced a record, whether none matched or the matching ones failed.
    // The generic function catches this and goes on without extension metadata.
    throw addons::AddOnsRegistryException("Add-On with identifier " + identifier +
                                          " not found in any extensions.json file");
}

}  // namespace

// Products and support packages count as enabled without the registry being asked. The type is
// compared exactly here, while isProduct and isSupportPackage ignore case.
bool isAddOnEnabled(const fl::ustring& identifier, const fl::ustring& version, const std::string& type) {
    if (type == addons::registry::AddOnType::PRODUCT || type == addons::registry::AddOnType::SUPPORT_PACKAGE)
        return true;
    return addons::AddOnsRegistry::isAddOnEnabled(identifier, version);
}

// Accepts any mix of cases, so Product and PRODUCT both match; surrounding blanks are not removed.
bool isProduct(const std::string& type) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return toLowerCase(type) == addons::registry::AddOnType::PRODUCT;
}

bool isSupportPackage(const std::string& type) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return toLowerCase(type) == addons::registry::AddOnType::SUPPORT_PACKAGE;
}

std::string getOpenDocumentationCallbackForProduct(const std::string& text) {
    return addons::detail::commandWithText("doc", text);
}

// Quotes in the text are doubled by the shared helper, so the text remains one argument of the
// call.
std::string getOpenDocumentationCallbackForSupportPackage(const std::string& text) {
    return addons::detail::commandWithText(
        "trelvo.supportpackagemanagement.internal.util.openDocumentationForSupportPackage", text);
}

std::string getImageURI(const std::string& path) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return connector::getConnector()->pathToUri(fl::filesystem::upath(fl::i18n::utf8_to_ustring(path)));
}

// Reads the records registered under addons_core and keeps those whose type is product or support
// package, in the framework's order. There is no catch here: a stored form that the record
// constructor rejects ends the whole call, not just that entry.
std::vector<AddOnManagementMetadata> getAddOnCoreMetadataFromRegFwkForQvAddOns() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const auto resources = addons::detail::getExtensionPointsFrameworkForUserEventMgr()->getResourcesInformation(
        ResourceSpecification{"addons_core", 1});
    std::vector<AddOnManagementMetadata> records;
    for (const auto& resource : resources) {
        if (resource.metadata.empty()) continue;
        AddOnManagementMetadata record(Object(resource.metadata.front().value.getObject()));
        // The type is known only after the full record has been read, so entries of other types
        // must be readable as well.
        if (!isProduct(record.getAddOnType()) && !isSupportPackage(record.getAddOnType())) continue;
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Founds addons_core metadata for QV add-on " << record.getIdentifier());
        FOUNDATION_DIAG_LOG(channel(), 0x4,
                            " Add-On Management metadata " << foundation::json::serialize(Value(record.toJson())));
        records.push_back(std::move(record));
    }
    return records;
}

// Builds the record in two layers. The first needs nothing but the arguments; the second comes
// from extension metadata and may fail at any point. After a failure the result keeps what was set
// up to then, so the steps inside the try block are ordered on purpose from the flag onward.
AddOnManagementMetadata getGenericAddOnManagementMetadataForQVAddOn(const fl::filesystem::upath& folder,
                                                                    const std::string& identifier,
                                                                    const std::string& version, const std::string& name,
                                                                    std::int64_t installedDate,
                                                                    const std::string& type) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    AddOnManagementMetadata base(folder, identifier, version);
    base.setName(name)
        .setAddOnType(type)
        .setInstalledDate(installedDate)
        .setCreatedByName(kMaker)
        .setCreatedByCompany(kMaker)
        .setEnableDisableSupported(false)
        .setIsCorvantisSupported(true)
        .setCanOpenFolder(false)
        .setCanUninstall(true);
    AddOnManagementMetadata result = base;
    result.setDefaultImageFilePathOffset(kDefaultImage);
    try {
        FOUNDATION_DIAG_LOG(channel(), 0x4, "Trying to fetch extension metadata for add-on: " << identifier);
        const AddOnManagementMetadata e = getExtensionMetadataForAddOn(identifier);
        // Raised only once the lookup has returned, so the flag stays unset for an add-on without
        // extension metadata. It is not taken back if a later step throws.
        result.setHasExtensionMetadata(true);
        // An empty path means that no preview image was found and must not overwrite the result's
        // own value.
        if (!e.getImageFilePathOffset().empty()) result.setImageFilePathOffset(e.getImageFilePathOffset());
        // Only the setup callback is taken over from the other record's actions. An empty one is
        // dropped, so the result has no setup action that would do nothing.
        const std::string callback = e.requireSetup() ? e.getSetupCallbackFcn() : std::string();
        if (!callback.empty()) {
            FOUNDATION_DIAG_LOG(
                channel(), 0x4,
                type << " " << identifier << " requires setup and has callback function defined " << callback);
            result.setSetup(callback);
        }
        // The object is evaluated again by the result's own setter, which uses the identifier and
        // the folder given to this function.
        result.setDocumentation(e.getHasDocumentation() ? e.getDocumentation()
                                                        : Object{{"docInput", Value(identifier)}});
        result.setGettingStarted(e.getGettingStarted());
        result.setCompatibility(e.getCompatibility());
        // Works on a copy, so the extension record stays as read. An icon is swapped for a fixed
        // name only if the metadata has one; otherwise the provider stays without.
        Object provider = e.getProvider();
        if (provider.count("icon")) provider["icon"] = Value("trelvoLogoUI");
        // The kind is tested before the text is read, because a name that is not text has to lead
        // to the fallback and not to an exception that would end the block. An absent or empty
        // name is replaced the same way.
        auto providerName = provider.find("name");
        if (providerName == provider.end() || providerName->second.which() != Value::STRING ||
            providerName->second.getString().empty())
            provider["name"] = Value(kMaker);
        // This replaces the provider set through setCreatedByName, which is why the name had to be
        // ensured above.
        result.setProvider(provider);
    } catch (...) {
        logCaught();
    }
    return result;
}

// The product pointer is used without a test, so it must not be null.
AddOnManagementMetadata getAddOnManagementMetadataForSupportPackage(
    const fl::filesystem::upath& folder, std::shared_ptr<const install::product_api::Product> product) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const AddOnManagementMetadata r = getGenericAddOnManagementMetadataForQVAddOn(
        folder, utf8(product->getIdentifier()), utf8(product->getVersion()), utf8(product->getName()),
        product->getInstallationDate(), addons::registry::AddOnType::SUPPORT_PACKAGE);
    // The record is written to JSON and read back, so the caller gets one that has passed the
    // reader's checks and has its callbacks derived again.
    return AddOnManagementMetadata(r.toJson());
}

// Returns the stored form and not a record, unlike its counterpart for support packages. The
// product must not be null here either.
Object getAddOnManagementMetadataForProduct(const fl::filesystem::upath& folder,
                                            std::shared_ptr<const install::product_api::Product> product) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    AddOnManagementMetadata r = getGenericAddOnManagementMetadataForQVAddOn(
        folder, utf8(product->getIdentifier()), utf8(product->getVersion()), utf8(product->getName()),
        product->getInstallationDate(), addons::registry::AddOnType::PRODUCT);
    // The string overload replaces whatever documentation the extension metadata supplied with the
    // doc command for this product. It also appends the open-documentation action, and both are
    // included in the JSON because the call comes before toJson.
    r.setDocumentation(getOpenDocumentationCallbackForProduct(utf8(product->getIdentifier())));
    return r.toJson();
}

}  // namespace addonmanagementmetadata::utils

// The record's stored JSON form: the writer and the reader.
#include <boost/lexical_cast.hpp>

#include "MetadataChannel.h"
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"
#include "addons/AddOnManagementMetadata.h"
#include "fl/i18n/utf.h"
#include "foundation/log/function_trace_scope.h"

namespace addons {
namespace {

using addonmanagementmetadata::utils::getPropertyFromAddOnsCoreMetadata;
using foundation::json::Array;
using foundation::json::Object;
using foundation::json::Value;

// Gives the shared UNDEFINED value for an absent key, so a typed getter can be chained directly
// without testing an iterator. Otherwise the result refers into the object and is valid only while
// that object lives.
const Value& member(const Object& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() ? Value::UNDEFINED : it->second;
}

// Leaves the key out for an empty text. The reader tests for such keys before using them, so an
// omitted one keeps the value the record already has.
void putIfNotEmpty(Object& out, const char* key, const std::string& text) {
    if (!text.empty()) out[key] = Value(text);
}

// Does the same for arrays, so empty path lists do not appear in the stored form.
void putIfNotEmpty(Object& out, const char* key, const Array& array) {
    if (!array.empty()) out[key] = Value(array);
}

}  // namespace

// Writes the nested addOnsCore object. Most of its keys are written even when their text is empty,
// because the reader fetches them by name and fails when one is absent.
void AddOnManagementMetadata::addCoreProperties(Object& out) const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    Object core;
    core["name"] = Value(name_);
    core["identifier"] = Value(identifier_);
    core["version"] = Value(version_);
    core["addOnType"] = Value(addOnType_);
    core["summary"] = Value(summary_);
    // The display type repeats the add-on type and does not come from displayType_. The reader
    // follows the same rule, so the two sides agree.
    core["displayType"] = Value(addOnType_);
    core["description"] = Value(description_);
    if (!icons_.empty()) core["icons"] = Value(icons_);
    core["installedDate"] = Value(installedDate_);
    core["createdByName"] = Value(createdByName_);
    core["createdByCompany"] = Value(createdByCompany_);
    core["createdByEmail"] = Value(createdByEmail_);
    core["packagedByVersion"] = Value(packagedVersion_);
    // The package name may be left out because the reader catches the failure to find it. The keys
    // written unconditionally above have no such handling.
    if (!packageName_.empty()) {
        FOUNDATION_DIAG_LOG(detail::metadataChannel(), 0x4, "Adding packageName: " << packageName_);
        core["packageName"] = Value(packageName_);
    }
    // The object is stored even when none of the three images is set, since the reader insists on
    // finding previewImages and accepts it empty.
    Object images;
    putIfNotEmpty(images, "imageFileURL", imageFileURL_);
    putIfNotEmpty(images, "imageFilePathOffset", imageFilePathOffset_);
    putIfNotEmpty(images, "defaultImageFilePathOffset", defaultImageFilePathOffset_);
    core["previewImages"] = Value(std::move(images));
    out["addOnsCore"] = Value(std::move(core));
}

// Builds the complete stored form from the members as they are, without changing the record. A key
// written unconditionally here may be required by the JSON constructor, so removing one, or
// renaming it on this side alone, can make stored records unreadable.
Object AddOnManagementMetadata::toJson() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    Object out;
    addCoreProperties(out);
    out["codeFiles"] = Value(codeFiles_);
    out["hasDocumentation"] = Value(hasDocumentation_);
    out["hasDetailPage"] = Value(hasDetailPage_);
    out["enableDisableSupported"] = Value(enableDisableSupported_);
    out["isCorvantisSupported"] = Value(isCorvantisSupported_);
    out["canUninstall"] = Value(canUninstall_);
    out["canOpenFolder"] = Value(canOpenFolder_);
    out["actions"] = Value(actions_);
    out["includedApps"] = Value(includedApps_);
    out["installedFolder"] = Value(fl::i18n::ustring_to_utf8(installedFolder_.string()));
    out["isInstalled"] = Value(isInstalled_);
    // The setup callback is written here as well as inside the actions array, and the reader
    // restores each copy from its own key.
    out["setup"] = Value(setup_);
    out["documentation"] = Value(documentation_);
    out["gettingStarted"] = Value(gettingStarted_);
    out["compatibility"] = Value(compatibility_);
    out["provider"] = Value(provider_);
    out["hasExtensionMetadata"] = Value(hasExtensionMetadata_);
    // From here on keys appear only for non-empty values; the reader checks that each of them is
    // present.
    putIfNotEmpty(out, "metadataFileUrl", metadataFileUrl_);
    putIfNotEmpty(out, "repository", repository_);
    putIfNotEmpty(out, "trelvopath", trelvoPathEntries_);
    putIfNotEmpty(out, "javapath", javaPathEntries_);
    return out;
}

// Fills a temporary record with the required values and then assigns it to this one, after which
// the optional values are read. A required value that is absent or of the wrong kind ends the
// construction with an exception, so a half-read record does not reach the caller.
AddOnManagementMetadata::AddOnManagementMetadata(Object in) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    // The folder is stored as UTF-8 and turned into the platform's native form here. An empty
    // folder is accepted and skips that conversion.
    fl::filesystem::upath folder(fl::i18n::utf8_to_ustring(member(in, "installedFolder").getString()));
    if (!folder.empty())
        folder = fl::filesystem::upath(fl::filesystem::detail::make_native_form(folder.string(), false));

    const std::string identifier = getPropertyFromAddOnsCoreMetadata(in, "identifier");
    const std::string version = getPropertyFromAddOnsCoreMetadata(in, "version");
    // The three-argument constructor supplies the default image, which later gives way only if the
    // stored form names another one.
    AddOnManagementMetadata t(folder, identifier, version);
    t.setName(getPropertyFromAddOnsCoreMetadata(in, "name"));
    t.setAddOnType(getPropertyFromAddOnsCoreMetadata(in, "addOnType"));
    t.setSummary(getPropertyFromAddOnsCoreMetadata(in, "summary"));
    t.setDisplayType(t.getAddOnType());
    t.setDescription(getPropertyFromAddOnsCoreMetadata(in, "description"));
    // The whole text must be a number that fits 64 bits. An empty text, or one with trailing
    // characters, makes the conversion throw.
    t.setInstalledDate(boost::lexical_cast<std::int64_t>(getPropertyFromAddOnsCoreMetadata(in, "installedDate")));
    // This also puts the name into the provider. If the stored form has a provider of its own,
    // readOptionalMembers replaces that object later.
    t.setCreatedByName(getPropertyFromAddOnsCoreMetadata(in, "createdByName"));
    t.setCreatedByCompany(getPropertyFromAddOnsCoreMetadata(in, "createdByCompany"));
    t.setCreatedByEmail(getPropertyFromAddOnsCoreMetadata(in, "createdByEmail"));
    t.setPackagedVersion(getPropertyFromAddOnsCoreMetadata(in, "packagedByVersion"));
    // These six flags have no presence test, in contrast to isInstalled and hasExtensionMetadata,
    // which are read later as optional.
    t.setHasDocumentation(member(in, "hasDocumentation").getBool());
    t.setHasDetailPage(member(in, "hasDetailPage").getBool());
    t.setEnableDisableSupported(member(in, "enableDisableSupported").getBool());
    t.setIsCorvantisSupported(member(in, "isCorvantisSupported").getBool());
    t.setCanUninstall(member(in, "canUninstall").getBool());
    t.setCanOpenFolder(member(in, "canOpenFolder").getBool());
    *this = std::move(t);

    // Reading continues on this record itself and has to come after the assignment, which would
    // overwrite anything set earlier. A stored form without a package name is normal, so the
    // failure is logged and the name stays empty.
    try {
        setPackageName(getPropertyFromAddOnsCoreMetadata(in, "packageName"));
    } catch (...) {
        FOUNDATION_DIAG_LOG(detail::metadataChannel(), 0x10,
                            "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
    }
    // Both helpers need the identifier and the installed folder in place, because the
    // documentation and getting-started objects are evaluated again with them.
    readPreviewImagesAndIcons(in);
    readOptionalMembers(in);
}

// Images that are not named keep the values the record has. A previewImages entry that is absent
// or malformed is reported as a registry exception with a fixed text, whatever the cause was.
void AddOnManagementMetadata::readPreviewImagesAndIcons(const Object& in) {
    const Object& core = member(in, "addOnsCore").getObject();
    try {
        const Object& images = member(core, "previewImages").getObject();
        if (images.count("imageFilePathOffset")) setImageFilePathOffset(images.at("imageFilePathOffset").getString());
        if (images.count("imageFileURL")) setImageFileURL(images.at("imageFileURL").getString());
        if (images.count("defaultImageFilePathOffset"))
            setDefaultImageFilePathOffset(images.at("defaultImageFilePathOffset").getString());
    } catch (...) {
        throw AddOnsRegistryException("Error finding previewImages from AddOnManagement metadata");
    }
    // The writer stores the icons; reading them back keeps a record whole
    // across a round trip through the registration framework.
    if (core.count("icons")) {
        // The icons are copied and each one is checked to be text before the member is touched, so
        // an entry of another kind throws while icons_ is still unchanged.
        Object icons = core.at("icons").getObject();
        for (const auto& icon : icons) (void)icon.second.getString();
        icons_ = std::move(icons);
    }
}

// Reads the keys that may be absent; an absent key leaves the member alone. A key that is present
// with the wrong kind of value is not forgiven, and the exception passes through to the caller of
// the constructor.
void AddOnManagementMetadata::readOptionalMembers(const Object& in) {
    auto has = [&](const char* key) { return in.find(key) != in.end(); };
    if (has("codeFiles")) setCodeFiles(Array(in.at("codeFiles").getArray()));
    if (has("isInstalled")) setIsInstalled(in.at("isInstalled").getBool());
    if (has("metadataFileUrl")) setMetadataFileUrl(in.at("metadataFileUrl").getString());
    // The object is passed through setDocumentation and not just stored, so a callback that
    // depends on the identifier or the folder is derived again for this record.
    if (has("documentation")) {
        const Object& doc = in.at("documentation").getObject();
        if (!doc.empty()) setDocumentation(doc);
    }
    if (has("gettingStarted")) {
        const Object& gs = in.at("gettingStarted").getObject();
        // This call empties the member first, so the path has to be put back after it and not
        // before.
        setGettingStarted(gs);
        // A page given by path has no derived form; keep it as written.
        if (gs.count("path")) gettingStarted_["path"] = Value(gs.at("path").getString());
    }
    if (has("compatibility")) setCompatibility(in.at("compatibility").getObject());
    // Assigned directly, because the matching setup action comes from the actions array below.
    if (has("setup")) setup_ = in.at("setup").getString();
    if (has("provider")) setProvider(in.at("provider").getObject());
    if (has("trelvopath")) setTrelvoPathEntries(in.at("trelvopath").getArray());
    if (has("javapath")) setJavaPathEntries(in.at("javapath").getArray());
    // Included apps and actions are appended one by one. That gives an exact copy of the stored
    // lists because both are still empty in a newly constructed record.
    if (has("includedApps")) {
        for (const Value& app : in.at("includedApps").getArray())
            addIncludedApp(app["appName"].getString(), app["appIdentifier"].getString());
    }
    if (has("actions")) {
        for (const Value& action : in.at("actions").getArray()) {
            const Object& a = action.getObject();
            const std::string id = member(a, "id").getString();
            const std::string name = member(a, "name").getString();
            // The presence of the key decides and not its content, so an action stored with an
            // empty callback keeps that empty callback.
            if (!a.count("callback"))
                addAdditionalAction(name, id);
            else
                addAction(name, id, a.at("callback").getString());
        }
    }
    if (has("hasExtensionMetadata")) setHasExtensionMetadata(in.at("hasExtensionMetadata").getBool());
    if (has("repository")) repository_ = in.at("repository").getString();
}

}  // namespace addons

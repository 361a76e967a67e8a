#pragma once
// The record that describes one installed add-on everywhere in the add-on
// registry: identity, texts shown to the user, icons and preview images,
// code files, actions, included apps, how its documentation and
// getting-started pages open, its folder and its state flags.
//
//   addons::AddOnManagementMetadata r(folder, "com.example.tools", "1.2.0");
//   r.setName("Tools").setAddOnType("support_package").setInstalledDate(1700000000000);
//   r.setCodeFiles(folder);                         // the code files below the folder
//   foundation::json::Object form = r.toJson();     // the stored form
//   addons::AddOnManagementMetadata back(form);     // and read back
//
// A plain value: copied, moved and assigned member by member, used by one
// thread at a time. Setters return the record so calls chain. Reading a JSON
// member of the wrong kind fails with the JSON value's std::runtime_error
// "invalid conversion: <held> to <wanted>". Commands of the desktop language
// that the record builds from a URL, a path, an identifier or a help
// location double the quote that encloses their argument, so every such text
// yields one well-formed command.

#include <cstdint>
#include <string>
#include <vector>

#include "addons/AddOnsRegistryException.h"
#include "addons/IncludedAppInfo.h"
#include "fl/filesystem/path.h"
#include "foundation/json/Value.h"

namespace addons {

class AddOnManagementMetadata {
public:
    // Every member at its default: texts, arrays and objects empty,
    // canUninstall, canOpenFolder and isInstalled true, other flags false.
    AddOnManagementMetadata() = default;
    // The defaults, then the folder, identifier and version, and the
    // toolbox's default preview image.
    AddOnManagementMetadata(const fl::filesystem::upath& folder, const std::string& identifier,
                            const std::string& version);
    // Reads the form toJson writes. Throws AddOnsRegistryException "Error
    // finding <key> from AddOnManagement metadata" for a missing or non-text
    // core key (the first in reading order), "Error finding previewImages
    // from AddOnManagement metadata" for missing or bad preview images,
    // boost::bad_lexical_cast for an installed date that is not a signed
    // 64-bit decimal, the JSON conversion error for a missing flag or folder
    // or an optional key of the wrong kind; a form without "packageName" is
    // logged and read with an empty one.
    explicit AddOnManagementMetadata(foundation::json::Object form);

    // Plain members.
    AddOnManagementMetadata& setName(const std::string& v);
    std::string getAddOnName() const { return name_; }
    AddOnManagementMetadata& setPackageName(const std::string& v);
    std::string getPackageName() const { return packageName_; }
    AddOnManagementMetadata& setIdentifier(const std::string& v);
    std::string getIdentifier() const { return identifier_; }
    AddOnManagementMetadata& setVersion(const std::string& v);
    std::string getVersion() const { return version_; }
    AddOnManagementMetadata& setAddOnType(const std::string& v);
    std::string getAddOnType() const { return addOnType_; }
    AddOnManagementMetadata& setSummary(const std::string& v);
    std::string getSummary() const;
    AddOnManagementMetadata& setDisplayType(const std::string& v);
    AddOnManagementMetadata& setDescription(const std::string& v);
    std::string getDescription() const;
    AddOnManagementMetadata& setImageFileURL(const std::string& v);
    AddOnManagementMetadata& setImageFilePathOffset(const std::string& v);
    const std::string& getImageFilePathOffset() const;
    AddOnManagementMetadata& setDefaultImageFilePathOffset(const std::string& v);
    AddOnManagementMetadata& setCreatedByCompany(const std::string& v);
    AddOnManagementMetadata& setCreatedByEmail(const std::string& v);
    AddOnManagementMetadata& setPackagedVersion(const std::string& v);
    AddOnManagementMetadata& setMetadataFileUrl(const std::string& v);
    AddOnManagementMetadata& setRepository(const std::string& v);
    std::string getRepository() const;
    std::string getInstalledDate() const { return installedDate_; }
    AddOnManagementMetadata& setHasDocumentation(bool v);
    bool getHasDocumentation() const { return hasDocumentation_; }
    AddOnManagementMetadata& setHasDetailPage(bool v);
    AddOnManagementMetadata& setEnableDisableSupported(bool v);
    bool isEnableDisableSupported() const { return enableDisableSupported_; }
    AddOnManagementMetadata& setIsCorvantisSupported(bool v);
    AddOnManagementMetadata& setCanUninstall(bool v);
    bool getCanUninstall() const;
    AddOnManagementMetadata& setCanOpenFolder(bool v);
    AddOnManagementMetadata& setHasExtensionMetadata(bool v);
    bool getHasExtensionMetadata() const;
    AddOnManagementMetadata& setIsInstalled(bool v);
    bool getIsInstalled() const;
    AddOnManagementMetadata& setInstalledFolder(const fl::filesystem::upath& v);
    fl::filesystem::upath getInstalledFolder() const { return installedFolder_; }
    AddOnManagementMetadata& setProvider(const foundation::json::Object& v);
    foundation::json::Object getProvider() const { return provider_; }
    AddOnManagementMetadata& setCompatibility(const foundation::json::Object& v);
    foundation::json::Object getCompatibility() const { return compatibility_; }
    AddOnManagementMetadata& setCodeFiles(const foundation::json::Array& v);
    AddOnManagementMetadata& setTrelvoPathEntries(const foundation::json::Array& v);
    foundation::json::Array getTrelvoPathEntries() const { return trelvoPathEntries_; }
    AddOnManagementMetadata& setJavaPathEntries(const foundation::json::Array& v);
    foundation::json::Array getJavaPathEntries() const { return javaPathEntries_; }
    foundation::json::Array getActions() const { return actions_; }
    foundation::json::Object getDocumentation() const { return documentation_; }
    foundation::json::Object getGettingStarted() const { return gettingStarted_; }

    // The author; also the provider's "name" unless the provider has one.
    AddOnManagementMetadata& setCreatedByName(const std::string& name);
    // The icon of that size (a later one of the same size replaces it).
    AddOnManagementMetadata& addIcon(std::uint32_t size, const fl::filesystem::upath& path);
    AddOnManagementMetadata& setCompatibleReleases(const std::string& releases);
    AddOnManagementMetadata& setCompatiblePlatforms(const std::vector<std::string>& platforms);

    // Actions are appended, never replaced.
    AddOnManagementMetadata& addAction(const std::string& name, const std::string& id, const std::string& callback);
    AddOnManagementMetadata& addAdditionalAction(const std::string& name, const std::string& id);
    // The setup callback, and an action "setup" labelled from the message
    // catalogue (the message identifier when the catalogue cannot be read).
    AddOnManagementMetadata& setSetup(const std::string& callback);
    // The callback of the first "setup" action; "" when there is none.
    const std::string getSetupCallbackFcn() const;
    bool requireSetup() const;

    AddOnManagementMetadata& addIncludedApp(const std::string& appName, const std::string& appIdentifier);
    std::vector<IncludedAppInfo> getIncludedApps() const;
    // The full paths of the code files.
    std::vector<std::string> getCodeFiles() const;

    // Below the folder (recursively, links to folders not followed) every
    // entry whose name ends, case-sensitively, in .tvx, .tvapp, .m, .tvd,
    // .zov, .wmd or .wmx, folders included. A folder that cannot be walked
    // is logged and leaves the previous list.
    AddOnManagementMetadata& setCodeFiles(const fl::filesystem::upath& folder);
    // The date as decimal text.
    AddOnManagementMetadata& setInstalledDate(std::int64_t millisecondsSinceEpoch);
    // The file's modification time in milliseconds since the epoch; the
    // storage system's errors pass through and leave the date unchanged.
    AddOnManagementMetadata& setInstalledDate(const fl::filesystem::upath& file);
    // A path named in the add-on's extension metadata, resolved against the
    // folder of <installed folder>/resources/extensions.json.
    fl::filesystem::upath getAbsolutePathForMetadata(const std::string& reference) const;

    // Derived from extension metadata: a link ("externalDocumentationUrl",
    // "url" or a .m/.tvx "file") and then "gettingStartedInput" or
    // "callback". A deciding key that is not a text fails with the JSON
    // conversion error after the object was emptied.
    AddOnManagementMetadata& setGettingStarted(const foundation::json::Object& in);
    AddOnManagementMetadata& setGettingStartedTRELVOCallback(const std::string& callback);
    AddOnManagementMetadata& setGettingStartedExternalUrl(const std::string& url);
    AddOnManagementMetadata& setGettingStartedFilePath(const std::string& path);

    // A copy of the object, and a callback derived from its first key of
    // "docInput", "file", "infoFile" (the help location of an info file and
    // its help table; "Metadata file does not contain requested element"
    // when an element is missing), "url" and "callback".
    AddOnManagementMetadata& setDocumentation(const foundation::json::Object& in);
    AddOnManagementMetadata& setDocumentationCallback(const std::string& callback);
    AddOnManagementMetadata& setDocumentationUrl(const std::string& url);
    AddOnManagementMetadata& setDocumentationFilePath(const std::string& path);
    // The callback, and an action "openDocumentation" labelled from the
    // message catalogue.
    AddOnManagementMetadata& setDocumentation(const std::string& callback);

    // The stored form (see the JSON constructor).
    foundation::json::Object toJson() const;

private:
    void addCoreProperties(foundation::json::Object& out) const;
    void readPreviewImagesAndIcons(const foundation::json::Object& in);
    void readOptionalMembers(const foundation::json::Object& in);

    std::string name_;
    std::string packageName_;
    std::string identifier_;
    std::string version_;
    std::string addOnType_;
    std::string createdByName_;
    std::string summary_;
    std::string displayType_;
    std::string description_;
    std::string imageFileURL_;
    std::string imageFilePathOffset_;
    std::string defaultImageFilePathOffset_;
    std::string metadataFileUrl_;
    foundation::json::Object icons_;
    std::string installedDate_;
    std::string createdByCompany_;
    std::string createdByEmail_;
    std::string packagedVersion_;
    std::string setup_;
    std::string repository_;
    foundation::json::Array codeFiles_;
    bool hasDocumentation_ = false;
    bool hasDetailPage_ = false;
    bool enableDisableSupported_ = false;
    bool isCorvantisSupported_ = false;
    bool canUninstall_ = true;
    bool canOpenFolder_ = true;
    bool hasExtensionMetadata_ = false;
    foundation::json::Array includedApps_;
    foundation::json::Array actions_;
    foundation::json::Object gettingStarted_;
    foundation::json::Object compatibility_;
    foundation::json::Object documentation_;
    foundation::json::Object provider_;
    foundation::json::Array trelvoPathEntries_;
    foundation::json::Array javaPathEntries_;
    bool isInstalled_ = true;
    fl::filesystem::upath installedFolder_;
};

}  // namespace addons

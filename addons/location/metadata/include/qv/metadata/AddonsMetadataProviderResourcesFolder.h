#pragma once
// The metadata of one add-on, kept as XML files in the "resources" folder
// below its root folder.
//
//   qv::metadata::AddonsMetadataProviderResourcesFolder provider(u"/data/Trelvo Add-Ons/a1b2");
//   if (auto core = provider.getAddonCoreMetadata()) ... core->getVersion() ...
//
// Availability never throws (a failing existence test answers false). A get
// returns an empty pointer for a missing file and lets the serializer's
// MetadataSerializerException (and a failing existence test) through for a
// file it cannot read. A set returns false for an empty pointer or when the
// resources folder cannot be made, and lets a failed write through. No
// cache, no lock: two writers of one file must take turns.

#include <memory>

#include "fl/filesystem/path.h"
#include "fl/ustring.h"
#include "qv/metadata/AddonsMetadataProvider.h"

namespace qv::metadata {

class AddonsMetadataProviderResourcesFolder : public AddonsMetadataProvider {
public:
    static const fl::ustring FILE_NAME_ADDONS_CORE;       // "addons_core.xml"
    static const fl::ustring FILE_NAME_COMPATIBILITY;     // "trelvo_compatibility.xml"
    static const fl::ustring FILE_NAME_INCLUDED_APPS;     // "included_apps.xml"
    static const fl::ustring FILE_NAME_TRELVO_PATH;       // "trelvo_path_entries.xml"
    static const fl::ustring FILE_NAME_JAVA_CLASSPATH;    // "java_classpath_entries.xml"
    static const fl::ustring FILE_NAME_DOCUMENTATION;     // "documentation.xml"
    static const fl::ustring FILE_NAME_ADDON_DEPENDENCY;  // "addon_dependencies.xml"

    // An empty root: the metadata folder is "resources" of the working folder.
    AddonsMetadataProviderResourcesFolder();
    // Throws fl::filesystem::PathNotFound when rootFolder does not exist.
    explicit AddonsMetadataProviderResourcesFolder(const fl::filesystem::basic_path& rootFolder);

    bool isAddonCoreMetadataAvailable() const override;
    std::shared_ptr<AddonCoreMetadata> getAddonCoreMetadata() override;
    bool setAddonCoreMetadata(std::shared_ptr<AddonCoreMetadata> metadata) override;

    bool isCompatibilityMetadataAvailable() const override;
    std::shared_ptr<CompatibilityMetadata> getCompatibilityMetadata() override;
    bool setCompatibilityMetadata(std::shared_ptr<CompatibilityMetadata> metadata) override;

    bool isIncludedAppsMetadataAvailable() const override;
    std::shared_ptr<IncludedAppsMetadata> getIncludedAppsMetadata() override;
    bool setIncludedAppsMetadata(std::shared_ptr<IncludedAppsMetadata> metadata) override;

    bool isTRELVOPathEntriesMetadataAvailable() const override;
    std::shared_ptr<PathMetadata> getTRELVOPathEntriesMetadata() override;
    bool setTRELVOPathEntriesMetadata(std::shared_ptr<PathMetadata> metadata) override;

    bool isJavaClassPathEntriesMetadataAvailable() const override;
    std::shared_ptr<PathMetadata> getJavaClassPathEntriesMetadata() override;
    bool setJavaClassPathEntriesMetadata(std::shared_ptr<PathMetadata> metadata) override;

    bool isDocumentationMetadataAvailable() const override;
    std::shared_ptr<DocumentationMetadata> getDocumentationMetadata() override;
    bool setDocumentationMetadata(std::shared_ptr<DocumentationMetadata> metadata) override;

    bool isAddonDependencyMetadataAvailable() const override;
    std::shared_ptr<AddonDependencyMetadata> getAddonDependencyMetadata() override;
    bool setAddonDependencyMetadata(std::shared_ptr<AddonDependencyMetadata> metadata) override;

    const fl::filesystem::basic_path& getRootFolder() const { return rootFolder_; }
    // The root folder joined with "resources".
    fl::filesystem::basic_path getMetadataFolder() const;
    // The metadata folder joined with fileName (an empty name adds nothing).
    fl::filesystem::basic_path makeMetadataFilePath(const fl::ustring& fileName) const;
    // Whether the metadata file exists; false also when the test fails.
    bool fileExists(const fl::ustring& fileName) const;
    // Whether folder has (or now got) its resources folder; false on any failure.
    bool ensureResourcesFolderExists(const fl::filesystem::basic_path& folder) const;

private:
    fl::filesystem::basic_path rootFolder_;
};

}  // namespace qv::metadata

/*
 * Loads and stores seven sorts of add-on metadata, each in its own XML file inside the resources
 * folder of a root folder. The public get and set methods hand their file name to a Kind alias,
 * which fixes the object type, the serializer and whether the root folder is passed along, while
 * the availability methods only test that the file exists. Nothing read is kept: each get parses
 * the file again into a new object. A set makes the resources folder first when it is absent, so a
 * provider can start from a bare root.
 */
#include "qv/metadata/AddonsMetadataProviderResourcesFolder.h"

#include "qv/metadata/MetadataSerializers.h"
#include "qv/metadata/ResourcesFolderUtils.h"

namespace qv::metadata {

using Provider = AddonsMetadataProviderResourcesFolder;

// These names are the on-disk format: after a change of one, files written under the old name
// count as absent.
const fl::ustring Provider::FILE_NAME_ADDONS_CORE = u"addons_core.xml";
const fl::ustring Provider::FILE_NAME_COMPATIBILITY = u"trelvo_compatibility.xml";
const fl::ustring Provider::FILE_NAME_INCLUDED_APPS = u"included_apps.xml";
// This file and the Java class path file below share one object type and serializer, so only the
// file name keeps the two lists apart.
const fl::ustring Provider::FILE_NAME_TRELVO_PATH = u"trelvo_path_entries.xml";
const fl::ustring Provider::FILE_NAME_JAVA_CLASSPATH = u"java_classpath_entries.xml";
const fl::ustring Provider::FILE_NAME_DOCUMENTATION = u"documentation.xml";
const fl::ustring Provider::FILE_NAME_ADDON_DEPENDENCY = u"addon_dependencies.xml";

namespace {

// How one kind is loaded and stored: its object made on load, its
// serializer, and whether the serializer takes the root folder.
template <class Object, class Made, class Serializer, bool withRoot>
struct Kind {
    // Null means just that the file is absent. Errors from the existence test or from the
    // serializer are not caught here and reach the caller of the public get.
    static std::shared_ptr<Object> get(const Provider& provider, const fl::ustring& fileName) {
        fl::filesystem::basic_path file = provider.makeMetadataFilePath(fileName);
        if (!fl::filesystem::exists(file)) return nullptr;
        // Made is the concrete class to be filled; callers see it only as Object, so Made must
        // convert to it.
        auto object = std::make_shared<Made>();
        // The choice has to be made at compile time: the two sorts of serializer take different
        // arguments, and the branch not taken is never instantiated.
        if constexpr (withRoot)
            Serializer().fromMetadataFile(file, *object, provider.getRootFolder());
        else
            Serializer().fromMetadataFile(file, *object);
        return object;
    }

    // False means a null object or a resources folder that could not be made. A serializer that
    // throws is not turned into false; its exception leaves the set.
    static bool set(const Provider& provider, const fl::ustring& fileName, const std::shared_ptr<Object>& object) {
        // Tested before the folder step, so a null set leaves the disk untouched.
        if (!object) return false;
        // The folder has to be there before the serializer writes, because the file path built
        // next lies inside it.
        if (!provider.ensureResourcesFolderExists(provider.getRootFolder())) return false;
        fl::filesystem::basic_path file = provider.makeMetadataFilePath(fileName);
        // The same flag as in get, so a sort that is written with the root folder is also read
        // with it.
        if constexpr (withRoot)
            Serializer().toMetadataFile(file, *object, provider.getRootFolder());
        else
            Serializer().toMetadataFile(file, *object);
        return true;
    }
};

using CoreKind = Kind<AddonCoreMetadata, AddonCoreMetadataImpl, AddonCoreMetadataSerializerLibXML2, true>;
using CompatibilityKind =
    Kind<CompatibilityMetadata, CompatibilityMetadataImpl, CompatibilityMetadataSerializerLibXML2, false>;
using IncludedAppsKind =
    Kind<IncludedAppsMetadata, IncludedAppsMetadataImpl, IncludedAppsMetadataSerializerLibXML2, false>;
using PathKind = Kind<PathMetadata, PathMetadataImpl, PathMetadataSerializerLibXML2, true>;
using DocumentationKind =
    Kind<DocumentationMetadata, DocumentationMetadataImpl, DocumentationMetadataSerializerLibXML2, true>;
using DependencyKind =
    Kind<AddonDependencyMetadata, AddonDependencyMetadataImpl, AddonDependencyMetadataSerializerLibXML2, false>;

}  // namespace

// Makes no existence test. With an empty root the metadata folder is the relative path
// "resources", which the current folder of the process resolves at each use.
Provider::AddonsMetadataProviderResourcesFolder() = default;

// The root is tested here only; if it is removed later, the provider still exists and its
// availability methods answer false.
Provider::AddonsMetadataProviderResourcesFolder(const fl::filesystem::basic_path& rootFolder)
    : rootFolder_(rootFolder) {
    if (!fl::filesystem::exists(rootFolder_)) throw fl::filesystem::PathNotFound(rootFolder_);
}

// Joins paths without touching the disk, so the result may name a folder that does not exist yet.
fl::filesystem::basic_path Provider::getMetadataFolder() const {
    return rootFolder_ / ResourcesFolderUtils::getResourcesFolderName();
}

// With root /a, the name documentation.xml gives /a/resources/documentation.xml; an empty name
// gives the folder itself.
fl::filesystem::basic_path Provider::makeMetadataFilePath(const fl::ustring& fileName) const {
    return getMetadataFolder() / fileName;
}

// Looks at existence, not content: a malformed file is available, yet its get throws. The get
// methods make their own test and do not go through here.
bool Provider::fileExists(const fl::ustring& fileName) const {
    try {
        return fl::filesystem::exists(makeMetadataFilePath(fileName));
    } catch (...) {
        return false;  // an existence test that fails answers "not there"
    }
}

// Reduces each failure to false, which the set methods pass on as their own result. The folder is
// a parameter, so it need not be the provider's root.
bool Provider::ensureResourcesFolderExists(const fl::filesystem::basic_path& folder) const {
    try {
        // An existing folder is accepted as it is; only a missing one is added.
        if (ResourcesFolderUtils::hasResourcesSupport(folder)) return true;
        ResourcesFolderUtils::addResourcesSupport(folder);
        return true;
    } catch (...) {
        return false;
    }
}

bool Provider::isAddonCoreMetadataAvailable() const { return fileExists(FILE_NAME_ADDONS_CORE); }
std::shared_ptr<AddonCoreMetadata> Provider::getAddonCoreMetadata() {
    return CoreKind::get(*this, FILE_NAME_ADDONS_CORE);
}
bool Provider::setAddonCoreMetadata(std::shared_ptr<AddonCoreMetadata> metadata) {
    return CoreKind::set(*this, FILE_NAME_ADDONS_CORE, metadata);
}

bool Provider::isCompatibilityMetadataAvailable() const { return fileExists(FILE_NAME_COMPATIBILITY); }
std::shared_ptr<CompatibilityMetadata> Provider::getCompatibilityMetadata() {
    return CompatibilityKind::get(*this, FILE_NAME_COMPATIBILITY);
}
bool Provider::setCompatibilityMetadata(std::shared_ptr<CompatibilityMetadata> metadata) {
    return CompatibilityKind::set(*this, FILE_NAME_COMPATIBILITY, metadata);
}

bool Provider::isIncludedAppsMetadataAvailable() const { return fileExists(FILE_NAME_INCLUDED_APPS); }
std::shared_ptr<IncludedAppsMetadata> Provider::getIncludedAppsMetadata() {
    return IncludedAppsKind::get(*this, FILE_NAME_INCLUDED_APPS);
}
bool Provider::setIncludedAppsMetadata(std::shared_ptr<IncludedAppsMetadata> metadata) {
    return IncludedAppsKind::set(*this, FILE_NAME_INCLUDED_APPS, metadata);
}

bool Provider::isTRELVOPathEntriesMetadataAvailable() const { return fileExists(FILE_NAME_TRELVO_PATH); }
std::shared_ptr<PathMetadata> Provider::getTRELVOPathEntriesMetadata() {
    return PathKind::get(*this, FILE_NAME_TRELVO_PATH);
}
bool Provider::setTRELVOPathEntriesMetadata(std::shared_ptr<PathMetadata> metadata) {
    return PathKind::set(*this, FILE_NAME_TRELVO_PATH, metadata);
}

bool Provider::isJavaClassPathEntriesMetadataAvailable() const { return fileExists(FILE_NAME_JAVA_CLASSPATH); }
std::shared_ptr<PathMetadata> Provider::getJavaClassPathEntriesMetadata() {
    return PathKind::get(*this, FILE_NAME_JAVA_CLASSPATH);
}
bool Provider::setJavaClassPathEntriesMetadata(std::shared_ptr<PathMetadata> metadata) {
    return PathKind::set(*this, FILE_NAME_JAVA_CLASSPATH, metadata);
}

bool Provider::isDocumentationMetadataAvailable() const { return fileExists(FILE_NAME_DOCUMENTATION); }
std::shared_ptr<DocumentationMetadata> Provider::getDocumentationMetadata() {
    return DocumentationKind::get(*this, FILE_NAME_DOCUMENTATION);
}
bool Provider::setDocumentationMetadata(std::shared_ptr<DocumentationMetadata> metadata) {
    return DocumentationKind::set(*this, FILE_NAME_DOCUMENTATION, metadata);
}

bool Provider::isAddonDependencyMetadataAvailable() const { return fileExists(FILE_NAME_ADDON_DEPENDENCY); }
std::shared_ptr<AddonDependencyMetadata> Provider::getAddonDependencyMetadata() {
    return DependencyKind::get(*this, FILE_NAME_ADDON_DEPENDENCY);
}
bool Provider::setAddonDependencyMetadata(std::shared_ptr<AddonDependencyMetadata> metadata) {
    return DependencyKind::set(*this, FILE_NAME_ADDON_DEPENDENCY, metadata);
}

}  // namespace qv::metadata

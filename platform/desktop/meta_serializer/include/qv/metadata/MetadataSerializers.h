#pragma once
// XML forms of the resources-folder metadata objects, read and written
// with libxml2. One serializer per kind; each call stands alone.
//
//   qv::metadata::AddonCoreMetadataImpl core;
//   qv::metadata::AddonCoreMetadataSerializerLibXML2().fromMetadataFile(file, core, rootFolder);
//
// The layouts (UTF-8, one root element, children in any order unless a
// list; texts are element content, names in attributes):
//
//   <addonCore>                 identifier, version, name, summary, icon
//     <identifier>a1b2</identifier> ... <icon>resources/icon.png</icon>
//   </addonCore>
//   <compatibility>             any number of each, in order
//     <release>R2024a</release> <platform>glnxa64</platform>
//   </compatibility>
//   <includedApps>
//     <app identifier="..." name="..."/>
//   </includedApps>
//   <pathEntries>               product path or Java class path, in order
//     <entry>lib</entry>
//   </pathEntries>
//   <documentation>             each at most once
//     <root>doc</root> <gettingStarted>doc/GettingStarted.html</gettingStarted>
//   </documentation>
//   <addonDependencies>
//     <dependency identifier="..." name="..." minimumVersion="..." maximumVersion="..."/>
//   </addonDependencies>
//
// Where a serializer takes the add-on's root folder, a path at or below
// that folder is written relative to it ("." for the folder itself) and a
// relative path read back is taken below it; other paths stay absolute.
//
// Reading never fetches anything from the network, loads no external DTD
// and substitutes no entities; a file that holds a DTD, is not well formed,
// has another root, holds an element that does not belong where it stands,
// or lacks a required attribute throws MetadataSerializerException naming
// the file, and the object is left as it was. Writing goes to a temporary
// file beside the target that replaces it only when complete; a failure
// throws MetadataSerializerException and leaves an existing file as it was.

#include <stdexcept>
#include <string>

#include "fl/filesystem/path.h"
#include "qv/metadata/MetadataObjects.h"

namespace qv::metadata {

class MetadataSerializerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AddonCoreMetadataSerializerLibXML2 {
public:
    void fromMetadataFile(const fl::filesystem::upath& file, AddonCoreMetadata& metadata,
                          const fl::filesystem::upath& rootFolder) const;
    void toMetadataFile(const fl::filesystem::upath& file, const AddonCoreMetadata& metadata,
                        const fl::filesystem::upath& rootFolder) const;
};

class CompatibilityMetadataSerializerLibXML2 {
public:
    void fromMetadataFile(const fl::filesystem::upath& file, CompatibilityMetadata& metadata) const;
    void toMetadataFile(const fl::filesystem::upath& file, const CompatibilityMetadata& metadata) const;
};

class IncludedAppsMetadataSerializerLibXML2 {
public:
    void fromMetadataFile(const fl::filesystem::upath& file, IncludedAppsMetadata& metadata) const;
    void toMetadataFile(const fl::filesystem::upath& file, const IncludedAppsMetadata& metadata) const;
};

class PathMetadataSerializerLibXML2 {
public:
    void fromMetadataFile(const fl::filesystem::upath& file, PathMetadata& metadata,
                          const fl::filesystem::upath& rootFolder) const;
    void toMetadataFile(const fl::filesystem::upath& file, const PathMetadata& metadata,
                        const fl::filesystem::upath& rootFolder) const;
};

class DocumentationMetadataSerializerLibXML2 {
public:
    void fromMetadataFile(const fl::filesystem::upath& file, DocumentationMetadata& metadata,
                          const fl::filesystem::upath& rootFolder) const;
    void toMetadataFile(const fl::filesystem::upath& file, const DocumentationMetadata& metadata,
                        const fl::filesystem::upath& rootFolder) const;
};

class AddonDependencyMetadataSerializerLibXML2 {
public:
    void fromMetadataFile(const fl::filesystem::upath& file, AddonDependencyMetadata& metadata) const;
    void toMetadataFile(const fl::filesystem::upath& file, const AddonDependencyMetadata& metadata) const;
};

}  // namespace qv::metadata

#pragma once
// Reads and writes the seven kinds of an add-on's metadata. For each kind:
// whether it is there, a new object loaded from it (empty when it is not
// there), and storing an object (true when written).

#include <memory>

#include "qv/metadata/MetadataObjects.h"

namespace qv::metadata {

class AddonsMetadataProvider {
public:
    virtual ~AddonsMetadataProvider() = default;

    virtual bool isAddonCoreMetadataAvailable() const = 0;
    virtual std::shared_ptr<AddonCoreMetadata> getAddonCoreMetadata() = 0;
    virtual bool setAddonCoreMetadata(std::shared_ptr<AddonCoreMetadata> metadata) = 0;

    virtual bool isCompatibilityMetadataAvailable() const = 0;
    virtual std::shared_ptr<CompatibilityMetadata> getCompatibilityMetadata() = 0;
    virtual bool setCompatibilityMetadata(std::shared_ptr<CompatibilityMetadata> metadata) = 0;

    virtual bool isIncludedAppsMetadataAvailable() const = 0;
    virtual std::shared_ptr<IncludedAppsMetadata> getIncludedAppsMetadata() = 0;
    virtual bool setIncludedAppsMetadata(std::shared_ptr<IncludedAppsMetadata> metadata) = 0;

    virtual bool isTRELVOPathEntriesMetadataAvailable() const = 0;
    virtual std::shared_ptr<PathMetadata> getTRELVOPathEntriesMetadata() = 0;
    virtual bool setTRELVOPathEntriesMetadata(std::shared_ptr<PathMetadata> metadata) = 0;

    virtual bool isJavaClassPathEntriesMetadataAvailable() const = 0;
    virtual std::shared_ptr<PathMetadata> getJavaClassPathEntriesMetadata() = 0;
    virtual bool setJavaClassPathEntriesMetadata(std::shared_ptr<PathMetadata> metadata) = 0;

    virtual bool isDocumentationMetadataAvailable() const = 0;
    virtual std::shared_ptr<DocumentationMetadata> getDocumentationMetadata() = 0;
    virtual bool setDocumentationMetadata(std::shared_ptr<DocumentationMetadata> metadata) = 0;

    virtual bool isAddonDependencyMetadataAvailable() const = 0;
    virtual std::shared_ptr<AddonDependencyMetadata> getAddonDependencyMetadata() = 0;
    virtual bool setAddonDependencyMetadata(std::shared_ptr<AddonDependencyMetadata> metadata) = 0;
};

}  // namespace qv::metadata

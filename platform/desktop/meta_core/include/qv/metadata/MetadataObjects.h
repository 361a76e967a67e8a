/*
 * Holds add-on metadata in memory as plain values, with an abstract interface for callers and a
 * class that stores the fields behind it. Setters copy their argument and replace the former
 * value, while getters return references into the object. No value is checked or normalized on the
 * way in, so whatever a caller sets is what a reader gets back.
 */
#pragma once
// The metadata objects of an add-on's resources folder, one interface per
// kind with a plain implementation.
//
//   auto core = std::make_shared<qv::metadata::AddonCoreMetadataImpl>();
//   core->setIdentifier(u"a1b2-c3");
//   core->setVersion(u"1.2.0");
//
// Paths are kept as given; the serializers decide how they are written. The
// objects have no lock: share one between threads only to read it.

#include <vector>

#include "fl/filesystem/path.h"
#include "fl/ustring.h"

namespace qv::metadata {

// Callers work through this interface and need not know the storing class. An implementation must
// own the values it returns, because the getters hand out references rather than copies.
class AddonCoreMetadata {
public:
    // Virtual so that an implementation can be deleted through a pointer to the interface.
    virtual ~AddonCoreMetadata() = default;
    virtual const fl::ustring& getIdentifier() const = 0;
    virtual void setIdentifier(const fl::ustring& identifier) = 0;
    virtual const fl::ustring& getVersion() const = 0;
    virtual void setVersion(const fl::ustring& version) = 0;
    virtual const fl::ustring& getName() const = 0;
    virtual void setName(const fl::ustring& name) = 0;
    virtual const fl::ustring& getSummary() const = 0;
    virtual void setSummary(const fl::ustring& summary) = 0;
    // The add-on's icon file; empty when it has none.
    virtual const fl::filesystem::upath& getIcon() const = 0;
    // Passing an empty path removes the icon.
    virtual void setIcon(const fl::filesystem::upath& icon) = 0;
};

// A new object starts with empty texts and an empty icon path. Setting one field leaves the others
// alone, so nothing here keeps identifier and version consistent with each other.
class AddonCoreMetadataImpl : public AddonCoreMetadata {
public:
    // The reference is valid only as long as the object lives and shows the new text after a later
    // setIdentifier; copy it to keep the old one.
    const fl::ustring& getIdentifier() const override { return identifier_; }
    void setIdentifier(const fl::ustring& identifier) override { identifier_ = identifier; }
    const fl::ustring& getVersion() const override { return version_; }
    void setVersion(const fl::ustring& version) override { version_ = version; }
    const fl::ustring& getName() const override { return name_; }
    void setName(const fl::ustring& name) override { name_ = name; }
    const fl::ustring& getSummary() const override { return summary_; }
    void setSummary(const fl::ustring& summary) override { summary_ = summary; }
    const fl::filesystem::upath& getIcon() const override { return icon_; }
    void setIcon(const fl::filesystem::upath& icon) override { icon_ = icon; }

private:
    fl::ustring identifier_, version_, name_, summary_;
    fl::filesystem::upath icon_;
};

// The product releases and platforms an add-on works with.
class CompatibilityMetadata {
public:
    virtual ~CompatibilityMetadata() = default;
    virtual const std::vector<fl::ustring>& getReleases() const = 0;
    // Replaces the whole list. To add one release, copy the current list, append to the copy and
    // set that.
    virtual void setReleases(const std::vector<fl::ustring>& releases) = 0;
    virtual const std::vector<fl::ustring>& getPlatforms() const = 0;
    virtual void setPlatforms(const std::vector<fl::ustring>& platforms) = 0;
};

// Both lists start empty and are independent of each other; order and duplicates are kept as
// given.
class CompatibilityMetadataImpl : public CompatibilityMetadata {
public:
    // A later setReleases may reallocate the vector, so do not hold iterators or element
    // references across it.
    const std::vector<fl::ustring>& getReleases() const override { return releases_; }
    void setReleases(const std::vector<fl::ustring>& releases) override { releases_ = releases; }
    const std::vector<fl::ustring>& getPlatforms() const override { return platforms_; }
    void setPlatforms(const std::vector<fl::ustring>& platforms) override { platforms_ = platforms; }

private:
    std::vector<fl::ustring> releases_, platforms_;
};

// The apps an add-on brings along.
class IncludedAppsMetadata {
public:
    struct IncludedApp {
        fl::ustring identifier;
        fl::ustring name;
        // Compares both fields exactly, so two entries with the same identifier but different
        // names are not equal. A field added to the struct must be added here too, or differences
        // in it go unnoticed.
        friend bool operator==(const IncludedApp& a, const IncludedApp& b) {
            return a.identifier == b.identifier && a.name == b.name;
        }
    };
    virtual ~IncludedAppsMetadata() = default;
    virtual const std::vector<IncludedApp>& getIncludedApps() const = 0;
    // An empty vector clears the list. Identifiers are not checked for duplicates.
    virtual void setIncludedApps(const std::vector<IncludedApp>& apps) = 0;
};

// Stores the apps by value, so changing the caller's vector afterwards has no effect here.
class IncludedAppsMetadataImpl : public IncludedAppsMetadata {
public:
    const std::vector<IncludedApp>& getIncludedApps() const override { return apps_; }
    void setIncludedApps(const std::vector<IncludedApp>& apps) override { apps_ = apps; }

private:
    std::vector<IncludedApp> apps_;
};

// Folders an add-on adds to a search path (the product's path or the Java
// class path), in order.
class PathMetadata {
public:
    virtual ~PathMetadata() = default;
    virtual const std::vector<fl::filesystem::upath>& getPathEntries() const = 0;
    // The order of the vector is significant and is kept; an entry given twice stays twice.
    virtual void setPathEntries(const std::vector<fl::filesystem::upath>& entries) = 0;
};

// Entries are not resolved against any folder here, so a relative path comes back relative.
class PathMetadataImpl : public PathMetadata {
public:
    const std::vector<fl::filesystem::upath>& getPathEntries() const override { return entries_; }
    void setPathEntries(const std::vector<fl::filesystem::upath>& entries) override { entries_ = entries; }

private:
    std::vector<fl::filesystem::upath> entries_;
};

// Where an add-on's documentation lives.
class DocumentationMetadata {
public:
    virtual ~DocumentationMetadata() = default;
    // The documentation folder; empty when there is none.
    virtual const fl::filesystem::upath& getDocumentationRoot() const = 0;
    // Does not touch the guide: moving the root leaves a guide below the old root as it was, and
    // the caller has to set both.
    virtual void setDocumentationRoot(const fl::filesystem::upath& root) = 0;
    // The getting-started page; empty when there is none.
    virtual const fl::filesystem::upath& getGettingStartedGuide() const = 0;
    virtual void setGettingStartedGuide(const fl::filesystem::upath& guide) = 0;
};

// Both paths start empty, which reads as an add-on without documentation.
class DocumentationMetadataImpl : public DocumentationMetadata {
public:
    const fl::filesystem::upath& getDocumentationRoot() const override { return root_; }
    void setDocumentationRoot(const fl::filesystem::upath& root) override { root_ = root; }
    const fl::filesystem::upath& getGettingStartedGuide() const override { return guide_; }
    void setGettingStartedGuide(const fl::filesystem::upath& guide) override { guide_ = guide; }

private:
    fl::filesystem::upath root_, guide_;
};

// Other add-ons this one needs.
class AddonDependencyMetadata {
public:
    struct AddonDependency {
        fl::ustring identifier;
        fl::ustring name;
        fl::ustring minimumVersion;  // empty: any
        fl::ustring maximumVersion;  // empty: any
        // Versions are compared as text, so "1.0" and "1.0.0" differ, and an empty bound equals
        // only another empty bound. This tells whether two records are the same, not whether their
        // version ranges overlap.
        friend bool operator==(const AddonDependency& a, const AddonDependency& b) {
            return a.identifier == b.identifier && a.name == b.name && a.minimumVersion == b.minimumVersion &&
                   a.maximumVersion == b.maximumVersion;
        }
    };
    virtual ~AddonDependencyMetadata() = default;
    virtual const std::vector<AddonDependency>& getDependencies() const = 0;
    // Nothing checks that a minimum version is not above its maximum.
    virtual void setDependencies(const std::vector<AddonDependency>& dependencies) = 0;
};

class AddonDependencyMetadataImpl : public AddonDependencyMetadata {
public:
    // Takes the list by value and moves it in, so a caller passing a temporary avoids a copy. The
    // default argument also makes this the default constructor; explicit keeps a bare vector from
    // converting silently into a metadata object.
    explicit AddonDependencyMetadataImpl(std::vector<AddonDependency> dependencies = {})
        : dependencies_(std::move(dependencies)) {}
    const std::vector<AddonDependency>& getDependencies() const override { return dependencies_; }
    void setDependencies(const std::vector<AddonDependency>& dependencies) override { dependencies_ = dependencies; }

private:
    std::vector<AddonDependency> dependencies_;
};

}  // namespace qv::metadata

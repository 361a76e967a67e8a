/*
 * Converts six kinds of metadata objects to and from small XML files, one root element name per
 * kind. A read opens the file through Reader, walks the child elements, gathers values in locals
 * and calls the setters on the caller's object only after the whole walk has succeeded, so a file
 * that makes Reader throw leaves that object as it was. A write builds a tree in memory through
 * Writer, and its closing save() is the step that touches the disk. Paths under the root folder
 * are stored relative to it, so the files can move with that folder.
 */
#include "qv/metadata/MetadataSerializers.h"

#include "XmlFile.h"

namespace qv::metadata {

namespace {

using xml::Reader;
using xml::Writer;

// Copies the name into a std::string, so that == against a literal compares the characters and not
// two pointers.
std::string nameOf(xmlNode* n) { return reinterpret_cast<const char*>(n->name); }

}  // namespace

void AddonCoreMetadataSerializerLibXML2::fromMetadataFile(const fl::filesystem::upath& file,
                                                          AddonCoreMetadata& metadata,
                                                          const fl::filesystem::upath& rootFolder) const {
    Reader r(file, "addonCore");
    // Scratch object for the walk below: text() and children() can throw halfway, and the caller's
    // metadata must not be half filled by then.
    AddonCoreMetadataImpl read;
    // Elements may come in any order, and none is required. An unlisted name throws before the
    // first value is looked at.
    for (xmlNode* e : r.children(r.root(), {"identifier", "version", "name", "summary", "icon"})) {
        const std::string n = nameOf(e);
        const fl::ustring value = r.text(e);
        if (n == "identifier") read.setIdentifier(value);
        if (n == "version") read.setVersion(value);
        if (n == "name") read.setName(value);
        if (n == "summary") read.setSummary(value);
        // With root folder /opt/a, the text img/i.png becomes /opt/a/img/i.png, while a text
        // starting with a slash is taken as it is.
        if (n == "icon") read.setIcon(xml::resolvedBelow(value, rootFolder));
    }
    // All five values are copied, also those whose element was absent. The defaults of the scratch
    // object then replace what the caller had, so nothing of an earlier read is mixed in.
    metadata.setIdentifier(read.getIdentifier());
    metadata.setVersion(read.getVersion());
    metadata.setName(read.getName());
    metadata.setSummary(read.getSummary());
    metadata.setIcon(read.getIcon());
}

void AddonCoreMetadataSerializerLibXML2::toMetadataFile(const fl::filesystem::upath& file,
                                                        const AddonCoreMetadata& metadata,
                                                        const fl::filesystem::upath& rootFolder) const {
    Writer w(file, "addonCore");
    w.addText(w.root(), "identifier", metadata.getIdentifier());
    w.addText(w.root(), "version", metadata.getVersion());
    w.addText(w.root(), "name", metadata.getName());
    w.addText(w.root(), "summary", metadata.getSummary());
    // The four texts above are written even when empty, but an empty icon gets no element. Reading
    // such a file never calls setIcon on the scratch object.
    if (!metadata.getIcon().empty()) w.addText(w.root(), "icon", xml::relativeTo(metadata.getIcon(), rootFolder));
    w.save();
}

void CompatibilityMetadataSerializerLibXML2::fromMetadataFile(const fl::filesystem::upath& file,
                                                              CompatibilityMetadata& metadata) const {
    Reader r(file, "compatibility");
    std::vector<fl::ustring> releases, platforms;
    // One pass fills both lists. children() lets only these two names through, so whatever is not
    // a release must be a platform. Order holds within each list but not between them: R1, P1, R2
    // gives releases R1, R2 and platforms P1.
    for (xmlNode* e : r.children(r.root(), {"release", "platform"}))
        (nameOf(e) == "release" ? releases : platforms).push_back(r.text(e));
    metadata.setReleases(releases);
    metadata.setPlatforms(platforms);
}

void CompatibilityMetadataSerializerLibXML2::toMetadataFile(const fl::filesystem::upath& file,
                                                            const CompatibilityMetadata& metadata) const {
    Writer w(file, "compatibility");
    // Two empty lists leave just the root element, which reads back as two empty lists.
    for (const auto& release : metadata.getReleases()) w.addText(w.root(), "release", release);
    for (const auto& platform : metadata.getPlatforms()) w.addText(w.root(), "platform", platform);
    w.save();
}

void IncludedAppsMetadataSerializerLibXML2::fromMetadataFile(const fl::filesystem::upath& file,
                                                             IncludedAppsMetadata& metadata) const {
    Reader r(file, "includedApps");
    std::vector<IncludedAppsMetadata::IncludedApp> apps;
    for (xmlNode* e : r.children(r.root(), {"app"})) {
        // Called for its check alone, so the result is dropped: with nothing allowed, any element
        // inside an app throws.
        r.children(e, {});
        // The braces fill the struct by position, so this order must match its fields. A missing
        // identifier throws; a missing name becomes an empty string.
        apps.push_back({r.attribute(e, "identifier", true), r.attribute(e, "name", false)});
    }
    metadata.setIncludedApps(apps);
}

void IncludedAppsMetadataSerializerLibXML2::toMetadataFile(const fl::filesystem::upath& file,
                                                           const IncludedAppsMetadata& metadata) const {
    Writer w(file, "includedApps");
    for (const auto& app : metadata.getIncludedApps()) {
        xmlNode* e = w.addEmpty(w.root(), "app");
        w.setAttribute(e, "identifier", app.identifier);
        // Written even when empty, which reads back the same as a missing name.
        w.setAttribute(e, "name", app.name);
    }
    w.save();
}

void PathMetadataSerializerLibXML2::fromMetadataFile(const fl::filesystem::upath& file, PathMetadata& metadata,
                                                     const fl::filesystem::upath& rootFolder) const {
    Reader r(file, "pathEntries");
    std::vector<fl::filesystem::upath> entries;
    // A stored dot stands for the root folder itself. Entries keep their order and duplicates are
    // not removed.
    for (xmlNode* e : r.children(r.root(), {"entry"})) entries.push_back(xml::resolvedBelow(r.text(e), rootFolder));
    metadata.setPathEntries(entries);
}

void PathMetadataSerializerLibXML2::toMetadataFile(const fl::filesystem::upath& file, const PathMetadata& metadata,
                                                   const fl::filesystem::upath& rootFolder) const {
    Writer w(file, "pathEntries");
    for (const auto& entry : metadata.getPathEntries())
        w.addText(w.root(), "entry", xml::relativeTo(entry, rootFolder));
    w.save();
}

void DocumentationMetadataSerializerLibXML2::fromMetadataFile(const fl::filesystem::upath& file,
                                                              DocumentationMetadata& metadata,
                                                              const fl::filesystem::upath& rootFolder) const {
    Reader r(file, "documentation");
    // Both start empty, and the setters below run in any case, so an element missing from the file
    // clears that path in the caller's object.
    fl::filesystem::upath root, guide;
    // The conditional picks which local to assign, relying on children() admitting only these two
    // names. If an element is repeated, the last one wins.
    for (xmlNode* e : r.children(r.root(), {"root", "gettingStarted"}))
        (nameOf(e) == "root" ? root : guide) = xml::resolvedBelow(r.text(e), rootFolder);
    metadata.setDocumentationRoot(root);
    metadata.setGettingStartedGuide(guide);
}

void DocumentationMetadataSerializerLibXML2::toMetadataFile(const fl::filesystem::upath& file,
                                                            const DocumentationMetadata& metadata,
                                                            const fl::filesystem::upath& rootFolder) const {
    Writer w(file, "documentation");
    // An empty path gets no element, and the reader turns the missing element back into an empty
    // path.
    if (!metadata.getDocumentationRoot().empty())
        w.addText(w.root(), "root", xml::relativeTo(metadata.getDocumentationRoot(), rootFolder));
    if (!metadata.getGettingStartedGuide().empty())
        w.addText(w.root(), "gettingStarted", xml::relativeTo(metadata.getGettingStartedGuide(), rootFolder));
    w.save();
}

void AddonDependencyMetadataSerializerLibXML2::fromMetadataFile(const fl::filesystem::upath& file,
                                                                AddonDependencyMetadata& metadata) const {
    Reader r(file, "addonDependencies");
    std::vector<AddonDependencyMetadata::AddonDependency> dependencies;
    for (xmlNode* e : r.children(r.root(), {"dependency"})) {
        // Refuses nested elements before the attributes are read, so a dependency that has both
        // faults is reported for its nested element.
        r.children(e, {});
        // Filled by position, as with the apps above. Only the identifier is required; an absent
        // version bound arrives as an empty string.
        dependencies.push_back({r.attribute(e, "identifier", true), r.attribute(e, "name", false),
                                r.attribute(e, "minimumVersion", false), r.attribute(e, "maximumVersion", false)});
    }
    metadata.setDependencies(dependencies);
}

void AddonDependencyMetadataSerializerLibXML2::toMetadataFile(const fl::filesystem::upath& file,
                                                              const AddonDependencyMetadata& metadata) const {
    Writer w(file, "addonDependencies");
    for (const auto& d : metadata.getDependencies()) {
        xmlNode* e = w.addEmpty(w.root(), "dependency");
        w.setAttribute(e, "identifier", d.identifier);
        w.setAttribute(e, "name", d.name);
        // An empty bound is left out and not written as an empty attribute; both read back as
        // empty, so nothing is lost.
        if (!d.minimumVersion.empty()) w.setAttribute(e, "minimumVersion", d.minimumVersion);
        if (!d.maximumVersion.empty()) w.setAttribute(e, "maximumVersion", d.maximumVersion);
    }
    w.save();
}

}  // namespace qv::metadata

/*
 * Runs the provider against real files in temporary folders. A table of KindCase entries wraps the
 * calls for one sort of metadata in uniform callables, so that loops can put all seven through the
 * same steps without knowing their types. The remaining tests call the provider directly for
 * paths, failed folder creation, unreadable files and the rootless case. Each test makes its own
 * folder, so no test depends on files another one left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fl/i18n/utf.h"
#include "qv/metadata/AddonsMetadataProviderResourcesFolder.h"
#include "qv/metadata/MetadataSerializers.h"
#include "vy/testing/TempDir.h"

namespace {

using namespace qv::metadata;
using fl::filesystem::upath;
using Provider = AddonsMetadataProviderResourcesFolder;

// The temporary folder gives narrow UTF-8 strings while the provider works on wide paths; this
// turns one into the other for arguments and expected values alike.
upath path(const std::string& p) { return upath(fl::i18n::utf8_to_ustring(p)); }

// One kind as the tests drive it: availability, a set of a filled object,
// and a get compared with what was set.
struct KindCase {
    // Serves as the trace label, as the expected file name on disk and as the key that tells one
    // entry from the others.
    const char* file;
    std::function<bool(Provider&)> available;
    // True when the get returns null; an exception from the get is not caught here and fails the
    // test.
    std::function<bool(Provider&)> getIsEmpty;
    std::function<bool(Provider&)> setFilled;
    // Passes on what the set answers for a null pointer, so the expected value is false.
    std::function<bool(Provider&)> setEmptyPointer;
    // False for a missing object as well as for a differing one, so a failed get cannot crash the
    // comparison.
    std::function<bool(Provider&)> getMatches;
};

// Builds new objects on each call. The callables hold them by shared pointer, so they live on
// after this function returns. The root should be that of the provider under test, because several
// values are paths below it.
std::vector<KindCase> kinds(const upath& root) {
    auto core = std::make_shared<AddonCoreMetadataImpl>();
    core->setIdentifier(u"a1b2-c3");
    core->setVersion(u"1.2.0");
    // The angle brackets and the ampersand are markup in XML, so the name survives only if the
    // writer escapes them and the reader undoes it.
    core->setName(u"Signal <Tools> & more");
    // Letters outside ASCII show whether the text encoding survives the trip through the file.
    core->setSummary(u"Gr\u00fc\u00dfe");
    core->setIcon(root / u"resources/icon.png");
    auto compat = std::make_shared<CompatibilityMetadataImpl>();
    compat->setReleases({u"R2024a", u"R2024b"});
    compat->setPlatforms({u"glnxa64"});
    auto apps = std::make_shared<IncludedAppsMetadataImpl>();
    // The empty second text of app2 must come back as an empty text, not as a dropped entry.
    apps->setIncludedApps({{u"app1", u"First"}, {u"app2", u""}});
    auto trelvoPath = std::make_shared<PathMetadataImpl>();
    // One entry lies below the root and one outside it; both must come back as the same full paths
    // although the serializer is given the root.
    trelvoPath->setPathEntries({root / u"lib", path("/opt/shared")});
    auto javaPath = std::make_shared<PathMetadataImpl>();
    javaPath->setPathEntries({root / u"java/a.jar"});
    auto doc = std::make_shared<DocumentationMetadataImpl>();
    doc->setDocumentationRoot(root / u"doc");
    doc->setGettingStartedGuide(root / u"doc/GettingStarted.html");
    auto deps = std::make_shared<AddonDependencyMetadataImpl>();
    // Between them the two entries leave different fields empty, so a reader that shifts or drops
    // empty fields gives a list that differs.
    deps->setDependencies({{u"dep1", u"Base", u"1.0", u""}, {u"dep2", u"", u"", u"3.0"}});

    // The callables must follow the member order of KindCase. All five have the same type, so two
    // swapped ones would still compile.
    return {
        {"addons_core.xml", [](Provider& p) { return p.isAddonCoreMetadataAvailable(); },
         [](Provider& p) { return !p.getAddonCoreMetadata(); },
         [core](Provider& p) { return p.setAddonCoreMetadata(core); },
         [](Provider& p) { return p.setAddonCoreMetadata(nullptr); },
         [core](Provider& p) {
             auto got = p.getAddonCoreMetadata();
             // The pointer comparison proves that the object was read anew and is not the one
             // handed to the set; the values are then compared one by one.
             return got && got != core && got->getIdentifier() == core->getIdentifier() &&
                    got->getVersion() == core->getVersion() && got->getName() == core->getName() &&
                    got->getSummary() == core->getSummary() && got->getIcon() == core->getIcon();
         }},
        {"trelvo_compatibility.xml", [](Provider& p) { return p.isCompatibilityMetadataAvailable(); },
         [](Provider& p) { return !p.getCompatibilityMetadata(); },
         [compat](Provider& p) { return p.setCompatibilityMetadata(compat); },
         [](Provider& p) { return p.setCompatibilityMetadata(nullptr); },
         [compat](Provider& p) {
             auto got = p.getCompatibilityMetadata();
             return got && got->getReleases() == compat->getReleases() && got->getPlatforms() == compat->getPlatforms();
         }},
        {"included_apps.xml", [](Provider& p) { return p.isIncludedAppsMetadataAvailable(); },
         [](Provider& p) { return !p.getIncludedAppsMetadata(); },
         [apps](Provider& p) { return p.setIncludedAppsMetadata(apps); },
         [](Provider& p) { return p.setIncludedAppsMetadata(nullptr); },
         [apps](Provider& p) {
             auto got = p.getIncludedAppsMetadata();
             return got && got->getIncludedApps() == apps->getIncludedApps();
         }},
        {"trelvo_path_entries.xml", [](Provider& p) { return p.isTRELVOPathEntriesMetadataAvailable(); },
         [](Provider& p) { return !p.getTRELVOPathEntriesMetadata(); },
         [trelvoPath](Provider& p) { return p.setTRELVOPathEntriesMetadata(trelvoPath); },
         [](Provider& p) { return p.setTRELVOPathEntriesMetadata(nullptr); },
         [trelvoPath](Provider& p) {
             auto got = p.getTRELVOPathEntriesMetadata();
             return got && got->getPathEntries() == trelvoPath->getPathEntries();
         }},
        {"java_classpath_entries.xml", [](Provider& p) { return p.isJavaClassPathEntriesMetadataAvailable(); },
         [](Provider& p) { return !p.getJavaClassPathEntriesMetadata(); },
         [javaPath](Provider& p) { return p.setJavaClassPathEntriesMetadata(javaPath); },
         [](Provider& p) { return p.setJavaClassPathEntriesMetadata(nullptr); },
         [javaPath](Provider& p) {
             auto got = p.getJavaClassPathEntriesMetadata();
             return got && got->getPathEntries() == javaPath->getPathEntries();
         }},
        {"documentation.xml", [](Provider& p) { return p.isDocumentationMetadataAvailable(); },
         [](Provider& p) { return !p.getDocumentationMetadata(); },
         [doc](Provider& p) { return p.setDocumentationMetadata(doc); },
         [](Provider& p) { return p.setDocumentationMetadata(nullptr); },
         [doc](Provider& p) {
             auto got = p.getDocumentationMetadata();
             return got && got->getDocumentationRoot() == doc->getDocumentationRoot() &&
                    got->getGettingStartedGuide() == doc->getGettingStartedGuide();
         }},
        {"addon_dependencies.xml", [](Provider& p) { return p.isAddonDependencyMetadataAvailable(); },
         [](Provider& p) { return !p.getAddonDependencyMetadata(); },
         [deps](Provider& p) { return p.setAddonDependencyMetadata(deps); },
         [](Provider& p) { return p.setAddonDependencyMetadata(nullptr); },
         [deps](Provider& p) {
             auto got = p.getAddonDependencyMetadata();
             return got && got->getDependencies() == deps->getDependencies();
         }},
    };
}

// Checks both the identifier and the path carried by the error, so a caller can tell which folder
// was missing.
TEST(ResourcesFolderProvider, AMissingRootIsPathNotFound) {
    vy::testing::TempDir dir;
    const upath missing = path(dir / "gone");
    try {
        Provider provider(missing);
        // FAIL records the failure and returns; it throws nothing by default, so the handler below
        // does not take it for the expected error.
        FAIL() << "no error";
    } catch (const fl::filesystem::PathNotFound& e) {
        EXPECT_EQ(e.GetID(), "fl:filesystem:PathNotFound");
        EXPECT_EQ(e.path(), missing);
    }
}

// Only path arithmetic is tested: no resources folder is made, and the answers must be right all
// the same.
TEST(ResourcesFolderProvider, FilesLiveInTheResourcesFolderOfTheRoot) {
    vy::testing::TempDir dir;
    Provider provider(path(dir.path()));
    EXPECT_EQ(provider.getRootFolder(), path(dir.path()));
    EXPECT_EQ(provider.getMetadataFolder(), path(dir / "resources"));
    EXPECT_EQ(provider.makeMetadataFilePath(Provider::FILE_NAME_ADDONS_CORE), path(dir / "resources/addons_core.xml"));
    // Joining an empty name must leave the folder path unchanged.
    EXPECT_EQ(provider.makeMetadataFilePath(u""), provider.getMetadataFolder());
    // Without a root the folder comes out as a bare relative path.
    Provider unrooted;
    EXPECT_EQ(unrooted.getMetadataFolder(), path("resources"));
}

TEST(ResourcesFolderProvider, WithoutAResourcesFolderNothingIsAvailableAndEveryGetIsEmpty) {
    vy::testing::TempDir dir;
    Provider provider(path(dir.path()));
    for (const auto& kind : kinds(path(dir.path()))) {
        SCOPED_TRACE(kind.file);
        EXPECT_FALSE(kind.available(provider));
        EXPECT_TRUE(kind.getIsEmpty(provider));
    }
    // Asking and reading must leave no trace on disk; only a set may make the folder.
    EXPECT_FALSE(vy::testing::fileExists(dir / "resources"));
}

TEST(ResourcesFolderProvider, EachKindRoundTripsAndItsFirstSetMakesTheFolder) {
    // The objects built on the empty root are thrown away; they are needed only to learn how many
    // entries there are.
    const std::size_t count = kinds(upath()).size();
    for (std::size_t i = 0; i < count; ++i) {
        // A new folder for each entry, so that its set is truly the first one and cannot profit
        // from a folder that another entry made.
        vy::testing::TempDir dir;
        Provider provider(path(dir.path()));
        // Built again on this root, since the expected paths have to lie below the folder the
        // provider uses.
        auto local = kinds(path(dir.path()));
        const auto& kind = local[i];
        const auto& mine = kind;
        SCOPED_TRACE(kind.file);
        // Comes before the first good set, while the absence of the folder can still show that a
        // null set makes nothing.
        EXPECT_FALSE(mine.setEmptyPointer(provider));
        EXPECT_FALSE(vy::testing::fileExists(dir / "resources"));
        // The checks that follow need the written file, so a failure here ends the whole test,
        // entries still to come included.
        ASSERT_TRUE(mine.setFilled(provider));
        // The slash operator binds tighter than the plus, so the folder is joined first and the
        // rest is appended as plain text.
        EXPECT_TRUE(vy::testing::fileExists(dir / "resources" + "/" + kind.file));
        EXPECT_TRUE(mine.available(provider));
        EXPECT_TRUE(mine.getMatches(provider));
        EXPECT_FALSE(mine.setEmptyPointer(provider));  // also with the folder there
        for (const auto& other : local) {
            // One side is made a std::string to compare the text; two plain character pointers
            // would compare addresses.
            if (std::string(other.file) == kind.file) continue;
            EXPECT_FALSE(other.available(provider)) << other.file;
        }
    }
}

// Both lists use the same object type and serializer, so a mixed-up file name would show only here
// and in the loop above.
TEST(ResourcesFolderProvider, TheTwoPathEntryFilesAreIndependent) {
    vy::testing::TempDir dir;
    Provider provider(path(dir.path()));
    auto product = std::make_shared<PathMetadataImpl>();
    product->setPathEntries({path(dir / "lib")});
    ASSERT_TRUE(provider.setTRELVOPathEntriesMetadata(product));
    // Tested between the two sets, when a file written under the wrong name would still be
    // noticed.
    EXPECT_FALSE(provider.isJavaClassPathEntriesMetadataAvailable());
    auto java = std::make_shared<PathMetadataImpl>();
    java->setPathEntries({path(dir / "java")});
    ASSERT_TRUE(provider.setJavaClassPathEntriesMetadata(java));
    // Both are read after the second set, so a set that overwrote the other list would be caught.
    EXPECT_EQ(provider.getTRELVOPathEntriesMetadata()->getPathEntries(), product->getPathEntries());
    EXPECT_EQ(provider.getJavaClassPathEntriesMetadata()->getPathEntries(), java->getPathEntries());
}

TEST(ResourcesFolderProvider, ASetFailsWhenTheResourcesFolderCannotBeMade) {
    vy::testing::TempDir dir;
    // A plain file under the folder's name makes it impossible to create the folder.
    vy::testing::writeFile(dir / "resources", "a file in the way");
    Provider provider(path(dir.path()));
    auto core = std::make_shared<AddonCoreMetadataImpl>();
    // The failure has to arrive as false, not as an exception.
    EXPECT_FALSE(provider.setAddonCoreMetadata(core));
    // The failed set must neither replace nor empty the file in its way.
    EXPECT_EQ(vy::testing::readFile(dir / "resources"), "a file in the way");
}

TEST(ResourcesFolderProvider, AFileThatCannotBeReadFailsTheGetButNotTheAvailability) {
    vy::testing::TempDir dir;
    // This text breaks off inside an element, so it is not well-formed XML. The next is
    // well-formed but holds an element that the reader of included apps rejects, so syntax and
    // structure are both covered.
    vy::testing::writeFile(dir / "resources/addons_core.xml", "<addonCore><identifier>a1");
    vy::testing::writeFile(dir / "resources/included_apps.xml", "<includedApps><release>R1</release></includedApps>");
    Provider provider(path(dir.path()));
    EXPECT_TRUE(provider.isAddonCoreMetadataAvailable());
    // The serializer's own exception type must come through the get unchanged, where a null would
    // wrongly mean that no file is there.
    EXPECT_THROW(provider.getAddonCoreMetadata(), MetadataSerializerException);
    EXPECT_TRUE(provider.isIncludedAppsMetadataAvailable());
    EXPECT_THROW(provider.getIncludedAppsMetadata(), MetadataSerializerException);
}

TEST(ResourcesFolderProvider, AnUnrootedProviderWorksInTheCurrentFolder) {
    // The provider made below has no root, so its relative path finds the file only while this
    // folder is the current one.
    vy::testing::TempCwd cwd;
    vy::testing::writeFile(cwd / "resources/trelvo_compatibility.xml",
                           "<compatibility><release>R1</release></compatibility>");
    Provider provider;
    EXPECT_TRUE(provider.isCompatibilityMetadataAvailable());
    EXPECT_EQ(provider.getCompatibilityMetadata()->getReleases(), std::vector<fl::ustring>{u"R1"});
    // One file in the folder must not make another sort available.
    EXPECT_FALSE(provider.isAddonCoreMetadataAvailable());
}

}  // namespace

/*
 * Runs the serializers on real files in a temporary folder. Reads are checked for the reason they
 * give and for leaving the target object untouched, writes for the text they produce and for what
 * stays in the folder after a failure. The helpers turn a thrown MetadataSerializerException into
 * a string, so that a test can match parts of the message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fl/i18n/utf.h"
#include "qv/metadata/MetadataSerializers.h"
#include "vy/testing/TempDir.h"

namespace {

using namespace qv::metadata;
using fl::filesystem::upath;
using ::testing::HasSubstr;
using ::testing::Not;

upath path(const std::string& p) { return upath(fl::i18n::utf8_to_ustring(p)); }

// Names starting with a dot are skipped, which removes the two directory links. The temporary
// files of save() start with the target's name, so they would show up here. Sorting is needed
// because readdir promises no order.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Catches only the serializers' own exception type; any other one escapes and fails the test. The
// "no error" text matches none of the expected messages, so a read that wrongly succeeds fails
// too.
template <class F>
std::string errorOf(F f) {
    try {
        f();
    } catch (const MetadataSerializerException& e) {
        return e.what();
    }
    return "no error";
}

std::string readError(const std::string& file, AddonCoreMetadata& core) {
    return errorOf([&] { AddonCoreMetadataSerializerLibXML2().fromMetadataFile(path(file), core, path("/root")); });
}

TEST(MetadataSerializer, RefusesBadFilesWithTheirReasonAndLeavesTheObjectAlone) {
    vy::testing::TempDir dir;
    // The external entity case below points at this file, and its text must not turn up in any
    // message.
    const std::string secret = dir / "secret.txt";
    vy::testing::writeFile(secret, "top-secret-text");
    // 300 nested elements must be stopped by the parser's own depth limit. Without that limit the
    // message would come from text() and speak of an unexpected element name in name.
    std::string deep = "<addonCore>";
    for (int i = 0; i < 300; ++i) deep += "<name>";
    for (int i = 0; i < 300; ++i) deep += "</name>";
    deep += "</addonCore>";
    struct Case {
        const char* what;
        std::string content;
        std::string message;
    } cases[] = {
        {"empty", "", "Unable to read metadata file"},
        {"not well formed", "<addonCore><name>x</addonCore>", "Unable to read metadata file"},
        {"truncated", "<?xml version=\"1.0\"?>\n<addonCore>\n  <identifier>a1", "Unable to read metadata file"},
        {"other root", "<compatibility/>", "has root element compatibility, expected addonCore"},
        {"external entity",
         "<!DOCTYPE addonCore [<!ENTITY e SYSTEM \"file://" + secret + "\">]><addonCore><name>&e;</name></addonCore>",
         "holds a DTD"},
        {"internal entity", "<!DOCTYPE addonCore [<!ENTITY e \"x\">]><addonCore><name>&e;</name></addonCore>",
         "holds a DTD"},
        {"nested too deep", deep, "Excessive depth"},
        {"unknown element", "<addonCore><colour>red</colour></addonCore>",
         "holds unexpected element colour in addonCore"},
        {"markup in a text", "<addonCore><name><b>x</b></name></addonCore>", "holds unexpected element b in name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir / "addons_core.xml";
        vy::testing::writeFile(file, c.content);
        AddonCoreMetadataImpl core;
        // A marker value: it survives only if the read throws before the setters on the caller's
        // object run.
        core.setName(u"kept");
        std::string error = readError(file, core);
        EXPECT_THAT(error, HasSubstr(c.message));
        // Each message must also say which file was refused.
        EXPECT_THAT(error, HasSubstr(file));
        EXPECT_THAT(error, Not(HasSubstr("top-secret-text")));
        EXPECT_EQ(core.getName(), u"kept");
    }
    // A missing file has to be reported in the same way as an unreadable one.
    AddonCoreMetadataImpl core;
    EXPECT_THAT(readError(dir / "missing.xml", core), HasSubstr("Unable to read metadata file"));
}

TEST(MetadataSerializer, ListEntriesNeedTheirIdentifier) {
    vy::testing::TempDir dir;
    // The app has a name but no identifier, so the required attribute is what fails.
    vy::testing::writeFile(dir / "apps.xml", "<includedApps><app name=\"x\"/></includedApps>");
    IncludedAppsMetadataImpl apps;
    EXPECT_THAT(
        errorOf([&] { IncludedAppsMetadataSerializerLibXML2().fromMetadataFile(path(dir / "apps.xml"), apps); }),
        HasSubstr("lacks attribute identifier of app"));
    // This dependency lacks its identifier as well. The expected message names the nested element,
    // which pins down that nesting is checked before attributes.
    vy::testing::writeFile(dir / "deps.xml", "<addonDependencies><dependency><x/></dependency></addonDependencies>");
    AddonDependencyMetadataImpl deps;
    EXPECT_THAT(
        errorOf([&] { AddonDependencyMetadataSerializerLibXML2().fromMetadataFile(path(dir / "deps.xml"), deps); }),
        HasSubstr("holds unexpected element x in dependency"));
}

TEST(MetadataSerializer, PathsAtOrBelowTheRootAreWrittenRelativeAndReadBackBelowIt) {
    vy::testing::TempDir dir;
    const upath root = path(dir.path());
    PathMetadataImpl paths;
    // Covers the root itself, one and two levels below it, an absolute path elsewhere, and a
    // sibling: for a folder /tmp/a the last one is /tmp/ax/y, which shares the prefix but is not
    // inside.
    paths.setPathEntries({root, root / u"lib", root / u"lib/java", path("/opt/shared"), path(dir.path() + "x/y")});
    const upath file = path(dir / "entries.xml");
    PathMetadataSerializerLibXML2().toMetadataFile(file, paths, root);
    const std::string text = vy::testing::readFile(dir / "entries.xml");
    EXPECT_THAT(text, HasSubstr("<entry>.</entry>"));
    // The tags are part of the match, so that lib/java cannot satisfy the check for lib.
    EXPECT_THAT(text, HasSubstr("<entry>lib</entry>"));
    EXPECT_THAT(text, HasSubstr("<entry>lib/java</entry>"));
    EXPECT_THAT(text, HasSubstr("<entry>/opt/shared</entry>"));
    EXPECT_THAT(text, HasSubstr("<entry>" + dir.path() + "x/y</entry>"));  // a sibling with a common prefix
    PathMetadataImpl back;
    PathMetadataSerializerLibXML2().fromMetadataFile(file, back, root);
    // Compares the whole list, so the order of the entries counts as well.
    EXPECT_EQ(back.getPathEntries(), paths.getPathEntries());
    // Read for another root, the relative entries move with it.
    PathMetadataSerializerLibXML2().fromMetadataFile(file, back, path("/elsewhere"));
    // Index 1 is the entry stored as lib.
    EXPECT_EQ(back.getPathEntries()[1], path("/elsewhere/lib"));
}

TEST(MetadataSerializer, AFailedWriteLeavesTheFileAsItWasAndNoTemporaryBehind) {
    vy::testing::TempDir dir;
    const std::string file = dir / "compat.xml";
    vy::testing::writeFile(file, "<compatibility><release>R1</release></compatibility>");
    CompatibilityMetadataImpl bad;
    // It cannot be converted to UTF-8, so addText throws while the tree is being built and save()
    // is never reached.
    bad.setReleases({fl::ustring(1, char16_t(0xD800))});  // an unpaired surrogate
    EXPECT_THROW(CompatibilityMetadataSerializerLibXML2().toMetadataFile(path(file), bad), MetadataSerializerException);
    EXPECT_EQ(vy::testing::readFile(file), "<compatibility><release>R1</release></compatibility>");
    // A regular file used as a folder: opening the temporary file below it fails, although the
    // metadata itself is fine.
    vy::testing::writeFile(dir / "plain", "");
    CompatibilityMetadataImpl good;
    EXPECT_THROW(CompatibilityMetadataSerializerLibXML2().toMetadataFile(path(dir / "plain/compat.xml"), good),
                 MetadataSerializerException);
    // The exact list shows that neither failed write left an extra file.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"compat.xml", "plain"}));
}

}  // namespace

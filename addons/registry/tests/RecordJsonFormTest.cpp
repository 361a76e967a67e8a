/*
 * Pins the JSON form of an add-on record in both directions: which keys toJson() writes, and what
 * the constructor taking a JSON object accepts, derives or rejects. The writer and round-trip
 * tests start from fullRecord(), the reader tests from minimalForm(), a small readable form that
 * each case alters before reading it. The two larger reader tests are tables of lambdas run by one
 * loop, and every entry gets a fresh form, so no case sees another's changes.
 */
#include <boost/lexical_cast.hpp>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "addons/AddOnManagementMetadata.h"
#include "fl/i18n/utf.h"

using addons::AddOnManagementMetadata;
using addons::AddOnsRegistryException;
using addons::test::CatalogRoot;
using addons::test::ChannelCapture;
using addons::test::keysOf;
using addons::test::obj;
using addons::test::text;
using foundation::json::Array;
using foundation::json::Object;
using foundation::json::Value;
using Keys = std::set<std::string>;
using testing::HasSubstr;

namespace {

// Keys at the top level of the form that even a default record writes. Tests compare the whole
// set, so a key added to or dropped from the writer fails them until this list follows.
const Keys kFixedKeys = {"addOnsCore",
                         "codeFiles",
                         "hasDocumentation",
                         "hasDetailPage",
                         "enableDisableSupported",
                         "isCorvantisSupported",
                         "canUninstall",
                         "canOpenFolder",
                         "actions",
                         "includedApps",
                         "installedFolder",
                         "isInstalled",
                         "setup",
                         "documentation",
                         "gettingStarted",
                         "compatibility",
                         "provider",
                         "hasExtensionMetadata"};
// The same for the nested "addOnsCore" object. "icons" and "packageName" are left out because they
// appear only in a record that has them.
const Keys kFixedCoreKeys = {"name",          "identifier",       "version",        "addOnType",
                             "summary",       "displayType",      "description",    "installedDate",
                             "createdByName", "createdByCompany", "createdByEmail", "packagedByVersion",
                             "previewImages"};

// Takes the set by value, so the shared constants stay unchanged while a test extends its own
// copy.
Keys with(Keys keys, std::initializer_list<const char*> more) {
    for (const char* k : more) keys.insert(k);
    return keys;
}

// A record with the optional parts filled in. The display type deliberately differs from the
// add-on type, so a test can tell which of the two the writer puts under "displayType".
AddOnManagementMetadata fullRecord() {
    AddOnManagementMetadata r(u"/addons/tools", "com.example.tools", "1.2.0");
    r.setName("Tools")
        .setPackageName("tools-pkg")
        .setAddOnType("support_package")
        .setDisplayType("shown differently")
        .setSummary("s")
        .setDescription("d")
        .setImageFileURL("https://img")
        .setImageFilePathOffset("images/p.png")
        .setCreatedByName("Ann")
        .setCreatedByCompany("Co")
        .setCreatedByEmail("ann@co")
        .setPackagedVersion("3.1")
        .setMetadataFileUrl("https://meta")
        .setRepository("repo")
        .setInstalledDate(1700000000123)
        .setHasDetailPage(true)
        .setEnableDisableSupported(true)
        .setIsCorvantisSupported(true)
        .setCanUninstall(false)
        .setCanOpenFolder(false)
        .setHasExtensionMetadata(true)
        .setIsInstalled(false)
        .setCompatibleReleases("R1")
        .setTrelvoPathEntries(Array{Value("/addons/tools/code")})
        .setJavaPathEntries(Array{Value("/addons/tools/lib.jar")})
        .setCodeFiles(Array{obj({{"fileName", "a.m"}, {"filePath", "/addons/tools/a.m"}})})
        .addIcon(16, u"/addons/tools/i16.png")
        .addIcon(24, u"/addons/tools/i24.png")
        .addIncludedApp("Viewer", "com.example.viewer")
        .addAction("Run", "run", "run()")
        .addAdditionalAction("More", "more")
        .setGettingStartedFilePath("/addons/tools/start.html")
        .setDocumentationFilePath("/addons/tools/doc/index.html");
    r.setSetup("setupTools()");
    return r;
}

TEST(RecordForm, DefaultRecordWritesOnlyTheFixedKeys) {
    const Object form = AddOnManagementMetadata().toJson();
    EXPECT_EQ(keysOf(form), kFixedKeys);
    EXPECT_EQ(keysOf(form.at("addOnsCore").getObject()), kFixedCoreKeys);
    // An unset date is written as empty text, not as "0". The key is there, but the reader cannot
    // parse its value.
    EXPECT_EQ(form.at("addOnsCore")["installedDate"].getString(), "");
    EXPECT_EQ(form.at("installedFolder").getString(), "");
}

TEST(RecordForm, FullRecordWritesTheOptionalKeysAndTheTypeAsDisplayType) {
    // Held to the end of the test, because its destructor resets the process-wide catalogue root.
    CatalogRoot catalog;
    const Object form = fullRecord().toJson();
    // Exactly four keys join the fixed ones at the top level; the remaining parts set by
    // fullRecord() land under keys that a default record writes too.
    EXPECT_EQ(keysOf(form), with(kFixedKeys, {"metadataFileUrl", "repository", "trelvopath", "javapath"}));
    const Object& core = form.at("addOnsCore").getObject();
    EXPECT_EQ(keysOf(core), with(kFixedCoreKeys, {"icons", "packageName"}));
    // The add-on type wins: "shown differently", passed to setDisplayType, does not reach the
    // form.
    EXPECT_EQ(core.at("displayType").getString(), "support_package");
    // fullRecord() sets only the first two image keys; the default image offset is supplied by the
    // record itself.
    EXPECT_EQ(keysOf(core.at("previewImages").getObject()),
              (Keys{"imageFileURL", "imageFilePathOffset", "defaultImageFilePathOffset"}));
    EXPECT_EQ(core.at("packagedByVersion").getString(), "3.1");
    EXPECT_EQ(form.at("installedFolder").getString(), "/addons/tools");
}

TEST(RecordForm, WrittenAndReadBackEqualsTheOriginalIconsAndPathsIncluded) {
    CatalogRoot catalog;
    const AddOnManagementMetadata original = fullRecord();
    const AddOnManagementMetadata back(original.toJson());
    // Comparing the serialized text covers every written key at once, but would also hold if both
    // forms lacked a value. The getters below therefore check concrete values.
    EXPECT_EQ(text(back.toJson()), text(original.toJson()));
    // A file path alone stays a lone "path" entry; no "url" or "callback" is derived from it.
    EXPECT_EQ(text(back.getGettingStarted()), R"~({"path":"/addons/tools/start.html"})~");
    EXPECT_EQ(text(back.getDocumentation()), R"~({"path":"/addons/tools/doc/index.html"})~");
    EXPECT_EQ(back.getPackageName(), "tools-pkg");
    // fullRecord() makes one addAction and one addAdditionalAction call, so the three entries
    // include one that the record's other setters or its writer contributed.
    EXPECT_EQ(back.getActions().size(), 3u);
    EXPECT_EQ(back.getSetupCallbackFcn(), "setupTools()");
    EXPECT_FALSE(back.getIsInstalled());
}

// Builds the smallest form the reader tests need. The date is a parameter because the date tests
// vary it; its default "5" is valid, so other tests fail only on what they change.
Object minimalForm(const std::string& installedDate = "5") {
    AddOnManagementMetadata r(u"/a", "id", "1");
    r.setInstalledDate(0);
    Object form = r.toJson();
    // Written into the JSON directly, since setInstalledDate takes a number and could not produce
    // malformed text such as "5x".
    form["addOnsCore"]["installedDate"] = Value(installedDate);
    return form;
}

// The reader parses the text to a number and keeps that number's own spelling, so a plus sign,
// leading zeros and the sign of "-0" disappear: "007" comes back as "7". The last case is the
// lowest signed 64-bit value, which must survive unchanged.
TEST(RecordForm, InstalledDateIsStoredAgainInCanonicalForm) {
    const std::pair<const char*, const char*> cases[] = {
        {"5", "5"}, {"+5", "5"}, {"007", "7"}, {"-0", "0"}, {"-9223372036854775808", "-9223372036854775808"}};
    for (const auto& [stored, canonical] : cases) {
        SCOPED_TRACE(stored);
        EXPECT_EQ(AddOnManagementMetadata(minimalForm(stored)).getInstalledDate(), canonical);
    }
}

// The whole text must be one decimal number, so blanks, trailing letters, hex and fractions are
// refused. The range ends are tested one step outside: 9223372036854775808 is the maximum plus
// one, -9223372036854775809 the minimum minus one.
TEST(RecordForm, InstalledDateThatIsNotASigned64BitDecimalFails) {
    for (const char* bad : {"", " 5", "5 ", "5x", "0x10", "-", "1.5", "9223372036854775808", "-9223372036854775809",
                            "99999999999999999999999"}) {
        SCOPED_TRACE(bad);
        // The cast's own exception reaches the caller here. A date that is missing or is not text
        // is reported differently, as "Error finding installedDate", in the table of failing keys
        // below.
        EXPECT_THROW(AddOnManagementMetadata{minimalForm(bad)}, boost::bad_lexical_cast);
    }
}

// Writing and reading are not symmetric for a default record: it writes "" as its date, and the
// reader refuses that. A record needs an installed date before its form can be read back.
TEST(RecordForm, DefaultRecordsFormFailsToReadBackOnItsEmptyDate) {
    EXPECT_THROW(AddOnManagementMetadata{AddOnManagementMetadata().toJson()}, boost::bad_lexical_cast);
}

// Each case damages a valid form in one way, or two for the order check, and states the error text
// expected. Failures of the core's text keys and preview images name the key; the other failures
// carry the JSON conversion message instead.
TEST(RecordForm, ReaderNamesTheFirstFailingKey) {
    struct Case {
        const char* what;
        std::function<void(Object&)> damage;
        std::string error;
    };
    // The return type must be spelled out: without "-> Object&" the lambda would return a copy,
    // and the damage done through it would never reach the form.
    auto core = [](Object& f) -> Object& { return f["addOnsCore"].getObject(); };
    // Without a usable "addOnsCore" the error names "identifier", the first core key to fail,
    // rather than "addOnsCore" itself.
    std::vector<Case> cases = {
        {"no installedFolder", [](Object& f) { f.erase("installedFolder"); },
         "invalid conversion: undefined to string"},
        {"installedFolder not text", [](Object& f) { f["installedFolder"] = Value(true); },
         "invalid conversion: bool to string"},
        {"no addOnsCore", [](Object& f) { f.erase("addOnsCore"); },
         "Error finding identifier from AddOnManagement metadata"},
        {"addOnsCore an array", [](Object& f) { f["addOnsCore"] = Value(Array{}); },
         "Error finding identifier from AddOnManagement metadata"},
    };
    for (const char* key : {"identifier", "version", "name", "addOnType", "summary", "description", "installedDate",
                            "createdByName", "createdByCompany", "createdByEmail", "packagedByVersion"}) {
        // Captured by value below, because the lambdas run only after this loop has ended.
        const std::string k = key;
        cases.push_back(
            {key, [core, k](Object& f) { core(f).erase(k); }, "Error finding " + k + " from AddOnManagement metadata"});
        // A number gives the same message as a missing key. This holds for "installedDate" too:
        // the date must be stored as text, even though it is parsed as a number.
        cases.push_back({key, [core, k](Object& f) { core(f)[k] = Value(7L); },
                         "Error finding " + k + " from AddOnManagement metadata"});
    }
    // Both keys are gone, but only "name" is reported. The reader's own order decides that, not
    // the order in which the keys were erased.
    cases.push_back({"two missing, first named", [core](Object& f) { core(f).erase("summary"), core(f).erase("name"); },
                     "Error finding name from AddOnManagement metadata"});
    // Flags that must be present and must be real booleans; the text "true" is not converted.
    // "isInstalled" and "hasExtensionMetadata" are tested further down with a wrong type only.
    for (const char* flag : {"hasDocumentation", "hasDetailPage", "enableDisableSupported", "isCorvantisSupported",
                             "canUninstall", "canOpenFolder"}) {
        const std::string k = flag;
        cases.push_back({flag, [k](Object& f) { f.erase(k); }, "invalid conversion: undefined to bool"});
        cases.push_back({flag, [k](Object& f) { f[k] = Value("true"); }, "invalid conversion: string to bool"});
    }
    const std::string images = "Error finding previewImages from AddOnManagement metadata";
    cases.push_back({"no previewImages", [core](Object& f) { core(f).erase("previewImages"); }, images});
    cases.push_back(
        {"previewImages an array", [core](Object& f) { core(f)["previewImages"] = Value(Array{}); }, images});
    // A fault inside the object is reported under "previewImages" as well, so the message does not
    // tell which image key was wrong.
    cases.push_back(
        {"image not text", [core](Object& f) { core(f)["previewImages"]["imageFileURL"] = Value(1L); }, images});
    // "icons" is optional, and minimalForm() has none. Once present it must be an object, and its
    // failure shows the plain conversion message although it sits in the core.
    cases.push_back({"icons not an object", [core](Object& f) { core(f)["icons"] = Value("x"); },
                     "invalid conversion: string to object"});
    cases.push_back({"icon not text",
                     [core](Object& f) {
                         core(f)["icons"] = Value(obj({{"16", 1L}}));
                     },
                     "invalid conversion: long to string"});
    // One value of an unfitting type for each key. Being optional does not excuse a wrong type:
    // the read fails instead of skipping the key.
    const std::pair<const char*, Value> optional[] = {
        {"codeFiles", Value(Object{})},
        {"isInstalled", Value("x")},
        {"metadataFileUrl", Value(1L)},
        {"documentation", Value(Array{})},
        {"gettingStarted", Value("x")},
        {"compatibility", Value(Array{})},
        {"setup", Value(true)},
        {"provider", Value("x")},
        {"trelvopath", Value(Object{})},
        {"javapath", Value("x")},
        {"includedApps", Value(Object{})},
        {"actions", Value("x")},
        {"hasExtensionMetadata", Value(1L)},
        {"repository", Value(Array{})},
    };
    for (const auto& [key, value] : optional) {
        // Copies under ordinary names, since a C++17 lambda cannot capture structured bindings.
        // The expected text stops after "invalid conversion: " because the two types named there
        // differ from key to key.
        const std::string k = key;
        const Value v = value;
        cases.push_back({key, [k, v](Object& f) { f[k] = v; }, "invalid conversion: "});
    }
    // Elements of the arrays are checked too: an action needs an "id" even if it has a name, and
    // an included app needs an "identifier".
    cases.push_back({"action without id",
                     [](Object& f) {
                         f["actions"] = Value(Array{Value(obj({{"name", "n"}}))});
                     },
                     "invalid conversion: undefined to string"});
    cases.push_back({"action not an object", [](Object& f) { f["actions"] = Value(Array{Value("a")}); },
                     "invalid conversion: string to object"});
    cases.push_back({"app without identifier",
                     [](Object& f) {
                         f["includedApps"] = Value(Array{Value(obj({{"appName", "n"}}))});
                     },
                     "invalid conversion: undefined to string"});
    cases.push_back({"gettingStarted path not text",
                     [](Object& f) {
                         f["gettingStarted"] = Value(obj({{"path", 1L}}));
                     },
                     "invalid conversion: "});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Object form = minimalForm();
        c.damage(form);
        try {
            // The record needs a name here: the statement AddOnManagementMetadata(form); would
            // declare a new variable called form and read nothing.
            AddOnManagementMetadata r(form);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "read without error";
        } catch (const std::exception& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.error));
        }
    }
}

// The package name is the one core text whose failure does not stop the read. A number in its
// place is logged with the usual "Error finding" text, and the record goes on with an empty name.
TEST(RecordForm, MissingPackageNameIsLoggedAndReadAsEmpty) {
    // Must exist before the record is read, because it sets the channel's level mask and collects
    // the log records.
    ChannelCapture capture;
    Object form = minimalForm();
    form["addOnsCore"]["packageName"] = Value(3L);
    AddOnManagementMetadata r(form);
    EXPECT_EQ(r.getPackageName(), "");
    // ASSERT rather than EXPECT, since the next line indexes the first element.
    ASSERT_EQ(capture.texts(0x10).size(), 1u);
    EXPECT_EQ(capture.texts(0x10)[0], "Exception caught: Error finding packageName from AddOnManagement metadata");
}

// Each case changes a valid form, reads it and turns one part of the record into text for
// comparison. Most show a value that differs from the stored one: derived, dropped, restored or
// normalised.
TEST(RecordForm, ReaderRulesForOptionalParts) {
    CatalogRoot catalog;
    struct Case {
        const char* what;
        std::function<void(Object&)> change;
        std::function<std::string(const AddOnManagementMetadata&)> read;
        std::string expected;
    };
    auto gs = [](const AddOnManagementMetadata& r) { return text(r.getGettingStarted()); };
    auto doc = [](const AddOnManagementMetadata& r) { return text(r.getDocumentation()); };
    const Case cases[] = {
        {"external url derives",
         [](Object& f) {
             // A bare URL yields two entries: "url" holds U and "callback" becomes web('U').
             f["gettingStarted"] = Value(obj({{"externalDocumentationUrl", "U"}}));
         },
         gs, R"~({"callback":"web('U')","url":"U"})~"},
        {"callback and url kept",
         [](Object& f) {
             // A callback already given is kept and not replaced by one built from the URL.
             f["gettingStarted"] = Value(obj({{"callback", "K"}, {"url", "U"}}));
         },
         gs, R"~({"callback":"K","url":"U"})~"},
        {"empty documentation ignored", [](Object& f) { f["documentation"] = Value(Object{}); }, doc, "{}"},
        {"documentation url derives",
         [](Object& f) {
             f["documentation"] = Value(obj({{"url", "U"}}));
         },
         doc, R"~({"callback":"web('U')","url":"U"})~"},
        {"provider without name",
         [](Object& f) {
             f["provider"] = Value(obj({{"url", "p"}}));
         },
         [](const AddOnManagementMetadata& r) { return text(r.getProvider()); }, R"~({"url":"p"})~"},
        {"no provider keeps the author's name", [](Object& f) { f.erase("provider"); },
         [](const AddOnManagementMetadata& r) { return text(r.getProvider()); }, R"~({"name":""})~"},
        {"action keys",
         [](Object& f) {
             // Only known keys survive: "x" is dropped, and "callback" appears just for the action
             // that had one.
             f["actions"] = Value(Array{Value(obj({{"name", "N"}, {"id", "I"}, {"x", "dropped"}})),
                                        Value(obj({{"name", "N"}, {"id", "I"}, {"callback", "K"}}))});
         },
         [](const AddOnManagementMetadata& r) { return foundation::json::serialize(Value(r.getActions())); },
         R"~([{"id":"I","name":"N"},{"callback":"K","id":"I","name":"N"}])~"},
        {"setup adds no action", [](Object& f) { f["setup"] = Value("S()"); },
         [](const AddOnManagementMetadata& r) {
             // Joins the action count and the setup callback, so "0" means no actions followed by
             // an empty callback: the stored "S()" alone yields neither.
             return std::to_string(r.getActions().size()) + r.getSetupCallbackFcn();
         },
         "0"},
        {"display type from add-on type", [](Object& f) { f["addOnsCore"]["displayType"] = Value("other"); },
         [](const AddOnManagementMetadata& r) { return r.toJson().at("addOnsCore")["displayType"].getString(); }, ""},
        {"default image restored when absent", [](Object& f) { f["addOnsCore"]["previewImages"] = Value(Object{}); },
         [](const AddOnManagementMetadata& r) {
             // An empty "previewImages" object is accepted, unlike a missing one, and the default
             // image offset is filled in again.
             return r.toJson().at("addOnsCore")["previewImages"]["defaultImageFilePathOffset"].getString();
         },
         "toolbox/trelvo/addons_core_reg_point_api_impl/resources/images/thumb_addons_toolbox_white_80x60.png"},
        {"folder in native form", [](Object& f) { f["installedFolder"] = Value("/a//b/"); },
         [](const AddOnManagementMetadata& r) { return fl::i18n::ustring_to_utf8(r.getInstalledFolder().string()); },
         "/a/b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Object form = minimalForm();
        c.change(form);
        EXPECT_EQ(c.read(AddOnManagementMetadata(form)), c.expected);
    }
}

}  // namespace

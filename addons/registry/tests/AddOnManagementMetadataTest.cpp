/*
 * Checks the add-on metadata record by filling it through its chained setters and reading it back
 * through getters and its JSON form. The tests fix how setters affect one another, such as a setup
 * callback or documentation text also adding an action. Where action labels matter, a CatalogRoot
 * is created before the record is filled, and ChannelCapture collects the log messages written
 * meanwhile.
 */
#include "addons/AddOnManagementMetadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>

#include "RecordTestSupport.h"
#include "connector/Connector.h"

using addons::AddOnManagementMetadata;
using addons::test::CatalogRoot;
using addons::test::ChannelCapture;
using addons::test::keysOf;
using addons::test::obj;
using addons::test::text;
using foundation::json::Object;
using foundation::json::Value;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

TEST(AddOnRecord, DefaultsAreEmptyWithThreeFlagsTrue) {
    AddOnManagementMetadata r;
    EXPECT_TRUE(r.getCanUninstall());
    EXPECT_TRUE(r.getIsInstalled());
    EXPECT_FALSE(r.getHasDocumentation());
    EXPECT_FALSE(r.isEnableDisableSupported());
    EXPECT_FALSE(r.getHasExtensionMetadata());
    EXPECT_TRUE(r.getInstalledFolder().empty());
    // The joined text is empty only if all five getters return empty strings.
    EXPECT_EQ(r.getIdentifier() + r.getVersion() + r.getAddOnName() + r.getInstalledDate() + r.getRepository(), "");
    EXPECT_TRUE(r.getActions().empty());
    EXPECT_TRUE(r.getCodeFiles().empty());
    EXPECT_FALSE(r.requireSetup());
    EXPECT_EQ(r.getSetupCallbackFcn(), "");
    const Object form = r.toJson();
    EXPECT_TRUE(form.at("canOpenFolder").getBool());
    EXPECT_FALSE(form.at("hasDetailPage").getBool());
    EXPECT_FALSE(form.at("isCorvantisSupported").getBool());
    EXPECT_EQ(keysOf(form.at("addOnsCore")["previewImages"].getObject()).size(), 0u);
}

TEST(AddOnRecord, FolderConstructorSetsIdentityAndDefaultImageAndAsksTheConnectorOnce) {
    // The query count is shared beyond this test, so it is compared with a starting value rather
    // than with 1.
    const auto before = connector::queryCount();
    AddOnManagementMetadata r(u"/addons/tools", "com.example.tools", "1.2.0");
    EXPECT_EQ(connector::queryCount(), before + 1);
    EXPECT_EQ(r.getIdentifier(), "com.example.tools");
    EXPECT_EQ(r.getVersion(), "1.2.0");
    EXPECT_EQ(r.getInstalledFolder(), fl::filesystem::upath(u"/addons/tools"));
    // The folder constructor was given no image, so this path is the record's own default.
    EXPECT_EQ(r.toJson().at("addOnsCore")["previewImages"]["defaultImageFilePathOffset"].getString(),
              "toolbox/trelvo/addons_core_reg_point_api_impl/resources/images/thumb_addons_toolbox_white_80x60.png");
}

TEST(AddOnRecord, AuthorNameFillsTheProviderNameOnlyWhenItHasNone) {
    AddOnManagementMetadata fresh;
    fresh.setCreatedByName("A");
    EXPECT_EQ(fresh.getProvider().at("name").getString(), "A");

    AddOnManagementMetadata named;
    // The provider is set before the author, so its name "B" must survive, while the author is
    // still stored as createdByName.
    named.setProvider(obj({{"name", "B"}, {"url", "u"}})).setCreatedByName("A");
    EXPECT_EQ(named.getProvider().at("name").getString(), "B");
    EXPECT_EQ(named.toJson().at("addOnsCore")["createdByName"].getString(), "A");
}

TEST(AddOnRecord, IconsAreKeyedBySizeAndReplacedBySameSize) {
    AddOnManagementMetadata r;
    r.addIcon(16, u"/i/a16.png")
        .addIcon(0, u"/i/zero.png")
        .addIcon(4294967295u, u"/i/max.png")
        .addIcon(16, u"/i/b16.png");
    const Object icons = r.toJson().at("addOnsCore")["icons"].getObject();
    // Four calls leave three keys, since the second icon of size 16 replaces the first. The set
    // orders keys as text, not as numbers.
    EXPECT_EQ(keysOf(icons), (std::set<std::string>{"0", "16", "4294967295"}));
    EXPECT_EQ(icons.at("16").getString(), "/i/b16.png");
}

TEST(AddOnRecord, CompatibilityKeepsOtherKeys) {
    AddOnManagementMetadata r;
    // The whole object is set first, so the two narrower setters have to merge their keys into it
    // instead of replacing it.
    r.setCompatibility(obj({{"other", "x"}}))
        .setCompatibleReleases("R1-R3")
        .setCompatiblePlatforms({"glnxa64", "maci64"});
    const Object c = r.getCompatibility();
    EXPECT_EQ(c.at("other").getString(), "x");
    EXPECT_EQ(c.at("releases").getString(), "R1-R3");
    EXPECT_EQ(foundation::json::serialize(c.at("platforms")), "[\"glnxa64\",\"maci64\"]");
}

TEST(AddOnRecord, SetupTwiceKeepsTwoActionsAndTheFirstCallbackWins) {
    CatalogRoot catalog;
    ChannelCapture capture(0x4);
    AddOnManagementMetadata r;
    // Details takes index 0, which puts the two setup actions at 1 and 2. Neither setSetup call
    // replaces the other's action.
    r.addAdditionalAction("Details", "details").setSetup("setupA()").setSetup("setupB()");
    const auto actions = r.getActions();
    ASSERT_EQ(actions.size(), 3u);
    // The tilde in the raw string delimiter is needed because the JSON contains a closing
    // parenthesis followed by a quote, which would otherwise end the literal.
    EXPECT_EQ(text(actions[1].getObject()), R"~({"callback":"setupA()","id":"setup","name":"Set Up"})~");
    EXPECT_EQ(actions[2]["callback"].getString(), "setupB()");
    // The getter and the JSON form differ after two calls: the getter reports the first callback,
    // while the "setup" key holds the latest.
    EXPECT_EQ(r.getSetupCallbackFcn(), "setupA()");
    EXPECT_TRUE(r.requireSetup());
    EXPECT_EQ(r.toJson().at("setup").getString(), "setupB()");
    const auto notes = capture.texts(0x4);
    // Two setSetup calls write two messages each, the callback and then the actions array; the
    // Details action adds none at this level.
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0], "Adding callback function setupA()");
    EXPECT_THAT(notes[1], testing::StartsWith("Here is the actions array[{"));
}

TEST(AddOnRecord, ActionsKeepTheirKeysAndOrder) {
    AddOnManagementMetadata r;
    // The first and last calls are identical, so the count of three shows that duplicates are
    // kept.
    r.addAction("Run", "run", "run()").addAdditionalAction("More", "more").addAction("Run", "run", "run()");
    const auto actions = r.getActions();
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(keysOf(actions[0].getObject()), (std::set<std::string>{"callback", "id", "name"}));
    EXPECT_EQ(keysOf(actions[1].getObject()), (std::set<std::string>{"id", "name"}));
    // An action with a callback does not by itself make setup required; the setup action does.
    EXPECT_FALSE(r.requireSetup());
}

TEST(AddOnRecord, DocumentationTextAddsTheOpenDocumentationAction) {
    CatalogRoot catalog;
    AddOnManagementMetadata r;
    r.setDocumentation(std::string("doc('x')"));
    // One call has three effects: the flag turns true, the documentation object holds the
    // callback, and an action with the same callback appears.
    EXPECT_TRUE(r.getHasDocumentation());
    EXPECT_EQ(text(r.getDocumentation()), R"~({"callback":"doc('x')"})~");
    EXPECT_EQ(text(r.getActions().at(0).getObject()),
              R"~({"callback":"doc('x')","id":"openDocumentation","name":"Open Documentation"})~");
}

TEST(AddOnRecord, ActionLabelFallsBackToTheMessageIdWhenTheCatalogueCannotBeRead) {
    struct Case {
        const char* what;
        std::string content;
    };
    // The second text has no valid catalogue form, so reading it fails just as a missing one does.
    const Case cases[] = {{"missing catalogue", ""}, {"malformed catalogue", "setupActionLabel Set Up\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CatalogRoot catalog(c.content);
        ChannelCapture capture;
        AddOnManagementMetadata r;
        r.setSetup("s()").setDocumentation(std::string("d()"));
        // A failed label lookup does not lose the action: it is still added, with the message id
        // as its visible name.
        EXPECT_EQ(r.getActions().at(0)["name"].getString(), "setupActionLabel");
        EXPECT_EQ(r.getActions().at(1)["name"].getString(), "openDocumentationLabel");
        const auto caught = capture.texts(0x10);
        // Two messages for two labels show that the failure is met and logged again on each
        // lookup.
        ASSERT_EQ(caught.size(), 2u);
        EXPECT_THAT(caught[0], testing::StartsWith("Exception caught: message catalogue "));
    }
}

TEST(AddOnRecord, SimpleDocumentationAndGettingStartedSettersReplaceTheObject) {
    AddOnManagementMetadata r;
    r.setDocumentationUrl("https://x").setDocumentationFilePath("/d/index.html");
    // Only the path is left, because each of these setters writes a new object rather than adding
    // a key to the old one.
    EXPECT_EQ(text(r.getDocumentation()), R"~({"path":"/d/index.html"})~");
    EXPECT_TRUE(r.getHasDocumentation());
    // Unlike the documentation text setter, the address and file path setters add no action.
    EXPECT_TRUE(r.getActions().empty());
    r.setDocumentationCallback("k()");
    EXPECT_EQ(text(r.getDocumentation()), R"~({"callback":"k()"})~");
    r.setGettingStartedTRELVOCallback("g()").setGettingStartedExternalUrl("https://y");
    EXPECT_EQ(text(r.getGettingStarted()), R"~({"externalDocumentationUrl":"https://y"})~");
    r.setGettingStartedFilePath("/p");
    EXPECT_EQ(text(r.getGettingStarted()), R"~({"path":"/p"})~");
}

TEST(AddOnRecord, InstalledDateNumbersAsDecimalText) {
    // The extremes matter: the minimum has no positive counterpart in 64 bits, so a conversion
    // that negates first would overflow.
    const std::pair<std::int64_t, const char*> cases[] = {
        {-5, "-5"},
        {0, "0"},
        {1700000000123, "1700000000123"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& [n, expected] : cases) {
        AddOnManagementMetadata r;
        EXPECT_EQ(r.setInstalledDate(n).getInstalledDate(), expected);
    }
}

TEST(AddOnRecord, IncludedAppsAndCodeFilesReadBack) {
    AddOnManagementMetadata r;
    // The name comes first and the identifier second; both are strings, so swapped arguments would
    // compile and show only in the checks below.
    r.addIncludedApp("Viewer", "com.x.viewer").addIncludedApp("Editor", "com.x.editor");
    const auto apps = r.getIncludedApps();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].appIdentifier, "com.x.viewer");
    EXPECT_EQ(apps[0].appName, "Viewer");
    EXPECT_EQ(apps[1].appIdentifier, "com.x.editor");
    foundation::json::Array files;
    files.emplace_back(obj({{"fileName", "a.m"}, {"filePath", "/x/a.m"}}));
    files.emplace_back(obj({{"fileName", "b.tvx"}, {"filePath", "/x/y/b.tvx"}}));
    r.setCodeFiles(files);
    // Of each file object just the filePath comes back, in the order given.
    EXPECT_THAT(r.getCodeFiles(), ElementsAre("/x/a.m", "/x/y/b.tvx"));
}

TEST(AddOnRecord, CopiesAreIndependent) {
    AddOnManagementMetadata a(u"/f", "id", "1");
    a.addAction("n", "i", "c()");
    AddOnManagementMetadata b = a;
    // The copy is changed after it was made, so any shared state would show up in the first record
    // as a second action or a name.
    b.addAction("n2", "i2", "c2()").setName("other");
    EXPECT_EQ(a.getActions().size(), 1u);
    EXPECT_EQ(a.getAddOnName(), "");
    // Assignment replaces the target's single action with the source's two rather than appending,
    // which would give three.
    a = b;
    EXPECT_EQ(a.getActions().size(), 2u);
}

TEST(AddOnRecord, RegistryExceptionCarriesItsMessage) {
    const addons::AddOnsRegistryException e("Error finding x from AddOnManagement metadata");
    // Reading through a base reference proves that handlers for std::exception also get the
    // message.
    const std::exception& base = e;
    EXPECT_STREQ(base.what(), "Error finding x from AddOnManagement metadata");
}

}  // namespace

/*
 * Covers the helpers that turn installed items and extension metadata into add-on management
 * records. Tests put resources and extension folders into a fake framework service, call a helper,
 * and compare the record's fields or JSON text. A record starts from the item's own data; when an
 * extension entry has the same identifier, its provider, getting-started and documentation data
 * are worked in. Log texts show which entries were skipped.
 */
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RecordTestSupport.h"
#include "RegistryTestSupport.h"
#include "addons/registry/AddOnType.h"
#include "addons/registry/AddOnsRegistryUtils.h"
#include "connector/Connector.h"

namespace mdutils = addonmanagementmetadata::utils;
using addons::AddOnManagementMetadata;
using addons::test::text;
using addons::test::upath;
using foundation::json::Object;
using foundation::json::Value;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

TEST(MetadataUtilities, TypeTestsAndCommandTexts) {
    EXPECT_STREQ(addons::registry::AddOnType::PRODUCT, "product");
    EXPECT_STREQ(addons::registry::AddOnType::SUPPORT_PACKAGE, "support_package");
    // Types compare without regard to case but otherwise whole: neither a plural nor a space in
    // place of the underscore matches.
    for (const char* t : {"product", "Product", "PRODUCT"}) EXPECT_TRUE(mdutils::isProduct(t)) << t;
    for (const char* t : {"support_package", "Support_Package"}) EXPECT_TRUE(mdutils::isSupportPackage(t)) << t;
    for (const char* t : {"", "products", "package", "support package"}) {
        EXPECT_FALSE(mdutils::isProduct(t)) << t;
        EXPECT_FALSE(mdutils::isSupportPackage(t)) << t;
    }
    EXPECT_EQ(mdutils::getOpenDocumentationCallbackForProduct("abc"), "doc('abc')");
    // Quotes are doubled so that the identifier stays inside its quoted literal in the command.
    EXPECT_EQ(mdutils::getOpenDocumentationCallbackForProduct("it's"), "doc('it''s')");
    // Both quotes inside the argument are doubled, and the closing quote follows the second pair,
    // which gives three in a row at the end. The text remains one argument.
    EXPECT_EQ(mdutils::getOpenDocumentationCallbackForSupportPackage("x'); evil('"),
              "trelvo.supportpackagemanagement.internal.util.openDocumentationForSupportPackage('x''); evil(''')");
    EXPECT_EQ(mdutils::getImageURI("/a/b c.png"), connector::getConnector()->pathToUri(u"/a/b c.png"));
}

class Utilities : public addons::test::RegistryWorld {};

TEST_F(Utilities, CoreMetadataOfProductsAndSupportPackagesOnly) {
    // The identifier is the folder without its leading slash: "/AB" registers "AB".
    auto put = [&](const char* folder, const char* type) {
        AddOnManagementMetadata r(upath(folder), folder + 1, "1");
        r.setAddOnType(type).setInstalledDate(1);
        addons::registry::utils::addResourceMetadata(upath(folder), r.toJson(), regfwkdatastructures::Enabled);
    };
    put("/AB", "product");
    // A plain package is stored like the others but must be left out of the listing.
    put("/PK", "package");
    put("/SP", "Support_Package");
    std::vector<std::string> ids;
    for (const auto& r : mdutils::getAddOnCoreMetadataFromRegFwkForQvAddOns()) ids.push_back(r.getIdentifier());
    EXPECT_THAT(ids, ElementsAre("AB", "SP"));
    EXPECT_THAT(texts("addons::addonmanagementmetadata::utils", 0x4),
                testing::Contains("Founds addons_core metadata for QV add-on AB"));
    // One resource whose core metadata is not an object makes the whole listing throw; it is not
    // skipped.
    fw_->putResource({u"/ARR", regfwkdatastructures::Enabled, {{"addons_core", Value(foundation::json::Array{})}}});
    EXPECT_THAT([] { mdutils::getAddOnCoreMetadataFromRegFwkForQvAddOns(); },
                testing::ThrowsMessage<std::runtime_error>(HasSubstr("invalid conversion")));
}

TEST_F(Utilities, RecordFromExtensionMetadataRewritesTheProviderAndDerivesPages) {
    // The raw strings use a ~ delimiter because the text contains a parenthesis followed by a
    // quote, as in "setupAB()", which would end a plain raw string.
    const std::string folder = extensionFolder("ab", R"~({"identifier": "AB", "version": "2.0", "setup": "setupAB()",
        "previewImage": "images/p.png", "provider": {"icon": "trelvoLogo", "url": "u"},
        "gettingStarted": {"url": "https://start", "file": "start.m"}, "compatibility": {"releases": "R1"}})~");
    // Repeats the identifier with another setup call, so the result shows that the first match is
    // used.
    extensionFolder("ab-second", R"~({"identifier": "AB", "setup": "second()"})~");
    const auto r =
        mdutils::getGenericAddOnManagementMetadataForQVAddOn(upath("/AB"), "AB", "1.0", "Product AB", 42, "product");
    EXPECT_TRUE(r.getHasExtensionMetadata());
    EXPECT_EQ(r.getAddOnName(), "Product AB");
    EXPECT_EQ(r.getInstalledDate(), "42");
    EXPECT_EQ(r.getSetupCallbackFcn(), "setupAB()");
    // The logo name is rewritten to its UI form and the missing provider name is filled in, while
    // the url passes through.
    EXPECT_EQ(text(r.getProvider()), R"~({"icon":"trelvoLogoUI","name":"Corvantis","url":"u"})~");
    // The entry gives both a url and a file; the url wins, and the input falls back to the
    // identifier.
    EXPECT_EQ(text(r.getGettingStarted()),
              R"~({"callback":"web('https://start')","gettingStartedInput":"AB","url":"https://start"})~");
    EXPECT_EQ(r.getDocumentation().at("callback").getString(), "doc('AB')");
    EXPECT_TRUE(r.getCompatibility().empty());  // not taken from extension metadata
    // The image path in the entry is relative to the resources directory of the extension's
    // folder.
    EXPECT_EQ(r.getImageFilePathOffset(), folder + "/resources/images/p.png");
    EXPECT_FALSE(r.isEnableDisableSupported());
    const Object form = r.toJson();
    EXPECT_FALSE(form.at("canOpenFolder").getBool());
    EXPECT_TRUE(form.at("isCorvantisSupported").getBool());
    EXPECT_EQ(form.at("addOnsCore")["createdByCompany"].getString(), "Corvantis");
    // The core part keeps the stock thumbnail although the entry names its own preview image.
    EXPECT_EQ(form.at("addOnsCore")["previewImages"]["defaultImageFilePathOffset"].getString(),
              "/toolbox/trelvo/addons_core_reg_point_api_impl/resources/images/thumb_addons_qv_white_80x60.png");
}

TEST_F(Utilities, GettingStartedRulesAndTheProviderName) {
    struct Case {
        const char* entry;
        std::string gettingStarted;
        std::string provider;
    };
    // An empty input with a file gives an edit command on that file under resources. An external
    // documentation address gives a web command, with the identifier as input. A filled input is
    // kept alone: no callback is derived and the url is dropped. An empty provider name counts as
    // missing.
    const Case cases[] = {
        {R"~({"identifier": "X", "gettingStarted": {"gettingStartedInput": "", "file": "s.tvx"}, "provider": {"name": "Own"}})~",
         R"~({"callback":"edit('%F/resources/s.tvx')"})~", R"~({"name":"Own"})~"},
        {R"~({"identifier": "X", "gettingStarted": {"externalDocumentationUrl": "https://e"}, "provider": {"name": ""}})~",
         R"~({"callback":"web('https://e')","gettingStartedInput":"X","url":"https://e"})~",
         R"~({"name":"Corvantis"})~"},
        {R"~({"identifier": "X", "gettingStarted": {"gettingStartedInput": "G", "url": "https://u"}})~",
         R"~({"gettingStartedInput":"G"})~", R"~({"name":"Corvantis"})~"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        const std::string folder = extensionFolder("x" + std::to_string(n++), c.entry);
        const auto r = mdutils::getGenericAddOnManagementMetadataForQVAddOn(upath("/X"), "X", "1", "X", 1, "product");
        std::string expected = c.gettingStarted;
        // %F stands for the extension folder, whose path is known only once the folder has been
        // created.
        if (auto at = expected.find("%F"); at != std::string::npos) expected.replace(at, 2, folder);
        EXPECT_EQ(text(r.getGettingStarted()), expected);
        EXPECT_EQ(text(r.getProvider()), c.provider);
        EXPECT_EQ(text(r.getDocumentation()), R"~({"callback":"doc('X')","docInput":"X"})~");
        // All cases share the identifier X and the first match is used, so each entry must go
        // before the next is added.
        fw_->unregisterResources({upath(folder)});
    }
}

TEST_F(Utilities, WithoutExtensionMetadataTheBaseRecordIsReturned) {
    extensionFolder("other", R"~({"identifier": "OTHER"})~");
    // This entry is not an object. Here it costs one logged conversion error and the search goes
    // on, so the not-found text follows as the second message.
    fw_->putResource({u"/bad", regfwkdatastructures::Enabled, {{"qv.addons", Value("not an object")}}});
    const auto r = mdutils::getGenericAddOnManagementMetadataForQVAddOn(upath("/CD"), "CD", "1", "CD", 1, "product");
    EXPECT_FALSE(r.getHasExtensionMetadata());
    EXPECT_TRUE(r.getDocumentation().empty());
    const auto caught = texts("addons::addonmanagementmetadata::utils", 0x10);
    ASSERT_EQ(caught.size(), 2u);
    EXPECT_THAT(caught[0], HasSubstr("invalid conversion"));
    EXPECT_EQ(caught[1], "Exception caught: Add-On with identifier CD not found in any extensions.json file");
}

TEST_F(Utilities, RecordsForInstalledProductsAndSupportPackages) {
    // Only SP1 gets an extension entry, so AB shows what a product's record holds without one.
    extensionFolder("sp", R"~({"identifier": "SP1"})~");
    // The qualifier is required: inside its own initializer, plain items would name the new
    // variable.
    auto items = RegistryWorld::items({{"SP1", "3.1", "Support One"}, {"AB", "1.0", "Product AB"}});
    const auto sp = mdutils::getAddOnManagementMetadataForSupportPackage(upath("/SP1"), items.at(u"SP1"));
    EXPECT_EQ(sp.getAddOnType(), "support_package");
    EXPECT_EQ(sp.getVersion(), "3.1");
    EXPECT_TRUE(sp.getHasExtensionMetadata());
    EXPECT_EQ(sp.getDocumentation().at("callback").getString(), "doc('SP1')");
    // Unlike the support package helper, this one returns the JSON form and not a record.
    const Object ab = mdutils::getAddOnManagementMetadataForProduct(upath("/AB"), items.at(u"AB"));
    EXPECT_EQ(ab.at("addOnsCore")["addOnType"].getString(), "product");
    EXPECT_EQ(ab.at("addOnsCore")["name"].getString(), "Product AB");
    // The documentation callback is filled in even without extension metadata, but without the
    // docInput seen with an entry.
    EXPECT_EQ(text(ab.at("documentation").getObject()), R"~({"callback":"doc('AB')"})~");
    EXPECT_FALSE(ab.at("hasExtensionMetadata").getBool());
}

TEST_F(Utilities, NoFrameworkServiceIsTheLookUpText) {
    // With the service gone, reading and writing both fail with an exception, so a caller cannot
    // take a lost write for success.
    registration_.Unregister();
    EXPECT_THAT([] { mdutils::getAddOnCoreMetadataFromRegFwkForQvAddOns(); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StrEq("Unable to retrieve ExtensionPointsFramework service object for user-eventmgr")));
    EXPECT_THROW(addons::registry::utils::addResourceMetadata(u"/x", Object{}, regfwkdatastructures::Enabled),
                 std::runtime_error);
}

}  // namespace

/*
 * Exercises the readers that pull single elements out of an add-on's metadata.xml, both from local
 * files and over HTTP. For the web cases a fixture builds a settings tree, points the URL manager
 * at a loopback stub server, and publishes an HTTP client as a framework service. A reader then
 * finds its address, fetches the document through that client and parses it. Failures are compared
 * by exact text, since readers report the same cause in different ways.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "addons/registry/MetadataFileUtils.h"
#include "fl/i18n/QvLocale.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/httpclient_core/HttpClient.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/urlmanager/UrlManager.h"
#include "qv/xmlutils/LibXML2Utils.h"
#include "settings/core/Settings.h"
#include "settings/standalone/SettingsRoot.h"
#include "vy/testing/DdiStub.h"
#include "vy/testing/TempDir.h"

namespace {

using addons::registry::MetadataFileUtils;
using fl::filesystem::upath;
using ::testing::HasSubstr;

// The document holds near misses on purpose: a second version, an author nested under details, and
// an escaped ampersand in the name. A reader that took the last match, searched below the top
// level or skipped entity decoding would give a visibly different answer.
const char* kMetadata = R"(<?xml version="1.0"?>
<addOn>
  <identifier>a1b2</identifier>
  <version>2.1</version>
  <version>9.9</version>
  <displayType>Toolbox</displayType>
  <name>Signal &amp; Tools</name>
  <author>Maker</author>
  <downloadUrl>https://127.0.0.1/a1b2.zip</downloadUrl>
  <previewImageUrl>https://127.0.0.1/a1b2.png</previewImageUrl>
  <installationFolder>Toolboxes</installationFolder>
  <licenseUrl>https://127.0.0.1/license</licenseUrl>
  <details><author>Nested</author><nested>deep</nested></details>
</addOn>
)";

// Catches the std::exception base, so the texts of both lookup and parser errors can be compared.
std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Settings root, configured URL and framework are global to the process, so each test sets them up
// again, and TearDown clears the root and stops the framework.
class WebMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = settings::core::Settings::createRoot();
        explorer_ = root_->addGroup("trelvo")->addGroup("addons")->addGroup("explorer");
        // The setting is added without a value, so addresses come from the URL manager until a
        // test calls setPreferred.
        explorer_->addSetting("preferredEndPoint");
        settings::standalone::setSettingsRoot(root_);
        foundation::urlmanager::setConfiguredUrl(foundation::urlmanager::ADD_ONS, stub_.origin() + "/addons");
        // The framework has to run before its bundle context can take the client registration
        // below.
        foundation::cppmicroservices::startFramework();
        auto client = foundation::httpclient_core::makeCurlHttpClient();
        foundation::httpclient_core::ClientConfiguration configuration;
        // The client gets the stub's CA file before it is published, so that requests to the
        // stub's origin can be verified.
        configuration.setCertificateFile(stub_.caFile());
        client->setClientConfiguration(configuration);
        foundation::cppmicroservices::getFramework()
            .GetBundleContext()
            .RegisterService<foundation::httpclient_core::HttpClient>(client);
    }
    void TearDown() override {
        foundation::cppmicroservices::stopFramework();
        settings::standalone::setSettingsRoot(nullptr);
    }
    void setPreferred(const std::string& address) {
        explorer_->set<fl::ustring>("preferredEndPoint", fl::i18n::utf8_to_ustring(address), "user");
    }
    std::string url(const std::string& path) const { return stub_.origin() + path; }

    vy::testing::DdiStub stub_;
    std::shared_ptr<settings::core::Settings> root_, explorer_;
};

TEST_F(WebMetadata, TheAddressComesFromThePreferredEndPointOrElseTheUrlManagerAskedEveryTime) {
    EXPECT_EQ(MetadataFileUtils::getMetadataFileUrl("abc"), stub_.origin() + "/addons/abc/metadata.xml");
    EXPECT_EQ(MetadataFileUtils::getMetadataFileUrl("abc", "1.0"), stub_.origin() + "/addons/abc/1.0/metadata.xml");
    // The identifier is joined as given: its trailing slash is kept, which yields a double slash.
    EXPECT_EQ(MetadataFileUtils::getMetadataFileUrl("abc/"), stub_.origin() + "/addons/abc//metadata.xml");
    // Changing the address after earlier calls shows that no result is cached between them.
    foundation::urlmanager::setConfiguredUrl(foundation::urlmanager::ADD_ONS, "https://127.0.0.1:1/moved");
    EXPECT_EQ(MetadataFileUtils::getMetadataFileUrl("abc"), "https://127.0.0.1:1/moved/abc/metadata.xml");
    // Once set, the preferred end point wins over the URL manager, whose address stays configured
    // for the fallback below.
    setPreferred("https://127.0.0.1:2/preferred");
    EXPECT_EQ(MetadataFileUtils::getMetadataFileUrl("abc"), "https://127.0.0.1:2/preferred/abc/metadata.xml");
    settings::standalone::setSettingsRoot(nullptr);  // no settings: the URL manager's address
    EXPECT_EQ(MetadataFileUtils::getMetadataFileUrl("abc"), "https://127.0.0.1:1/moved/abc/metadata.xml");
}

TEST_F(WebMetadata, ServedElementsAreReadFromTheAddOnsAddress) {
    stub_.setRoute("GET", "/addons/a1b2/metadata.xml", {200, kMetadata});
    // The versioned route serves a different image name, so a request that dropped the version
    // from its path would be noticed.
    stub_.setRoute("GET", "/addons/a1b2/2.1/metadata.xml",
                   {200, "<addOn><previewImageUrl>versioned.png</previewImageUrl></addOn>"});
    EXPECT_EQ(MetadataFileUtils::getPreviewImageUrlAsStringForAddOn("a1b2"), "https://127.0.0.1/a1b2.png");
    EXPECT_EQ(MetadataFileUtils::getPreviewImageUrlAsStringForAddOnVersion("a1b2", "2.1"), "versioned.png");
    const std::string served = url("/addons/a1b2/metadata.xml");
    EXPECT_EQ(MetadataFileUtils::getPreviewImageUrlUsingMetadataFileUrl(served), "https://127.0.0.1/a1b2.png");
    EXPECT_EQ(MetadataFileUtils::getDownloadUrl(served), "https://127.0.0.1/a1b2.zip");
    EXPECT_EQ(MetadataFileUtils::getVersionUsingMetadataFileUrl(served), "2.1");  // the first of two
    EXPECT_EQ(MetadataFileUtils::getNameUsingMetadataFileUrl(served), "Signal & Tools");
}

TEST_F(WebMetadata, EveryLocalReaderTakesItsOwnElement) {
    vy::testing::TempDir dir;
    vy::testing::writeFile(dir / "metadata.xml", kMetadata);
    const upath file(fl::i18n::utf8_to_ustring(dir / "metadata.xml"));
    // Under a German locale a translated display type would differ from the Toolbox in the file.
    fl::i18n::QvLocale::setGlobal(fl::i18n::QvLocale("de_DE"));
    // getDownloadUrl is overloaded for paths and URL strings, so its name alone cannot initialize
    // a std::function; the lambda picks the path overload. The trace printed for a failure is the
    // expected text.
    const std::vector<std::pair<std::string, std::function<std::string(const upath&)>>> readers = {
        {"a1b2", MetadataFileUtils::getIdentifier},
        {"Toolbox", MetadataFileUtils::getDisplayType},  // no translation in a well-formed file
        {"2.1", MetadataFileUtils::getVersion},
        {"Signal & Tools", MetadataFileUtils::getName},
        {"https://127.0.0.1/a1b2.zip", [](const upath& f) { return MetadataFileUtils::getDownloadUrl(f); }},
        {"Maker", MetadataFileUtils::getAuthor},  // not the nested one
        {"https://127.0.0.1/a1b2.png", MetadataFileUtils::getPreviewImageUrl},
        {"Toolboxes", MetadataFileUtils::getInstallationFolder},
        {"https://127.0.0.1/license", MetadataFileUtils::getLicenseAgreementUrl},
    };
    for (const auto& [expected, read] : readers) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(read(file), expected);
    }
    // A name that exists only below details counts as missing, because readers look at direct
    // children of the root.
    vy::testing::writeFile(dir / "nested.xml", "<addOn><details><name>deep</name></details></addOn>");
    EXPECT_EQ(errorOf([&] { MetadataFileUtils::getName(upath(fl::i18n::utf8_to_ustring(dir / "nested.xml"))); }),
              "Metadata file does not contain requested element");
    // An unreadable file raises the parser's own error type, unlike a readable file that lacks the
    // element.
    EXPECT_THROW(MetadataFileUtils::getName(upath(fl::i18n::utf8_to_ustring(dir / "missing.xml"))),
                 qv::xmlutils::XmlReadError);
}

TEST_F(WebMetadata, ADocumentThatCannotBeFetchedIsReportedByEachReadersRule) {
    foundation::log::setLevelMask("addons::registry::MetadataFileUtils", 0x4);
    foundation::log::CaptureSink sink;
    // The error page is itself well-formed and has a name. A reader that ignored the status 404
    // would return "error page" instead of failing.
    stub_.setRoute("GET", "/addons/gone/metadata.xml", {404, "<addOn><name>error page</name></addOn>"});
    const std::string gone = url("/addons/gone/metadata.xml");
    EXPECT_EQ(errorOf([&] { MetadataFileUtils::getNameUsingMetadataFileUrl(gone); }), "DocPtr is null");
    // This check must come before the preview image call: the name reader throws without logging,
    // while the preview reader logs the same text once and then throws.
    EXPECT_TRUE(sink.texts("addons::registry::MetadataFileUtils").empty());
    EXPECT_EQ(errorOf([&] { MetadataFileUtils::getPreviewImageUrlUsingMetadataFileUrl(gone); }), "DocPtr is null");
    EXPECT_EQ(sink.texts("addons::registry::MetadataFileUtils"), std::vector<std::string>{"DocPtr is null"});
    // The download reader gets no document either, but reports it as a missing element.
    EXPECT_EQ(errorOf([&] { MetadataFileUtils::getDownloadUrl(gone); }),
              "Metadata file does not contain requested element");
    // A file URL yields no document, the same outcome as a failed HTTP fetch.
    EXPECT_EQ(errorOf([&] { MetadataFileUtils::getNameUsingMetadataFileUrl("file:///etc/hostname"); }),
              "DocPtr is null");
    stub_.setRoute("GET", "/addons/dropped/metadata.xml", vy::testing::DdiRoute::dropped());
    EXPECT_EQ(errorOf([&] { MetadataFileUtils::getNameUsingMetadataFileUrl(url("/addons/dropped/metadata.xml")); }),
              "DocPtr is null");
}

TEST_F(WebMetadata, BadServedBodiesFetchNothingMoreAndExpandNothing) {
    stub_.setRoute("GET", "/secret", {200, "top-secret-text"});
    // The external entity points at the stub's own secret route, so following it would leave a
    // recorded request. Left unexpanded, it makes the name an empty string and not an error.
    stub_.setRoute("GET", "/addons/entity/metadata.xml",
                   {200, "<!DOCTYPE addOn [<!ENTITY e SYSTEM \"{origin}/secret\">]><addOn><name>&e;</name></addOn>"});
    // A body that arrives but does not parse throws XmlReadError, whereas one over the size limit
    // counts as no document at all.
    stub_.setRoute("GET", "/addons/broken/metadata.xml", {200, "<addOn><name>x</addOn>"});
    // The text alone fills the limit; the 28 bytes of tags around it push the body over.
    stub_.setRoute("GET", "/addons/large/metadata.xml",
                   {200, "<addOn><name>" + std::string(qv::xmlutils::LibXML2Utils::kMaxUrlDocumentBytes, 'x') +
                             "</name></addOn>"});
    EXPECT_EQ(MetadataFileUtils::getNameUsingMetadataFileUrl(url("/addons/entity/metadata.xml")), "");
    EXPECT_THROW(MetadataFileUtils::getNameUsingMetadataFileUrl(url("/addons/broken/metadata.xml")),
                 qv::xmlutils::XmlReadError);
    EXPECT_EQ(errorOf([&] { MetadataFileUtils::getNameUsingMetadataFileUrl(url("/addons/large/metadata.xml")); }),
              "DocPtr is null");
    // Checked after all the fetches, so it covers each request made in this test.
    for (const auto& request : stub_.requests()) EXPECT_NE(request.path, "/secret");
}

// Runs without the fixture, so this test registers no client. The same cause gives two texts: the
// reader by URL reports the null document, the one by identifier a missing element.
TEST(WebMetadataWithoutClient, NoHttpClientServiceGivesNoDocument) {
    foundation::urlmanager::setConfiguredUrl(foundation::urlmanager::ADD_ONS, "https://127.0.0.1:9/addons");
    EXPECT_EQ(errorOf([] { MetadataFileUtils::getNameUsingMetadataFileUrl("https://127.0.0.1:9/x/metadata.xml"); }),
              "DocPtr is null");
    EXPECT_EQ(errorOf([] { MetadataFileUtils::getPreviewImageUrlAsStringForAddOn("x"); }),
              "Metadata file does not contain requested element");
}

}  // namespace

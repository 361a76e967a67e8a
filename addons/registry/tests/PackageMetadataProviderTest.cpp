/*
 * Checks how records of installed packages are put together from the registry entry, the package's
 * folder on disk and an optional extensions.json. The fixture starts the service framework,
 * publishes the extension points service and opens the needed log levels; package() then writes a
 * folder and returns the matching entry, which a test may alter before adding it to a registry.
 * Tests query the provider and compare the records as well as the log texts caught by the sink. A
 * package that cannot be read drops out of the list, while a failure in the extension step costs
 * only extension fields.
 */
#include "addons/registry/AddOnPackageMetadataProvider.h"

#include <boost/uuid/uuid_io.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "RecordTestSupport.h"
#include "connector/Connector.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/storage/vfs/IRI.h"
#include "hxutil/contextmgr/ContextRegistry.h"

namespace provider = addons::registry::addOnPackageMetadataProvider;
using addons::AddOnManagementMetadata;
using addons::test::text;
using Corvantis::PackageRegistry::FailAt;
using Corvantis::PackageRegistry::LocalPackage;
using Corvantis::PackageRegistry::LocalPackageRegistry;
using Corvantis::TrelvoComponents::ComponentIdentifier;
using Corvantis::TrelvoPackages::SemanticVersion;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

const char* const kChannel = "addons::registry::addOnPackageMetadataProvider";

// Creates each prefix in turn: for "/t/a/b" that is "/t", "/t/a" and, once find returns npos, the
// whole path. The search starts at pos + 1, which skips the leading slash. Results of mkdir are
// ignored because prefixes often exist already. Returning the path lets callers create and use it
// in one expression.
std::string dirs(const std::string& path) {
    std::string sofar;
    for (std::size_t pos = 0; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        ::mkdir(path.substr(0, pos).c_str(), 0755);
    }
    return path;
}

class PackageFolders : public testing::Test {
protected:
    void SetUp() override {
        // The framework has to run before its bundle context is asked for, and the service has to
        // be published before the provider reads extension metadata. The registration is kept so
        // that a test can withdraw the service.
        foundation::cppmicroservices::startFramework();
        registration_ = epfwk::publishExtensionPointsFramework(
            foundation::cppmicroservices::getFramework().GetBundleContext(), epfwk::makeExtensionPointsFramework());
        // Opens the levels the tests read back through texts(). In the tests below, 0x10 carries
        // skipped packages, 0x200 failures of the extension step and 0x4 the messages on success
        // and on a missing preview image.
        foundation::log::setLevelMask(kChannel, 0x4 | 0x10 | 0x200);
    }
    void TearDown() override {
        // The mask belongs to the channel and not to the fixture, so it is restored for whatever
        // runs next.
        foundation::log::setLevelMask(kChannel, foundation::log::defaultLevelMask);
        foundation::cppmicroservices::stopFramework();
    }

    // A package folder "<name>" with its resources; extensions empty: no
    // extensions.json.
    LocalPackage package(const std::string& name, unsigned char seed, const std::string& extensions = "",
                         const std::string& displayName = "") {
        const std::string folder = dirs(dir_ / (name + "/resources"));
        vy::testing::writeFile(folder + "/tvpackage.json", "{}");
        // Empty content means no file at all, so a test that wants a blank extensions.json has to
        // pass a space.
        if (!extensions.empty()) vy::testing::writeFile(folder + "/extensions.json", extensions);
        vy::testing::writeFile(dir_ / (name + "/start.m"), "");
        boost::uuids::uuid id{};
        // Distinct seeds give distinct identifiers. The sum is cut to one byte, so it wraps above
        // 255. The seed is also the last part of the version, which makes seed 2 version 1.2.2.
        for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<unsigned char>(seed + i * 17);
        LocalPackage p{
            ComponentIdentifier(fl::i18n::utf8_to_ustring(name), id, SemanticVersion(1, 2, seed)), {}, {}, 0};
        p.metadata.displayName = fl::i18n::utf8_to_ustring(displayName);
        p.metadata.summary = u"sum";
        p.metadata.description = u"desc";
        // The seed makes the date differ per package as well: seed 3 gives 1700000000003.
        p.metadata.installationDate = 1700000000000 + seed;
        p.metadata.createdBy = u"Ann";
        // The location is a file IRI of the package folder itself, not of its resources folder,
        // which the provider has to append.
        p.metadata.location = foundation::storage::vfs::toAbsoluteIRI(fl::i18n::utf8_to_ustring(dir_ / name), "file");
        return p;
    }
    std::vector<std::string> identifiers(const std::vector<AddOnManagementMetadata>& records) {
        std::vector<std::string> names;
        for (const auto& r : records) names.push_back(r.getPackageName());
        return names;
    }
    // Keeps the order of logging and drops other channels, so exact comparisons are not disturbed
    // by the framework's own messages.
    std::vector<std::string> texts(std::uint32_t level) const {
        std::vector<std::string> out;
        for (const auto& r : sink_.records())
            if (r.channel == kChannel && r.level == level) out.push_back(r.text);
        return out;
    }

    vy::testing::TempDir dir_{"packages"};
    // Each test gets a new fixture object from gtest and so starts with an empty registry, a new
    // folder and an empty sink.
    std::shared_ptr<LocalPackageRegistry> registry_ = std::make_shared<LocalPackageRegistry>();
    cppmicroservices::ServiceRegistration<epfwk::ExtensionPointsFramework> registration_;
    foundation::log::CaptureSink sink_;
};

TEST_F(PackageFolders, OnePackagesRecordFromRegistryFolderAndExtensionMetadata) {
    const std::string icon = dir_ / "tools/resources/icon.png";
    auto p = package("tools", 3, R"~({"qv.addons": {
        "gettingStarted": {"url": "https://start"},
        "documentation": {"url": "https://doc"},
        "compatibility": {"releases": "R1"},
        "setup": "setupTools()",
        "provider": {"name": "Prov", "icon": "icon.png"},
        "previewImage": "images/preview.png"}})~");
    // Both images have to exist for the provider to turn their paths into URIs; the next test
    // covers the missing ones.
    vy::testing::writeFile(icon, "png");
    dirs(dir_ / "tools/resources/images");
    vy::testing::writeFile(dir_ / "tools/resources/images/preview.png", "png");
    // Written percent-encoded and with a scheme, so the check below shows that the record holds a
    // plain, decoded path.
    p.storage[u"originatingRepository"] = std::string("file:///repos/main%20repo");
    registry_->add(p);

    auto records = provider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(registry_);
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    // The bytes rise by 17 from seed 3: 3, 20 and 37 are 03, 14 and 25 in hex. The last one is 3 +
    // 15 * 17 = 258, which wraps to 02.
    EXPECT_EQ(r.getIdentifier(), "03142536-4758-697a-8b9c-adbecfe0f102");
    EXPECT_EQ(r.getVersion(), "1.2.3");
    EXPECT_EQ(r.getAddOnName(), "tools");  // empty display name
    EXPECT_EQ(r.getPackageName(), "tools");
    EXPECT_EQ(r.getAddOnType(), "package");
    EXPECT_EQ(r.getInstalledDate(), "1700000000003");
    EXPECT_EQ(r.getRepository(), "/repos/main repo");
    EXPECT_TRUE(r.isEnableDisableSupported());
    EXPECT_TRUE(r.getCanUninstall());
    // Of the files in the package folder only start.m counts as code; the JSON files and images
    // are left out.
    EXPECT_THAT(r.getCodeFiles(), ElementsAre(dir_ / "tools/start.m"));
    // The metadata gave only a url; the callback that opens it is derived.
    EXPECT_EQ(text(r.getGettingStarted()), R"~({"callback":"web('https://start')","url":"https://start"})~");
    EXPECT_EQ(r.getDocumentation().at("callback").getString(), "web('https://doc')");
    EXPECT_EQ(r.getCompatibility().at("releases").getString(), "R1");
    EXPECT_EQ(r.getSetupCallbackFcn(), "setupTools()");
    // The icon was given relative to the resources folder. It is resolved there and then converted
    // by the connector, so the expected value is built the same way.
    EXPECT_EQ(r.getProvider().at("icon").getString(),
              connector::getConnector()->pathToUri(fl::i18n::utf8_to_ustring(icon)));
    EXPECT_EQ(r.getProvider().at("name").getString(), "Prov");
    EXPECT_EQ(r.getImageFilePathOffset(), connector::getConnector()->pathToUri(
                                              fl::i18n::utf8_to_ustring(dir_ / "tools/resources/images/preview.png")));
    EXPECT_THAT(texts(0x4),
                testing::Contains(HasSubstr("Add-on package metadata processed successfully: Package file path " +
                                            dir_ / "tools/resources/tvpackage.json")));
}

TEST_F(PackageFolders, DisplayNameIconAndPreviewThatDoNotExist) {
    auto p = package("viewer", 5, R"~({"qv.addons": {"provider": {"icon": "missing.png"},
                                                     "previewImage": "/nowhere/p.png"}})~",
                     "Viewer Pro");
    registry_->add(p);
    auto records = provider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(registry_);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].getAddOnName(), "Viewer Pro");
    // The two missing images are treated differently: the icon becomes an empty text, while the
    // preview keeps the path as given and leaves a log message.
    EXPECT_EQ(records[0].getProvider().at("icon").getString(), "");
    EXPECT_EQ(records[0].getImageFilePathOffset(), "/nowhere/p.png");
    EXPECT_THAT(texts(0x4), testing::Contains("Preview image file does not exist at path: /nowhere/p.png"));
    // No originatingRepository was stored for this package, which gives an empty text and no
    // failure.
    EXPECT_EQ(records[0].getRepository(), "");
}

TEST_F(PackageFolders, LookUpByIdentityIsExactWithOneFailureText) {
    registry_->add(package("a", 1));
    registry_->add(package("b", 2));
    // Records come in the order the packages were added, so index 1 is "b", whose seed makes its
    // version 1.2.2.
    const auto id = provider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(registry_).at(1).getIdentifier();
    EXPECT_EQ(provider::getInstalledAddOnPackageMetadataUsingPackageRegistrar(id, "1.2.2", registry_).getPackageName(),
              "b");
    std::string upper = id;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each pair is wrong in one respect: the letter case of the identifier, the version, or an
    // identifier that does not exist. The message is the same for each, so a caller cannot tell
    // which half did not match.
    for (const auto& [identifier, version] :
         {std::pair<std::string, std::string>{upper, "1.2.2"}, {id, "1.2.1"}, {"unknown", "1.2.2"}}) {
        EXPECT_THAT(
            [&] { provider::getInstalledAddOnPackageMetadataUsingPackageRegistrar(identifier, version, registry_); },
            testing::ThrowsMessage<addons::AddOnsRegistryException>(
                testing::StrEq("Failed to retrieve installed add-on package metadata for identifier: " + identifier +
                               " and version: " + version)));
    }
    // Index 1 is "b" again. Its identity still matches, but a package that cannot be read ends in
    // the same exception type as one that is not there.
    registry_->fail(1, FailAt::Metadata);
    EXPECT_THROW(provider::getInstalledAddOnPackageMetadataUsingPackageRegistrar(id, "1.2.2", registry_),
                 addons::AddOnsRegistryException);
}

TEST_F(PackageFolders, AFailingPackageInTheMiddleIsSkippedAndTheRestListed) {
    for (FailAt where : {FailAt::Fetch, FailAt::Metadata, FailAt::StorageProperties}) {
        auto registry = std::make_shared<LocalPackageRegistry>();
        // A new registry per round keeps the injected failure of the previous round out. The
        // folders are reused, which works because existing ones are tolerated.
        for (unsigned char n = 0; n < 5; ++n) registry->add(package("p" + std::to_string(n), n));
        registry->fail(2, where);
        // The sink would otherwise still hold the previous round's record, and the count of one
        // below would fail.
        sink_.clear();
        EXPECT_THAT(identifiers(provider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(registry)),
                    ElementsAre("p0", "p1", "p3", "p4"));
        EXPECT_EQ(texts(0x10).size(), 1u);
        // The other two ways of listing have to skip the same package; 4 of 5 remain in each.
        EXPECT_EQ(provider::getInstalledAddOnPackageMetadatasAndStatesUsingPackageRegistrar(registry).size(), 4u);
        std::vector<ComponentIdentifier> ids = registry->GetComponentIdentifiers({});
        EXPECT_EQ(
            provider::getInstalledAddOnPackageMetadataForComponentIdentifiersUsingPackageRegistryPtr(ids, registry)
                .size(),
            4u);
    }
}

TEST_F(PackageFolders, StatesZeroAndOneAndAFailingStateQuery) {
    for (unsigned char n = 0; n < 4; ++n) {
        auto p = package("s" + std::to_string(n), n);
        // States alternate 0, 1, 0, 1 for s0 to s3. State 0 means enabled, so s0 is on while s1
        // and s3 are off.
        p.state = n % 2;
        registry_->add(p);
    }
    registry_->fail(2, FailAt::State);
    const auto entries = provider::getInstalledAddOnPackageMetadatasAndStatesUsingPackageRegistrar(registry_);
    // s2 is dropped as a whole when its state cannot be read, instead of being listed with an
    // assumed state. That moves s3 to index 2.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].metadata.getPackageName(), "s0");
    EXPECT_TRUE(entries[0].enabled);
    EXPECT_FALSE(entries[1].enabled);
    EXPECT_EQ(entries[2].metadata.getPackageName(), "s3");
    EXPECT_FALSE(entries[2].enabled);
}

TEST_F(PackageFolders, APackageWithoutLocationIsSkippedAndNotFoundByIdentity) {
    auto p = package("nowhere", 7);
    // Without a location there is no folder to read from, although the registry entry is otherwise
    // complete.
    p.metadata.location = boost::none;
    registry_->add(package("here", 8));
    registry_->add(p);
    EXPECT_THAT(identifiers(provider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(registry_)),
                ElementsAre("here"));
    EXPECT_THAT(texts(0x10), ElementsAre(HasSubstr("has no location")));
    const std::string id = boost::uuids::to_string(p.id.GetUniqueID());
    // Identifier and version both match, so this failure comes from the missing location alone.
    EXPECT_THROW(provider::getInstalledAddOnPackageMetadataUsingPackageRegistrar(id, "1.2.7", registry_),
                 addons::AddOnsRegistryException);
}

TEST_F(PackageFolders, BadExtensionMetadataIsLoggedAndTheRecordKeepsWhatWasSet) {
    // The nested case is well-formed JSON: 70 arrays inside two objects make 72 levels, so it is
    // refused for depth and not for syntax. The last three put a value of the wrong kind under a
    // known key or in place of the whole entry.
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{not json"},
        {"empty", " "},
        {"array at top level", "[{\"qv.addons\": {}}]"},
        {"too deep", "{\"qv.addons\": {\"x\": " + std::string(70, '[') + std::string(70, ']') + "}}"},
        {"gettingStarted a text", R"~({"qv.addons": {"gettingStarted": "x"}})~"},
        {"documentation an array", R"~({"qv.addons": {"documentation": []}})~"},
        {"provider a number", R"~({"qv.addons": {"gettingStarted": {"url": "https://u"}, "provider": 5}})~"},
        {"entry not an object", R"~({"qv.addons": [1]})~"},
    };
    unsigned char seed = 0;
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        sink_.clear();
        // The seed rises twice per case, so names run bad0, bad2, bad4 and neither folders nor
        // identifiers repeat.
        const std::string name = "bad" + std::to_string(seed);
        auto registry = std::make_shared<LocalPackageRegistry>();
        registry->add(package(name, seed++, content));
        // A second package without extensions.json shows that listing goes on after the bad one.
        // It also must not log, since exactly one 0x200 record is expected.
        registry->add(package(name + "ok", seed++));
        auto records = provider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(registry);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].getAddOnName(), name);
        EXPECT_THAT(texts(0x200), ElementsAre("Failed to process extension metadata for add-on package: " +
                                              dir_ / (name + "/resources/extensions.json")));
    }
    // The provider value is of the wrong kind, but gettingStarted has been applied by then and is
    // not rolled back.
    auto registry = std::make_shared<LocalPackageRegistry>();
    registry->add(
        package("partial", 99, R"~({"qv.addons": {"gettingStarted": {"url": "https://u"}, "provider": 5}})~"));
    EXPECT_EQ(provider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(registry)
                  .at(0)
                  .getGettingStarted()
                  .at("url")
                  .getString(),
              "https://u");
}

TEST_F(PackageFolders, NoFrameworkServiceFailsOnlyTheExtensionStep) {
    // Withdraws the service that SetUp published, so reading extension metadata fails although the
    // file itself is valid.
    registration_.Unregister();
    registry_->add(package("lonely", 1, R"~({"qv.addons": {"setup": "s()"}})~"));
    auto records = provider::getInstalledAddOnPackageMetadatasUsingPackageRegistrar(registry_);
    ASSERT_EQ(records.size(), 1u);
    // The file asks for a setup callback; false shows that none of it was applied, while the
    // record is still listed.
    EXPECT_FALSE(records[0].requireSetup());
    EXPECT_EQ(texts(0x200).size(), 1u);
}

TEST_F(PackageFolders, CurrentEngineRegistrarIsTheUndefinedOrTheEnginesOwn) {
    using namespace hxutil::contextmgr;
    registry_->add(package("current", 4));
    Corvantis::pkq::cppmicroservicebridge::PKQIndex undefinedIndex{0, false, false};
    Corvantis::pkq::cppmicroservicebridge::PKQIndex engineIndex{5, false, true};
    // With no engine identifier set, the provider uses the registrar stored under the undefined
    // index.
    Corvantis::PackageRegistry::SetPackageRegistrar(undefinedIndex, registry_);
    ContextRegistry::setQelID(boost::none);
    EXPECT_EQ(provider::getInstalledAddOnPackageMetadatas().size(), 1u);
    ContextRegistry::setQelID(QelID(5));
    // The registrar under the undefined index is still set, so an empty result proves there is no
    // fall-back to it.
    EXPECT_TRUE(provider::getInstalledAddOnPackageMetadatas().empty());  // no registrar at index 5 yet
    Corvantis::PackageRegistry::SetPackageRegistrar(engineIndex, registry_);
    EXPECT_EQ(provider::getInstalledAddOnPackageMetadatasAndStates().size(), 1u);
    EXPECT_EQ(provider::getInstalledAddOnPackageMetadata(
                  boost::uuids::to_string(registry_->GetComponentIdentifiers({}).at(0).GetUniqueID()), "1.2.4")
                  .getPackageName(),
              "current");
    // The current identifier and both registrars live outside the fixture. Left set, they would
    // reach later tests and keep this registry alive.
    ContextRegistry::setQelID(boost::none);
    Corvantis::PackageRegistry::SetPackageRegistrar(undefinedIndex, nullptr);
    Corvantis::PackageRegistry::SetPackageRegistrar(engineIndex, nullptr);
}

}  // namespace

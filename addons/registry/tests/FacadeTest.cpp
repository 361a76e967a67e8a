/*
 * Exercises the static AddOnsRegistry calls against two sources of add-ons: records added to the
 * registry itself, and packages in a package registry that are read by way of the engine. The
 * fixture creates both kinds on disk, and a test sees the packages only once it has installed an
 * engine and the registrar. The cases cover merging, lookups and their messages, changes to the
 * registry, enabled state asked from two threads, and the start of a service bundle. Engine,
 * registrar and log mask are process-wide, so the fixture's destructor resets them.
 */
#include "addons/AddOnsRegistry.h"

#include <boost/uuid/uuid_io.hpp>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"
#include "addons/AddOnsRegistryException.h"
#include "addons/Registry.h"
#include "Corvantis/PackageRegistry/PackageRegistry.h"
#include "cmddistributor/FcnCmdRequest.h"
#include "foundation/storage/vfs/IRI.h"
#include "foundation/usm/scoped_singletons.h"
#include "hxutil/contextmgr/ContextRegistry.h"
#include "qel/Engine.h"

using addons::AddOnsRegistry;
using Corvantis::PackageRegistry::LocalPackage;
using Corvantis::PackageRegistry::LocalPackageRegistry;
using Corvantis::TrelvoComponents::ComponentIdentifier;
using Corvantis::TrelvoPackages::SemanticVersion;
using testing::ElementsAre;

namespace {

fl::ustring u(const std::string& s) { return fl::i18n::utf8_to_ustring(s); }

// The index the package-manager add-ons are read under when no engine
// context is chosen.
Corvantis::pkq::cppmicroservicebridge::PKQIndex packageIndex() {
    using namespace hxutil::contextmgr;
    Corvantis::pkq::cppmicroservicebridge::PKQIndex index;
    index.qelId = v1::UndefinedQelID.getQelIDAsSize_t();
    // Both flags are worked out by comparing the ids instead of being written as constants. The
    // index has to equal the one used for reading, or the packages set under it would not be
    // found.
    index.isBlessed = v1::UndefinedQelID == v1::BlessedQelID;
    index.isAtOrAboveBlessed = !(v1::UndefinedQelID < v1::BlessedQelID);
    return index;
}

class RegistryFacade : public addons::test::RegistryWorld {
protected:
    // Levels 0x4 and 0x100 have to be in the mask, because tests below read records of those
    // levels back.
    RegistryFacade() { foundation::log::setLevelMask("addons::AddOnsRegistry", 0x4 | 0x10 | 0x100 | 0x200); }
    ~RegistryFacade() override {
        // Runs whether or not the test installed an engine, so no test leaves its engine or
        // packages to the next.
        qel::Factory::setCurrentLocalQEL(nullptr);
        Corvantis::PackageRegistry::SetPackageRegistrar(packageIndex(), nullptr);
        foundation::log::setLevelMask("addons::AddOnsRegistry", foundation::log::defaultLevelMask);
    }

    void withEngine() {
        // The registrar gets the shared package registry itself, so packages added after this call
        // are seen too; the tests below rely on that.
        engine_ = std::make_shared<qel::QEL>(boost::make_shared<cmddistributor::CmdDistributor>("QelEngine"));
        qel::Factory::setCurrentLocalQEL(engine_);
        Corvantis::PackageRegistry::SetPackageRegistrar(packageIndex(), packages_);
    }
    // A package-manager add-on; returns its identifier (the lowered uuid).
    std::string package(const std::string& name, unsigned char seed, std::int32_t state = 0) {
        const std::string folder = dir_ / ("pkg-" + name);
        std::filesystem::create_directories(folder + "/resources");
        vy::testing::writeFile(folder + "/resources/tvpackage.json", "{}");
        boost::uuids::uuid id{};
        // The first byte is the seed, so different seeds give different uuids. The cast wraps the
        // sum to a byte: with seed 3 the bytes run 3, 20, 37 and so on, and the last is 258 - 256
        // = 2.
        for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<unsigned char>(seed + i * 17);
        // The seed is also the last part of the version, so seed 3 makes 1.2.3. A test that looks
        // the package up has to use that string. State 0 is expected to read as enabled and 1 as
        // disabled.
        LocalPackage p{ComponentIdentifier(u(name), id, SemanticVersion(1, 2, seed)), {}, {}, state};
        // A larger seed also means a later installation date, by one unit for each step.
        p.metadata.installationDate = 1700000000000 + seed;
        p.metadata.location = foundation::storage::vfs::toAbsoluteIRI(u(folder), "file");
        packages_->add(p);
        return boost::uuids::to_string(id);
    }
    // A registry add-on of that type, registered and enabled (or not).
    void registered(const std::string& id, const std::string& version, const std::string& type, bool enabled) {
        const std::string folder = dir_ / ("reg-" + id + "-" + version);
        std::filesystem::create_directories(folder + "/resources");
        addons::AddOnManagementMetadata record(addons::test::upath(folder), id, version);
        record.setName(id).setAddOnType(type).setEnableDisableSupported(true).setInstalledDate(1);
        // The file has to exist before the add below. That call gets only identifier, version,
        // state and folder, so the type and name set on the record can reach the registry only
        // through this file.
        vy::testing::writeFile(folder + "/resources/extensions.json",
                               foundation::json::serialize(foundation::json::Value(foundation::json::Object{
                                   {"addons_core", foundation::json::Value(record.toJson())}})));
        addons::Registry::getInstance().add(u(id), u(version), enabled, addons::test::upath(folder));
    }
    // Keeps order and duplicates, as the test of an add-on known to both sides depends on both.
    static std::vector<std::string> ids(const std::vector<addons::AddOnManagementMetadata>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.getIdentifier());
        return out;
    }

    // Declared ahead of the other members, so it is built before them and destroyed after them.
    foundation::usm::ProcessContext context_;
    std::shared_ptr<LocalPackageRegistry> packages_ = std::make_shared<LocalPackageRegistry>();
    // Stays null until withEngine() is called; tests that use it directly must call that first.
    std::shared_ptr<qel::QEL> engine_;
};

TEST_F(RegistryFacade, WithoutAnEngineTheRegistrysRecordsStandAlone) {
    registered("A", "1", "addon", true);
    EXPECT_THAT(ids(AddOnsRegistry::getAllAddOnManagementMetadata()), ElementsAre("A"));
    // A missing engine is not an error for the caller: the package side is left out and only this
    // record tells of it.
    EXPECT_THAT(texts("addons::AddOnsRegistry", 0x100),
                ElementsAre("QEL pointer is null in getInstalledPackageMetadatasOnQELThread"));
}

TEST_F(RegistryFacade, AnAddOnKnownToBothSidesIsListedTwiceRegistryFirst) {
    withEngine();
    // Seed 3 gives version 1.2.3, so the registry record added next has the same identifier and
    // version as the package. The list is not merged by identifier, which is why it appears at
    // both ends.
    const std::string id = package("tools", 3);
    registered(id, "1.2.3", "addon", true);
    registered("B", "1", "addon", true);
    EXPECT_THAT(ids(AddOnsRegistry::getAllAddOnManagementMetadata()), ElementsAre(id, "B", id));
    EXPECT_TRUE(AddOnsRegistry::containsAddOn(u(id), u"1.2.3"));
    EXPECT_TRUE(AddOnsRegistry::containsAddOn(u"B"));
    EXPECT_FALSE(AddOnsRegistry::containsAddOn(u"B", u"2"));
    // The type is the one stored in the registry's record, so a single lookup prefers that side.
    EXPECT_EQ(AddOnsRegistry::getAddOnManagementMetadata(id).getAddOnType(), "addon");
}

TEST_F(RegistryFacade, LookUpsThatMissNameWhatWasSought) {
    registered("A", "1", "addon", true);
    // The message names the version only if one was asked for; the lookup of Z below shows the
    // shorter form.
    EXPECT_THAT([] { AddOnsRegistry::getAddOnManagementMetadata(u"A", u"9"); },
                testing::ThrowsMessage<addons::AddOnsRegistryException>(
                    testing::StrEq("Add-On with identifier A and version 9 not found")));
    EXPECT_THAT(
        [] { AddOnsRegistry::getAddOnManagementMetadata(std::string("Z")); },
        testing::ThrowsMessage<addons::AddOnsRegistryException>(testing::StrEq("Add-On with identifier Z not found")));
    EXPECT_THAT([] { AddOnsRegistry::getMostRecentyInstalledVersion(u"Z"); },
                testing::ThrowsMessage<addons::AddOnsRegistryException>(
                    testing::StrEq("Add-On with identifier Z does not exist in registry")));
    EXPECT_EQ(AddOnsRegistry::getMostRecentyInstalledVersion(u"A").getVersion(), "1");
    EXPECT_EQ(AddOnsRegistry::getMetadata(u"A", u"1").getIdentifier(), "A");
}

TEST_F(RegistryFacade, OperationsReachTheRegistryAndItsFailuresTheCaller) {
    registered("A", "1", "addon", false);
    AddOnsRegistry::enable(u"A", u"1");
    EXPECT_TRUE(AddOnsRegistry::hasEnabledVersion(u"A"));
    AddOnsRegistry::disable(u"A", u"1");
    EXPECT_FALSE(AddOnsRegistry::hasEnabledVersion(u"A"));
    // The framework double is told to fail, and the failure must reach the caller as the
    // registry's own exception type. The add-on stays registered, so it can still be removed
    // afterwards.
    fw_->failOn("enableResources");
    EXPECT_THROW(AddOnsRegistry::enable(u"A", u"1"), addons::AddOnsRegistryException);
    AddOnsRegistry::remove(u"A", u"1");
    EXPECT_FALSE(AddOnsRegistry::containsAddOn(u"A"));
}

TEST_F(RegistryFacade, IsAnAddOnLooksForTheCoreMetadataFile) {
    std::filesystem::create_directories(dir_ / "yes/resources");
    std::filesystem::create_directories(dir_ / "no/resources");
    vy::testing::writeFile(dir_ / "yes/resources/addons_core.xml", "<a/>");
    // One letter short of the name looked for (addon_core instead of addons_core), so the folder
    // doesn't count. A folder that is absent gives false too, without an exception.
    vy::testing::writeFile(dir_ / "no/resources/addon_core.xml", "<a/>");
    EXPECT_TRUE(AddOnsRegistry::isAnAddOn(addons::test::upath(dir_ / "yes")));
    EXPECT_FALSE(AddOnsRegistry::isAnAddOn(addons::test::upath(dir_ / "no")));
    EXPECT_FALSE(AddOnsRegistry::isAnAddOn(addons::test::upath(dir_ / "absent")));
}

TEST_F(RegistryFacade, EnabledStateFromEitherSide) {
    withEngine();
    const std::string on = package("on", 1, 0), off = package("off", 2, 1);
    registered("P", "1", "Product", false);
    registered("D", "1", "addon", false);
    registered("E", "1", "addon", true);
    // P is stored as disabled but expected enabled because of its type, and an identifier known to
    // neither side counts as enabled. The two packages follow their state, and D and E follow the
    // registry.
    const struct {
        std::string id, version;
        bool enabled;
    } cases[] = {
        {"P", "1", true},  {on, "1.2.1", true}, {off, "1.2.2", false},
        {"D", "1", false}, {"E", "1", true},    {"unknown", "1", true},
    };
    auto check = [&](const char* where) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(where) + " " + c.id);
            EXPECT_EQ(AddOnsRegistry::isAddOnEnabled(u(c.id), u(c.version)), c.enabled);
        }
    };
    check("caller thread");
    // The same from the engine thread, where every request of the facade
    // must run at once instead of queueing behind its waiter.
    auto request = boost::make_shared<cmddistributor::FcnCmdRequest<bool>>(engine_->outputSink(), engine_->errorSink(),
                                                                           boost::function<bool()>([&] {
                                                                               check("engine thread");
                                                                               return true;
                                                                           }),
                                                                           "test");
    const auto id = qel::detail::createID();
    // The test thread now waits while the engine thread works through the whole table, so the
    // locals captured by reference stay alive for the checks.
    auto future = engine_->distributor()->enqueueWithFuture(request, cmddistributor::RunOptions(0, boost::none), id);
    ASSERT_EQ(future.wait_for(boost::chrono::seconds(20)), boost::future_status::ready);
    EXPECT_TRUE(future.get());
    // The type constants themselves never ask.
    EXPECT_TRUE(addonmanagementmetadata::utils::isAddOnEnabled(u"D", u"1", "product"));
    // With a capital P the type doesn't match the constant, so D's stored state decides, and that
    // is disabled.
    EXPECT_FALSE(addonmanagementmetadata::utils::isAddOnEnabled(u"D", u"1", "Product"));
}

TEST_F(RegistryFacade, RemovingASuiteProductStartsTheBundleOnce) {
    const std::string bundles = dir_ /
#if defined(__aarch64__)
                                "install/bin/linux-arm-64/extension_points_framework";
#else
                                "install/bin/linux-x86-64/extension_points_framework";
#endif
    std::filesystem::create_directories(bundles);
    // The bundle has to be in the folder for this architecture before the first removal, which is
    // what starts it.
    std::filesystem::copy_file(EPF_BUNDLE, bundles + "/epf.so");
    // The list of calls belongs to the process and may already hold entries, so the test compares
    // growth, not the total.
    const auto before = foundation::cppmicroservices::detail::installAndStartCalls().size();
    AddOnsRegistry::removeCorvantisProduct(u"AB", u"1");
    AddOnsRegistry::removeCorvantisProduct(u"AB", u"1");
    EXPECT_EQ(foundation::cppmicroservices::detail::installAndStartCalls().size(), before + 1);
    EXPECT_THAT(texts("addons::AddOnsRegistry", 0x4),
                ElementsAre("ensureStartupServices > install and start EPF service bundle"));
}

}  // namespace

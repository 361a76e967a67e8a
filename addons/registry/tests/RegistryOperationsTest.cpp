/*
 * Drives the Registry's operations on add-ons that exist as real folders with a metadata file, and
 * checks the outcome from three sides: the state the registry reports, the calls the framework
 * received and the records logged. A test describes an add-on by a Spec, the fixture writes its
 * folder and hands it to the registry, and the test then enables, disables, updates or removes it.
 * Tests often clear the recorded calls after their setup, so that later checks see just the
 * operation under test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RegistryTestSupport.h"
#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"
#include "addons/AddOnsRegistryException.h"
#include "addons/Registry.h"
#include "foundation/usm/scoped_singletons.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

using regfwkdatastructures::ResourceState;
fl::ustring u(const std::string& s) { return fl::i18n::utf8_to_ustring(s); }

// Describes one add-on version for the fixture. With the defaults, a Spec of just an id and a
// version supports enabling, includes no other apps and has a fixed installed date, so that date
// tells two versions apart only where a test sets it.
struct Spec {
    Spec(std::string i, std::string v, bool e = true, std::vector<std::string> inc = {},
         std::int64_t ms = 1700000000000)
        : id(std::move(i)), version(std::move(v)), enableDisable(e), included(std::move(inc)), installedMs(ms) {}
    std::string id;
    std::string version;
    bool enableDisable;
    std::vector<std::string> included;
    std::int64_t installedMs;
};

class RegistryOperations : public addons::test::RegistryWorld {
protected:
    // A folder whose extensions file holds the add-on's record; named so
    // that the framework lists folders in the order they were made.
    std::string addOnFolder(const Spec& spec) {
        // The counter goes up before use, so the first folder for A 1 is "addon-1-A-1". Text order
        // follows creation order only up to nine folders in one test, since "addon-10" sorts
        // before "addon-2".
        const std::string folder = dir_ / ("addon-" + std::to_string(++made_) + "-" + spec.id + "-" + spec.version);
        ::mkdir(folder.c_str(), 0755);
        ::mkdir((folder + "/resources").c_str(), 0755);
        addons::AddOnManagementMetadata record(addons::test::upath(folder), spec.id, spec.version);
        record.setName(spec.id).setAddOnType("addon").setEnableDisableSupported(spec.enableDisable);
        record.setInstalledDate(spec.installedMs);
        for (const auto& app : spec.included) record.addIncludedApp(app, app);
        // The record is nested under "addons_core", the same resource type the remote registration
        // tests query the framework for.
        foundation::json::Object doc{{"addons_core", foundation::json::Value(record.toJson())}};
        vy::testing::writeFile(folder + "/resources/extensions.json",
                               foundation::json::serialize(foundation::json::Value(doc)));
        return folder;
    }
    // The metadata file has to be on disk before add is called with the folder. The folder path is
    // returned because the framework's recorded calls name resources by it, so tests can compare
    // the two directly.
    std::string added(const Spec& spec, bool enable = true) {
        const std::string folder = addOnFolder(spec);
        registry().add(u(spec.id), u(spec.version), enable, addons::test::upath(folder));
        return folder;
    }
    // The result is empty when the version is not registered, which is how the tests tell a
    // removed add-on from a disabled one.
    std::optional<ResourceState> state(const std::string& id, const std::string& version) {
        return registry().getState(u(id), u(version));
    }
    addons::Registry& registry() { return addons::Registry::getInstance(); }

    // Registry::getInstance throws std::logic_error when no process context exists, so the fixture
    // keeps one for the whole test.
    foundation::usm::ProcessContext context_;
    int made_ = 0;
};

TEST_F(RegistryOperations, AddRegistersAndEnablesOnlyWhenAsked) {
    added({"A", "1"}, false);
    EXPECT_EQ(state("A", "1"), ResourceState::Registered);
    EXPECT_FALSE(registry().hasEnabledVersion(u"A"));
    added({"B", "1"});
    EXPECT_EQ(state("B", "1"), ResourceState::Enabled);
    EXPECT_TRUE(registry().hasEnabledVersion(u"B"));
    EXPECT_EQ(callsOf("prepareResources").size(), 3u);  // before each register and the enabling
}

TEST_F(RegistryOperations, ASecondVersionAddedEnabledLeavesOnlyItEnabled) {
    added({"A", "1"});
    added({"A", "2"});
    // Enabling version 2 moves version 1 to Disabled, not back to Registered: an add-on that was
    // once enabled stays distinguishable from one that never was.
    EXPECT_EQ(state("A", "1"), ResourceState::Disabled);
    EXPECT_EQ(state("A", "2"), ResourceState::Enabled);
}

TEST_F(RegistryOperations, EnablingAVersionWithoutEnableSupportLeavesTheOtherEnabled) {
    const auto one = added({"A", "1"});
    const auto two = added({"A", "2", false}, false);
    fw_->clearCalls();
    // The check for enable support has to come before the switch between versions. If version 1
    // were disabled first, the refusal of version 2 would leave A with no enabled version, so
    // neither a disable nor an enable may reach the framework.
    registry().enable(u"A", u"2");
    EXPECT_EQ(state("A", "1"), ResourceState::Enabled);
    EXPECT_EQ(state("A", "2"), ResourceState::Registered);
    EXPECT_THAT(callsOf("disableResources"), IsEmpty());
    EXPECT_THAT(callsOf("enableResources"), IsEmpty());
}

TEST_F(RegistryOperations, EnablingAndDisablingFollowIncludedApps) {
    // B and C are registered before A and left not enabled, so their later Enabled state can come
    // only from enabling A, which includes them.
    added({"B", "1"}, false);
    added({"C", "1"}, false);
    added({"A", "1", true, {"B", "C"}});
    EXPECT_EQ(state("B", "1"), ResourceState::Enabled);
    EXPECT_EQ(state("C", "1"), ResourceState::Enabled);
    registry().disable(u"A", u"1");
    EXPECT_EQ(state("A", "1"), ResourceState::Disabled);
    EXPECT_EQ(state("B", "1"), ResourceState::Disabled);
    EXPECT_EQ(state("C", "1"), ResourceState::Disabled);
}

TEST_F(RegistryOperations, RemovingADisabledVersionIssuesNoDisableAndRemovesItsIncludedApps) {
    const auto b = added({"B", "1"});
    const auto a = added({"A", "1", true, {"B"}});
    // Disabling A also disables the included B. Both are therefore already disabled when remove
    // runs, which is why no disable call is expected from it.
    registry().disable(u"A", u"1");
    fw_->clearCalls();
    registry().remove(u"A", u"1");
    EXPECT_THAT(callsOf("disableResources"), IsEmpty());
    // The order matters here: the included app B is unregistered before A, the add-on that
    // includes it.
    EXPECT_THAT(callsOf("unregisterResources"), ElementsAre(b, a));
    EXPECT_FALSE(state("A", "1"));
    EXPECT_FALSE(state("B", "1"));
}

TEST_F(RegistryOperations, RemovingAnEnabledVersionDisablesItFirst) {
    const auto a = added({"A", "1"});
    fw_->clearCalls();
    registry().remove(u"A", u"1");
    // Here the version is still enabled, so remove has to issue one disable for its folder before
    // unregistering it, unlike the removal of an already disabled version.
    EXPECT_THAT(callsOf("disableResources"), ElementsAre(a));
    EXPECT_THAT(callsOf("unregisterResources"), ElementsAre(a));
    EXPECT_THAT(texts("addons::Registry", 0x4), testing::Contains("Removing add-on with identifier A and 1"));
}

TEST_F(RegistryOperations, UpdateRemovesAndAddsUnderTheSameFolder) {
    const auto a = added({"A", "1"});
    fw_->clearCalls();
    // The caller passes no folder, so the registry has to find the one A 1 was registered from.
    // The same path in both the unregister and the register call shows that it did.
    registry().update(u"A", u"1", true);
    EXPECT_THAT(callsOf("unregisterResources"), ElementsAre(a));
    EXPECT_THAT(callsOf("registerResources"), ElementsAre(a));
    EXPECT_EQ(state("A", "1"), ResourceState::Enabled);
}

TEST_F(RegistryOperations, AFailingFrameworkCallReachesTheCallerAfterItsTwoRecords) {
    const struct {
        const char* operation;
        std::function<void(addons::Registry&)> call;
        const char* message;
    } cases[] = {
        {"registerResources", [](addons::Registry& r) { r.add(u"N", u"1", true, addons::test::upath("/nowhere")); },
         "Exception while registering add-on with identifier N and version 1 with registration framework"},
        {"enableResources", [](addons::Registry& r) { r.enable(u"A", u"1"); },
         "Exception while enabling add-on with identifier A and version 1 using registration framework"},
        {"disableResources", [](addons::Registry& r) { r.disable(u"A", u"1"); },
         "Exception while disabling add-on with identifier A and version 1 with registration framework"},
        {"unregisterResources", [](addons::Registry& r) { r.remove(u"A", u"1"); },
         "Exception while removing add-on with identifier A and version 1 from Registry"},
        {"getResourcesInformation", [](addons::Registry& r) { r.update(u"A", u"1", true); },
         "Exception while updating add-on with identifier A and version 1"},
    };
    // The cases share a registry in which A 1 is registered but not enabled. N needs no folder,
    // because its registerResources call is made to fail.
    added({"A", "1"}, false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        sink_.clear();
        fw_->failOn(c.operation);
        // The exception carries only the operation's own message. The cause stays in the log, so a
        // caller can't learn from the text which framework call failed.
        EXPECT_THAT([&] { c.call(registry()); },
                    testing::ThrowsMessage<addons::AddOnsRegistryException>(testing::StrEq(c.message)));
        EXPECT_THAT(texts("addons::Registry", 0x4), testing::Contains(c.message));
        // The second record, at level 0x10, holds the cause behind a fixed prefix; for the first
        // case it contains "registerResources failed".
        EXPECT_THAT(texts("addons::Registry", 0x10),
                    testing::Contains(testing::AllOf(testing::StartsWith("Exception caught: "),
                                                     HasSubstr(std::string(c.operation) + " failed"))));
    }
}

TEST_F(RegistryOperations, UnknownVersionsChangeNothingAndLookUpsNameWhatWasSought) {
    added({"A", "1"});
    fw_->clearCalls();
    // Version 9 is unknown under a known identifier, while Z is unknown altogether. Both kinds are
    // ignored by the changing operations without an exception, whereas the look-ups further down
    // throw.
    registry().enable(u"A", u"9");
    registry().disable(u"Z", u"1");
    registry().remove(u"Z", u"1");
    registry().update(u"Z", u"1", true);
    for (const char* op : {"enableResources", "disableResources", "unregisterResources", "registerResources"})
        EXPECT_THAT(callsOf(op), IsEmpty()) << op;
    EXPECT_THAT(texts("addons::Registry", 0x4),
                testing::Contains("Add-On does not exist in RegFwk: identifier Z and 1"));
    EXPECT_THAT([&] { registry().getMetadata(u"A", u"9"); },
                testing::ThrowsMessage<addons::AddOnsRegistryException>(testing::StrEq(
                    "Exception while fetching metadata add-on with identifier A and version 9 with registration "
                    "framework")));
    EXPECT_THAT([&] { registry().getAddOnManagementMetadata(std::string("Z")); },
                testing::ThrowsMessage<addons::AddOnsRegistryException>(
                    testing::StrEq("No Add-On with given identifier ' Z ' found in Registration framework")));
    EXPECT_THAT([&] { registry().getMostRecentyInstalledVersion(u"Z"); },
                testing::ThrowsMessage<addons::AddOnsRegistryException>(
                    testing::StrEq("No Add-On with given identifier ' Z ' found in Registry")));
    // The existing version is still found after all the failed requests, so the exceptions above
    // come from what was asked for and not from a registry that lost its content.
    EXPECT_EQ(registry().getAddOnManagementMetadata(u"A", u"1").getVersion(), "1");
}

TEST_F(RegistryOperations, MostRecentVersionByInstalledDateWithTiesInFrameworkOrder) {
    added({"A", "1", true, {}, 1000});
    added({"A", "2", true, {}, 3000});
    added({"A", "3", true, {}, 3000});
    added({"A", "0", true, {}, 2000});
    // The latest date, 3000, belongs to versions 2 and 3, and 2 wins because the framework lists
    // it first. Version 0 is added last with date 2000, so neither the order of adding nor the
    // highest version number decides.
    const auto best = registry().getMostRecentyInstalledVersion(u"A");
    EXPECT_EQ(addonmanagementmetadata::utils::getPropertyFromAddOnsCoreMetadata(best, "version"), "2");
}

TEST_F(RegistryOperations, SelfIncludingAddOnsAndCyclesEndWithARecord) {
    // S lists itself as included, so enabling it during add already has to stop at the second
    // visit to S.
    added({"S", "1", true, {"S"}});
    EXPECT_EQ(state("S", "1"), ResourceState::Enabled);
    // B and C include each other and are added without enabling, because C does not exist yet when
    // B is added. The walk through the cycle then happens in the single enable call below.
    added({"B", "1", true, {"C"}}, false);
    added({"C", "1", true, {"B"}}, false);
    sink_.clear();
    registry().enable(u"B", u"1");
    EXPECT_EQ(state("B", "1"), ResourceState::Enabled);
    EXPECT_EQ(state("C", "1"), ResourceState::Enabled);
    // The walk goes from B to C and back to B, where it stops with a record instead of an error,
    // so both add-ons still end up enabled.
    EXPECT_THAT(texts("addons::Registry", 0x10),
                testing::Contains("Add-On with identifier B and version 1 is included in itself; not followed again"));
    // The cycle can be entered from either end: disabling C reaches B through C's own included
    // apps.
    registry().disable(u"C", u"1");
    EXPECT_EQ(state("B", "1"), ResourceState::Disabled);
    // C gets no remove call of its own. It goes along with B, which includes it, so removing B and
    // S is enough to empty the registry.
    registry().remove(u"B", u"1");
    registry().remove(u"S", u"1");
    EXPECT_TRUE(registry().getAllAddOnManagementMetadata().empty());
}

TEST_F(RegistryOperations, IncludedAppsThatCannotBeFollowed) {
    added({"B", "1"}, false);
    // The missing app is listed before B on purpose: B can only end up enabled if the walk goes on
    // after an app that isn't found.
    added({"A", "1", true, {"missing", "B"}});
    EXPECT_EQ(state("B", "1"), ResourceState::Enabled);
    EXPECT_THAT(
        texts("addons::Registry", 0x10),
        testing::Contains(HasSubstr("No Add-On with given identifier ' missing ' found in Registration framework")));

    // An element without "appIdentifier" ends the walk with the conversion error.
    const std::string folder = dir_ / "addon-noident";
    ::mkdir(folder.c_str(), 0755);
    ::mkdir((folder + "/resources").c_str(), 0755);
    addons::AddOnManagementMetadata record(addons::test::upath(folder), "N", "1");
    record.setName("N").setEnableDisableSupported(true).setInstalledDate(1);
    auto form = record.toJson();
    // The element is written into the JSON form by hand with just an "appName", so reading its
    // identifier during the walk meets a missing value.
    form["includedApps"] = foundation::json::Value(foundation::json::Array{
        foundation::json::Value(foundation::json::Object{{"appName", foundation::json::Value(std::string("x"))}})});
    vy::testing::writeFile(folder + "/resources/extensions.json",
                           foundation::json::serialize(foundation::json::Value(
                               foundation::json::Object{{"addons_core", foundation::json::Value(form)}})));
    // Registering through the framework bypasses Registry::add, so the enable call below is the
    // first registry operation to meet the malformed element.
    fw_->registerResources({addons::test::upath(folder)});
    EXPECT_THAT([&] { registry().enable(u"N", u"1"); },
                testing::ThrowsMessage<addons::AddOnsRegistryException>(HasSubstr("Exception while enabling")));
    // The conversion error shows only in the log; the caller gets the same general enabling
    // message as for other failures.
    EXPECT_THAT(texts("addons::Registry", 0x10), testing::Contains(HasSubstr("invalid conversion")));
}

}  // namespace

/*
 * Runs the gate as an installed bundle and watches it from outside: through the bundles a find
 * returns, the events a listener hears, the log lines, the services and the configuration records.
 * Tests install numbered bundles with a given control header, flip controls with setFeature and
 * then wait, because the gate reacts asynchronously. Controls that no test sets count as off. The
 * last test starts a child process per case, since the switch it covers is an environment
 * variable.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <foundation/feature/FeatureFlags.h>

#include "GateFixture.h"
#include "cppms/Fctrl.h"
#include "vy/testing/Process.h"

namespace cppms::test {
namespace {

using cppmicroservices::Bundle;
using cppmicroservices::BundleEvent;
using foundation::feature::testing::setFeature;
using foundation::feature::testing::waitForNotifications;

constexpr const char* kPrefix = "cppmicroservices::FeatureGate ";

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Waits up to ten seconds for a debug record whose message is exactly kPrefix plus line. It suits
// lines that should appear; absence is checked on gateLog instead.
bool logged(GateWorld& world, const std::string& line) {
    return world.log->WaitFor(
        [&](const auto& records) {
            for (auto& r : records)
                if (r.message == kPrefix + line && r.level == cppmicroservices::logservice::LOG_DEBUG) return true;
            return false;
        },
        std::chrono::seconds(10));
}

// A snapshot of the events received so far, so an event still on its way needs waitUntil around
// the call. It takes world.mutex itself, so a caller must not hold it.
int heardOf(GateWorld& world, int type) {
    std::lock_guard<std::mutex> lock(world.mutex);
    return static_cast<int>(std::count(world.heard.begin(), world.heard.end(), type));
}

TEST(FeatureGate, TheGateComponentIsBuiltAndRegisteredUnderItsThreeInterfaces) {
    GateWorld world;
    EXPECT_EQ(world.gate.GetSymbolicName(), "com_corvantis_qvFeatureGate");
    EXPECT_EQ(world.gate.GetHeaders().at("bundle.vendor").ToString(), "Corvantis");
    auto refs = world.context.GetServiceReferences<Fctrl>();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].GetProperty("component.name").ToString(), "cppms::FeatureGate");
    EXPECT_EQ(world.context.GetServiceReferences<cppmicroservices::BundleEventHook>().size(), 1u);
    EXPECT_EQ(world.context.GetServiceReferences<cppmicroservices::BundleFindHook>().size(), 1u);
}

TEST(FeatureGate, ADisabledBundleIsHiddenUntilItsControlTurnsOnAndStopsWhenItTurnsOff) {
    setFeature("FgGateA", false);
    GateWorld world;
    // A baseline, because the fixture's own installs may already have been heard; the check below
    // is for no increase.
    const int installedBefore = heardOf(world, BundleEvent::BUNDLE_INSTALLED);
    auto bundle = world.install(1, R"({"bundle": ["FgGateA"]})");
    EXPECT_EQ(heardOf(world, BundleEvent::BUNDLE_INSTALLED), installedBefore);
    EXPECT_TRUE(world.visible().empty());
    EXPECT_TRUE(logged(world, "Bundle found with bundle-level-fctrls: fgbundle_1"));

    setFeature("FgGateA", true);
    // setFeature does not wait for the bundle to start, so the state is polled.
    EXPECT_TRUE(world.waitUntil([&] { return bundle.GetState() == Bundle::STATE_ACTIVE; }));
    EXPECT_TRUE(logged(world, "Bundle with bundle-level-fctrls: fgbundle_1 started by its manager"));
    EXPECT_EQ(world.visible(), std::vector<std::string>{"fgbundle_1"});

    setFeature("FgGateA", false);
    EXPECT_TRUE(world.waitUntil([&] { return bundle.GetState() == Bundle::STATE_RESOLVED; }));
    EXPECT_TRUE(logged(world, "Bundle with bundle-level-fctrls: fgbundle_1 stopped by its manager"));
    EXPECT_TRUE(world.visible().empty());
}

TEST(FeatureGate, AForcedStartOfADisabledBundleIsHiddenAndUndone) {
    GateWorld world;
    auto bundle = world.install(2, R"({"bundle": ["FgNeverDefinedGate"]})");
    EXPECT_TRUE(logged(world, "Nonexistent fctrl: Invalid fctrl(FgNeverDefinedGate) -- treating as off"));
    bundle.Start();
    // Start itself is not refused: the gate stops the bundle afterwards, so the test waits for the
    // state to fall back.
    EXPECT_TRUE(world.waitUntil([&] { return bundle.GetState() == Bundle::STATE_RESOLVED; }));
    EXPECT_TRUE(logged(world, "Bundle with bundle-level-fctrls: fgbundle_2 stopped by its manager"));
    EXPECT_EQ(heardOf(world, BundleEvent::BUNDLE_STARTED), 1);  // the gate's own start only
    // other event types pass; the stop's event reaches the listener after
    // the state has changed
    EXPECT_TRUE(world.waitUntil([&] { return heardOf(world, BundleEvent::BUNDLE_STOPPED) >= 1; }));
}

TEST(FeatureGate, AFindLosesAdjacentDisabledBundlesAndKeepsTheOrderOfTheRest) {
    GateWorld world;
    // fgbundle_4 goes because its control is off. fgbundle_5 passes its bundle-level list, since
    // an inverted control holds while off, but its one component control is off, so it goes too.
    // An empty service list does not gate fgbundle_6, and the inverted control lets fgbundle_7
    // stay. Removing two neighbours catches an erase loop that skips the element after a removal.
    std::vector<Bundle> installed{
        world.install(3, ""),
        world.install(4, R"({"bundle": ["FgNeverDefinedGate"]})"),
        world.install(5, R"({"bundle": ["~FgNeverDefinedGate"], "component": ["FgNeverDefinedGate"]})"),
        world.install(6, R"({"service": []})"),
        world.install(7, R"({"bundle": ["~FgNeverDefinedGate"]})"),
    };
    const std::vector<std::string> expected{"fgbundle_3", "fgbundle_6", "fgbundle_7"};
    EXPECT_EQ(world.visible(), expected);
    // The same filter through the gate's own service.
    auto gate = world.context.GetService(world.context.GetServiceReferences<Fctrl>().at(0));
    // Edits the list in place, so installed now holds the three survivors.
    gate->filterBundles(installed);
    std::vector<std::string> names;
    for (auto& b : installed) names.push_back(b.GetSymbolicName());
    EXPECT_EQ(names, expected);
}

TEST(FeatureGate, AnUngatedBundleIsRecordedButNeverHiddenAndANewInstallReadsTheManifestAgain) {
    setFeature("FgGateReinstall", false);
    GateWorld world;
    auto plain = world.install(8, "");
    plain.Start();
    EXPECT_EQ(plain.GetState(), Bundle::STATE_ACTIVE);
    EXPECT_EQ(world.visible(), std::vector<std::string>{"fgbundle_8"});
    plain.Uninstall();

    auto gated = world.install(9, R"({"bundle": ["FgGateReinstall"]})");
    EXPECT_TRUE(world.visible().empty());
    gated.Uninstall();
    // Waiting for this line shows the gate has handled the uninstall before the same name is
    // installed with other headers.
    EXPECT_TRUE(logged(world, "Bundle with bundle-level-fctrls uninstalled: fgbundle_9"));
    auto again = world.install(9, "");
    EXPECT_EQ(world.visible(), std::vector<std::string>{"fgbundle_9"});
    again.Uninstall();
    auto messages = world.gateLog();
    // Checked without waiting, after the line for fgbundle_9, which was uninstalled later.
    EXPECT_FALSE(contains(messages, std::string(kPrefix) + "Bundle with bundle-level-fctrls uninstalled: fgbundle_8"));
}

TEST(FeatureGate, ServiceLevelControlsBecomeOneSharedRecordAndAServiceThatFollowsIt) {
    setFeature("FgGateS", true);
    auto world = std::make_unique<GateWorld>();
    auto services = [&](const std::string& filter) {
        return world->context.GetServiceReferences<fctrl_service_int>(filter).size();
    };
    // Both bundles name FgGateS, and the second adds a control that does not exist. The expected
    // result is one record and one service for FgGateS, and none for the unknown control.
    world->install(10, R"({"service": ["FgGateS"]})");
    world->install(11, R"({"service": ["FgGateS", "FgNeverDefinedService"]})");
    EXPECT_TRUE(world->waitUntil([&] { return services("(&(fctrl=FgGateS)(enabled=true))") == 1; }));
    EXPECT_TRUE(logged(*world, "Bundle found with service-level-fctrls: fgbundle_10"));
    EXPECT_TRUE(logged(*world, "Service-Level-Fctrl with name (FgGateS): instantiated"));
    EXPECT_TRUE(logged(*world, "Service-Level-Fctrl with name (FgGateS): enabled=true"));
    EXPECT_TRUE(logged(*world, "Nonexistent fctrl: Invalid fctrl(FgNeverDefinedService) -- treating as off"));
    auto records = world->admin->ListConfigurations("(service.factoryPid=serviceLevelFctrls_configuration)");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->GetProperties().at("fctrl").ToString(), "FgGateS");

    setFeature("FgGateS", false);
    // The same record changes from enabled=true to enabled=false; the counts below show that no
    // second record or service appears beside it.
    EXPECT_TRUE(world->waitUntil([&] { return services("(&(fctrl=FgGateS)(enabled=false))") == 1; }));
    EXPECT_TRUE(logged(*world, "Service-Level-Fctrl with name (FgGateS): enabled=false"));
    EXPECT_EQ(world->admin->ListConfigurations().size(), 1u);
    EXPECT_EQ(services(""), 1u);

    // The gate goes: its record goes, and with it the service.
    world->gate.Stop();
    // There is no wait here: the record must be gone when Stop returns.
    EXPECT_TRUE(world->admin->ListConfigurations().empty());
    EXPECT_EQ(services("(fctrl=FgGateS)"), 0u);
}

TEST(FeatureGate, ARecordWhoseEnabledIsNoLongerABoolStaysAsItIs) {
    setFeature("FgGateBadRecord", true);
    GateWorld world;
    world.install(12, R"({"service": ["FgGateBadRecord"]})");
    EXPECT_TRUE(logged(world, "Service-Level-Fctrl with name (FgGateBadRecord): enabled=true"));
    // at(0) throws if there is no record, so the enabled=true line is awaited first.
    auto record = world.admin->ListConfigurations("(fctrl=FgGateBadRecord)").at(0);
    // Replaces the boolean with the text "yes", so the change to off below meets a value of the
    // wrong type.
    record->Update({{"fctrl", std::string("FgGateBadRecord")}, {"enabled", std::string("yes")}});
    setFeature("FgGateBadRecord", false);
    // Lets the change be delivered first; otherwise the two checks could pass merely because
    // nothing had happened yet.
    waitForNotifications();
    EXPECT_EQ(record->GetProperties().at("enabled").ToString(), "yes");
    EXPECT_FALSE(contains(world.gateLog(), std::string(kPrefix) + "Service-Level-Fctrl with name (FgGateBadRecord): enabled=false"));
}

TEST(FeatureGate, WrongShapedHeadersLeaveTheBundleUnrecordedAndTheOthersGated) {
    GateWorld world;
    world.install(13, R"({"bundle": ["FgNeverDefinedGate"]})");
    world.install(14, "");
    // A string in place of the list, a number inside it, and a string in place of the autostart
    // boolean.
    for (const char* bad : {R"({"bundle": "FgGateA"})", R"({"bundle": [1]})", R"({"bundle": ["A"], "autostart": "no"})"}) {
        SCOPED_TRACE(bad);
        auto b = world.install(15, bad);
        // The hook fails at the bad bundle, the last in the list; it stays in.
        EXPECT_EQ(world.visible(), (std::vector<std::string>{"fgbundle_14", "fgbundle_15"}));
        // A second find gives the same answer, so the first failure left no record that hides the
        // bundle.
        EXPECT_EQ(world.visible(), (std::vector<std::string>{"fgbundle_14", "fgbundle_15"}));
        b.Uninstall();
    }
    EXPECT_EQ(world.visible(), std::vector<std::string>{"fgbundle_14"});
}

TEST(FeatureGate, TheEnvironmentSwitchTurnsGatingOffForTheProcess) {
    struct Case {
        // No value means the variable is unset, and an empty one behaves the same: the probe
        // reports nothing visible and one record. The value 1 reverses both counts.
        std::optional<std::string> value;
        const char* expected;
    } cases[] = {{std::nullopt, "visible=0 records=1"}, {std::string(""), "visible=0 records=1"},
                 {std::string("1"), "visible=1 records=0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        vy::testing::ProcessOptions options;
        options.env["qv_fctrl_aware_micro_services_off"] = c.value;
        auto result = vy::testing::runProcess({ENV_PROBE}, options);
        EXPECT_EQ(result.out, std::string(c.expected) + "\n") << result.err;
    }
}

}  // namespace
}  // namespace cppms::test

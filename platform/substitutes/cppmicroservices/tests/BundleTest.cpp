/*
 * Exercises the life cycle of bundles and the service registry against a real framework, using
 * small libraries built for the purpose. Bundles are installed from a library path, started,
 * stopped and uninstalled, and after such steps the tests look at bundle state, visible services
 * or thrown errors. Later tests register services directly through the framework's context and
 * check lookup by filter and delivery of events. The tests share a fixture that gives each one a
 * freshly started framework, so counts of bundles begin at one, the system bundle.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "vy/testing/ZipBuilder.h"
#include "bundles/TestInterfaces.h"
#include "cppmicroservices/Framework.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace cppmicroservices {
namespace {

// Members initialise in declaration order, so framework must stay above context, which is taken
// from it. The context is obtained before SetUp starts the framework and is used afterwards.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override { framework.Start(); }
    void TearDown() override { framework.Stop(); }
    Framework framework = FrameworkFactory().NewFramework();
    BundleContext context = framework.GetBundleContext();
};

TEST_F(BundleTest, ABundleLibraryCarriesItsManifestAsAZipMember) {
    // Lists the library as if it were a zip file, which needs the unzip program on the machine.
    // Its error output is added to the failure message, so a missing tool can be told from a
    // missing member.
    auto listing = vy::testing::runProcess({"unzip", "-l", GREETER_BUNDLE});
    EXPECT_NE(listing.out.find("vy_test_greeter/manifest.json"), std::string::npos) << listing.out << listing.err;
}

TEST_F(BundleTest, InstallsStartsAndStopsFromItsLibrary) {
    auto bundle = context.InstallBundles(GREETER_BUNDLE).at(0);
    EXPECT_TRUE(bundle);
    EXPECT_EQ(bundle.GetSymbolicName(), "vy_test_greeter");
    EXPECT_EQ(bundle.GetLocation(), GREETER_BUNDLE);
    EXPECT_GT(bundle.GetBundleId(), 0);
    EXPECT_EQ(bundle.GetState(), Bundle::STATE_INSTALLED);
    EXPECT_EQ(any_cast<int>(bundle.GetHeaders().AtCompoundKey("test.answer")), 42);
    EXPECT_EQ(bundle.GetHeaders().AtCompoundKey("test.tags").ToString(), "[a, b]");
    // Installing a location a second time yields the bundle that is already there, not another
    // one.
    EXPECT_EQ(context.InstallBundles(GREETER_BUNDLE).at(0), bundle);

    bundle.Start();
    EXPECT_EQ(bundle.GetState(), Bundle::STATE_ACTIVE);
    auto refs = context.GetServiceReferences<test::Greeter>();
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(context.GetService(refs[0])->greet(), "hello");
    bundle.Stop();
    // A stopped bundle falls back to RESOLVED, not to INSTALLED. Its service is gone without the
    // test unregistering it, and its context turns false.
    EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED);
    EXPECT_TRUE(context.GetServiceReferences<test::Greeter>().empty());
    EXPECT_FALSE(bundle.GetBundleContext());
}

TEST_F(BundleTest, AFailingStopStillStopsTheBundleAndReportsTheError) {
    auto bundle = context.InstallBundles(FAILING_STOP_BUNDLE).at(0);
    bundle.Start();
    try {
        // The activator's error has to reach the caller, but only after the stop has run its
        // course: the state is RESOLVED, no service is left, and a later Uninstall does not throw.
        bundle.Stop();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("the activator refuses to stop"), std::string::npos) << e.what();
    }
    EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED);
    EXPECT_TRUE(context.GetServiceReferences<test::Greeter>().empty());
    EXPECT_NO_THROW(bundle.Uninstall());
}

TEST_F(BundleTest, UninstallForgetsTheBundleAndANewInstallReadsTheManifestAgain) {
    auto first = context.InstallBundles(GREETER_BUNDLE).at(0);
    first.Start();
    first.Uninstall();
    EXPECT_EQ(first.GetState(), Bundle::STATE_UNINSTALLED);
    // The handle outlives the uninstall: it still reports its state and id, but it can't be
    // started again.
    EXPECT_THROW(first.Start(), IllegalStateException);
    EXPECT_EQ(context.GetBundles().size(), 1u);

    vy::testing::TempDir dir;
    // The copy has the same bytes under a new path, so it is a new location. Its symbolic name is
    // free again because the first bundle was uninstalled; TheSameSymbolicNameIsInstalledOnce
    // shows the refusal otherwise.
    const std::string copy = dir / "greeter.so";
    vy::testing::writeFile(copy, vy::testing::readFile(GREETER_BUNDLE));
    auto second = context.InstallBundles(copy).at(0);
    EXPECT_NE(second, first);
    EXPECT_NE(second.GetBundleId(), first.GetBundleId());
    EXPECT_EQ(second.GetSymbolicName(), "vy_test_greeter");
    EXPECT_EQ(any_cast<int>(second.GetHeaders().AtCompoundKey("test.answer")), 42);
    second.Start();
    EXPECT_EQ(second.GetState(), Bundle::STATE_ACTIVE);
}

TEST_F(BundleTest, BadLibrariesAreRefusedAndLeaveTheFrameworkUnchanged) {
    vy::testing::TempDir dir;
    const std::string library = vy::testing::readFile(GREETER_BUNDLE);
    const std::string truncated = dir / "truncated.so";
    // The end record of a zip without a comment takes 22 bytes, so cutting 30 removes it whole
    // when the archive is last in the file.
    vy::testing::writeFile(truncated, library.substr(0, library.size() - 30));
    const std::string notJson = dir / "notjson.so";
    // The archive itself is well formed here; the text of its manifest, "{x", is what can't be
    // parsed.
    vy::testing::writeFile(notJson, vy::testing::readFile(PLAIN_LIBRARY) + vy::testing::manifestZip("x", "{x"));
    struct Case {
        std::string location;
        // The flag selects the expected exception type. std::invalid_argument derives from
        // std::logic_error, not from std::runtime_error, so neither expectation can be met by the
        // other kind of failure.
        bool beforeLoading;  // refused by the manifest reader
    } cases[] = {
        {PLAIN_LIBRARY, true},          {truncated, true},           {notJson, true},
        {dir / "missing.so", true},     {WRONG_NAME_BUNDLE, true},   {NO_SETTER_BUNDLE, false},
        {MISSING_FACTORY_BUNDLE, false},
    };
    int events = 0;
    context.AddBundleListener([&](const BundleEvent&) { ++events; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        if (c.beforeLoading)
            EXPECT_THROW(context.InstallBundles(c.location), std::invalid_argument);
        else
            EXPECT_THROW(context.InstallBundles(c.location), std::runtime_error);
    }
    // After seven refused installs only the system bundle is listed, and the listener has heard
    // nothing, so a failed install must not announce itself first and roll back later.
    EXPECT_EQ(context.GetBundles().size(), 1u);
    EXPECT_EQ(events, 0);
}

TEST_F(BundleTest, TheSameSymbolicNameIsInstalledOnce) {
    vy::testing::TempDir dir;
    context.InstallBundles(GREETER_BUNDLE);
    const std::string copy = dir / "greeter.so";
    vy::testing::writeFile(copy, vy::testing::readFile(GREETER_BUNDLE));
    // The path differs but the symbolic name is taken, so the install throws. The count of 2 is
    // the system bundle plus the first greeter.
    EXPECT_THROW(context.InstallBundles(copy), std::runtime_error);
    EXPECT_EQ(context.GetBundles().size(), 2u);
}

TEST_F(BundleTest, StoppingTheFrameworkStopsItsBundlesAndWaitForStopReturns) {
    auto bundle = context.InstallBundles(GREETER_BUNDLE).at(0);
    bundle.Start();
    // The framework is still running, so the wait can only end by its 1 ms limit.
    EXPECT_EQ(framework.WaitForStop(std::chrono::milliseconds(1)).GetType(), FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT);
    // TearDown calls Stop again after this, so stopping a stopped framework has to be harmless.
    framework.Stop();
    EXPECT_EQ(bundle.GetState(), Bundle::STATE_RESOLVED);
    // A zero timeout is enough because the stop has already finished.
    EXPECT_EQ(framework.WaitForStop(std::chrono::milliseconds(0)).GetType(), FrameworkEvent::FRAMEWORK_STOPPED);
    EXPECT_THROW(bundle.Start(), IllegalStateException);
}

TEST_F(BundleTest, AServiceUnderTwoInterfacesIsFoundUnderBoth) {
    struct Both : test::Greeter, test::Consumer {
        std::string greet() const override { return "both"; }
        bool hasAll() const override { return true; }
    };
    auto both = std::make_shared<Both>();
    auto registration = context.RegisterService<test::Greeter, test::Consumer>(both, {{"user-eventmgr", true}});
    auto greeters = context.GetServiceReferences<test::Greeter>("(user-eventmgr=true)");
    // The lookup asks for Consumer while the filter names Greeter. It matches because objectclass
    // holds both interface names of the one registration, which is also why the two references
    // compare equal below.
    auto consumers = context.GetServiceReferences<test::Consumer>("(objectclass=cppmicroservices::test::Greeter)");
    ASSERT_EQ(greeters.size(), 1u);
    ASSERT_EQ(consumers.size(), 1u);
    EXPECT_EQ(context.GetService(greeters[0])->greet(), "both");
    EXPECT_TRUE(context.GetService(consumers[0])->hasAll());
    EXPECT_EQ(greeters[0], consumers[0]);
    EXPECT_TRUE(context.GetServiceReferences<test::Greeter>("(user-eventmgr=false)").empty());
    // The closing parenthesis is missing, and a malformed filter is an error, not an empty result.
    EXPECT_THROW(context.GetServiceReferences<test::Greeter>("(user-eventmgr=true"), std::invalid_argument);
}

TEST_F(BundleTest, ServiceListenersHearRegistrationsModificationsAndWithdrawalsThatMatch) {
    std::vector<int> heard;
    // The filter is tested against the properties of the service, so the one registered with fctrl
    // B adds nothing to heard, neither when it comes nor when it goes.
    context.AddServiceListener([&](const ServiceEvent& e) { heard.push_back(e.GetType()); }, "(fctrl=A)");
    struct Hi : test::Greeter {
        std::string greet() const override { return "hi"; }
    };
    auto a = context.RegisterService<test::Greeter>(std::make_shared<Hi>(), {{"fctrl", "A"}});
    auto b = context.RegisterService<test::Greeter>(std::make_shared<Hi>(), {{"fctrl", "B"}});
    // fctrl is passed again with its old value, so the listener's filter still matches and the
    // change is heard as a modification. The service.id checked below is not passed, yet remains.
    a.SetProperties({{"fctrl", "A"}, {"enabled", true}});
    EXPECT_EQ(a.GetReference().GetProperty("enabled").ToString(), "true");
    EXPECT_FALSE(a.GetReference().GetProperty("service.id").Empty());
    a.Unregister();
    b.Unregister();
    EXPECT_EQ(heard, (std::vector<int>{ServiceEvent::SERVICE_REGISTERED, ServiceEvent::SERVICE_MODIFIED,
                                       ServiceEvent::SERVICE_UNREGISTERING}));
}

}  // namespace
}  // namespace cppmicroservices

/*
 * Checks how components declared in a bundle come and go with the configurations and services they
 * depend on. One test drives a factory component through configuration records; the other supplies
 * three required services one by one to an immediate component. Both look at the outcome through
 * the service registry right after each step, without waiting, so the effects must be complete
 * when the triggering call returns.
 */
#include <gtest/gtest.h>

#include "bundles/TestInterfaces.h"
#include "cppmicroservices/Framework.h"
#include "cppmicroservices/asyncworkservice/AsyncWorkService.h"
#include "cppmicroservices/cm/ConfigurationAdmin.h"
#include "cppmicroservices/logservice/LogService.h"

namespace cppmicroservices {
namespace {

using service::cm::ConfigurationAdmin;

class ComponentTest : public ::testing::Test {
protected:
    // The bundle is installed but not started, because each test chooses which services exist
    // before its components are activated.
    void SetUp() override {
        framework.Start();
        bundle = context.InstallBundles(COMPONENTS_BUNDLE).at(0);
    }
    void TearDown() override { framework.Stop(); }
    // Lists the pid() of every matching service in the order the registry returns the references.
    // With the default filter it covers all instances.
    std::vector<std::string> configuredPids(const std::string& filter = "") {
        std::vector<std::string> pids;
        for (auto& ref : context.GetServiceReferences<test::ConfiguredService>(filter))
            pids.push_back(context.GetService(ref)->pid());
        return pids;
    }
    Framework framework = FrameworkFactory().NewFramework();
    BundleContext context = framework.GetBundleContext();
    Bundle bundle;
};

TEST_F(ComponentTest, AFactoryComponentGetsOneInstancePerRecordUpdatedInPlaceAndWithdrawnWithIt) {
    auto admin = cm::makeConfigurationAdmin();
    context.RegisterService<ConfigurationAdmin>(admin);
    bundle.Start();
    EXPECT_TRUE(configuredPids().empty());

    auto first = admin->CreateFactoryConfiguration("test.configured");
    auto second = admin->CreateFactoryConfiguration("test.configured");
    EXPECT_EQ(first->GetPid(), "test.configured~0");
    EXPECT_EQ(second->GetFactoryPid(), "test.configured");
    EXPECT_TRUE(configuredPids().empty());  // records without properties are not there yet
    // The result of Update is not waited on, yet the instances are expected immediately below.
    first->Update({{"fctrl", std::string("A")}, {"enabled", true}});
    second->Update({{"fctrl", std::string("B")}, {"enabled", false}});
    // This record belongs to another pid, so it must not produce a third instance.
    admin->GetConfiguration("test.other")->Update({{"fctrl", std::string("C")}});
    // Each text is the component name, a colon and the record's pid, as in "test::Configured" and
    // "test.configured~0".
    EXPECT_EQ(configuredPids(), (std::vector<std::string>{"test::Configured:test.configured~0",
                                                          "test::Configured:test.configured~1"}));
    auto refs = context.GetServiceReferences<test::ConfiguredService>("(fctrl=A)");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].GetProperty("component.name").ToString(), "test::Configured");
    EXPECT_FALSE(refs[0].GetProperty("component.id").Empty());
    EXPECT_EQ(refs[0].GetProperty("enabled").ToString(), "true");
    auto instance = context.GetService(refs[0]);

    first->Update({{"fctrl", std::string("A")}, {"enabled", false}});
    refs = context.GetServiceReferences<test::ConfiguredService>("(&(fctrl=A)(enabled=false))");
    ASSERT_EQ(refs.size(), 1u);
    // The same object with one counted modification shows that the update changed the instance in
    // place; a replacement would be a different pointer.
    EXPECT_EQ(context.GetService(refs[0]), instance);
    EXPECT_EQ(instance->modifications(), 1);

    first->Remove();
    EXPECT_TRUE(context.GetServiceReferences<test::ConfiguredService>("(fctrl=A)").empty());
    // Removing one record withdraws its instance alone; the other stays until the bundle stops.
    EXPECT_EQ(configuredPids("(fctrl=B)").size(), 1u);
    bundle.Stop();
    EXPECT_TRUE(configuredPids().empty());
}

TEST_F(ComponentTest, AnImmediateComponentIsCreatedOnlyOnceAllThreeReferencesExist) {
    bundle.Start();
    auto log = logservice::makeLogService();
    auto consumers = [&] { return context.GetServiceReferences<test::Consumer>().size(); };
    auto adminRegistration = context.RegisterService<ConfigurationAdmin>(cm::makeConfigurationAdmin());
    context.RegisterService<logservice::LogService>(log);
    // Two of the three references are present, the configuration admin and the log, so nothing may
    // be activated yet.
    EXPECT_EQ(consumers(), 0u);
    auto aws = async::makeAsyncWorkService();
    context.RegisterService<async::AsyncWorkService>(aws);
    ASSERT_EQ(consumers(), 1u);
    EXPECT_TRUE(context.GetService(context.GetServiceReferences<test::Consumer>()[0])->hasAll());
    // Exactly one message shows that the component was not activated and dropped on the way to its
    // third reference.
    EXPECT_EQ(log->Messages(), std::vector<std::string>{"NeedsThree activated"});

    adminRegistration.Unregister();
    // Losing any required service is enough to deactivate. The log is still registered, which lets
    // the component record its deactivation there.
    EXPECT_EQ(consumers(), 0u);
    EXPECT_EQ(log->Messages(), (std::vector<std::string>{"NeedsThree activated", "NeedsThree deactivated"}));
    // A different admin object fills the gap as well as the old one, and the component becomes
    // available again.
    context.RegisterService<ConfigurationAdmin>(cm::makeConfigurationAdmin());
    EXPECT_EQ(consumers(), 1u);
}

}  // namespace
}  // namespace cppmicroservices

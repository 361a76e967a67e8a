/*
 * Checks how the one Registry of a process comes into being and what it leaves in the registration
 * framework. The tests ask for the instance under racing threads, with the framework service
 * withdrawn or with the ProcessContext ended, then compare the framework's count of registration
 * points with what should remain. A first call needs both a published service and a live context.
 */
#include "addons/Registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

#include "RegistryTestSupport.h"
#include "foundation/usm/scoped_singletons.h"

using testing::HasSubstr;

namespace {

class RegistryObject : public addons::test::RegistryWorld {
protected:
    // Held by pointer so that a test can end the context midway, while the framework started by
    // the base fixture still runs.
    std::unique_ptr<foundation::usm::ProcessContext> context_ = std::make_unique<foundation::usm::ProcessContext>();
};

TEST_F(RegistryObject, ConcurrentFirstCallsGetOneInstanceAndTheLosersRegistrationIsReleased) {
    std::vector<addons::Registry*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &addons::Registry::getInstance(); });
    for (auto& t : threads) t.join();
    for (auto* r : seen) EXPECT_EQ(r, seen[0]);
    EXPECT_EQ(fw_->registrationPointCount(), 1u);
    // How many threads get as far as registering varies from run to run, so only the difference is
    // fixed: 3 registered and 2 released passes as well as 1 and 0.
    EXPECT_EQ(fw_->registrationPointsRegistered() - fw_->registrationPointsReleased(), 1u);
    context_.reset();
    EXPECT_EQ(fw_->registrationPointCount(), 0u);
}

TEST_F(RegistryObject, NoFrameworkServiceThenSuccessOnceItIsPublished) {
    registration_.Unregister();
    EXPECT_THAT([] { addons::Registry::getInstance(); },
                testing::ThrowsMessage<std::runtime_error>(
                    testing::StrEq("Unable to retrieve ExtensionPointsFramework service object for user-eventmgr")));
    registration_ =
        epfwk::publishExtensionPointsFramework(foundation::cppmicroservices::getFramework().GetBundleContext(), fw_);
    EXPECT_NO_THROW(addons::Registry::getInstance());
    EXPECT_EQ(fw_->registrationPointCount(), 1u);
    EXPECT_THAT(fw_->calls(), testing::Contains("registerRegistrationPoint qv.addons/2"));
}

TEST_F(RegistryObject, RegisterAddOnsRunsBothInitializersInTheBackground) {
    products({{"AB", "1.0", "Product AB"}});
    supportPackages({{"SP1", "1.0", "Support One"}});
    auto& registry = addons::Registry::getInstance();
    registry.registerAddOns();
    // The calls for AB and SP1 may come after registerAddOns has returned, so the test waits for
    // both before it looks at them.
    EXPECT_TRUE(fw_->waitForCalls("addResourceMetadata", 2, std::chrono::seconds(10)));
    EXPECT_THAT(callsOf("addResourceMetadata"), testing::IsSupersetOf({"AB", "SP1"}));
    registry.shutdown();
}

TEST_F(RegistryObject, WithoutProcessContextNothingIsKept) {
    context_.reset();
    EXPECT_THROW(addons::Registry::getInstance(), std::logic_error);
    EXPECT_EQ(fw_->registrationPointCount(), 0u);
}

}  // namespace

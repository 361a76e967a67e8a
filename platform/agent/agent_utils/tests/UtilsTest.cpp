/*
 * Checks the wake-up item, the address lists and the shifted clock, each through its public
 * interface. The environment and the clock offset belong to the whole process, so the cases that
 * change them confine or undo the change.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

#include "agent/utils/ExchangeAddressesConfigurator.h"
#include "agent/utils/SignallableSelectItem.h"
#include "agent/utils/Time.h"
#include "vy/testing/TempDir.h"

namespace agent::utils::test {
namespace {

TEST(SignallableSelectItem, ReadableExactlyWhileSignalledAndWakesAPollingThread) {
    SignallableSelectItem item;
    EXPECT_FALSE(item.isSignalled());
    item.unsignal();  // not signalled: nothing happens
    item.signal();
    // Signalled twice but cleared once below, which shows that signals do not add up.
    item.signal();
    EXPECT_TRUE(item.isSignalled());
    item.unsignal();
    EXPECT_FALSE(item.isSignalled());

    std::thread waker([&] { item.signal(); });
    pollfd p{item.getSelectableDescriptor(), POLLIN, 0};
    // The descriptor stays readable, so the result is the same whether the thread signals before
    // or during the wait.
    EXPECT_EQ(::poll(&p, 1, 10000), 1);
    waker.join();
}

TEST(ExchangeAddresses, EnvironmentListDefaultAndPrincipalLists) {
    {
        vy::testing::ScopedEnv env("AGENT_EXCHANGE_ADDRESSES", std::nullopt);
        EXPECT_EQ(ExchangeAddressesConfigurator().getExchangeAddresses(),
                  std::vector<std::string>{defaultExchangeAddress});
    }
    vy::testing::ScopedEnv env("AGENT_EXCHANGE_ADDRESSES", "ipc:///x/a, tcp://127.0.0.1:1");
    ExchangeAddressesConfigurator config;
    std::vector<std::string> common{"ipc:///x/a", "tcp://127.0.0.1:1"};
    EXPECT_EQ(config.getExchangeAddresses(), common);
    config.setAddressesFor("alice", {"ipc:///x/alice"});
    EXPECT_EQ(config.getExchangeAddresses("alice"), std::vector<std::string>{"ipc:///x/alice"});
    EXPECT_EQ(config.getExchangeAddresses("bob"), common);
}

TEST(CurrentTime, FollowsTheTestOffset) {
    uint64_t before = getCurrentTime();
    setTestTimeOffset(std::chrono::hours(1));
    uint64_t shifted = getCurrentTime();
    // Restored before the checks, so a failure cannot leave the clock shifted for later tests.
    setTestTimeOffset(std::chrono::nanoseconds(0));
    EXPECT_GE(shifted - before, 3600ull * 1000000000ull);
    // A bound of a minute tolerates a slow run yet still detects a leftover hour.
    EXPECT_LT(getCurrentTime() - before, 60ull * 1000000000ull);
}

}  // namespace
}  // namespace agent::utils::test

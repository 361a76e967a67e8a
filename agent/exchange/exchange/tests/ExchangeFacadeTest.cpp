// The exchange on its own socket with real client transports: one in a
// process of its own, one in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <boost/uuid/random_generator.hpp>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "agent/core/container/ServiceContainer.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/nanomsgexchange/Exchange.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::nanomsgexchange {
namespace {

using core::container::ServiceContainer;
using namespace core::transport;

boost::uuids::uuid fresh() {
    static boost::uuids::random_generator generate;
    return generate();
}

Message text(const std::string& s) { return Message(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
std::string text(MessageView v) { return std::string(v.begin(), v.end()); }

class ExchangeFacadeTest : public ::testing::Test {
protected:
    ClientTransportOptions options() const {
        ClientTransportOptions o;
        o.exchangeAddress = address_;
        o.handshakeTimeout = std::chrono::seconds(5);
        return o;
    }

    vy::testing::TempDir dir_{"exchange-facade"};
    std::string address_ = "ipc://" + dir_ / "exchange";
    ServiceContainer container_{ServiceContainer::noTransport(), 2};
    foundation::concurrent::threadpool::ThreadPool pool_{4, 0};
};

TEST_F(ExchangeFacadeTest, ClientProcessGetsResultsFromAnotherClientThroughTheExchange) {
    std::vector<std::uint32_t> removed;
    std::mutex removedMutex;
    Exchange exchange(container_, [&](std::uint32_t endpoint) {
        std::lock_guard<std::mutex> lock(removedMutex);
        removed.push_back(endpoint);
    });
    exchange.bind(ExchangeConfigurationInformation({address_}));
    exchange.start();
    exchange.start();  // already started: nothing

    std::atomic<int> served{0};
    std::uint32_t serverEndpoint = 0;
    {
        ClientTransport server(pool_, fresh(), options());
        serverEndpoint = server.getEndpointID();
        EXPECT_EQ(serverEndpoint, 256u);
        Address echo = server.makeAddress(fresh(), 1);
        server.registerHandler(echo, [&](MessageView v) {
            ++served;
            return text("re:" + text(v));
        });
        std::string hex;
        for (std::uint8_t b : echo.serialise()) {
            char buf[3];
            std::snprintf(buf, sizeof buf, "%02x", b);
            hex += buf;
        }
        vy::testing::BackgroundProcess client({CLIENT_PEER, address_, hex, "25", "c"});
        auto result = client.wait(std::chrono::seconds(20));
        EXPECT_EQ(result.out, "ok\n") << result.err;
        EXPECT_EQ(served, 25);
    }
    // The server deregistered on destruction; the client process did on exit.
    ASSERT_TRUE(vy::testing::waitFor([&] {
        std::lock_guard<std::mutex> lock(removedMutex);
        return removed.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(removedMutex);
    EXPECT_NE(std::find(removed.begin(), removed.end(), serverEndpoint), removed.end());
    exchange.stop();
    exchange.stop();
}

TEST_F(ExchangeFacadeTest, StopBeforeStartDoesNothingAndStartNeedsABoundSocket) {
    Exchange exchange(container_);
    exchange.stop();
    try {
        exchange.start();
        FAIL() << "started unbound";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Socket must be open before attempting to start");
    }
}

TEST_F(ExchangeFacadeTest, FailedBindNamesTheAddressAndClosesTheSocket) {
    Exchange exchange(container_);
    ExchangeConfigurationInformation configuration({address_, "bogus://nowhere"});
    try {
        exchange.bind(configuration);
        FAIL() << "bound a bogus address";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to bind endpoint bogus://nowhere: ", 0), 0u) << e.what();
    }
    try {
        exchange.start();
        FAIL() << "started after a failed bind";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Socket must be open before attempting to start");
    }
}

TEST_F(ExchangeFacadeTest, ConfigurationPrintsAddressesAndOnlyPresentPrincipals) {
    struct Case {
        std::optional<std::set<std::string>> principals;
        std::string expected;
    };
    const std::string addresses =
        "ExchangeConfigurationInformation:\n\t ExchangeAddresses:\n\t\tipc://a\n\t\ttcp://b:1\n";
    const std::vector<Case> cases = {
        {std::nullopt, addresses},
        {std::set<std::string>{}, addresses},
        {std::set<std::string>{"b", "a"}, addresses + "\t AdditionalPrincipals: \n\t\ta\n\t\tb\n"},
    };
    for (const auto& c : cases) {
        ExchangeConfigurationInformation configuration({"ipc://a", "tcp://b:1"});
        // Printing asks for the common list even when a principal has its own.
        configuration.setAddressesFor("a", {"ipc://only-a"});
        configuration.AdditionalPrincipals = c.principals;
        std::ostringstream out;
        out << configuration;
        EXPECT_EQ(out.str(), c.expected);
    }
}

}  // namespace
}  // namespace agent::nanomsgexchange

// Clients that die or stop in other processes: the exchange disconnects
// them after its time-outs and answers whoever waited on them. Slow: the
// time-outs take seconds of real time.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/uuid/random_generator.hpp>
#include <map>
#include <mutex>
#include <sstream>

#include "agent/core/container/ServiceContainer.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/nanomsgexchange/Exchange.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::nanomsgexchange {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::transport::Address;

struct Served {
    std::unique_ptr<vy::testing::BackgroundProcess> process;
    std::uint32_t endpoint = 0;
    Address address;
};

Served startServing(const std::string& exchange) {
    Served s;
    s.process = std::make_unique<vy::testing::BackgroundProcess>(std::vector<std::string>{SERVING_PEER, exchange});
    EXPECT_TRUE(vy::testing::waitFor([&] { return s.process->outSoFar().find('\n') != std::string::npos; }))
        << s.process->errSoFar();
    std::istringstream line(s.process->outSoFar());
    std::string word, hex;
    line >> word >> s.endpoint >> hex;
    EXPECT_EQ(word, "endpoint") << s.process->outSoFar();
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    if (bytes.size() == 40) s.address = Address(bytes.data(), bytes.data() + bytes.size());
    return s;
}

TEST(DeadClients, RequestsToAKilledClientComeBackCancelledAndStoppedOnesGoAfterTheirLastPollExceptEndpoint256) {
    vy::testing::TempDir dir("dead-clients");
    const std::string address = "ipc://" + dir / "exchange";
    std::mutex mutex;
    std::map<std::uint32_t, Clock::time_point> removed;
    core::container::ServiceContainer container(core::container::ServiceContainer::noTransport(), 2);
    Exchange exchange(container, [&](std::uint32_t endpoint) {
        std::lock_guard<std::mutex> lock(mutex);
        removed.emplace(endpoint, Clock::now());
    });
    exchange.bind(ExchangeConfigurationInformation({address}));
    exchange.start();
    auto wasRemoved = [&](std::uint32_t endpoint) {
        std::lock_guard<std::mutex> lock(mutex);
        return removed.count(endpoint) != 0;
    };

    Served first = startServing(address);    // 256: never disconnected by the exchange
    Served killed = startServing(address);   // 257
    Served stopped = startServing(address);  // 258
    ASSERT_EQ(first.endpoint, 256u);
    ASSERT_EQ(killed.endpoint, 257u);
    ASSERT_EQ(stopped.endpoint, 258u);

    foundation::concurrent::threadpool::ThreadPool pool(2, 0);
    core::transport::ClientTransportOptions options;
    options.exchangeAddress = address;
    options.replyTimeout = 60s;
    core::transport::ClientTransport requester(pool, boost::uuids::random_generator()(), options);
    // Sent once the client is dead, so it waits undelivered in its queue.
    killed.process->stop(SIGKILL);
    const std::string text = "waiting";
    auto reply = requester.sendWithReply(
        killed.address, core::transport::Message(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ::kill(first.process->pid(), SIGSTOP);
    ::kill(stopped.process->pid(), SIGSTOP);
    const auto stoppedAt = Clock::now();

    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
    try {
        reply.get();
        FAIL() << "a killed client answered";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Message cancelled"), std::string::npos) << e.what();
    }
    // The cancellations go out while the transport is cleared, before the
    // removal is reported.
    EXPECT_TRUE(vy::testing::waitFor([&] { return wasRemoved(257); }));

    ASSERT_TRUE(vy::testing::waitFor([&] { return wasRemoved(258); }, 30s));
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto after = removed[258] - stoppedAt;
        // Five time-out periods of 2.5 s after its last poll, which came at
        // most one period before it stopped; a loaded machine adds to it.
        EXPECT_GT(after, 9s);
        EXPECT_LT(after, 20s);
    }
    // Stopped as long as 258 and longer than 258 needed: still registered.
    EXPECT_FALSE(vy::testing::waitFor([&] { return wasRemoved(256); }, 2500ms));
    ::kill(first.process->pid(), SIGCONT);
    ::kill(stopped.process->pid(), SIGCONT);
    exchange.stop();
}

}  // namespace
}  // namespace agent::nanomsgexchange

// Sixteen serving processes and sixteen client processes through the broker
// process, half over ipc and half over tcp, each client with all its
// requests in flight at once. The bursts overflow the sockets, so first
// sends are lost and resends overtake them: every request must still reach
// its server once and be answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::nanomsgexchange {
namespace {

using namespace std::chrono_literals;

constexpr int pairs = 16;
constexpr int requestsPerClient = 1000;
// Every delivery takes a poll's round trip, so a pair's thousand requests
// take a thousand of them one after the other: on a machine whose every
// core is busy, and more so under the address sanitizer, that is more than
// the clients' usual 30 s for a reply. The test is about every request
// answered once, not about speed.
constexpr auto replyTimeout = std::chrono::seconds(150);

// The serving process's address in hex, from its "endpoint <id> <hex>" line.
std::string servedAddress(vy::testing::BackgroundProcess& server) {
    EXPECT_TRUE(vy::testing::waitFor([&] { return server.outSoFar().find('\n') != std::string::npos; }, 20s))
        << server.errSoFar();
    std::istringstream line(server.outSoFar());
    std::string word, endpoint, hex;
    line >> word >> endpoint >> hex;
    EXPECT_EQ(word, "endpoint") << server.outSoFar();
    return hex;
}

std::string lastLines(const std::string& text, int count) {
    auto at = text.size();
    while (count-- > 0 && at > 0) at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at);
}

TEST(BrokerLoad, SixteenServersAndSixteenClientsInTheirOwnProcessesAnswerEveryRequestOnce) {
#if defined(__SANITIZE_THREAD__)
    // 33 processes slowed down by the thread sanitizer miss the exchange's
    // 12.5 s liveness limit; the exchange's own threads are covered by the
    // in-process tests.
    GTEST_SKIP() << "a load of 33 processes is beyond the thread sanitizer's slowdown";
#endif
    vy::testing::TempDir dir("broker-load");
    const std::string ipc = "ipc://" + dir / "exchange";
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort());
    vy::testing::BackgroundProcess broker({AGENT_BROKER, ipc, tcp});
    ASSERT_TRUE(vy::testing::waitFor([&] { return broker.outSoFar() == "bound\n"; })) << broker.errSoFar();

    std::vector<std::unique_ptr<vy::testing::BackgroundProcess>> servers;
    for (int i = 0; i < pairs; ++i)
        servers.push_back(std::make_unique<vy::testing::BackgroundProcess>(
            std::vector<std::string>{SERVING_PEER, i % 2 ? tcp : ipc, "echo"}));
    std::vector<std::string> addresses;
    for (auto& server : servers) addresses.push_back(servedAddress(*server));

    std::vector<std::unique_ptr<vy::testing::BackgroundProcess>> clients;
    for (int i = 0; i < pairs; ++i)
        clients.push_back(std::make_unique<vy::testing::BackgroundProcess>(std::vector<std::string>{
            CLIENT_PEER, i % 2 ? tcp : ipc, addresses[std::size_t(i)], std::to_string(requestsPerClient),
            "c" + std::to_string(i), std::to_string(std::chrono::milliseconds(replyTimeout).count())}));
    bool allOk = true;
    for (int i = 0; i < pairs; ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        auto result = clients[std::size_t(i)]->wait(replyTimeout + 15s);
        EXPECT_EQ(result.out, "ok\n") << result.err;
        allOk = allOk && result.out == "ok\n";
    }
    if (!allOk) ADD_FAILURE() << "the broker's last records:\n" << lastLines(broker.errSoFar(), 40);
    for (int i = 0; i < pairs; ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        auto result = servers[std::size_t(i)]->stop(SIGTERM);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("served " + std::to_string(requestsPerClient) + "\n"), std::string::npos)
            << result.out;
    }
    EXPECT_EQ(broker.stop(SIGTERM).exitCode, 0);
}

}  // namespace
}  // namespace agent::nanomsgexchange

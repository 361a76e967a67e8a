// A cancellation sent by another process through the broker: the node's
// agent transport feeds the router's transport side, and the cancellation
// reaches the local router like one from the node itself.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/uuid/uuid_io.hpp>
#include <cstdio>

#include "Recording.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/spf/cancellation/RemoteCancellation.h"
#include "agent/spf/serialisation/UuidSerialisation.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::spf::cancellation::test {
namespace {

using namespace std::chrono_literals;
using Event = RecordingLocalRouter::Event;

// Each byte becomes exactly two digits, since the sender reads the text back in pairs: 0x0a gives
// "0a", and without the padding all later pairs would shift. The third char holds the terminating
// null.
std::string hexOf(const agent::core::transport::Address& address) {
    std::string hex;
    for (std::uint8_t b : address.serialise()) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    return hex;
}

// Starts a broker process of its own for each test and runs the test once per kind of exchange
// address.
class CancellationAcrossProcesses : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        exchange_ = GetParam() == "tcp" ? "tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort())
                                        : "ipc://" + (dir_ / "exchange");
        broker_ = std::make_unique<vy::testing::BackgroundProcess>(std::vector<std::string>{AGENT_BROKER, exchange_});
        // Clients may connect only once the broker has reported its address as bound.
        ASSERT_TRUE(vy::testing::waitFor([&] { return broker_->outSoFar() == "bound\n"; })) << broker_->errSoFar();
    }
    // The broker has to end with exit code 0 on SIGTERM; a crash during the test fails here.
    void TearDown() override {
        auto r = broker_->stop(SIGTERM);
        EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    }

    // Declared before broker_, so it is destroyed after it and the directory of the ipc address
    // outlives the process using it.
    vy::testing::TempDir dir_{"cancellation-processes"};
    std::string exchange_;
    std::unique_ptr<vy::testing::BackgroundProcess> broker_;
};

TEST_P(CancellationAcrossProcesses, ACancellationFromAnotherProcessCancelsOnceAndReleasesItsRequest) {
    // The route is installed for this id and the bytes are handed in under the same id; with two
    // different ids the message would find no route.
    const int transportID = 7;
    auto node = newId();
    auto router = std::make_shared<RecordingRouter>(2);
    auto local = std::make_shared<RecordingLocalRouter>(node, 2);
    auto catalogue = std::make_shared<serialisation::SerialisationCatalogue>();
    catalogue->registerDeserialiser<boost::uuids::uuid>("binary", &serialisation::deserialiseUuid);
    RemoteCancellation cancellation(std::make_shared<cfrouterprovider::CFRouterProvider>(router, local), catalogue);
    cancellation.onTransportConnected({transportID});

    // The node's side of the agent transport hands what arrives to the router.
    foundation::concurrent::threadpool::ThreadPool pool(2, 0);
    agent::core::transport::ClientTransportOptions options;
    options.exchangeAddress = exchange_;
    agent::core::transport::ClientTransport transport(pool, node, options);
    // This address only carries the message to this process. The cancellation address, made from
    // the node's id and endpoint 100, is inside the framework message.
    auto inbound = transport.makeAddress(newId(), 1);
    // The empty message is the answer the sender waits for before printing "sent". A message no
    // route takes throws instead, so it is not answered as delivered.
    transport.registerHandler(inbound, [&](agent::core::transport::MessageView v) {
        if (!router->receiveFromTransport(transportID, v.data(), v.size())) throw std::runtime_error("not routed");
        return agent::core::transport::Message();
    });

    auto request = newId(), target = newId();
    // The arguments follow the sender's order: exchange, address in hex, node, request, target.
    auto sender = vy::testing::runProcess({CANCEL_SENDER, exchange_, hexOf(inbound), boost::uuids::to_string(node),
                                           boost::uuids::to_string(request), boost::uuids::to_string(target)});
    EXPECT_EQ(sender.out, "sent\n") << sender.err;
    // The sender's answer shows only that the router took the message; the handler runs later on
    // the local router's threads.
    ASSERT_TRUE(vy::testing::waitFor([&] { return local->events().size() >= 2; }));
    // The release is recorded before the table is changed, so two events alone do not prove that
    // the table is empty yet.
    local->waitUntilIdle();
    EXPECT_EQ(local->events(), (std::vector<Event>{{"cancel", target}, {"release", request}}));
    EXPECT_EQ(local->outstandingRequests(), 0u);

    // The route goes first, then the transport handler that feeds it.
    cancellation.onTransportDisconnected({transportID});
    transport.unregisterHandler(inbound);
}

// The parameter itself becomes the suffix of the test's name, so it has to stay a valid identifier
// part.
INSTANTIATE_TEST_SUITE_P(Broker, CancellationAcrossProcesses, ::testing::Values("ipc", "tcp"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace agent::spf::cancellation::test

// The pump's schedule on the real clock, through the connector: a poll
// left unanswered, and a client that goes silent in the middle of a request.
#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "agent/core/container/ServiceContainer.h"

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;
using Kind = ExchangeMessageKind;
using Clock = std::chrono::steady_clock;

class RealTime : public ::testing::Test {
protected:
    void SetUp() override {
        connector.start();
        ASSERT_EQ(a.registerTransport(), 256u);
        ASSERT_EQ(b.registerTransport(), 257u);
    }

    core::container::ServiceContainer container{core::container::ServiceContainer::noTransport(), 1};
    Outbox out;
    LegacyExchangeConnector connector{container, out.sendOne(), out.sendSeveral(), out.sendPointer()};
    SimClient a{posterOf(connector), out, 0x51};
    SimClient b{posterOf(connector), out, 0x52};
};

TEST_F(RealTime, AnUnansweredPollGetsTheTimeoutReplyAfter2500ms) {
    const auto pollID = a.nextID();
    const auto start = Clock::now();
    a.post(pollID, a.poll());
    auto reply = out.waitFor(a.peer(), asyncTimeout());
    const auto waited = Clock::now() - start;
    EXPECT_EQ(reply.envelope.getNanoMsgID(), pollID);
    EXPECT_GE(waited, 2450ms);
    EXPECT_LT(waited, 3500ms);
}

TEST_F(RealTime, AClientSilentMidRequestIsDisconnectedAndItsRequestersGetMessageCancelled) {
    b.post(b.nextID(), b.poll());
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(0x99), {7}));
    out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE));
    const auto delivered = Clock::now();
    // Four resends within the first quarter second, then silence from b.
    for (int i = 0; i < 4; ++i) out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE), 1s);
    EXPECT_LT(Clock::now() - delivered, 400ms);
    auto ack = out.waitFor(b.peer(), kindIs(Kind::DEREGISTRATION_ACK), 20s);
    const auto after = Clock::now() - delivered;
    EXPECT_EQ(ack.envelope.getNanoMsgID(), ExchangeOutgoingMessagePump::forcedDisconnectNanoMsgID);
    // 220 ms of resends and five periods of 2.5 s.
    EXPECT_GE(after, 12600ms);
    EXPECT_LT(after, 14500ms);
    a.post(a.nextID(), a.poll());
    auto cancelled = out.waitFor(a.peer(), kindIs(Kind::EXCEPTION));
    EXPECT_EQ(std::string(cancelled.bytes.begin() + 92, cancelled.bytes.end()), "Message cancelled");
}

}  // namespace
}  // namespace agent::nanomsgexchange::test

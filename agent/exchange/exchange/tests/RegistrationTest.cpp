/*
 * Checks how replies are turned into calls of the injected send functions, and how a peer gets
 * from a started registration to an endpoint id. The dispatcher tests record each message with its
 * envelope and compare the bytes. The registration tests add peers, shift the time seen by the
 * code, then complete or expire them and look at the result in the routing. That time offset is
 * shared by the whole process, so each test that moves it must end with it at zero.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ExchangeMessageDispatcher.h"
#include "PendingRegistrations.h"
#include "TestSupport.h"
#include "agent/utils/Time.h"

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;

// Send functions that keep what they were given.
class CapturingSenders {
public:
    struct Sent {
        NanoMsgHeader envelope;
        Bytes bytes;
    };
    ExchangeSenders senders;
    std::vector<Sent> sent;
    // Read at the time of each send, so a test can change it between two calls on the same
    // dispatcher.
    int result = 0;

    // The functions capture this, so the object must stay where it was built; a copied or moved
    // one would still record into the first.
    CapturingSenders() {
        senders.sendOne = [this](const NanoMsgHeader& h, Message m) {
            sent.push_back({h, m.toVector()});
            return result;
        };
        // A batch becomes one entry per message under the same envelope, so indexes in sent count
        // messages and not calls.
        senders.sendSeveral = [this](const NanoMsgHeader& h, std::vector<Message> ms) {
            for (auto& m : ms) sent.push_back({h, m.toVector()});
            return result;
        };
        senders.sendPointer = [this](const NanoMsgHeader& h, const Message* m) {
            sent.push_back({h, m->toVector()});
            return result;
        };
    }
};

class ExchangeDispatcherTest : public ::testing::Test {
protected:
    // Declared before the dispatcher, whose initialiser reads both its senders and the time-out.
    CapturingSenders capture;
    std::chrono::milliseconds timeout{2500};
    ExchangeMessageDispatcher dispatcher{capture.senders, uuidOf(0x30), timeout};
    const NanoMsgHeader envelope = envelopeOf(7, 0x1234);
};

TEST_F(ExchangeDispatcherTest, EachSendReachesItsFunctionWithTheEnvelope) {
    const wire::Bytes8 value{1, 2, 3, 4, 5, 6, 7, 8};
    const Message queued = messageOf({9, 9});
    EXPECT_TRUE(dispatcher.sendNew(envelope, messageOf({1})));
    std::vector<Message> two;
    two.push_back(messageOf({2}));
    two.push_back(messageOf({3}));
    EXPECT_TRUE(dispatcher.sendMany(envelope, std::move(two)));
    EXPECT_TRUE(dispatcher.sendQueued(envelope, &queued));
    EXPECT_TRUE(dispatcher.sendEmpty(envelope));
    EXPECT_TRUE(dispatcher.sendAck(envelope, ExchangeMessageKind::CLIENT_REQUEST_ACK, value));
    EXPECT_TRUE(dispatcher.sendChallenge(envelope, value));
    EXPECT_TRUE(dispatcher.sendRegistrationDetails(envelope, 256, value));
    const auto instance = uuidOf(0x30);
    const Bytes uuid(instance.begin(), instance.end());
    // The details are 36 bytes: the kind, the eight bytes passed in, the 16 of the instance's
    // UUID, then two big-endian numbers. The first is the endpoint id 256; the second is 0x0bb8 =
    // 3000, which is 500 more than the time-out of 2500 ms.
    Bytes details{0x10, 0, 0, 0x0a, 1, 2, 3, 4, 5, 6, 7, 8};
    details.insert(details.end(), uuid.begin(), uuid.end());
    details.insert(details.end(), {0, 0, 1, 0, 0, 0, 0x0b, 0xb8});
    // Eight entries for seven calls, as sendMany adds two.
    const std::vector<Bytes> expected = {
        {1},    {2}, {3}, {9, 9}, {}, {0x10, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8}, {0x10, 0, 0, 8, 1, 2, 3, 4, 5, 6, 7, 8},
        details};
    ASSERT_EQ(capture.sent.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(capture.sent[i].bytes, expected[i]);
        EXPECT_EQ(capture.sent[i].envelope, envelope);
    }
}

// Only a negative result counts as failure; a positive one such as 3 is a success, as is the 0
// used by the other test.
TEST_F(ExchangeDispatcherTest, ANegativeSendResultIsAFailure) {
    capture.result = -1;
    EXPECT_FALSE(dispatcher.sendEmpty(envelope));
    capture.result = 3;
    EXPECT_TRUE(dispatcher.sendEmpty(envelope));
}

// A missing send function is not reported as false like a failed send: the exception of the empty
// std::function reaches the caller.
TEST(ExchangeDispatcher, AnEmptySendFunctionThrows) {
    ExchangeSenders none;
    std::chrono::milliseconds timeout{2500};
    ExchangeMessageDispatcher dispatcher(none, uuidOf(0), timeout);
    EXPECT_THROW(dispatcher.sendEmpty(envelopeOf(7)), std::bad_function_call);
}

// Moves getCurrentTime for the test and back afterwards.
class PendingRegistrationsTest : public ::testing::Test {
protected:
    // Each member is built from those above it, so this order must be kept; destruction runs the
    // other way.
    ExchangeHousekeeper keeper;
    ExchangeRouting routing{keeper};
    PendingRegistrations pending{routing, keeper};

    void TearDown() override { utils::setTestTimeOffset(0ns); }
};

TEST_F(PendingRegistrationsTest, EndpointIdsStartAt256) {
    ASSERT_TRUE(pending.add(envelopeOf(7, 1)));
    ASSERT_TRUE(pending.add(envelopeOf(8, 1)));
    EXPECT_EQ(pending.complete(7), 256u);
    EXPECT_EQ(pending.complete(8), 257u);
    EXPECT_EQ(routing.peerOfEndpoint(256), 7u);
    // The routing's header equals one built without a message id, so the id 1 of the registering
    // envelope isn't part of it.
    EXPECT_EQ(routing.headerOfEndpoint(257), NanoMsgHeader({0x11, 8}));
    EXPECT_EQ(pending.size(), 0u);
}

// The window is 30 s: 29.9 s after the start still gives an id, 30.1 s gives 0, the value for
// failure. A late completion also drops the registration, so repeating it can't succeed.
TEST_F(PendingRegistrationsTest, ACompletionCountsWithinTheWindowOnly) {
    ASSERT_TRUE(pending.add(envelopeOf(7)));
    ASSERT_TRUE(pending.add(envelopeOf(8)));
    utils::setTestTimeOffset(29'900ms);
    EXPECT_EQ(pending.complete(7), 256u);
    utils::setTestTimeOffset(30'100ms);
    EXPECT_EQ(pending.complete(8), 0u);
    EXPECT_EQ(pending.complete(8), 0u) << "the late completion ended the pending state";
    EXPECT_FALSE(routing.hasPeer(8));
}

// A second add is refused while the first is pending; the restart needs the removal before it. At
// 45 s the first start would be too old, but the restart at 20 s is only 25 s back.
TEST_F(PendingRegistrationsTest, ARestartedRegistrationReplacesTheOldOne) {
    ASSERT_TRUE(pending.add(envelopeOf(7, 1)));
    EXPECT_FALSE(pending.add(envelopeOf(7, 2)));
    utils::setTestTimeOffset(20s);
    pending.remove(7);
    ASSERT_TRUE(pending.add(envelopeOf(7, 2)));
    utils::setTestTimeOffset(45s);
    EXPECT_EQ(pending.complete(7), 256u) << "the window counts from the restart";
}

TEST_F(PendingRegistrationsTest, ACompletionWithoutRegistration) {
    EXPECT_EQ(pending.complete(7), 0u) << "never registered";
    ASSERT_TRUE(pending.add(envelopeOf(7)));
    ASSERT_EQ(pending.complete(7), 256u);
    EXPECT_EQ(pending.complete(7), 256u) << "registered already: its endpoint again";
    ASSERT_TRUE(pending.add(envelopeOf(7)));
    // The new registration gets the next id, 257, while the lookup by peer keeps giving the first,
    // 256.
    EXPECT_EQ(pending.complete(7), 257u) << "a new registration of a registered peer";
    EXPECT_EQ(routing.endpointOfPeer(7), 256u);
}

// The failed completion uses up id 256 and ends the pending state, so the peer can be added again
// and gets 257.
TEST_F(PendingRegistrationsTest, ATakenEndpointIdFailsTheCompletionAndIsNotReused) {
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(9), 256));
    ASSERT_TRUE(pending.add(envelopeOf(7)));
    EXPECT_EQ(pending.complete(7), 0u);
    ASSERT_TRUE(pending.add(envelopeOf(7)));
    EXPECT_EQ(pending.complete(7), 257u);
}

// At 31 s peer 7 is 31 s old and peer 8 only 11 s. Peer 8 then gets 256, because ids are given out
// on completion and not when a peer is added.
TEST_F(PendingRegistrationsTest, ExpireDropsOnlyRegistrationsPastTheWindow) {
    ASSERT_TRUE(pending.add(envelopeOf(7)));
    utils::setTestTimeOffset(20s);
    ASSERT_TRUE(pending.add(envelopeOf(8)));
    EXPECT_EQ(pending.expire(), 0u);
    utils::setTestTimeOffset(31s);
    EXPECT_EQ(pending.expire(), 1u);
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending.complete(8), 256u);
}

TEST_F(PendingRegistrationsTest, OneConnectionHoldsABoundedNumberOfPendingRegistrations) {
    PendingRegistrations bounded(routing, keeper, 30s, 3);
    // Peers behind one device share its connection word 0x11; their own ids differ.
    auto behindDevice = [](std::uint32_t client) {
        // The last header word stands for the connection, so these peers share 0x11. Their peer
        // ids have to be set by hand to stay distinct.
        NanoMsgHeader e({client, 0x11}, 1);
        e.setPeerID(0x1000 + client);
        return e;
    };
    for (std::uint32_t c = 1; c <= 3; ++c) ASSERT_TRUE(bounded.add(behindDevice(c)));
    EXPECT_FALSE(bounded.add(behindDevice(4))) << "the connection is at its bound";
    EXPECT_FALSE(bounded.isPending(0x1004));
    EXPECT_TRUE(bounded.add(envelopeOf(0x12))) << "another connection is not affected";
    // A pending peer still restarts its own registration.
    bounded.remove(0x1002);
    EXPECT_TRUE(bounded.add(behindDevice(2)));
    // Completed, removed and expired registrations give their place back.
    EXPECT_EQ(bounded.complete(0x1001), 256u);
    EXPECT_TRUE(bounded.add(behindDevice(4)));
    bounded.remove(0x1004);
    EXPECT_TRUE(bounded.add(behindDevice(5)));
    utils::setTestTimeOffset(31s);
    // Four are left: clients 2, 3 and 5 behind the device, and peer 0x12 on its own connection.
    // Dropping them frees all three places for clients 6 to 8.
    EXPECT_EQ(bounded.expire(), 4u);
    for (std::uint32_t c = 6; c <= 8; ++c) EXPECT_TRUE(bounded.add(behindDevice(c)));
    EXPECT_FALSE(bounded.add(behindDevice(9)));
}

TEST(PendingRegistrationSweep, TheHousekeeperExpiresRegistrationsNeverCompleted) {
    ExchangeHousekeeper keeper;
    ExchangeRouting routing(keeper);
    PendingRegistrations pending(routing, keeper, 5ms);
    ASSERT_TRUE(pending.add(envelopeOf(7)));
    ASSERT_TRUE(pending.add(envelopeOf(8)));
    // Puts both registrations past the window. The test never calls expire itself, so only the
    // housekeeper can empty the list; the waiting limit uses the steady clock, which the offset
    // doesn't move.
    utils::setTestTimeOffset(31s);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pending.size() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Reset by hand, as this test has no fixture to do it.
    utils::setTestTimeOffset(0ns);
    EXPECT_EQ(pending.size(), 0u);
    // A new registration starts the sweep again.
    ASSERT_TRUE(pending.add(envelopeOf(9)));
    EXPECT_EQ(pending.size(), 1u);
}

}  // namespace
}  // namespace agent::nanomsgexchange::test

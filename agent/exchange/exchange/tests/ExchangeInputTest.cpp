/*
 * Tests the two stages a datagram passes on its way in: a filter that decides by peer and message
 * kind whether to admit it, and a queue that orders what is waiting. The filter asks the routing
 * whether a peer is registered, deregistered or unknown, so its fixture sets up one peer of each
 * sort. The queue tests tag each datagram with a peer and a nanomsg id, then read these back on
 * popping to check priority, turns between peers, each peer's share and the refusal of duplicates.
 * Later tests cover wake-ups, renewal of storage and use from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "ExchangeAdmissionFilter.h"
#include "ExchangeMessageInputQueue.h"
#include "TestSupport.h"

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;
using Kind = ExchangeMessageKind;

// Holds one peer in each of the three states the filter tells apart. Each member is built on the
// one before it, so the order keeper, routing, filter must stay.
class AdmissionTest : public ::testing::Test {
protected:
    static constexpr std::uint32_t registered = 7, deregistered = 8, unknown = 9;
    ExchangeHousekeeper keeper;
    ExchangeRouting routing{keeper};
    ExchangeAdmissionFilter filter{routing};

    void SetUp() override {
        ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(registered), 256));
        ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(deregistered), 257));
        // Takes the endpoint id, not the peer id: 257 belongs to peer 8, which from here on counts
        // as deregistered but remembered.
        routing.deregisterTransportEndpoint(257);
    }
};

TEST_F(AdmissionTest, ByPeerKindAndLength) {
    struct Case {
        std::uint32_t peer;
        Message message;
        bool admitted;
    };
    // A registered peer gets everything through, even an empty body or an unknown kind word. An
    // unknown peer gets only the two registration kinds through, and a deregistered one only a
    // sync request. A body of under four bytes has no kind, so it passes for the registered peer
    // alone.
    const Case cases[] = {
        {registered, messageOf({}), true},
        {registered, messageOf({0x10, 0, 0}), true},
        {registered, kindOnly(Kind::CLIENT_REQUEST), true},
        {registered, messageOf({0xde, 0xad, 0xbe, 0xef}), true},
        {unknown, kindOnly(Kind::REGISTRATION), true},
        {unknown, kindOnly(Kind::REGISTRATION, 4), true},
        {unknown, kindOnly(Kind::REGISTRATION_COMPLETION), true},
        {unknown, kindOnly(Kind::CLIENT_REQUEST), false},
        {unknown, kindOnly(Kind::SYNC_REQUEST), false},
        {unknown, messageOf({}), false},
        {unknown, messageOf({0x10, 0, 0}), false},
        {unknown, messageOf({0x00, 0x00, 0x00, 0x10}), false},
        {deregistered, kindOnly(Kind::SYNC_REQUEST), true},
        {deregistered, kindOnly(Kind::REGISTRATION), false},
        {deregistered, kindOnly(Kind::REGISTRATION_COMPLETION), false},
        {deregistered, kindOnly(Kind::ASYNC_REQUEST), false},
        {deregistered, messageOf({0x10, 0, 0}), false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "case " << n++ << " peer " << c.peer << " size " << c.message.size());
        EXPECT_EQ(filter.admit(c.peer, c.message), c.admitted);
    }
}

Message ofKind(Kind kind) { return kindOnly(kind); }

TEST(ExchangeMessageInputQueue, PopsByPriorityThenArrival) {
    ExchangeMessageInputQueue queue;
    const Kind arrivals[] = {Kind::RESULT,       Kind::CLIENT_REQUEST, Kind::SYNC_REQUEST, Kind::ASYNC_REQUEST,
                             Kind::SYNC_REQUEST, Kind::EXCEPTION,      Kind::ASYNC_REQUEST};
    std::uint32_t id = 1;
    // Ids follow arrival, so the seven kinds get 1 to 7 and the two-byte message below gets 8. An
    // id in the expected list is therefore also a position in the arrivals.
    for (auto k : arrivals) ASSERT_TRUE(queue.push(envelopeOf(7, id++), ofKind(k)));
    ASSERT_TRUE(queue.push(envelopeOf(7, id++), messageOf({1, 2})));
    // (kind, nanomsg id) in pop order.
    const std::pair<Kind, std::uint32_t> expected[] = {
        {Kind::ASYNC_REQUEST, 4}, {Kind::ASYNC_REQUEST, 7},  {Kind::SYNC_REQUEST, 3}, {Kind::SYNC_REQUEST, 5},
        {Kind::RESULT, 1},        {Kind::CLIENT_REQUEST, 2}, {Kind::EXCEPTION, 6}};
    // RESULT, CLIENT_REQUEST and EXCEPTION share a priority, so they keep their arrival order 1,
    // 2, 6 behind the async and sync requests.
    for (const auto& [kind, nnid] : expected) {
        auto item = queue.pop();
        EXPECT_EQ(item.envelope.getNanoMsgID(), nnid);
        EXPECT_TRUE(wire::isKind(item.message, kind));
    }
    // Too short to hold a kind, it ranks at priority 0 and comes last because it arrived last.
    auto shortOne = queue.pop();
    EXPECT_EQ(shortOne.priority, 0);
    EXPECT_EQ(shortOne.message.size(), 2u);
    EXPECT_TRUE(queue.empty());
    // Popping an empty queue returns at once with an empty message and a default envelope. Callers
    // have to tell this from a real item themselves.
    auto none = queue.pop();
    EXPECT_TRUE(none.message.empty());
    EXPECT_EQ(none.envelope, NanoMsgHeader());
}

TEST(ExchangeMessageInputQueue, PeersTakeTurnsWithinAPrioritySoAFloodDelaysOthersByOneItemPerTurn) {
    ExchangeMessageInputQueue queue;
    // Peer 7 floods; 8 and 9 come late with one datagram each, 9 with a poll.
    for (std::uint32_t id = 1; id <= 5000; ++id) ASSERT_TRUE(queue.push(envelopeOf(7, id), ofKind(Kind::RESULT)));
    ASSERT_TRUE(queue.push(envelopeOf(8, 1), ofKind(Kind::REGISTRATION)));
    // The flooding peer's own poll still overtakes its 5000 results, since priority is compared
    // before turns are taken.
    ASSERT_TRUE(queue.push(envelopeOf(7, 5001), ofKind(Kind::ASYNC_REQUEST)));
    ASSERT_TRUE(queue.push(envelopeOf(9, 1), ofKind(Kind::ASYNC_REQUEST)));
    // (peer, nanomsg id) in pop order: the polls first, then 7 and 8 in turn.
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{7, 5001}, {9, 1}, {7, 1}, {8, 1}, {7, 2}, {7, 3}};
    for (const auto& [peer, nnid] : expected) {
        auto item = queue.pop();
        EXPECT_EQ(item.envelope.getPeerID(), peer);
        EXPECT_EQ(item.envelope.getNanoMsgID(), nnid);
    }
    // 5000 results, one registration and two polls make 5003 items; six have been popped.
    EXPECT_EQ(queue.size(), 4997u);
}

TEST(ExchangeMessageInputQueue, AFloodingPeerIsHeldToItsShareSoALatecomerStillGetsIn) {
    using Result = ExchangeMessageInputQueue::PushResult;
    // The arguments are the bound on the whole queue and the floor of a peer's share. The share is
    // the bound divided by the number of peers holding items plus one, so a lone peer gets 1000 /
    // 2 = 500.
    ExchangeMessageInputQueue queue(1000, 10);
    // Alone, peer 7 may hold half the queue: the rest is room for others.
    std::uint32_t id = 1;
    while (queue.tryPush(envelopeOf(7, id), ofKind(Kind::RESULT)) == Result::Queued) ++id;
    // The loop leaves id at 501, the first one refused. A refused push leaves no key behind, so
    // the same id can be tried again below without being reported as a duplicate.
    EXPECT_EQ(queue.size(), 500u);
    EXPECT_EQ(queue.tryPush(envelopeOf(7, id), ofKind(Kind::ASYNC_REQUEST)), Result::Full) << "a poll counts too";
    // Latecomers with one datagram each are served while 7 stays over its share.
    for (std::uint32_t peer = 8; peer < 12; ++peer) {
        SCOPED_TRACE(peer);
        EXPECT_EQ(queue.tryPush(envelopeOf(peer, 1), ofKind(Kind::REGISTRATION)), Result::Queued);
        // Each latecomer lowers the share further, to 1000 / 3 = 333 after peer 8. Peer 7 keeps
        // the 500 items it has but may add none.
        EXPECT_EQ(queue.tryPush(envelopeOf(7, id), ofKind(Kind::RESULT)), Result::Full);
    }
    // Turns pop the latecomers' datagrams among 7's first; alone again, 7 may
    // fill up to half the queue once more.
    for (int i = 0; i < 8; ++i) queue.pop();
    // 504 items less 8. Those popped are the four latecomers' and four of peer 7's, so the 496
    // left are all peer 7's and four more fit under its share of 500.
    ASSERT_EQ(queue.size(), 496u);
    while (queue.tryPush(envelopeOf(7, id), ofKind(Kind::RESULT)) == Result::Queued) ++id;
    EXPECT_EQ(queue.size(), 500u);
}

TEST(ExchangeMessageInputQueue, ThePeerShareNeverFallsBelowItsFloor) {
    // Ten holders of a queue of 100: the share is 100 / 11 = 9 unless the floor is higher.
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 9}, {9, 9}, {10, 10}, {30, 30}};
    // Each pair is a floor and the number of items the tenth peer can then hold. Floors 1 and 9
    // leave the computed 9 in force, while 10 and 30 replace it.
    for (const auto& [floor, held] : cases) {
        SCOPED_TRACE(floor);
        ExchangeMessageInputQueue queue(100, floor);
        for (std::uint32_t peer = 1; peer <= 9; ++peer)
            ASSERT_TRUE(queue.push(envelopeOf(peer, 1), ofKind(Kind::RESULT)));
        std::uint32_t id = 1;
        while (queue.push(envelopeOf(10, id), ofKind(Kind::RESULT))) ++id;
        // id stops at the first refused push, so one less is the number accepted.
        EXPECT_EQ(id - 1, held);
    }
}

TEST(ExchangeMessageInputQueue, PopIfTakesTheItemPopWouldGiveAndStopsAtARefusedOne) {
    ExchangeMessageInputQueue queue;
    ASSERT_TRUE(queue.push(envelopeOf(7, 1), ofKind(Kind::RESULT)));
    ASSERT_TRUE(queue.push(envelopeOf(9, 1), ofKind(Kind::DEREGISTRATION)));
    ASSERT_TRUE(queue.push(envelopeOf(7, 2), ofKind(Kind::RESULT)));
    ASSERT_TRUE(queue.push(envelopeOf(8, 1), ofKind(Kind::ASYNC_REQUEST)));
    // Lets a consumer take items in a run but stop before a deregistration, which then stays for a
    // plain pop.
    const auto notDeregistration = [](const Message& m) { return !wire::isKind(m, Kind::DEREGISTRATION); };
    ExchangeMessageInputQueue::Item item;
    // (peer, nanomsg id): the poll first, then peers 7 and 9 take turns.
    ASSERT_TRUE(queue.popIf(notDeregistration, item));
    EXPECT_EQ(std::make_pair(item.envelope.getPeerID(), item.envelope.getNanoMsgID()), std::make_pair(8u, 1u));
    ASSERT_TRUE(queue.popIf(notDeregistration, item));
    EXPECT_EQ(std::make_pair(item.envelope.getPeerID(), item.envelope.getNanoMsgID()), std::make_pair(7u, 1u));
    // A refusal neither skips ahead to peer 7's second result nor uses up peer 9's turn. The size
    // stays 2, and the next pop returns the same deregistration.
    EXPECT_FALSE(queue.popIf(notDeregistration, item)) << "peer 9's turn: its deregistration stays first";
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_TRUE(wire::isKind(queue.pop().message, Kind::DEREGISTRATION));
    EXPECT_TRUE(queue.popIf(notDeregistration, item));
    EXPECT_FALSE(queue.popIf(notDeregistration, item)) << "empty";
    EXPECT_EQ(queue.tryPush(envelopeOf(7, 3), ofKind(Kind::RESULT)), ExchangeMessageInputQueue::PushResult::Queued);
    EXPECT_EQ(queue.tryPush(envelopeOf(7, 3), ofKind(Kind::RESULT)), ExchangeMessageInputQueue::PushResult::Duplicate)
        << "a message handed over counts as queued like a copied one";
}

TEST(ExchangeMessageInputQueue, PriorityByKind) {
    EXPECT_EQ(ExchangeMessageInputQueue::priorityOf(ofKind(Kind::ASYNC_REQUEST)), 10);
    EXPECT_EQ(ExchangeMessageInputQueue::priorityOf(ofKind(Kind::SYNC_REQUEST)), 9);
    EXPECT_EQ(ExchangeMessageInputQueue::priorityOf(ofKind(Kind::CLIENT_REQUEST)), 0);
    // Three bytes cannot hold the four-byte kind word, so the message gets the lowest priority
    // even though its first byte looks like the start of one.
    EXPECT_EQ(ExchangeMessageInputQueue::priorityOf(messageOf({0x10, 0, 0})), 0);
}

// The key is the pair of peer and nanomsg id, held just as long as the item is queued. A datagram
// sent again after its first copy was popped is therefore accepted.
TEST(ExchangeMessageInputQueue, ADuplicateIsRefusedUntilTheFirstIsPopped) {
    ExchangeMessageInputQueue queue;
    ASSERT_TRUE(queue.push(envelopeOf(7, 5), ofKind(Kind::RESULT)));
    EXPECT_EQ(queue.tryPush(envelopeOf(7, 5), ofKind(Kind::RESULT)), ExchangeMessageInputQueue::PushResult::Duplicate);
    EXPECT_TRUE(queue.push(envelopeOf(8, 5), ofKind(Kind::RESULT))) << "another peer, same id";
    EXPECT_EQ(queue.size(), 2u);
    // Takes peer 7's item, which arrived first, and so frees the key (7, 5).
    queue.pop();
    EXPECT_TRUE(queue.push(envelopeOf(7, 5), ofKind(Kind::RESULT)));
}

TEST(ExchangeMessageInputQueue, WakeAddsOneEmptyItemOnlyToAnEmptyQueue) {
    ExchangeMessageInputQueue queue;
    ASSERT_TRUE(queue.push(envelopeOf(7, 5), ofKind(Kind::RESULT)));
    // A consumer waiting on the queue has something to wake for already, so nothing is added.
    queue.wake();
    EXPECT_EQ(queue.size(), 1u);
    queue.pop();
    queue.wake();
    queue.wake();
    // The first wake made the queue non-empty, so the second adds nothing.
    EXPECT_EQ(queue.size(), 1u);
    auto item = queue.pop();
    EXPECT_TRUE(item.message.empty());
    EXPECT_EQ(item.envelope, NanoMsgHeader());
    // The wake-up item holds no key: a pushed datagram of a default envelope is one of its own.
    ASSERT_TRUE(queue.push(NanoMsgHeader(), Message()));
    queue.pop();
    EXPECT_TRUE(queue.push(NanoMsgHeader(), Message()));
}

// Holds whichever thread gets there first: the item that wake adds stays in the queue, so a wait
// that starts later ends at once. The wait does not take the item, hence the size of 1 at the end.
TEST(ExchangeMessageInputQueue, WakeEndsAWaitOnTheEmptyQueue) {
    ExchangeMessageInputQueue queue;
    std::thread waiter([&] { queue.waitNotEmpty(); });
    queue.wake();
    waiter.join();
    EXPECT_EQ(queue.size(), 1u);
}

TEST(ExchangeMessageInputQueue, StorageIsRenewedWhenItDrainsAfterMoreThan5000Pushes) {
    // The two counts lie on either side of the limit: draining after 5000 pushes keeps the
    // counter, draining after 5001 sets it back to 0.
    for (std::uint32_t count : {5000u, 5001u}) {
        SCOPED_TRACE(count);
        ExchangeMessageInputQueue queue;
        for (std::uint32_t i = 0; i < count; ++i) ASSERT_TRUE(queue.push(envelopeOf(7, i), ofKind(Kind::RESULT)));
        // Stops one short, so that a single item is left and the counter can be checked just
        // before the queue drains.
        for (std::uint32_t i = 0; i + 1 < count; ++i) queue.pop();
        EXPECT_EQ(queue.pushCounter(), count) << "not while items are left";
        queue.pop();
        EXPECT_EQ(queue.pushCounter(), count > 5000 ? 0u : count);
        // Id 0 was used in the loop above; its key has to be free again whether or not the storage
        // was renewed.
        EXPECT_TRUE(queue.push(envelopeOf(7, 0), ofKind(Kind::RESULT)));
    }
}

TEST(ExchangeMessageInputQueue, PushBeyondTheBoundIsRefusedButWakeAndForcedGoIn) {
    ExchangeMessageInputQueue queue(2);
    ASSERT_TRUE(queue.push(envelopeOf(7, 1), ofKind(Kind::RESULT)));
    // Half of a bound of 2 would allow a lone peer one item. The second gets in because the
    // default floor lifts the share.
    ASSERT_TRUE(queue.push(envelopeOf(7, 2), ofKind(Kind::RESULT)));
    EXPECT_EQ(queue.tryPush(envelopeOf(7, 3), ofKind(Kind::RESULT)), ExchangeMessageInputQueue::PushResult::Full);
    // The queue is full and the key is taken: the duplicate is what gets reported.
    EXPECT_EQ(queue.tryPush(envelopeOf(7, 2), ofKind(Kind::RESULT)), ExchangeMessageInputQueue::PushResult::Duplicate);
    EXPECT_TRUE(queue.pushForced(NanoMsgHeader({0x11, 7}, 0x7ffffffe), wire::makeForcedDeregistration()));
    // Forcing passes the bound but not the check for duplicates, so the same envelope goes in
    // once.
    EXPECT_FALSE(queue.pushForced(NanoMsgHeader({0x11, 7}, 0x7ffffffe), wire::makeForcedDeregistration()));
    EXPECT_EQ(queue.size(), 3u);
    for (int i = 0; i < 3; ++i) queue.pop();
    // With a bound of 0 no ordinary push gets in, yet a wake-up still does, so a waiting consumer
    // can be released.
    ExchangeMessageInputQueue none(0);
    EXPECT_FALSE(none.push(envelopeOf(7, 1), ofKind(Kind::RESULT)));
    none.wake();
    EXPECT_EQ(none.size(), 1u);
}

TEST(ExchangeMessageInputQueue, ManyProducersOneConsumerLoseAndDuplicateNothing) {
    constexpr std::uint32_t producers = 4, perProducer = 3000;
    ExchangeMessageInputQueue queue;
    std::vector<std::thread> threads;
    for (std::uint32_t p = 1; p <= producers; ++p)
        threads.emplace_back([&, p] {
            for (std::uint32_t i = 0; i < perProducer; ++i) {
                // Rotating the kinds spreads each producer's datagrams over three priorities, so
                // they leave in another order than they came.
                const Kind kind = i % 3 == 0 ? Kind::ASYNC_REQUEST : i % 3 == 1 ? Kind::SYNC_REQUEST : Kind::RESULT;
                ASSERT_TRUE(queue.push(envelopeOf(p, i), ofKind(kind)));
            }
        });
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    // Ends at 4 * 3000 = 12000 distinct pairs of peer and id. A pair popped twice makes the
    // emplace below report false.
    while (seen.size() < producers * perProducer) {
        queue.waitNotEmpty();
        auto item = queue.pop();
        // An empty message stands for a wake-up or a pop from an empty queue, not for a producer's
        // datagram, so it must not be counted.
        if (item.message.empty()) continue;
        EXPECT_TRUE(seen.emplace(item.envelope.getPeerID(), item.envelope.getNanoMsgID()).second);
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace agent::nanomsgexchange::test

// The router: which route takes a message, removal and waiting for the
// deliveries through a route, and the transport side.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/spf/messaging/Router.h"
#include "agent/spf/messaging/WireMessage.h"
#include "vy/testing/Gate.h"

namespace agent::spf::test {
namespace {

using core::GenericPayload;
using messaging::Address;
using messaging::Metadata;
using messaging::Router;
using vy::testing::Gate;

// Nothing locks the shared generator, so it is called from the main test thread.
boost::uuids::uuid newId() {
    static boost::uuids::random_generator generate;
    return generate();
}

// Counts deliveries by route name, so that a test can state which route took a message. The
// handlers run on pool threads, hence the mutex around the counts.
class RouterTest : public ::testing::Test {
protected:
    // A route that counts its deliveries under a name.
    messaging::MessageHandler counting(const std::string& name) {
        return [this, name](Metadata, GenericPayload) {
            std::lock_guard lock(mutex_);
            ++taken_[name];
        };
    }
    std::map<std::string, int> taken() {
        // Waits before taking the mutex: the handlers need it to finish, so waiting with it held
        // would deadlock.
        router.waitUntilIdle();
        std::lock_guard lock(mutex_);
        auto t = taken_;
        // Cleared on each call, so an expectation covers the messages sent since the previous one.
        taken_.clear();
        return t;
    }
    // The default argument is evaluated on every call, so each message comes from a new random
    // node unless a sender is given.
    Metadata to(const Address& a, const boost::uuids::uuid& from = newId()) {
        Metadata m;
        m.to = a;
        m.replyTo = Address(from, 1);
        return m;
    }

    boost::uuids::uuid node = newId();
    Address at{node, 100};
    Router router{3};

private:
    std::mutex mutex_;
    std::map<std::string, int> taken_;
};

using Taken = std::map<std::string, int>;

// Sets up routes that differ in one or two properties and sends messages that each have a single
// right answer. The counts are compared as whole maps, so a delivery through a wrong route also
// fails.
TEST_F(RouterTest, TheBestMatchingRouteTakesEachMessage) {
    auto peer = newId();
    router.setHandlerFor(at, counting("in1"), 1, true, 1, {}, false, true);
    router.setHandlerFor(at, counting("in1-newer"), 1, true, 1, {}, false, true);
    router.setHandlerFor(at, counting("in2"), 1, true, 2, {}, false, true);
    router.setHandlerFor(at, counting("out"), 1, false, 1, {}, false, true);
    router.setHandlerFor(Address(node, 0), counting("node-wide"), 0, false, 1, {}, false, false);
    router.setHandlerFor(at, counting("peer-only"), 5, true, 3, peer, false, true);

    // Both transport 1 routes match with priority 1, and the newer one wins.
    EXPECT_TRUE(router.sendTo(to(at), {}, true, 1));
    EXPECT_EQ(taken(), (Taken{{"in1-newer", 1}}));
    EXPECT_TRUE(router.sendTo(to(at), {}, true, 2));
    EXPECT_EQ(taken(), (Taken{{"in2", 1}}));
    // No inbound route names transport 4, and an inbound message is not given to the outbound
    // ones.
    EXPECT_FALSE(router.sendTo(to(at), {}, true, 4));
    // Transport 0 leaves the transport open. Both outbound routes match, and priority 1 beats the
    // node-wide route's 0.
    EXPECT_TRUE(router.sendTo(to(at), {}, false, 0));
    EXPECT_EQ(taken(), (Taken{{"out", 1}}));
    // Endpoint 7 rules out the exact route, leaving the one that compares nodes alone.
    EXPECT_TRUE(router.sendTo(to(Address(node, 7)), {}, false, 1));
    EXPECT_EQ(taken(), (Taken{{"node-wide", 1}}));
    // The route for transport 3 takes messages from peer, and this sender is a random node.
    EXPECT_FALSE(router.sendTo(to(at), {}, true, 3));
    EXPECT_TRUE(router.sendTo(to(at, peer), {}, true, 3));
    EXPECT_EQ(taken(), (Taken{{"peer-only", 1}}));
}

TEST_F(RouterTest, ReplaceDropsTheRoutesOfTheSameAddressAndDirection) {
    router.setHandlerFor(at, counting("old"), 1, true, 1, {}, false, true);
    router.setHandlerFor(at, counting("out"), 1, false, 1, {}, false, true);
    // The new route has a lower priority than the old one, which does not protect the old one from
    // being replaced.
    auto id = router.setHandlerFor(at, counting("new"), 0, true, 1, {}, true, true);
    auto routes = router.routes();
    ASSERT_EQ(routes.size(), 2u);
    // Routes are listed by rising handler id: the outbound one kept its place and the replacement
    // comes last.
    EXPECT_FALSE(routes[0].inbound);
    EXPECT_EQ(routes[1].id, id);
}

TEST_F(RouterTest, HandlerIdsAreUniqueAndNeverTheDefault) {
    auto a = router.setHandlerFor(at, counting("a"), 1, true, 1, {}, false, true);
    auto b = router.setHandlerFor(at, counting("b"), 1, true, 1, {}, false, true);
    EXPECT_NE(a.getHandlerID(), 0u);
    EXPECT_NE(a.getHandlerID(), b.getHandlerID());
    EXPECT_EQ(a.getAddress(), at);
    // Neither a default id nor a right handler id with a wrong address may remove anything.
    router.removeHandlerFor(messaging::RoutingTableEntryID{});
    router.removeHandlerFor(messaging::RoutingTableEntryID(Address(newId(), 1), a.getHandlerID()));
    EXPECT_EQ(router.routes().size(), 2u);
    router.removeHandlerFor(a);
    ASSERT_EQ(router.routes().size(), 1u);
    EXPECT_EQ(router.routes()[0].id, b);
}

TEST_F(RouterTest, WaitReturnsOnlyAfterTheRunningDeliveriesOfTheRoute) {
    Gate gate;
    auto id = router.setHandlerFor(
        at, [&](Metadata, GenericPayload) { gate.pass(); }, 1, true, 1, {}, false, true);
    router.sendTo(to(at), {}, true, 1);
    // The delivery must have reached the handler before the route is removed, or it would be
    // dropped and there would be nothing to wait for.
    gate.awaitWaiters(1);
    // Returns at once despite the running delivery; from here on new messages are refused.
    router.removeHandlerFor(id);
    EXPECT_FALSE(router.sendTo(to(at), {}, true, 1));
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        router.wait({id.getHandlerID()});
        waited = true;
    });
    router.wait({id.getHandlerID() + 1, 0});  // routes without deliveries: no wait
    // The delivery is held at the closed gate, so the waiting thread cannot have got past wait.
    EXPECT_FALSE(waited);
    gate.open();
    waiter.join();
    EXPECT_TRUE(waited);
}

TEST_F(RouterTest, ARouteRemovedBeforeItsQueuedDeliveryStartsNeverSeesIt) {
    // One pool thread, so the blocked delivery keeps the next one in the queue.
    Router single(1);
    Gate gate;
    single.setHandlerFor(
        Address(node, 1), [&](Metadata, GenericPayload) { gate.pass(); }, 1, false, 0, {}, false, true);
    std::atomic<int> late{0};
    auto id = single.setHandlerFor(
        at, [&](Metadata, GenericPayload) { ++late; }, 1, false, 0, {}, false, true);
    single.sendTo(to(Address(node, 1)), {}, false, 0);
    gate.awaitWaiters(1);
    EXPECT_TRUE(single.sendTo(to(at), {}, false, 0));  // queued behind the blocked one
    // sendTo returned true above, which means queued and not delivered: the removal still drops
    // the message.
    single.removeHandlerFor(id);
    gate.open();
    single.waitUntilIdle();
    EXPECT_EQ(late, 0);
}

TEST_F(RouterTest, TheTransportSideDecodesAndRoutesInbound) {
    std::mutex m;
    std::vector<std::uint8_t> seen;
    // The route is inbound on transport 9, the number given to receiveFromTransport below.
    router.setHandlerFor(
        at,
        [&](Metadata, GenericPayload p) {
            std::lock_guard lock(m);
            seen = p.getSerialised(0);
        },
        1, true, 9, {}, false, true);
    GenericPayload p;
    p.addSerialised({4, 5, 6});
    auto bytes = messaging::encodeMessage(to(at), p);
    // Called from a thread of its own, as a transport would; bytes stays alive until the join.
    std::thread transport([&] { EXPECT_TRUE(router.receiveFromTransport(9, bytes.data(), bytes.size())); });
    transport.join();
    router.waitUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{4, 5, 6}));
    // The argument still claims 3 bytes but 2 remain, so decoding throws in the caller before a
    // route is looked for.
    bytes.pop_back();
    EXPECT_THROW(router.receiveFromTransport(9, bytes.data(), bytes.size()), std::invalid_argument);
}

TEST_F(RouterTest, AHandlerThatThrowsLeavesTheRouterWorking) {
    router.setHandlerFor(
        at, [](Metadata, GenericPayload) { throw std::runtime_error("x"); }, 1, false, 0, {}, false, true);
    router.sendTo(to(at), {}, false, 0);
    router.sendTo(to(at), {}, false, 0);
    // Returning at all shows that deliveries are counted as finished even when their handler
    // throws.
    router.waitUntilIdle();
    // Priority 2 beats the throwing route, which is still registered with 1.
    router.setHandlerFor(at, counting("next"), 2, false, 0, {}, false, true);
    router.sendTo(to(at), {}, false, 0);
    EXPECT_EQ(taken(), (Taken{{"next", 1}}));
}

}  // namespace
}  // namespace agent::spf::test

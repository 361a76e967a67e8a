/*
 * Exercises the tables that tie peers, their transport endpoints and endpoint aliases together,
 * and the delayed clean-up that forgets a peer after deregistration. Clean-ups run as tasks of the
 * housekeeper, so the tests with short times learn of them through a callback that signals a
 * condition variable. Clients that share one connection are told apart by their routing words: an
 * envelope has to be identified before it is registered, because that step gives it its peer id.
 * The last test reads the tables from a second thread while they change.
 */
#include "ExchangeRouting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <set>

#include "PeerTracker.h"
#include "TestSupport.h"

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;

// The routing schedules its clean-ups on the keeper it is given. The keeper is declared first, so
// it exists before the routing and outlives it.
class ExchangeRoutingTest : public ::testing::Test {
protected:
    ExchangeHousekeeper keeper;
    ExchangeRouting routing{keeper};
};

TEST_F(ExchangeRoutingTest, AliasesResolveToTheirEndpointAndBelongToItsPeer) {
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 256));
    ASSERT_TRUE(routing.addTransportAlias(256, 300));
    EXPECT_EQ(routing.endpointOfPeer(7), 256u);
    EXPECT_EQ(routing.resolveAlias(300), 256u);
    EXPECT_EQ(routing.resolveAlias(256), 256u);
    // An id that is no alias comes back unchanged, known or not, so resolving says nothing about
    // whether an endpoint exists. peerOfEndpoint does, with 0 for no peer.
    EXPECT_EQ(routing.resolveAlias(999), 999u);
    EXPECT_EQ(routing.peerOfEndpoint(300), 7u);
    EXPECT_EQ(routing.peerOfEndpoint(999), 0u);
    EXPECT_EQ(routing.headerOfEndpoint(300), NanoMsgHeader({0x11, 7}));
    EXPECT_EQ(routing.headerOfPeer(7), NanoMsgHeader({0x11, 7}));
    EXPECT_EQ(routing.headerOfPeer(8), NanoMsgHeader());
    // Lists endpoints registered in their own right; alias 300 is not among them.
    EXPECT_EQ(routing.endpointsOfPeer(7), (std::vector<std::uint32_t>{256}));
}

// Endpoints and aliases draw on one space of ids, so an id in use as either cannot be taken as the
// other. If it could, a lookup would have two possible answers.
TEST_F(ExchangeRoutingTest, TakenIdsAreRefused) {
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 256));
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(8), 257));
    ASSERT_TRUE(routing.addTransportAlias(256, 300));
    EXPECT_FALSE(routing.addTransportAlias(256, 300)) << "second alias of the same id";
    EXPECT_FALSE(routing.addTransportAlias(257, 300)) << "alias of another endpoint";
    EXPECT_FALSE(routing.addTransportAlias(256, 257)) << "alias id that is an endpoint";
    EXPECT_FALSE(routing.addTransportAlias(999, 301)) << "unknown endpoint";
    EXPECT_FALSE(routing.registerTransportEndpoint(envelopeOf(9), 300)) << "endpoint id that is an alias";
    EXPECT_FALSE(routing.registerTransportEndpoint(envelopeOf(9), 256));
    // The refused calls must leave the earlier entries as they were: 300 still leads to 256 and
    // peer 7.
    EXPECT_EQ(routing.peerOfEndpoint(300), 7u);
    EXPECT_EQ(routing.resolveAlias(300), 256u);
}

TEST_F(ExchangeRoutingTest, APeersFirstEndpointStaysItsEndpointAndAllItsOwnAreListed) {
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 256));
    ASSERT_TRUE(routing.addTransportAlias(256, 300));
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 258));
    // A second endpoint does not replace the first: lookups by peer keep returning 256, and 258
    // shows only in the list.
    EXPECT_EQ(routing.endpointOfPeer(7), 256u);
    EXPECT_EQ(routing.endpointsOfPeer(7), (std::vector<std::uint32_t>{256, 258}));
    EXPECT_TRUE(routing.endpointsOfPeer(8).empty());
}

TEST_F(ExchangeRoutingTest, DeregistrationRemovesEveryEntryAndAliasOfThePeer) {
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 256));
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 257));
    ASSERT_TRUE(routing.addTransportAlias(256, 300));
    ASSERT_TRUE(routing.addTransportAlias(257, 301));
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(8), 258));
    // Names one endpoint, but the whole peer goes: its other endpoint 257 and the alias 301 of
    // that endpoint as well.
    routing.deregisterTransportEndpoint(256);
    for (std::uint32_t id : {256u, 257u, 300u, 301u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(routing.peerOfEndpoint(id), 0u);
        // Resolving to itself means that no alias entry is left.
        EXPECT_EQ(routing.resolveAlias(id), id);
    }
    EXPECT_FALSE(routing.hasPeer(7));
    EXPECT_TRUE(routing.isDeregisteredPeer(7));
    EXPECT_FALSE(routing.isDeregisteredPeer(8));
    EXPECT_EQ(routing.peerOfEndpoint(258), 8u);
    // The freed ids can be taken again.
    EXPECT_TRUE(routing.registerTransportEndpoint(envelopeOf(9), 301));
    routing.deregisterTransportEndpoint(999);
    // The unknown endpoint 999 has no peer, which lookups report as 0; that 0 must not end up
    // among the deregistered peers.
    EXPECT_FALSE(routing.isDeregisteredPeer(0));
}

// Short times in place of 30 s and 35 s.
class RoutingCleanUpTest : public ::testing::Test {
protected:
    ExchangeHousekeeper keeper;
    ExchangeRouting routing{keeper, ExchangeRouting::Times{100ms, 150ms}};
    std::mutex mutex;
    std::condition_variable changed;
    // A multiset, so that a peer reported twice shows as a count of 2.
    std::multiset<std::uint32_t> forgotten;

    void SetUp() override {
        // Runs on the housekeeper's side while the test thread waits, so the set is changed under
        // the mutex and the waiter is notified.
        routing.setPeerForgottenCallback([this](std::uint32_t peer) {
            std::lock_guard<std::mutex> lock(mutex);
            forgotten.insert(peer);
            changed.notify_all();
        });
    }
    // False means the callback did not come within 10 s. The predicate also covers a callback that
    // came before the wait began.
    bool waitForgotten(std::uint32_t peer) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return forgotten.count(peer) != 0; });
    }
};

TEST_F(RoutingCleanUpTest, TheDeregisteredPeerIsRememberedUntilItsCleanUp) {
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 256));
    routing.deregisterTransportEndpoint(256);
    EXPECT_TRUE(routing.isDeregisteredPeer(7));
    ASSERT_TRUE(waitForgotten(7));
    // Checked right after the callback, so the mark has to be cleared before the peer is reported,
    // not after.
    EXPECT_FALSE(routing.isDeregisteredPeer(7));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(forgotten.count(7), 1u);
}

TEST_F(RoutingCleanUpTest, APeerRegisteredAgainIsNotReportedForgotten) {
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 256));
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(8), 257));
    routing.deregisterTransportEndpoint(256);
    // The clean-up scheduled by the deregistration above is still to come. It has to notice that
    // peer 7 is back and leave it alone.
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 258));
    routing.deregisterTransportEndpoint(257);
    // Peer 8's clean-up runs after peer 7's, so by then 7's has run too.
    ASSERT_TRUE(waitForgotten(8));
    EXPECT_FALSE(routing.isDeregisteredPeer(7));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(forgotten.count(7), 0u);
}

// Clients behind a device reach the exchange over one connection: the
// routing words before it tell them apart.
TEST_F(ExchangeRoutingTest, EachRoutingPathIsOnePeerAndADirectClientKeepsItsConnectionWord) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
        int sameAs;  // index of an earlier case with the same peer, or -1
    };
    // The words run from the client to the connection, which comes last. In {5, 9} the 9 is the
    // device's connection and the 5 tells its client apart.
    const std::vector<Case> cases = {
        {"direct client", {9}, -1},
        {"client 5 behind the device on connection 9", {5, 9}, -1},
        {"client 6 behind the same device", {6, 9}, -1},
        {"direct client 12 claiming client 5's word", {5, 12}, -1},
        {"direct client 9 claiming client 5's word", {5, 9, 9}, -1},
        {"client 5 again", {5, 9}, 1},
        {"direct client on the highest connection word", {0x80000000u}, -1},
    };
    std::vector<std::uint32_t> peers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NanoMsgHeader envelope(c.words, 77);
        // Writes the peer id into the envelope and leaves the routing words and the nanomsg id
        // alone, as the checks below confirm.
        ASSERT_TRUE(routing.identifyPeer(envelope));
        const auto peer = envelope.getPeerID();
        if (c.words.size() == 1) {
            // A single word serves as the peer id itself, the highest connection word included.
            EXPECT_EQ(peer, c.words.back());
        }
        if (c.sameAs >= 0) {
            EXPECT_EQ(peer, peers[c.sameAs]);
        } else {
            // Compares with every earlier case, so an id made up for a path can clash neither with
            // another path's nor with a direct client's word.
            for (auto earlier : peers) EXPECT_NE(peer, earlier);
        }
        EXPECT_EQ(envelope.getRoutingWords(), c.words) << "replies need the whole path";
        EXPECT_EQ(envelope.getNanoMsgID(), 77u);
        peers.push_back(peer);
    }
    // The paths counted are {5, 9}, {6, 9}, {5, 12} and {5, 9, 9}. The repeated {5, 9} finds its
    // entry, and the two single words need none.
    EXPECT_EQ(routing.routedPathCount(), 4u) << "direct clients take no room";

    NanoMsgHeader client5({5, 9});
    ASSERT_TRUE(routing.identifyPeer(client5));
    ASSERT_TRUE(routing.registerTransportEndpoint(client5, 256));
    EXPECT_EQ(routing.endpointOfPeer(client5.getPeerID()), 256u);
    EXPECT_EQ(routing.endpointOfPeer(9), 0u) << "the device's connection is no peer";
    // The header kept for the endpoint has both words and the peer id, so a message to client 5
    // can go back through the device.
    EXPECT_EQ(routing.headerOfEndpoint(256).getRoutingWords(), (std::vector<std::uint32_t>{5, 9}));
    EXPECT_EQ(routing.headerOfEndpoint(256).getPeerID(), client5.getPeerID());
    EXPECT_EQ(routing.headerOfPeer(client5.getPeerID()).getPeerID(), client5.getPeerID());
}

// Works on a second routing that shares the keeper but remembers at most two paths. Its set-up
// replaces the base class's, so the callback is installed on this one and not on the inherited
// routing.
class RoutedPathBoundTest : public RoutingCleanUpTest {
protected:
    ExchangeRouting bounded{keeper, ExchangeRouting::Times{100ms, 150ms, 2}};

    void SetUp() override {
        bounded.setPeerForgottenCallback([this](std::uint32_t peer) {
            std::lock_guard<std::mutex> lock(mutex);
            forgotten.insert(peer);
            changed.notify_all();
        });
    }
    // Gives 0 when the routing refuses the path. That cannot be mistaken for a peer, since lookups
    // use 0 for none.
    std::uint32_t identify(std::vector<std::uint32_t> words) {
        NanoMsgHeader envelope(std::move(words));
        return bounded.identifyPeer(envelope) ? envelope.getPeerID() : 0;
    }
};

TEST_F(RoutedPathBoundTest, PathsThatNeverRegisteredMakeRoomForNewOnes) {
    EXPECT_NE(identify({1, 9}), 0u);
    EXPECT_NE(identify({2, 9}), 0u);
    EXPECT_NE(identify({3, 9}), 0u);
    // The third path finds both places taken by paths without a registration. Both are dropped,
    // not just one, which leaves the new path alone.
    EXPECT_EQ(bounded.routedPathCount(), 1u);
}

TEST_F(RoutedPathBoundTest, PastTheBoundNewPathsAreRefusedUntilAPeerIsForgotten) {
    const auto a = identify({1, 9});
    const auto b = identify({2, 9});
    NanoMsgHeader envelopeA({1, 9}), envelopeB({2, 9});
    // These envelopes were not identified themselves, so they get the ids by hand; registration
    // then ties each endpoint to the peer of its path.
    envelopeA.setPeerID(a);
    envelopeB.setPeerID(b);
    ASSERT_TRUE(bounded.registerTransportEndpoint(envelopeA, 256));
    ASSERT_TRUE(bounded.registerTransportEndpoint(envelopeB, 257));
    // Both places now belong to registered peers, which are not dropped to make room.
    EXPECT_EQ(identify({3, 9}), 0u);
    EXPECT_EQ(identify({4}), 4u) << "direct clients are not bounded";
    EXPECT_EQ(identify({1, 9}), a) << "known paths are still served";

    bounded.deregisterTransportEndpoint(256);
    EXPECT_EQ(identify({3, 9}), 0u) << "a deregistered peer is remembered";
    EXPECT_EQ(identify({1, 9}), a) << "and keeps its id while remembered";
    ASSERT_TRUE(waitForgotten(a));
    const auto c = identify({3, 9});
    EXPECT_NE(c, 0u);
    // The freed place is used again but the id is not, so the new client cannot be taken for the
    // forgotten one.
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(identify({2, 9}), b);
}

TEST(RoutingCleanUp, TheForgottenPeerLosesItsAcknowledgedMark) {
    ExchangeHousekeeper keeper;
    ExchangeRouting routing(keeper, ExchangeRouting::Times{10ms, 20ms});
    PeerTracker tracker;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    routing.setPeerForgottenCallback([&](std::uint32_t peer) {
        // The mark is dropped before done is set, so the test thread, once woken, is sure to find
        // it gone.
        tracker.drop(peer);
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    });
    ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 256));
    tracker.acknowledge(7, 10);
    routing.deregisterTransportEndpoint(256);
    tracker.forget(7);
    // The mark outlives forget and goes only with the drop in the callback, that is, when the
    // routing itself forgets the peer.
    EXPECT_TRUE(tracker.hasMark(7)) << "forget keeps the mark";
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return done; }));
    EXPECT_FALSE(tracker.hasMark(7));
    EXPECT_EQ(tracker.oldestUnacked(7), 0u);
}

TEST(RoutingCleanUp, ACleanUpDueAfterTheRoutingIsGoneDoesNothing) {
    // Declared outside the block so that it outlives the routing. The clean-up it still holds may
    // come due when there is no routing left to work on.
    ExchangeHousekeeper keeper;
    {
        ExchangeRouting routing(keeper, ExchangeRouting::Times{1ms, 1ms});
        bool called = false;
        routing.setPeerForgottenCallback([&](std::uint32_t) { called = true; });
        ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(7), 256));
        routing.deregisterTransportEndpoint(256);
    }
    // A marker due after the orphaned clean-up: once it ran, the clean-up ran too.
    std::promise<void> marker;
    keeper.schedule([&] { marker.set_value(); }, ExchangeHousekeeper::Clock::now() + 10ms);
    // A ready future also shows that the keeper still runs tasks after the orphaned clean-up.
    EXPECT_EQ(marker.get_future().wait_for(10s), std::future_status::ready);
}

TEST_F(ExchangeRoutingTest, LookupsFromManyThreadsWhileEndpointsComeAndGo) {
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            for (std::uint32_t id = 256; id < 266; ++id) {
                // The two lookups are separate steps, and an endpoint may go between them. Alias
                // 356 leads to endpoint and peer 256 while registered, or to 0 when either entry
                // is missing; another peer would mean tables seen half changed.
                const auto peer = routing.peerOfEndpoint(routing.resolveAlias(id + 100));
                if (peer != 0) {
                    EXPECT_EQ(peer, id);
                }
            }
        }
    });
    for (int round = 0; round < 200; ++round) {
        for (std::uint32_t id = 256; id < 266; ++id) {
            // Peer and endpoint get the same number, which lets the reader check an answer without
            // knowing the round. Each round takes the same ids again, so it also fails if the one
            // before left any behind.
            ASSERT_TRUE(routing.registerTransportEndpoint(envelopeOf(id), id));
            ASSERT_TRUE(routing.addTransportAlias(id, id + 100));
        }
        for (std::uint32_t id = 256; id < 266; ++id) routing.deregisterTransportEndpoint(id);
    }
    stop = true;
    reader.join();
}

}  // namespace
}  // namespace agent::nanomsgexchange::test

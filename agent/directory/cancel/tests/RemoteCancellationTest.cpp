// The remote cancellation on the framework's real routers: what each
// cancellation message leads to, the transport route, and destruction.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "Recording.h"
#include "agent/spf/cancellation/RemoteCancellation.h"
#include "agent/spf/messaging/WireMessage.h"
#include "agent/spf/serialisation/UuidSerialisation.h"

namespace agent::spf::cancellation::test {
namespace {

using core::GenericPayload;
using messaging::Address;
using messaging::Metadata;
using serialisation::SerialisationCatalogue;
using Event = RecordingLocalRouter::Event;

// Each test gets its own node, routers and catalogue, with a cancellation already built on them
// but no transport connected.
class RemoteCancellationTest : public ::testing::Test {
protected:
    RemoteCancellationTest() {
        catalogue->registerDeserialiser<boost::uuids::uuid>("binary", &serialisation::deserialiseUuid);
        // The return after the throw is never reached; it gives the lambda its uuid return type.
        catalogue->registerDeserialiser<boost::uuids::uuid>("broken", [](const serialisation::Bytes&) {
            throw std::runtime_error("cannot read");
            return boost::uuids::uuid{};
        });
        // Registered for int, so that a name can be known to the catalogue and still not serve for
        // a uuid.
        catalogue->registerDeserialiser<int>("int", [](const serialisation::Bytes&) { return 1; });
    }

    // Separate from SetUp so that a test can rebuild the cancellation with another catalogue, or
    // with none. Reset the old one first: assigning over it would destroy it after the new one had
    // registered, and its destructor removes the handler at the shared address.
    void make(std::shared_ptr<SerialisationCatalogue> withCatalogue) {
        cancellation = std::make_unique<RemoteCancellation>(
            std::make_shared<cfrouterprovider::CFRouterProvider>(router, local), std::move(withCatalogue));
    }
    void SetUp() override { make(catalogue); }

    // A fresh request id each time lets a test tell its own release from those of earlier
    // messages.
    Metadata message() {
        Metadata m;
        m.requestID = newId();
        m.to = cancellationAddress;
        m.replyTo = Address(newId(), 3);
        return m;
    }
    // Delivers through the local router and waits until the handler is done.
    void deliver(const Metadata& m, const GenericPayload& p) {
        // A failed ASSERT leaves only this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(local->sendTo(m, p, false));
        local->waitUntilIdle();
    }
    static GenericPayload nativeUuid(const boost::uuids::uuid& id) {
        GenericPayload p;
        p.addNative(id);
        return p;
    }
    static GenericPayload serialisedUuid(const boost::uuids::uuid& id) {
        GenericPayload p;
        p.addSerialised(serialisation::serialiseUuid(id));
        return p;
    }

    // Declared first because the initialisers of the address and of the local router read it.
    boost::uuids::uuid node = newId();
    Address cancellationAddress{node, 100};
    std::shared_ptr<RecordingRouter> router = std::make_shared<RecordingRouter>(2);
    std::shared_ptr<RecordingLocalRouter> local = std::make_shared<RecordingLocalRouter>(node, 2);
    std::shared_ptr<SerialisationCatalogue> catalogue = std::make_shared<SerialisationCatalogue>();
    // Declared after the routers, so it is destroyed before them; its destructor still calls both.
    std::unique_ptr<RemoteCancellation> cancellation;
    boost::uuids::uuid target = newId();
};

TEST_F(RemoteCancellationTest, ANativeUuidIsCancelledOnceThenTheRequestReleased) {
    auto m = message();
    deliver(m, nativeUuid(target));
    // Comparing the whole list checks the order and also that nothing happened twice.
    EXPECT_EQ(local->events(), (std::vector<Event>{{"cancel", target}, {"release", m.requestID}}));
    EXPECT_EQ(local->requestCount(m.requestID), 0u);
    EXPECT_EQ(local->outstandingRequests(), 0u);
}

TEST_F(RemoteCancellationTest, ASerialisedUuidIsReadThroughTheCatalogue) {
    auto m = message();
    m.wireFormats = std::vector<std::string>{"binary"};
    deliver(m, serialisedUuid(target));
    EXPECT_EQ(local->events(), (std::vector<Event>{{"cancel", target}, {"release", m.requestID}}));
    EXPECT_EQ(local->cancellationsRequested(), std::vector<boost::uuids::uuid>{target});
    EXPECT_EQ(local->outstandingRequests(), 0u);
}

TEST_F(RemoteCancellationTest, ANilRequestIdChangesNothing) {
    auto other = newId();
    // An unrelated entry makes the check meaningful: with an empty table, a wrong release could
    // not be seen in the count.
    local->registerRequest(other, cancellationAddress, Address(newId(), 1));
    auto m = message();
    m.requestID = boost::uuids::uuid{};
    deliver(m, nativeUuid(target));
    EXPECT_TRUE(local->events().empty());
    EXPECT_EQ(local->outstandingRequests(), 1u);
    EXPECT_EQ(local->requestCount(other), 1u);
}

// Each case spoils one thing about a message. The expected result is the same throughout: one
// release of that message's id and no cancellation.
TEST_F(RemoteCancellationTest, MalformedMessagesReleaseTheRequestOnceAndCancelNothing) {
    using Names = std::optional<std::vector<std::string>>;
    auto serialised = [&](Names names) { return std::make_pair(names, serialisedUuid(target)); };
    // The payload is built by a function, so each case makes its own when its turn comes. The flag
    // is set only for the case that needs a cancellation without a catalogue.
    struct Case {
        const char* name;
        std::function<std::pair<Names, GenericPayload>()> build;
        bool withoutCatalogue = false;
    };
    const std::vector<Case> cases = {
        {"no argument", [&] { return std::make_pair(Names{}, GenericPayload{}); }},
        {"two arguments",
         [&] {
             auto p = nativeUuid(target);
             p.addNative(target);
             return std::make_pair(Names{}, p);
         }},
        {"two serialised arguments",
         [&] {
             // The two names match the two arguments, yet the argument count alone already refuses
             // the message.
             auto p = serialisedUuid(target);
             p.addSerialised(serialisation::serialiseUuid(target));
             return std::make_pair(Names{{"binary", "binary"}}, p);
         }},
        {"native of another type",
         [&] {
             GenericPayload p;
             p.addNative(std::string("not a uuid"));
             return std::make_pair(Names{}, p);
         }},
        {"empty native value",
         [&] {
             GenericPayload p;
             p.addEmpty();
             return std::make_pair(Names{}, p);
         }},
        {"serialised without a name list", [&] { return serialised(Names{}); }},
        {"serialised with an empty name list", [&] { return serialised(Names{std::vector<std::string>{}}); }},
        {"serialised with two names",
         [&] {
             // Both names are known and equal, so only their number is wrong.
             return serialised(Names{{"binary", "binary"}});
         }},
        {"serialised with an empty name", [&] { return serialised(Names{{""}}); }},
        {"serialised without a catalogue", [&] { return serialised(Names{{"binary"}}); }, true},
        {"serialised in an unknown format", [&] { return serialised(Names{{"text"}}); }},
        {"serialised in a format of another type", [&] { return serialised(Names{{"int"}}); }},
        {"serialised with a failing deserialiser", [&] { return serialised(Names{{"broken"}}); }},
        {"serialised bytes that are no uuid",
         [&] {
             // The format is right and has a deserialiser, so the refusal has to come from reading
             // the bytes.
             GenericPayload p;
             p.addSerialised({1, 2, 3});
             return std::make_pair(Names{{"binary"}}, p);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.withoutCatalogue) {
            // The old cancellation must be gone before the new one registers at the same address.
            // No request is waiting at this point, so no replies are sent.
            cancellation.reset();
            make(nullptr);
        }
        auto m = message();
        auto [names, payload] = c.build();
        m.wireFormats = names;
        // Events pile up over the cases, so only those after this mark belong to the current one:
        // the first case compares from 0, the second from 1.
        auto before = local->events().size();
        deliver(m, payload);
        auto events = local->events();
        EXPECT_EQ(std::vector<Event>(events.begin() + before, events.end()),
                  (std::vector<Event>{{"release", m.requestID}}));
        EXPECT_EQ(local->outstandingRequests(), 0u);
    }
    // Looks over all cases at once, on the local router's own account of cancellations.
    EXPECT_TRUE(local->cancellationsRequested().empty());
}

TEST_F(RemoteCancellationTest, AFailingCancellationIsSwallowedAndTheRequestStillReleased) {
    // Set before the message is sent, because the handler's thread reads it without a lock.
    local->throwOnCancel = true;
    auto m = message();
    deliver(m, nativeUuid(target));
    EXPECT_EQ(local->events(), (std::vector<Event>{{"cancel", target}, {"release", m.requestID}}));
    EXPECT_EQ(local->outstandingRequests(), 0u);
}

TEST_F(RemoteCancellationTest, ConnectInstallsOneInboundRouteThatCarriesMessagesFromTheTransport) {
    // The routing arguments are checked one by one below, as a wrong flag might still let this
    // single message through.
    cancellation->onTransportConnected({7});
    ASSERT_EQ(router->installed.size(), 1u);
    const auto& r = router->installed[0];
    EXPECT_EQ(r.address, cancellationAddress);
    EXPECT_EQ(r.priority, 1u);
    EXPECT_TRUE(r.inbound);
    EXPECT_EQ(r.transportID, 7);
    EXPECT_TRUE(r.fromNode.is_nil());
    EXPECT_FALSE(r.replace);
    EXPECT_TRUE(r.exactEndpoint);
    EXPECT_EQ(router->routes().size(), 1u);

    auto m = message();
    m.wireFormats = std::vector<std::string>{"binary"};
    auto bytes = messaging::encodeMessage(m, serialisedUuid(target));
    // Sent from a thread of its own, as a transport would deliver, and not from the one that
    // installed the route.
    std::thread transport([&] { EXPECT_TRUE(router->receiveFromTransport(7, bytes.data(), bytes.size())); });
    transport.join();
    // The router passes the message on to the local router, so the two are drained in that order.
    router->waitUntilIdle();
    local->waitUntilIdle();
    EXPECT_EQ(local->events(), (std::vector<Event>{{"cancel", target}, {"release", m.requestID}}));
    // The same bytes under transport id 8 find no route, because the route was installed for 7
    // only.
    EXPECT_FALSE(router->receiveFromTransport(8, bytes.data(), bytes.size()));
}

// The second connect overwrites the remembered route, so the first is no longer within reach of a
// disconnect.
TEST_F(RemoteCancellationTest, ASecondConnectKeepsTheFirstRouteAndDisconnectRemovesOnlyTheNewest) {
    cancellation->onTransportConnected({1});
    cancellation->onTransportConnected({2});
    ASSERT_EQ(router->installed.size(), 2u);
    auto first = router->installed[0].id, second = router->installed[1].id;
    EXPECT_EQ(router->routes().size(), 2u);
    cancellation->onTransportDisconnected({2});
    EXPECT_EQ(router->removed, std::vector<messaging::RoutingTableEntryID>{second});
    // The wait names only the removed route's handler; deliveries through the first route are not
    // waited for.
    EXPECT_EQ(router->waited, std::vector<std::set<unsigned long>>{{second.getHandlerID()}});
    ASSERT_EQ(router->routes().size(), 1u);
    EXPECT_EQ(router->routes()[0].id, first);
}

// Without a connect the remembered route is a default one with handler id 0. Both calls are still
// made with it, and they have to return.
TEST_F(RemoteCancellationTest, DisconnectRightAfterConstructionRemovesTheDefaultRoute) {
    cancellation->onTransportDisconnected({3});
    EXPECT_EQ(router->removed, std::vector<messaging::RoutingTableEntryID>{messaging::RoutingTableEntryID{}});
    EXPECT_EQ(router->waited, std::vector<std::set<unsigned long>>{{0}});
}

// Holds one delivery at the gate and checks that the disconnect cannot finish before it is let
// through.
TEST_F(RemoteCancellationTest, DisconnectReturnsOnlyAfterTheRunningDeliveryThroughTheRoute) {
    Gate gate;
    local->transportGate = &gate;
    cancellation->onTransportConnected({1});
    auto m = message();
    m.wireFormats = std::vector<std::string>{"binary"};
    auto bytes = messaging::encodeMessage(m, serialisedUuid(target));
    ASSERT_TRUE(router->receiveFromTransport(1, bytes.data(), bytes.size()));
    // Without this the disconnect could come before the delivery had reached the gate, and the
    // test would prove nothing.
    gate.awaitWaiters(1);

    std::atomic<bool> returned{false};
    // The disconnect needs its own thread, since it blocks until this one opens the gate.
    std::thread host([&] {
        cancellation->onTransportDisconnected({1});
        returned = true;
    });
    // Once the route is gone the host waits only for the delivery the gate holds.
    while (!router->routes().empty()) std::this_thread::yield();
    // The route has already left the table, so the call has got past the removal and only the held
    // delivery keeps it from returning.
    EXPECT_FALSE(returned);
    gate.open();
    host.join();
    EXPECT_TRUE(returned);
    // The end of the route's delivery does not mean that the cancellation handler has run; that
    // happens on the local router's threads.
    local->waitUntilIdle();
    // A message accepted before the disconnect is still handled in full.
    EXPECT_EQ(local->events(), (std::vector<Event>{{"cancel", target}, {"release", m.requestID}}));
}

TEST_F(RemoteCancellationTest, DestructionAnswersEveryWaitingRequesterOnce) {
    std::mutex mutex;
    // Filled on the router's threads under the mutex, and read without it once the router is idle.
    std::map<Address, std::vector<std::pair<Metadata, GenericPayload>>> replies;
    std::vector<Address> requesters = {Address(newId(), 4), Address(newId(), 9)};
    for (const auto& r : requesters) {
        // Routes for the two requesters, so that replies sent through the router can be caught.
        // The handler copies r because it is called after the loop has moved on.
        router->setHandlerFor(
            r,
            [&, r](Metadata m, GenericPayload p) {
                std::lock_guard lock(mutex);
                replies[r].emplace_back(std::move(m), std::move(p));
            },
            1, false, 0, {}, false, true);
        // Registers the request without sending a message, so no handler releases it and it is
        // still waiting at the destruction.
        local->registerRequest(newId(), cancellationAddress, r);
    }
    auto elsewhere = newId();
    // A request to endpoint 5 of the same node must survive, which shows that only the
    // cancellation address is cleared.
    local->registerRequest(elsewhere, Address(node, 5), Address(newId(), 1));

    cancellation.reset();
    router->waitUntilIdle();
    // operator[] below would add missing keys, so the number of requesters that were answered is
    // checked before it is used.
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& r : requesters) {
        SCOPED_TRACE(r.toString());
        ASSERT_EQ(replies[r].size(), 1u);
        const auto& [m, p] = replies[r][0];
        EXPECT_EQ(m.to, r);
        EXPECT_TRUE(m.isError);
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p.get<std::string>(0), "Target Address Removed");
        // Read as int, the type the literal 0 has when the payload is built.
        EXPECT_EQ(p.get<int>(1), 0);
    }
    // The two answered requests have left the table and the one for endpoint 5 is still there.
    EXPECT_EQ(local->outstandingRequests(), 1u);
    EXPECT_EQ(local->requestCount(elsewhere), 1u);
    // With the handler gone the local router refuses new messages to the address.
    EXPECT_FALSE(local->sendTo(message(), nativeUuid(target), false));
}

TEST_F(RemoteCancellationTest, TheCatalogueLivesAsLongAsTheLocalRouterHoldsTheHandler) {
    std::weak_ptr<SerialisationCatalogue> watched = catalogue;
    // Drops the test's own reference; the catalogue now lives only through the cancellation and
    // the handler it registered.
    catalogue.reset();
    EXPECT_FALSE(watched.expired());
    auto m = message();
    m.wireFormats = std::vector<std::string>{"binary"};
    // Reading a serialised uuid proves that the catalogue still works, not just that it exists.
    deliver(m, serialisedUuid(target));
    EXPECT_EQ(local->cancellationsRequested(), std::vector<boost::uuids::uuid>{target});
    cancellation.reset();
    // Both remaining holders must be gone, so this would also fail if the handler stayed in the
    // local router.
    EXPECT_TRUE(watched.expired());
}

TEST_F(RemoteCancellationTest, AnEmptyProviderIsRefused) {
    // The null provider leads to a null router pointer, which the constructor refuses before it
    // registers anything.
    EXPECT_THROW(RemoteCancellation(nullptr, catalogue), std::invalid_argument);
}

// Only a disconnect removes a route. A host that destroys the cancellation while connected still
// has the route in its router.
TEST_F(RemoteCancellationTest, DestructionLeavesTheTransportRouteToTheRoutersOwner) {
    cancellation->onTransportConnected({1});
    cancellation.reset();
    EXPECT_EQ(router->routes().size(), 1u);
    EXPECT_TRUE(router->removed.empty());
}

}  // namespace
}  // namespace agent::spf::cancellation::test

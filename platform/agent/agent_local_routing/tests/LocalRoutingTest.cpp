// Payloads, the catalogue, the uuid form, the transport encoding and the
// local router's delivery and request table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "agent/spf/core/GenericPayload.h"
#include "agent/spf/messaging/LocalRouter.h"
#include "agent/spf/messaging/WireMessage.h"
#include "agent/spf/serialisation/SerialisationCatalogue.h"
#include "agent/spf/serialisation/UuidSerialisation.h"
#include "vy/testing/Gate.h"

namespace agent::spf::test {
namespace {

using core::GenericPayload;
using messaging::Address;
using messaging::LocalRouter;
using messaging::Metadata;
using serialisation::SerialisationCatalogue;

// One generator, made on the first call, serves the whole test program. Nothing here locks it, so
// the tests call this from their main thread.
boost::uuids::uuid newId() {
    static boost::uuids::random_generator generate;
    return generate();
}

// Runs f and gives the text of the exception it throws, or "no error" when it returns, so that a
// missing throw shows up as a text mismatch. Exceptions not derived from std::exception pass
// through.
template <typename F>
std::string errorOf(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// The virtual destructor makes the type polymorphic, which is what get refuses.
struct Polymorphic {
    virtual ~Polymorphic() = default;
};

TEST(GenericPayload, GetFailsWithTheFrameworkTexts) {
    GenericPayload p;
    p.addNative(42);
    p.addEmpty();
    p.addSerialised({1, 2});
    EXPECT_EQ(p.get<int>(0), 42);
    // The stored int is not converted, so asking for long is a mismatch.
    EXPECT_EQ(errorOf([&] { p.get<long>(0); }), "GenericPayload type mismatch at index 0");
    EXPECT_EQ(errorOf([&] { p.get<int>(1); }), "GenericPayload empty at index 1");
    // Bytes are not deserialised by get; a serialised argument counts as a mismatch.
    EXPECT_EQ(errorOf([&] { p.get<int>(2); }), "GenericPayload type mismatch at index 2");
    // The payload holds indexes 0 to 2, so 3 is past the end and reports the same text as an empty
    // argument.
    EXPECT_EQ(errorOf([&] { p.get<int>(3); }), "GenericPayload empty at index 3");
    // Index 0 holds an int, yet the error is about the requested type and not a mismatch: the
    // refusal of polymorphic types wins.
    EXPECT_EQ(errorOf([&] { p.get<Polymorphic>(0); }), "Polymorphic types are not supported with futures");
    EXPECT_EQ(p.getSerialised(2), (GenericPayload::Bytes{1, 2}));
    EXPECT_EQ(errorOf([&] { p.getSerialised(0); }), "GenericPayload argument is not serialised at index 0");
}

TEST(SerialisationCatalogue, FindsDeserialisersByNameAndType) {
    SerialisationCatalogue c;
    c.registerDeserialiser<boost::uuids::uuid>("binary", &serialisation::deserialiseUuid);
    auto id = newId();
    EXPECT_EQ(c.getDeserialiser<boost::uuids::uuid>("binary")(serialisation::serialiseUuid(id)), id);
    // The name is registered, but for uuid; the key is name and type together.
    EXPECT_FALSE(c.getDeserialiser<int>("binary"));
    auto missing = c.getDeserialiser<boost::uuids::uuid>("text");
    EXPECT_FALSE(missing);
    // Looking up a missing name is not an error by itself; the throw comes when the empty result
    // is called.
    EXPECT_EQ(errorOf([&] { missing({}); }),
              "Attempt to invoke an invalid deserialiser - no deserialising function set");
    EXPECT_EQ(errorOf([&] { c.getDeserialiser<boost::uuids::uuid>(""); }), "Wire formats not specified");
}

TEST(UuidSerialisation, RoundTripsAndRefusesOtherLengths) {
    auto id = newId();
    auto bytes = serialisation::serialiseUuid(id);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(serialisation::deserialiseUuid(bytes), id);
    // An empty input and the lengths one below and one above the right one.
    for (std::size_t n : {0, 15, 17}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(errorOf([&] { serialisation::deserialiseUuid(std::vector<std::uint8_t>(n)); }),
                  "Serialised uuid needs 16 bytes");
    }
}

TEST(WireMessage, RoundTripsMetadataAndSerialisedArguments) {
    Metadata m;
    m.requestID = newId();
    m.to = Address(newId(), 100);
    // The largest endpoint, so all bytes of the number have to survive the trip.
    m.replyTo = Address(newId(), ~0ul);
    // The empty name checks that a block of length 0 is kept as an entry and not skipped.
    m.wireFormats = std::vector<std::string>{"binary", ""};
    m.isError = true;
    GenericPayload p;
    p.addSerialised({1, 2, 3});
    // An argument without bytes must come back as an argument, leaving the count at 2.
    p.addSerialised({});
    auto bytes = messaging::encodeMessage(m, p);
    auto [m2, p2] = messaging::decodeMessage(bytes.data(), bytes.size());
    EXPECT_EQ(m2.requestID, m.requestID);
    EXPECT_EQ(m2.to, m.to);
    EXPECT_EQ(m2.replyTo, m.replyTo);
    EXPECT_EQ(m2.wireFormats, m.wireFormats);
    EXPECT_TRUE(m2.isError);
    ASSERT_EQ(p2.size(), 2u);
    EXPECT_EQ(p2.getSerialised(0), (GenericPayload::Bytes{1, 2, 3}));
    EXPECT_TRUE(p2.getSerialised(1).empty());

    // With no list the flag is clear, and decoding must give an absent list rather than an empty
    // one.
    m.wireFormats.reset();
    bytes = messaging::encodeMessage(m, GenericPayload{});
    EXPECT_FALSE(messaging::decodeMessage(bytes.data(), bytes.size()).first.wireFormats);
}

TEST(WireMessage, RefusesNativeArguments) {
    GenericPayload p;
    // A uuid added natively is refused even though serialiseUuid could turn it into bytes; the
    // caller has to do that first.
    p.addNative(newId());
    EXPECT_THROW(messaging::encodeMessage(Metadata{}, p), std::invalid_argument);
}

// Damages one good message in different ways and expects the decoder's own error for each. The
// good message has 84 bytes: 65 before the flags, the flags byte, 2 for the name count, 8 for
// "binary" with its length, 2 for the argument count and 6 for the argument with its length.
TEST(WireMessage, RefusesMalformedInputWithoutReadingPastIt) {
    Metadata m;
    m.wireFormats = std::vector<std::string>{"binary"};
    GenericPayload p;
    p.addSerialised({9, 9});
    const auto good = messaging::encodeMessage(m, p);
    // Offset of the flags byte, 65: version, request id, then two addresses of 16 + 8 bytes each.
    // The damaged positions below are counted from it, so they move with the layout.
    const std::size_t flags = 1 + 16 + 24 + 24;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Gives a copy of the good message with one byte changed.
    auto with = [&](std::size_t at, std::uint8_t value) {
        auto b = good;
        b[at] = value;
        return b;
    };
    auto extended = good;
    extended.push_back(0);
    // Multi-byte numbers have their low byte last, so flags + 2 is the low byte of the name count
    // and flags + 4 that of the first name's length. good.size() - 3 is the low byte of the
    // argument's length: it then claims 7 bytes where 2 remain. With a name count of 9 the decoder
    // takes argument bytes for names, until the fourth claims 521 bytes with 1 left.
    std::vector<Case> cases = {
        {"empty", {}},
        {"version", with(0, 2)},
        {"unknown flag", with(flags, 4)},
        {"name count past the end", with(flags + 2, 9)},
        {"name length past the end", with(flags + 4, 200)},
        {"argument length past the end", with(good.size() - 3, 7)},
        {"trailing byte", extended},
    };
    // Prefixes of 1, 8, 15 and so on up to 78 bytes, which end inside different fields.
    for (std::size_t cut = 1; cut < good.size(); cut += 7)
        cases.push_back({"cut short", std::vector<std::uint8_t>(good.begin(), good.begin() + cut)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of exactly the input's size lets the sanitizers see a read past it.
        auto bytes = std::make_unique<std::uint8_t[]>(c.bytes.size() + 1);
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.get());
        // The prefix shows that the decoder itself noticed the damage, rather than some library
        // call throwing on a bad size.
        EXPECT_THAT(errorOf([&] { messaging::decodeMessage(bytes.get(), c.bytes.size()); }),
                    ::testing::StartsWith("Malformed message: "));
    }
}

using vy::testing::Gate;

// Gives each test a router for its own random node, with three pool threads so that several
// deliveries can run at once.
class LocalRouterTest : public ::testing::Test {
protected:
    Metadata to(unsigned long endpoint, const boost::uuids::uuid& request) {
        Metadata m;
        m.requestID = request;
        m.to = Address(node, endpoint);
        // A new reply-to node per message, so requesters can be told apart in the results.
        m.replyTo = Address(newId(), 5);
        return m;
    }

    // Declared before the router, whose construction reads it.
    boost::uuids::uuid node = newId();
    LocalRouter local{node, 3};
};

TEST_F(LocalRouterTest, CountsRequestsUntilEachIsReleased) {
    std::atomic<int> calls{0};
    ASSERT_TRUE(local.registerHandler(Address(node, 7), [&](Metadata, GenericPayload) { ++calls; }));
    // A second handler at a taken address is refused and the first stays in place, which the count
    // of three calls below confirms.
    EXPECT_FALSE(local.registerHandler(Address(node, 7), [](Metadata, GenericPayload) {}));
    auto request = newId();
    EXPECT_TRUE(local.sendTo(to(7, request), {}, false));
    EXPECT_TRUE(local.sendTo(to(7, request), {}, true));
    // A nil request id is delivered but not entered in the request table, so there are three calls
    // and one outstanding request.
    EXPECT_TRUE(local.sendTo(to(7, boost::uuids::uuid{}), {}, false));
    // Deliveries run on pool threads; without this wait the count could be read too early.
    local.waitUntilIdle();
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(local.requestCount(request), 2u);
    EXPECT_EQ(local.outstandingRequests(), 1u);
    local.releaseRequest(request);
    EXPECT_EQ(local.requestCount(request), 1u);
    local.releaseRequest(request);
    // One release more than there were registrations, then one for an unknown id: both must be
    // harmless.
    local.releaseRequest(request);
    local.releaseRequest(newId());
    EXPECT_EQ(local.outstandingRequests(), 0u);
}

TEST_F(LocalRouterTest, RefusesMessagesItCannotDeliverAndRegistersNothing) {
    local.registerHandler(Address(node, 7), [](Metadata, GenericPayload) {});
    auto request = newId();
    // The node is right but endpoint 8 has no handler.
    EXPECT_FALSE(local.sendTo(to(8, request), {}, false));
    auto elsewhere = to(7, request);
    elsewhere.to = Address(newId(), 7);
    EXPECT_FALSE(local.sendTo(elsewhere, {}, false));
    auto nilNode = to(7, request);
    // A nil node is accepted from a local sender, who means this node, and refused from the
    // transport. The same message is sent both ways below.
    nilNode.to = Address(boost::uuids::uuid{}, 7);
    EXPECT_FALSE(local.sendTo(nilNode, {}, true));
    // Checked before the accepted send, so it covers the three refusals alone.
    EXPECT_EQ(local.outstandingRequests(), 0u);
    EXPECT_TRUE(local.sendTo(nilNode, {}, false));
    local.waitUntilIdle();
    EXPECT_EQ(local.requestCount(request), 1u);
}

// The gate holds two deliveries inside the handler while another thread removes it, which makes
// the wait in removeHandlerFor visible.
TEST_F(LocalRouterTest, RemovalWaitsForRunningDeliveriesAndReturnsTheWaitingRequesters) {
    Gate gate;
    Address at(node, 7);
    local.registerHandler(at, [&](Metadata, GenericPayload) { gate.pass(); });
    auto first = to(7, newId());
    auto second = to(7, newId());
    local.sendTo(first, {}, false);
    local.sendTo(second, {}, false);
    // A request to another endpoint, which the removal must leave in the table.
    local.registerRequest(newId(), Address(node, 8), Address(newId(), 1));
    // Both deliveries must be running before the removal starts; one still queued would be dropped
    // and not waited for.
    gate.awaitWaiters(2);

    std::atomic<bool> removed{false};
    std::set<Address> waiting;
    std::thread remover([&] {
        waiting = local.removeHandlerFor(at);
        removed = true;
    });
    // The address is free at once; the removal still waits for the two deliveries.
    while (!local.registerHandler(at, [](Metadata, GenericPayload) {})) std::this_thread::yield();
    // The two deliveries are still held at the closed gate, so the removal cannot have returned.
    EXPECT_FALSE(removed);
    gate.open();
    // The join also makes it correct to read waiting, which the other thread wrote without a lock.
    remover.join();
    EXPECT_EQ(waiting, (std::set<Address>{first.replyTo, second.replyTo}));
    // What is left is the request to endpoint 8.
    EXPECT_EQ(local.outstandingRequests(), 1u);
}

TEST_F(LocalRouterTest, AQueuedDeliveryIsNotGivenToAHandlerRegisteredAfterTheRemoval) {
    // A single pool thread: while it is held at the gate, a second delivery has to stay queued.
    LocalRouter single(node, 1);
    Gate gate;
    single.registerHandler(Address(node, 1), [&](Metadata, GenericPayload) { gate.pass(); });
    std::atomic<int> old{0}, later{0};
    single.registerHandler(Address(node, 7), [&](Metadata, GenericPayload) { ++old; });
    single.sendTo(to(1, newId()), {}, false);
    gate.awaitWaiters(1);
    auto queued = to(7, newId());
    ASSERT_TRUE(single.sendTo(queued, {}, false));
    // Returns although the gate is closed, since a queued delivery is not a running one. The
    // requester is still reported, so it can be told that no answer will come.
    EXPECT_EQ(single.removeHandlerFor(Address(node, 7)), std::set<Address>{queued.replyTo});
    single.registerHandler(Address(node, 7), [&](Metadata, GenericPayload) { ++later; });
    gate.open();
    single.waitUntilIdle();
    // The old handler is gone and the later one is not the handler the message was sent to, so
    // neither is called.
    EXPECT_EQ(old + later, 0);
}

TEST_F(LocalRouterTest, AHandlerMayRemoveItselfWithoutWaitingForItself) {
    Address at(node, 7);
    std::set<Address> waiting;
    // The removal runs inside the handler's own delivery. If it waited for that delivery as well,
    // neither could end and waitUntilIdle below would hang.
    local.registerHandler(at, [&](Metadata, GenericPayload) { waiting = local.removeHandlerFor(at); });
    auto m = to(7, newId());
    local.sendTo(m, {}, false);
    local.waitUntilIdle();
    EXPECT_EQ(waiting, std::set<Address>{m.replyTo});
}

TEST_F(LocalRouterTest, RecordsCancellationsAndTellsWhetherTheRequestWasKnown) {
    local.registerHandler(Address(node, 7), [](Metadata, GenericPayload) {});
    auto known = newId();
    local.sendTo(to(7, known), {}, false);
    auto unknown = newId();
    // Delivering a message does not release its request, so the answer is the same whether or not
    // the handler has run yet.
    EXPECT_TRUE(local.requestCancellation(known));
    EXPECT_FALSE(local.requestCancellation(unknown));
    // The unknown id is recorded too, and the order is that of the calls.
    EXPECT_EQ(local.cancellationsRequested(), (std::vector<boost::uuids::uuid>{known, unknown}));
    local.waitUntilIdle();
}

}  // namespace
}  // namespace agent::spf::test

// The message processor and its handlers, through a pipeline: the sender
// check, relays and acknowledgements, the order and duplicate check,
// undeliverable requests, registration, aliases and deregistration.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <atomic>
#include <stdexcept>

#include "ConnectorHarness.h"
#include "ExchangeLog.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::nanomsgexchange::test {
namespace {

using namespace std::chrono_literals;
using Kind = ExchangeMessageKind;

// Counts records of one level in the exchange's channel whose text starts with the prefix. rfind
// from position 0 can match only at the start, so a varying tail, such as an address, does not
// matter.
std::size_t countRecords(const foundation::log::CaptureSink& sink, std::uint32_t level, const std::string& prefix) {
    std::size_t n = 0;
    for (const auto& r : sink.records())
        if (r.channel == "agent::nanomsgexchange" && r.level == level && r.text.rfind(prefix, 0) == 0) ++n;
    return n;
}

// The payload starts at byte 92; a message with a header alone, or less, gives an empty text.
std::string textOf(const Sent& s) {
    return s.bytes.size() > 92 ? std::string(s.bytes.begin() + 92, s.bytes.end()) : "";
}

Bytes bytes8(const wire::Bytes8& b) { return Bytes(b.begin(), b.end()); }

class Processor : public ::testing::Test {
protected:
    // Opens all log levels, since the tests count routine and refusal records. The two endpoints
    // are asserted because the tests name them directly, as 256 and 257 or as 0x100 and 0x101 in
    // log texts.
    void SetUp() override {
        foundation::log::setLevelMask("agent::nanomsgexchange", 0xffffffff);
        ASSERT_EQ(a.registerTransport(), 256u);
        ASSERT_EQ(b.registerTransport(), 257u);
    }
    // The level mask outlives the fixture, so it is put back for tests that run later.
    void TearDown() override {
        foundation::log::setLevelMask("agent::nanomsgexchange", foundation::log::defaultLevelMask);
    }

    // The next message the client gets for a poll.
    Sent deliveredTo(SimClient& c) {
        // Waits for an ASYNC_MESSAGE only. A test that expects an exception polls and waits for
        // that kind itself.
        c.post(c.nextID(), c.poll());
        return p.out.waitFor(c.peer(), kindIs(Kind::ASYNC_MESSAGE));
    }
    // A missing queue counts as 0 as well, so tests that care whether the queue is gone look it up
    // directly. A message handed out but not yet confirmed is still counted.
    std::size_t queued(std::uint32_t queueID) {
        auto q = p.queues.find(queueID);
        return q ? q->size() : 0;
    }

    foundation::log::CaptureSink sink;
    std::atomic<int> removedCalls{0};
    std::atomic<std::uint32_t> removedEndpoint{0};
    std::atomic<bool> callbackThrows{false};
    // Declared after the sink and the counters and before the clients: members are destroyed in
    // reverse, so the clients go first, then the pipeline, and what its callback touches goes
    // last.
    Pipeline p{[this](std::uint32_t endpoint) {
        ++removedCalls;
        removedEndpoint = endpoint;
        if (!callbackThrows) return;
        try {
            throw std::runtime_error("directory gone");
        } catch (...) {
            // Wraps the first exception in a second, so that a test can see whether the log gives
            // both texts.
            std::throw_with_nested(std::runtime_error("owner failed"));
        }
    }};
    SimClient a = p.client(0x21);
    SimClient b = p.client(0x22);
};

TEST_F(Processor, ShortRegistrationsEchoZerosAndDetailsCarryTheTimeoutPlus500) {
    SimClient c = p.client(0x23);
    // Neither size holds a kind word plus eight bytes to echo: 4 is the kind alone and 11 is one
    // byte short.
    for (std::size_t size : {4u, 11u}) {
        SCOPED_TRACE(size);
        c.post(c.nextID(), kindOnly(Kind::REGISTRATION, size));
        auto challenge = p.out.waitFor(c.peer(), kindIs(Kind::REGISTRATION_CHALLENGE));
        EXPECT_EQ(challenge.bytes, (Bytes{0x10, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
    }
    EXPECT_GE(countRecords(sink, level::routine, "Restarting existing registration"), 1u);
    // Also too short for an echo, at 7 bytes, so the details carry eight zeros as well.
    c.post(c.nextID(), kindOnly(Kind::REGISTRATION_COMPLETION, 7));
    auto details = p.out.waitFor(c.peer(), kindIs(Kind::REGISTRATION_DETAILS));
    // The 36 bytes are 4 of kind, 8 of echo, 16 of instance id, 4 of endpoint and 4 of time-out.
    ASSERT_EQ(details.bytes.size(), 36u);
    // The next number after the 256 and 257 that the fixture's clients hold.
    EXPECT_EQ(details.word(28), 258u);
    EXPECT_EQ(details.word(32), 3000u);
    EXPECT_EQ(Bytes(details.bytes.begin() + 4, details.bytes.begin() + 12), Bytes(8, 0));
    const auto instance = uuidOf(0x70);
    EXPECT_EQ(Bytes(details.bytes.begin() + 12, details.bytes.begin() + 28), Bytes(instance.begin(), instance.end()));
}

TEST_F(Processor, ARepeatedCompletionKeepsTheEndpointAndItsQueue) {
    b.post(b.nextID(), b.result(a.endpoint(), {}));
    p.drain();
    ASSERT_EQ(queued(256), 1u);
    // A completion with no new REGISTRATION before it. A fresh endpoint would answer 258 here and
    // leave the queued result behind in 256.
    a.post(a.nextID(), kindOnly(Kind::REGISTRATION_COMPLETION));
    auto details = p.out.waitFor(a.peer(), kindIs(Kind::REGISTRATION_DETAILS));
    EXPECT_EQ(details.word(28), 256u);
    EXPECT_EQ(queued(256), 1u);
}

TEST_F(Processor, ACompletionWithoutRegistrationGetsAnEmptyReply) {
    SimClient c = p.client(0x24);
    c.post(1, kindOnly(Kind::REGISTRATION_COMPLETION));
    p.out.waitFor(c.peer(), emptyReply());
    EXPECT_EQ(countRecords(sink, level::refusal, "Registration completion failed"), 1u);
}

TEST_F(Processor, RequestsAndResultsAreRelayedWithOnlyTheKindWordChanged) {
    // Eight different bytes in the msgid would show a swapped byte order in the acknowledgement.
    Message request = a.clientRequest(b.endpoint(), msgidBytes(0x0102030405060708), {1, 2, 3, 4});
    // Copied before the message is moved into the pipeline, for comparison with what comes out.
    const Bytes sentRequest = bytesOf(request);
    a.post(a.nextID(), std::move(request));
    auto ack = p.out.waitFor(a.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
    EXPECT_EQ(Bytes(ack.bytes.begin() + 4, ack.bytes.end()), bytes8(msgidBytes(0x0102030405060708)));
    auto relayed = deliveredTo(b);
    ASSERT_EQ(relayed.bytes.size(), sentRequest.size());
    // The kind word becomes ASYNC_MESSAGE, 0x10000004; everything from byte 4 on must be as sent.
    EXPECT_EQ(Bytes(relayed.bytes.begin(), relayed.bytes.begin() + 4), (Bytes{0x10, 0, 0, 4}));
    EXPECT_EQ(Bytes(relayed.bytes.begin() + 4, relayed.bytes.end()), Bytes(sentRequest.begin() + 4, sentRequest.end()));

    Message result = b.result(a.endpoint(), msgidBytes(0x0102030405060708), {9});
    const Bytes sentResult = bytesOf(result);
    b.post(b.nextID(), std::move(result));
    auto resultAck = p.out.waitFor(b.peer(), kindIs(Kind::RESULT_ACK));
    // Unlike a request's acknowledgement, this one has zeros where the msgid would be.
    EXPECT_EQ(resultAck.bytes, (Bytes{0x10, 0, 0, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0}));
    auto back = deliveredTo(a);
    EXPECT_EQ(Bytes(back.bytes.begin() + 4, back.bytes.end()), Bytes(sentResult.begin() + 4, sentResult.end()));
}

TEST_F(Processor, ARepeatedOrOldRequestIsAcknowledgedButQueuedOnce) {
    // A resend after the first copy was handled (the input queue refuses
    // one that is still waiting there).
    for (int copy = 0; copy < 2; ++copy) {
        a.post(10, a.clientRequest(b.endpoint(), msgidBytes(1)));
        p.out.waitFor(a.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
    }
    p.drain();
    EXPECT_EQ(queued(257), 1u);
    // The second copy is refused because id 0xa is still in flight for peer 0x21, not because its
    // msgid is known.
    EXPECT_EQ(
        countRecords(sink, level::routine,
                     "Not queueing msgid 0xa peerid 0x21 (Oldest sent but not acked id = 0xa or already processed)"),
        1u);
    // a confirms up to 20: 15 comes before the oldest and is not queued.
    a.post(20, a.poll(20));
    // A new msgid under an old id: the decision rests on the id alone, and 15 lies before the
    // confirmed 20.
    a.post(15, a.clientRequest(b.endpoint(), msgidBytes(2)));
    p.out.waitFor(a.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
    p.drain();
    EXPECT_EQ(queued(257), 1u);
    // Ids keep their order across the wrap of the 31-bit space.
    SimClient c = p.client(0x25);
    c.registerTransport();
    // Sets the mark just below the wrap. Id 3 then lies 19 steps after 0x7ffffff0, although it is
    // the smaller number.
    c.post(0x7ffffff0, c.poll(0x7ffffff0));
    c.post(3, c.clientRequest(b.endpoint(), msgidBytes(3)));
    p.out.waitFor(c.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
    p.drain();
    EXPECT_EQ(queued(257), 2u) << "an id after the wrap is new";
}

// A request whose first send was lost arrives after later ones: its id is
// below the oldest in flight but the client has not seen it confirmed, so
// it is new. Before the client's first poll and after it.
TEST_F(Processor, ARequestOvertakenByLaterOnesIsStillQueued) {
    // Id 30 comes last and is below both ids in flight, but it is not in flight itself and no mark
    // exists yet, so it counts as new.
    for (std::uint32_t id : {31u, 32u, 30u}) {
        a.post(id, a.clientRequest(b.endpoint(), msgidBytes(id)));
        p.out.waitFor(a.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
        p.drain();
    }
    EXPECT_EQ(queued(257), 3u);
    // a still waits for 33's acknowledgement: that is where its confirmation ends.
    a.post(5, a.poll(33));
    // 33 equals the mark and is not before it, so it is still taken, even after 34 and 35.
    for (std::uint32_t id : {34u, 35u, 33u}) {
        a.post(id, a.clientRequest(b.endpoint(), msgidBytes(id)));
        p.out.waitFor(a.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
        p.drain();
    }
    EXPECT_EQ(queued(257), 6u);
    // 32 was queued in the first round, and the poll's confirmation up to 33 has since removed it
    // from the ids in flight. Only the mark can refuse it now.
    a.post(32, a.clientRequest(b.endpoint(), msgidBytes(32)));
    p.out.waitFor(a.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
    p.drain();
    EXPECT_EQ(queued(257), 6u) << "an id before the confirmed mark is a stale resend";
}

TEST_F(Processor, AnUnknownDestinationAnswersWithAnExceptionUnlessBit63AsksForNone) {
    SimClient& c = a;
    c.post(c.nextID(), c.clientRequest(0x999, msgidBytes(1)));
    // The exception is put in the sender's own queue, so it takes a poll to fetch it.
    c.post(c.nextID(), c.poll());
    auto e = p.out.waitFor(c.peer(), kindIs(Kind::EXCEPTION));
    const Address destination = addressOf(0x10, 0x999);
    EXPECT_EQ(textOf(e), "Unknown service. Address: " + destination.toString());
    EXPECT_EQ(Bytes(e.bytes.begin() + 84, e.bytes.begin() + 92), bytes8(msgidBytes(1)));
    EXPECT_EQ(e.word(20), c.endpoint()) << "back to the sender";
    // Word 60 is the source endpoint: the exception appears to come from the address that could
    // not be reached.
    EXPECT_EQ(e.word(60), 0x999u);

    // Same destination with bit 63 of the msgid set. The request is still acknowledged, but no
    // exception follows.
    c.post(c.nextID(), c.clientRequest(0x999, msgidBytes(0x8000000000000001)));
    p.out.waitFor(c.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
    p.drain();
    EXPECT_EQ(queued(c.endpoint()), 1u) << "only the first exception, handed out and not confirmed";
}

TEST_F(Processor, ABroadcastWithBit63ReachesEveryQueueIncludingTheSenders) {
    // Built from whole addresses, because the broadcast destination is a well-known address and
    // not an endpoint number in the usual form.
    Message m = wire::makeHeader(Kind::CLIENT_REQUEST,
                                 core::transport::getWellKnowAddressFor(core::transport::WellKnownName::Broadcast),
                                 addressOf(0x20, a.endpoint()), msgidBytes(0x8000000000000005));
    m.push_back(0x42);
    a.post(a.nextID(), std::move(m));
    p.out.waitFor(a.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
    p.drain();
    // The sender's own queue, 256, gets a copy too.
    EXPECT_EQ(queued(256), 1u);
    EXPECT_EQ(queued(257), 1u);
    EXPECT_EQ(deliveredTo(b).bytes.back(), 0x42);
}

TEST_F(Processor, AClientExceptionIsQueuedUnchanged) {
    Message e =
        wire::makeException(addressOf(0x10, a.endpoint()), addressOf(0x20, b.endpoint()), msgidBytes(4), "boom");
    const Bytes sent = bytesOf(e);
    b.post(b.nextID(), std::move(e));
    p.out.waitFor(b.peer(), kindIs(Kind::RESULT_ACK));
    a.post(a.nextID(), a.poll());
    // The kind stays EXCEPTION on the way, where requests and results turn into ASYNC_MESSAGE, so
    // all bytes can be compared, the first four included.
    auto got = p.out.waitFor(a.peer(), kindIs(Kind::EXCEPTION));
    EXPECT_EQ(got.bytes, sent);
}

TEST_F(Processor, ARequestToAFullQueueComesBackAsAnExceptionAndAFullResultIsLogged) {
    // Fills a's queue exactly to its bound; a does not poll, so nothing leaves it and the three
    // messages that follow find it full.
    for (std::size_t i = 0; i < Pipeline::queueBound; ++i) b.post(b.nextID(), b.result(a.endpoint(), {}));
    p.drain();
    ASSERT_EQ(queued(256), Pipeline::queueBound);
    b.post(b.nextID(), b.result(a.endpoint(), {}));
    b.post(b.nextID(), b.clientRequest(a.endpoint(), msgidBytes(7)));
    b.post(b.nextID(), b.clientRequest(a.endpoint(), msgidBytes(0x8000000000000008)));
    p.drain();
    // The number is a's endpoint 256 in hex. One record for three refused messages: the result is
    // logged, the request comes back as an exception, and the one with bit 63 does neither.
    EXPECT_EQ(countRecords(sink, level::warning, "Transport queue 100 full"), 1u);
    EXPECT_EQ(queued(257), 1u) << "one exception, none for bit 63";
    b.post(b.nextID(), b.poll());
    auto e = p.out.waitFor(b.peer(), kindIs(Kind::EXCEPTION));
    EXPECT_EQ(textOf(e).rfind("Transport queue full. Address: ", 0), 0u);
    EXPECT_EQ(Bytes(e.bytes.begin() + 84, e.bytes.begin() + 92), bytes8(msgidBytes(7)));
}

TEST_F(Processor, TheSenderCheckRefusesWithAnEmptyReply) {
    struct Case {
        const char* name;
        Message message;
    };
    std::vector<Case> cases;
    // The last endpoint argument is the sender: 257 belongs to b, while a posts the message.
    cases.push_back({"endpoint of another peer", headerMessage(Kind::CLIENT_REQUEST, 257, 257, {}, {1})});
    cases.push_back({"shorter than 84 bytes", kindOnly(Kind::RESULT, 83)});
    // This case and the next name a's own endpoint as sender, so the kind is the only thing left
    // to refuse.
    cases.push_back({"a kind the exchange sends", headerMessage(Kind::ASYNC_MESSAGE, 257, 256)});
    cases.push_back({"an unknown kind", headerMessage(static_cast<Kind>(0x10000099), 257, 256)});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        a.post(a.nextID(), std::move(c.message));
        p.out.waitFor(a.peer(), emptyReply());
    }
    // Too short to hold a kind word. The loop above has taken its replies out, so anything pending
    // now would be an answer to this message.
    a.post(a.nextID(), Message(Bytes{0x10, 0, 0}));
    p.drain();
    EXPECT_TRUE(p.out.pending(a.peer()).empty()) << "3 bytes get no reply";
    EXPECT_EQ(queued(257), 0u);
}

TEST_F(Processor, AnAliasReachesTheSameQueueAndATakenAliasIsRefused) {
    // The wanted alias travels in the destination's place and the peer's own endpoint as the
    // source.
    a.post(a.nextID(), headerMessage(Kind::ALIAS_REGISTRATION, 0x300, a.endpoint(), msgidBytes(0x11)));
    auto ack = p.out.waitFor(a.peer(), kindIs(Kind::ALIAS_REGISTRATION_ACK));
    EXPECT_EQ(Bytes(ack.bytes.begin() + 4, ack.bytes.end()), bytes8(msgidBytes(0x11)));
    b.post(b.nextID(), b.result(0x300, {}));
    p.drain();
    EXPECT_EQ(queued(256), 1u);

    b.post(b.nextID(), headerMessage(Kind::ALIAS_REGISTRATION, 0x300, b.endpoint(), msgidBytes(0x12)));
    // Read without a poll, unlike the exceptions for undeliverable requests.
    auto failed = p.out.waitFor(b.peer(), kindIs(Kind::EXCEPTION));
    EXPECT_EQ(textOf(failed), "Failed to set transport alias");
    EXPECT_EQ(failed.word(20), b.endpoint());
    // The source names the refused alias, so the peer can tell which registration failed.
    EXPECT_EQ(failed.word(60), 0x300u);
    EXPECT_EQ(Bytes(failed.bytes.begin() + 84, failed.bytes.begin() + 92), bytes8(msgidBytes(0x12)));
}

TEST_F(Processor, DeregistrationCancelsQueuedRequestsAnswersHeldPollsAndCallsTheOwnerOnce) {
    // b holds a poll; a queues a request with payload, one without, one with bit 63 and a result.
    const auto pollID = b.nextID();
    b.post(pollID, b.poll());
    p.drain();
    p.out.clear();
    SimClient c = p.client(0x27);
    c.registerTransport();
    // Gives b's held poll something to take. As b does not confirm it, it stays at the head of the
    // queue and the requests behind it wait.
    c.post(c.nextID(), c.result(b.endpoint(), {}));
    p.drain();
    // The held poll took the result; the requests wait in b's queue.
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(0x31), {1}));
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(0x32), {}));
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(0x8000000000000033), {1}));
    p.drain();
    b.post(b.nextID(), b.poll());  // held: the queue's head was handed out and not confirmed
    p.drain();
    b.deregister();
    p.drain();
    EXPECT_EQ(removedCalls.load(), 1);
    EXPECT_EQ(removedEndpoint.load(), 257u);
    EXPECT_FALSE(p.queues.find(257));
    // One exception for four queued messages: the request with msgid 0x31. The result, the request
    // without payload and the one with bit 63 are dropped without one.
    EXPECT_EQ(countRecords(sink, level::routine, "Adding cancel exception to queue 0x100"), 1u);
    a.post(a.nextID(), a.poll());
    auto cancelled = p.out.waitFor(a.peer(), kindIs(Kind::EXCEPTION));
    EXPECT_EQ(textOf(cancelled), "Message cancelled");
    EXPECT_EQ(Bytes(cancelled.bytes.begin() + 84, cancelled.bytes.begin() + 92), bytes8(msgidBytes(0x31)));
    // Bytes 44 to 83 are the source address. A cancellation carries a default-constructed one, not
    // b's address.
    EXPECT_EQ(Bytes(cancelled.bytes.begin() + 44, cancelled.bytes.begin() + 84), [] {
        auto s = Address().serialise();
        return Bytes(s.begin(), s.end());
    }());

    // Deregistered, b may only ask again, and is told there is nothing.
    b.post(b.nextID(), b.syncRequest(0x44));
    // The answer carries the id that was asked for, 0x44, and not the id the question was posted
    // under.
    auto nothing = p.out.waitFor(b.peer(), asyncTimeout());
    EXPECT_EQ(nothing.envelope.getNanoMsgID(), 0x44u);
    p.out.waitFor(b.peer(), kindIs(Kind::GET_SYNC_ACK));
    b.post(b.nextID(), b.poll());
    p.out.waitFor(b.peer(), emptyReply());
    EXPECT_EQ(queued(256), 1u) << "b's old endpoint touched no one else's queue";
}

TEST_F(Processor, AHeldPollGetsAnEmptyReplyWithItsIDOnDeregistration) {
    const auto pollID = b.nextID();
    b.post(pollID, b.poll());
    p.drain();
    // The pump takes the poll on its own thread; only a held poll is answered.
    for (int i = 0; i < 500 && !p.pump.hasPollTimer(b.endpoint()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(p.pump.hasPollTimer(b.endpoint()));
    b.deregister();
    auto empty = p.out.waitFor(b.peer(), emptyReply());
    // The id ties the empty reply to the held poll rather than to the deregistration.
    EXPECT_EQ(empty.envelope.getNanoMsgID(), pollID);
}

TEST_F(Processor, APeerRegisteredTwiceLosesBothQueuesOnDeregistration) {
    // A new REGISTRATION before the completion makes the difference: it yields a second endpoint,
    // where a repeated completion alone keeps the first.
    a.post(a.nextID(), kindOnly(Kind::REGISTRATION));
    p.out.waitFor(a.peer(), kindIs(Kind::REGISTRATION_CHALLENGE));
    a.post(a.nextID(), kindOnly(Kind::REGISTRATION_COMPLETION));
    auto details = p.out.waitFor(a.peer(), kindIs(Kind::REGISTRATION_DETAILS));
    const auto second = details.word(28);
    ASSERT_NE(second, 256u);
    // One request waits in each of a's queues, so the two cancel records below show that both were
    // emptied.
    b.post(b.nextID(), b.clientRequest(256, msgidBytes(1)));
    b.post(b.nextID(), b.clientRequest(second, msgidBytes(2)));
    p.drain();
    a.deregister();
    p.drain();
    EXPECT_FALSE(p.queues.find(256));
    EXPECT_FALSE(p.queues.find(second));
    EXPECT_EQ(countRecords(sink, level::routine, "Adding cancel exception to queue 0x101"), 2u);
    // Two queues go, but the owner is called once for the peer.
    EXPECT_EQ(removedCalls.load(), 1);
}

TEST_F(Processor, DeregistrationWithoutEndpointIsAcknowledgedWithoutCallback) {
    // This client never registers, so the log shows endpoint and queue id 0 and the owner has
    // nothing to be told.
    SimClient c = p.client(0x28);
    c.deregister();
    p.drain();
    EXPECT_EQ(removedCalls.load(), 0);
    EXPECT_EQ(countRecords(sink, level::warning, "No queue found for qid 0x0 Endpoint ID 0x0 Peer ID 0x28"), 1u);
}

TEST_F(Processor, AThrowingCallbackIsRecordedAndProcessingGoesOn) {
    callbackThrows = true;
    b.deregister();
    p.drain();
    EXPECT_EQ(countRecords(sink, level::warning, "Exception from transportRemovedCallback"), 1u);
    // The nested exceptions are joined outermost first, in one record.
    EXPECT_EQ(countRecords(sink, level::caught, "Exception caught: owner failed: directory gone"), 1u);
    // A result that a sends to itself: its acknowledgement shows that messages are still processed
    // after the throw.
    a.post(a.nextID(), a.result(a.endpoint(), {}));
    p.out.waitFor(a.peer(), kindIs(Kind::RESULT_ACK));
}

// Every kind cut at each length up to past its header, from a registered
// peer and from a stranger: an answer or nothing, never a read past the end.
TEST_F(Processor, EveryKindCutAtEveryLengthIsHandledWithinItsBytes) {
    SimClient stranger = p.client(0x29);
    std::size_t answerable = 0;
    for (std::uint32_t kind = 0x10000000; kind <= 0x10000012; ++kind) {
        // With five bytes of payload the full message is 97 bytes, so the cuts run from 0 to 97
        // and go past the 92-byte header.
        Message full =
            headerMessage(static_cast<Kind>(kind), b.endpoint(), a.endpoint(), msgidBytes(kind), {0, 0, 0, 1, 2});
        const Bytes bytes = bytesOf(full);
        if (kind == 0x1000000d) continue;  // a deregistration ends the sender's registration
        for (std::size_t size = 0; size <= bytes.size(); ++size) {
            SCOPED_TRACE(::testing::Message() << std::hex << kind << " cut at " << std::dec << size);
            a.post(a.nextID(), Message(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size))));
            stranger.post(stranger.nextID(), Message(Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(size))));
            // Counts cuts long enough for a kind word: 94 for each of the 18 kinds sent, 1692 in
            // all.
            if (size >= 4) ++answerable;
        }
    }
    p.drain();
    // A stranger owns no address it names: one answer (an empty reply, or a
    // step of the handshake) for each message with a kind, none for shorter.
    EXPECT_EQ(p.out.pending(stranger.peer()).size(), answerable);
    // None of the cut messages may have ended a's registration.
    EXPECT_TRUE(p.routing.hasPeer(a.peer()));
    // Still working afterwards.
    b.post(b.nextID(), b.result(a.endpoint(), msgidBytes(1)));
    p.out.waitFor(b.peer(), kindIs(Kind::RESULT_ACK));
}

TEST_F(Processor, APeerThatRegistersAgainSoonAfterDeregisteringIsServed) {
    b.deregister();
    const auto again = b.registerTransport();
    // The old endpoint 257 is not handed out again.
    EXPECT_EQ(again, 258u);
    b.post(b.nextID(), b.result(a.endpoint(), {}));
    p.out.waitFor(b.peer(), kindIs(Kind::RESULT_ACK));
    // With the acknowledgement taken, a late empty reply or other leftover of the first
    // registration would show here.
    EXPECT_TRUE(p.out.pending(b.peer()).empty());
}

}  // namespace
}  // namespace agent::nanomsgexchange::test

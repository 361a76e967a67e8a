// The connector as its host uses it: posts before and after start, the
// duplicate refusal, the registration handshake, stop, and a large request
// relayed in the buffer it was posted in.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "ConnectorHarness.h"
#include "agent/core/container/ServiceContainer.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::nanomsgexchange::test {
namespace {

using Kind = ExchangeMessageKind;
using core::container::ServiceContainer;

// Drives the connector without a socket. Tests push messages in through postInboundMessage, and
// what the connector sends lands in an Outbox through three send callbacks, where a test waits for
// it by peer and kind. The connector is declared after the outbox and the container in both
// fixtures, so it is destroyed first and its callbacks stay valid until then. The second fixture
// wraps the pointer callback to note where each sent message lies in memory.
class Connector : public ::testing::Test {
protected:
    ServiceContainer container{ServiceContainer::noTransport(), 1};
    Outbox out;
    LegacyExchangeConnector connector{container, out.sendOne(), out.sendSeveral(), out.sendPointer()};
};

TEST_F(Connector, APostBeforeStartIsHandledOnceItRuns) {
    connector.postInboundMessage(envelopeOf(0x31, 1), wire::makeAck(Kind::REGISTRATION, {9, 8, 7, 6, 5, 4, 3, 2}));
    // Silence can only be checked by waiting a while, here 30 ms. The post must be kept meanwhile,
    // not dropped, because nothing posts it again after start.
    EXPECT_FALSE(out.take(0x31, anything(), std::chrono::milliseconds(30)).has_value());
    connector.start();
    auto challenge = out.waitFor(0x31, kindIs(Kind::REGISTRATION_CHALLENGE));
    // The kind word 0x10000008 comes first, high byte first, then the eight bytes of the
    // registration unchanged.
    EXPECT_EQ(challenge.bytes, (Bytes{0x10, 0, 0, 8, 9, 8, 7, 6, 5, 4, 3, 2}));
    EXPECT_EQ(challenge.envelope.getNanoMsgID(), 1u);
}

TEST_F(Connector, ADuplicatePostIsRefusedOnceWithItsRecord) {
    foundation::log::CaptureSink sink;
    // Both posts come before start, so the first is still queued when the second arrives with the
    // same peer and message ID.
    connector.postInboundMessage(envelopeOf(0x32, 0x2a), wire::makeAck(Kind::REGISTRATION, {}));
    connector.postInboundMessage(envelopeOf(0x32, 0x2a), wire::makeAck(Kind::REGISTRATION, {}));
    std::size_t refusals = 0;
    // Matching records are counted instead of merely found, so a refusal logged twice fails too.
    for (const auto& r : sink.records())
        if (r.level == 256 && r.text == "Input queue refused message ID 0x2a peer ID 0x32") ++refusals;
    EXPECT_EQ(refusals, 1u);
    connector.start();
    out.waitFor(0x32, kindIs(Kind::REGISTRATION_CHALLENGE));
    // The wait above took the one challenge, so anything still arriving for this peer would answer
    // the second post.
    EXPECT_FALSE(out.take(0x32, anything(), std::chrono::milliseconds(50)).has_value()) << "one copy only";
}

TEST_F(Connector, RegistersClientsFrom256WithTheTimeoutWordAndRelaysBetweenThem) {
    connector.start();
    SimClient a(posterOf(connector), out, 0x41);
    SimClient b(posterOf(connector), out, 0x42);
    EXPECT_EQ(a.registerTransport(), 256u);
    EXPECT_EQ(b.registerTransport(), 257u);
    // b's poll goes in before a's request, so the exchange already holds a request of b's that the
    // delivery can answer.
    b.post(b.nextID(), b.poll());
    a.post(a.nextID(), a.clientRequest(b.endpoint(), msgidBytes(0x1234), {5, 6}));
    auto ack = out.waitFor(a.peer(), kindIs(Kind::CLIENT_REQUEST_ACK));
    EXPECT_EQ(ack.bytes, (Bytes{0x10, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0x12, 0x34}));
    auto delivered = out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE));
    // 94 bytes are the 4-byte kind word, two 40-byte addresses, the 8-byte message ID and the two
    // payload bytes 5 and 6.
    EXPECT_EQ(delivered.bytes.size(), 94u);
}

TEST_F(Connector, StopTwiceAndDestructionAfterStopAreHarmless) {
    connector.start();
    connector.stop();
    connector.stop();
    // A post to a stopped connector must neither throw nor be answered. The fixture then destroys
    // the connector after its two stops.
    connector.postInboundMessage(envelopeOf(0x33, 1), wire::makeAck(Kind::REGISTRATION, {}));
    EXPECT_FALSE(out.take(0x33, anything(), std::chrono::milliseconds(30)).has_value());
}

// Where the bytes of each message handed to the pointer send lie.
class ConnectorSendingInPlace : public ::testing::Test {
protected:
    std::vector<const std::uint8_t*> sentBuffers() {
        // The send callback may run on another thread, so readers get a copy made under the lock.
        std::lock_guard<std::mutex> lock(mutex);
        return buffers;
    }

    ServiceContainer container{ServiceContainer::noTransport(), 1};
    Outbox out;
    std::mutex mutex;
    std::vector<const std::uint8_t*> buffers;
    LegacyExchangeConnector connector{container, out.sendOne(), out.sendSeveral(),
                                      [this, record = out.sendPointer()](const NanoMsgHeader& h, const Message* m) {
                                          {
                                              std::lock_guard<std::mutex> lock(mutex);
                                              // Noted before the message is passed on to the
                                              // outbox, so once waitFor returns a delivery its
                                              // buffer is already in the list.
                                              buffers.push_back(m->data());
                                          }
                                          return record(h, m);
                                      }};
};

TEST_F(ConnectorSendingInPlace, ALargeRequestIsDeliveredFromTheBufferItWasPostedIn) {
    connector.start();
    SimClient a(posterOf(connector), out, 0x51);
    SimClient b(posterOf(connector), out, 0x52);
    a.registerTransport();
    b.registerTransport();
    b.post(b.nextID(), b.poll());
    Message request = a.clientRequest(b.endpoint(), msgidBytes(0x77), Bytes(256 * 1024, 0x5a));
    // Read before the move below, after which the request may no longer be asked for its data.
    const std::uint8_t* posted = request.data();
    a.post(a.nextID(), std::move(request));
    auto delivered = out.waitFor(b.peer(), kindIs(Kind::ASYNC_MESSAGE));
    EXPECT_EQ(delivered.bytes.size(), wire::payloadOffset + 256 * 1024);
    // A resend, should the delivery check come first, sends the same buffer again.
    const auto buffers = sentBuffers();
    // With no recorded buffer the loop below would pass without comparing anything, for instance
    // if the delivery had gone out through another callback.
    ASSERT_FALSE(buffers.empty());
    for (const auto* buffer : buffers) EXPECT_EQ(buffer, posted) << "the payload was copied on its way";
}

}  // namespace
}  // namespace agent::nanomsgexchange::test

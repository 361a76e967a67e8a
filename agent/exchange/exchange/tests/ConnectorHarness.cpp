/*
 * Lets tests play client transports against the exchange and look at what it sends back. A
 * SimClient builds messages and hands them to a Poster, which feeds a connector or an input queue;
 * the replies arrive through the send functions of an Outbox, where tests wait for them by peer
 * and Match. Pipeline joins the exchange's parts around one Outbox and a clock, and starts and
 * stops their threads. The Outbox and the posting target are captured by pointer or reference, so
 * they must outlive the functions made from them.
 */
#include "ConnectorHarness.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace agent::nanomsgexchange::test {

std::uint32_t Sent::kind() const { return word(0); }

std::uint32_t Sent::word(std::size_t offset) const {
    // A datagram too short for the word reads as 0, so callers that must tell a missing word from
    // a zero one check the size themselves, as kindIs does.
    if (bytes.size() < offset + 4) return 0;
    // The first byte is the highest: 0, 0, 1, 0 gives 256. The casts make the shifts unsigned, as
    // a plain byte would be promoted to int.
    return std::uint32_t(bytes[offset]) << 24 | std::uint32_t(bytes[offset + 1]) << 16 |
           std::uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

Match kindIs(ExchangeMessageKind kind) {
    return [kind](const Sent& s) { return s.bytes.size() >= 4 && s.kind() == static_cast<std::uint32_t>(kind); };
}
Match emptyReply() {
    return [](const Sent& s) { return s.bytes.empty(); };
}
Match asyncTimeout() {
    return [](const Sent& s) {
        // The size must be exactly the kind word's 4 bytes, so an ASYNC_MESSAGE that carries
        // anything more does not match.
        return s.bytes.size() == 4 && s.kind() == static_cast<std::uint32_t>(ExchangeMessageKind::ASYNC_MESSAGE);
    };
}
Match anything() {
    return [](const Sent&) { return true; };
}

void Outbox::record(const NanoMsgHeader& envelope, Bytes bytes) {
    // The load keeps ordinary sends from counting down, and the result of fetch_sub decides who
    // fails. With one failure left and two threads past the load, one gets 1 and throws, the other
    // gets 0 and records. The counter is then -1, which the load treats like 0.
    if (failures_.load() > 0 && failures_.fetch_sub(1) > 0) throw std::runtime_error("send refused");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(Sent{envelope, std::move(bytes)});
        ++total_;
    }
    arrived_.notify_all();
}

LegacyExchangeConnector::SendOne Outbox::sendOne() {
    return [this](const NanoMsgHeader& h, Message m) {
        record(h, bytesOf(m));
        return 0;
    };
}
LegacyExchangeConnector::SendSeveral Outbox::sendSeveral() {
    return [this](const NanoMsgHeader& h, std::vector<Message> ms) {
        // Each message becomes a datagram of its own under the same envelope. If a send is made to
        // fail midway, the ones before it stay recorded.
        for (auto& m : ms) record(h, bytesOf(m));
        return 0;
    };
}
LegacyExchangeConnector::SendPointer Outbox::sendPointer() {
    return [this](const NanoMsgHeader& h, const Message* m) {
        record(h, bytesOf(*m));
        return 0;
    };
}
ExchangeSenders Outbox::senders() { return ExchangeSenders{sendOne(), sendSeveral(), sendPointer()}; }

std::optional<Sent> Outbox::take(std::uint32_t peerID, const Match& match, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<Sent> found;
    // The predicate does the taking as well as the test, under the lock, so two waiting threads
    // cannot get the same datagram. It runs before the first wait, so a datagram that came earlier
    // is found at once, and those that do not match keep their order.
    arrived_.wait_for(lock, wait, [&] {
        for (auto it = sent_.begin(); it != sent_.end(); ++it) {
            if (it->envelope.getPeerID() == peerID && match(*it)) {
                found = std::move(*it);
                sent_.erase(it);
                return true;
            }
        }
        return false;
    });
    return found;
}

Sent Outbox::waitFor(std::uint32_t peerID, const Match& match, std::chrono::milliseconds wait) {
    auto s = take(peerID, match, wait);
    EXPECT_TRUE(s.has_value()) << "nothing matching was sent to peer " << peerID;
    // After a timeout the caller gets an empty Sent, whose kind and words read as 0, and the test
    // continues with the failure noted.
    return s.value_or(Sent{});
}

std::vector<Sent> Outbox::pending(std::uint32_t peerID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Sent> out;
    for (const auto& s : sent_)
        if (s.envelope.getPeerID() == peerID) out.push_back(s);
    return out;
}

std::size_t Outbox::total() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

void Outbox::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The total stays as it is: it counts every recorded datagram, whether taken, cleared or still
    // there.
    sent_.clear();
}

Poster posterOf(LegacyExchangeConnector& connector) {
    return [&connector](NanoMsgHeader h, Message m) { connector.postInboundMessage(std::move(h), std::move(m)); };
}
Poster posterOf(ExchangeMessageInputQueue& input) {
    // ASSERT_TRUE returns without a value, which works here because the lambda returns void. A
    // refused push fails the test.
    return [&input](NanoMsgHeader h, Message m) { ASSERT_TRUE(input.push(h, m)); };
}

SimClient::SimClient(Poster poster, Outbox& outbox, std::uint32_t peerID)
    : poster_(std::move(poster)), outbox_(outbox), peer_(peerID) {}

void SimClient::post(std::uint32_t nanoMsgID, Message message) { poster_(envelope(nanoMsgID), std::move(message)); }

std::uint32_t SimClient::registerTransport() {
    // The last byte is the low byte of the peer id, so clients whose ids differ there send
    // different values. The challenge has to bring the same eight bytes back after its kind word.
    const wire::Bytes8 value{1, 2, 3, 4, 5, 6, 7, std::uint8_t(peer_)};
    Message registration = wire::makeAck(ExchangeMessageKind::REGISTRATION, value);
    post(nextID(), std::move(registration));
    auto challenge = outbox_.waitFor(peer_, kindIs(ExchangeMessageKind::REGISTRATION_CHALLENGE));
    EXPECT_EQ(Bytes(challenge.bytes.begin() + 4, challenge.bytes.end()), Bytes(value.begin(), value.end()));
    post(nextID(), wire::makeAck(ExchangeMessageKind::REGISTRATION_COMPLETION, value));
    auto details = outbox_.waitFor(peer_, kindIs(ExchangeMessageKind::REGISTRATION_DETAILS));
    EXPECT_EQ(details.bytes.size(), 36u);
    // The endpoint id is the word in bytes 28 to 31 of the 36-byte details. The message builders
    // below put it in their headers, so they carry 0 until this has run.
    endpoint_ = details.word(28);
    return endpoint_;
}

void SimClient::deregister() {
    // endpoint_ keeps its value afterwards, so a test can go on posting under the id it has given
    // up.
    post(nextID(), wire::makeAck(ExchangeMessageKind::DEREGISTRATION, {}));
    outbox_.waitFor(peer_, kindIs(ExchangeMessageKind::DEREGISTRATION_ACK));
}

Message SimClient::clientRequest(std::uint32_t destination, wire::Bytes8 msgid, const Bytes& payload) const {
    return headerMessage(ExchangeMessageKind::CLIENT_REQUEST, destination, endpoint_, msgid, payload);
}
Message SimClient::result(std::uint32_t destination, wire::Bytes8 msgid, const Bytes& payload) const {
    return headerMessage(ExchangeMessageKind::RESULT, destination, endpoint_, msgid, payload);
}
Message SimClient::poll(std::uint32_t acknowledged) const {
    Message m = headerMessage(ExchangeMessageKind::ASYNC_REQUEST, 0, endpoint_);
    wire::appendWord(m, acknowledged);
    return m;
}
Message SimClient::syncRequest(std::uint32_t wanted) const {
    Message m = headerMessage(ExchangeMessageKind::SYNC_REQUEST, 0, endpoint_);
    wire::appendWord(m, wanted);
    return m;
}

wire::Bytes8 msgidBytes(std::uint64_t value) {
    wire::Bytes8 b{};
    // Filled from the last byte backwards, which puts the highest byte first: 0x0102 ends in 1, 2
    // after six zeros. The index is signed so that the loop can end below 0.
    for (int i = 7; i >= 0; --i) {
        b[std::size_t(i)] = std::uint8_t(value & 0xff);
        value >>= 8;
    }
    return b;
}

PumpClock::TimePoint ManualClock::now() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void ManualClock::advance(std::chrono::nanoseconds step) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += step;
}

Pipeline::Pipeline(ExchangeMessageProcessor::TransportRemovedCallback callback, bool realTime)
    : pump(input, dispatcher, routing, queues, timeout, realTime ? PumpClock::steady() : clock),
      processor(input, routing, queues, dispatcher, pump, clearer, housekeeper, std::move(callback)) {
    // Started in the body, once all members exist, because the processor works with the others
    // from its own thread.
    processor.start();
}

Pipeline::~Pipeline() {
    // The stop is requested before the wake, so a processor roused from the input finds the
    // request there. It is joined before the pump and the housekeeper it was given are shut down,
    // and all of this precedes the destruction of the members.
    processor.requestStop();
    input.wake();
    processor.join();
    pump.stop();
    housekeeper.shutdown();
}

void Pipeline::drain() {
    // A message from a peer nobody knows is answered with an empty reply
    // once handled. Peers take turns in the queue, so only a marker pushed
    // into the empty queue comes after everything pushed before it.
    static std::uint32_t marker = 0;
    for (bool last = false; !last;) {
        // Emptiness is read before the push. If something was still queued, this marker may
        // overtake it, so its reply proves nothing and another round follows. Nobody else may post
        // meanwhile, or the result no longer covers everything.
        last = input.empty();
        // Each round uses another peer id, from 0x7fff0001 upwards, so a reply cannot be mistaken
        // for an earlier marker's; the low 16 bits wrap after 65536 rounds. Clients in tests must
        // stay out of this range.
        const std::uint32_t peer = 0x7fff0000u + (++marker & 0xffff);
        ASSERT_TRUE(input.push(envelopeOf(peer, 1), headerMessage(ExchangeMessageKind::ALIAS_REGISTRATION, 1, 1)));
        out.waitFor(peer, emptyReply());
    }
}

}  // namespace agent::nanomsgexchange::test

#pragma once
// Recording send functions and simulated clients for the pipeline tests.
//
//   Outbox out;                                   // what the exchange sent, per peer
//   LegacyExchangeConnector connector(container, out.sendOne(), out.sendSeveral(), out.sendPointer());
//   SimClient a(connector, out, 0x21);
//   a.registerTransport();                        // challenge and details, endpoint id known
//   a.post(a.request(b.endpoint(), payload));
//   auto ack = out.waitFor(a.peer(), kindIs(ExchangeMessageKind::CLIENT_REQUEST_ACK));

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ExchangeEndpointClearer.h"
#include "ExchangeHousekeeper.h"
#include "ExchangeMessageInputQueue.h"
#include "ExchangeMessageProcessor.h"
#include "ExchangeOutgoingMessagePump.h"
#include "ExchangeWire.h"
#include "TestSupport.h"
#include "agent/nanomsgexchange/LegacyExchangeConnector.h"

namespace agent::nanomsgexchange::test {

struct Sent {
    NanoMsgHeader envelope;
    Bytes bytes;
    std::uint32_t kind() const;
    std::uint32_t word(std::size_t offset) const;
};

using Match = std::function<bool(const Sent&)>;
Match kindIs(ExchangeMessageKind kind);
Match emptyReply();
Match asyncTimeout();
Match anything();

// Every datagram the exchange sent, by peer, in order.
class Outbox {
public:
    LegacyExchangeConnector::SendOne sendOne();
    LegacyExchangeConnector::SendSeveral sendSeveral();
    LegacyExchangeConnector::SendPointer sendPointer();
    ExchangeSenders senders();

    // Takes the first datagram to the peer that matches, waiting for it;
    // nullopt after the wait.
    std::optional<Sent> take(std::uint32_t peerID, const Match& match,
                             std::chrono::milliseconds wait = std::chrono::seconds(5));
    // As take, with a test failure when nothing comes.
    Sent waitFor(std::uint32_t peerID, const Match& match, std::chrono::milliseconds wait = std::chrono::seconds(5));
    // The datagrams to the peer not taken yet.
    std::vector<Sent> pending(std::uint32_t peerID) const;
    std::size_t total() const;
    void clear();
    // The next n sends throw std::runtime_error("send refused").
    void failNextSends(int n) { failures_ = n; }

private:
    std::atomic<int> failures_{0};
    void record(const NanoMsgHeader& envelope, Bytes bytes);

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<Sent> sent_;
    std::size_t total_ = 0;
};

// Where a client's datagrams go: the connector, or the input queue of a
// hand-built pipeline.
using Poster = std::function<void(NanoMsgHeader, Message)>;
Poster posterOf(LegacyExchangeConnector& connector);
Poster posterOf(ExchangeMessageInputQueue& input);

// A client transport as it talks to the exchange: its own peer id, its
// endpoint once registered, and a counter of nanomsg ids.
class SimClient {
public:
    SimClient(Poster poster, Outbox& outbox, std::uint32_t peerID);

    std::uint32_t peer() const { return peer_; }
    std::uint32_t endpoint() const { return endpoint_; }
    NanoMsgHeader envelope(std::uint32_t nanoMsgID) const { return envelopeOf(peer_, nanoMsgID); }
    std::uint32_t nextID() { return ++nnID_; }

    void post(std::uint32_t nanoMsgID, Message message);
    // Registration and completion; checks the details and keeps the endpoint id.
    std::uint32_t registerTransport();
    void deregister();

    Message clientRequest(std::uint32_t destination, wire::Bytes8 msgid, const Bytes& payload = {0xab}) const;
    Message result(std::uint32_t destination, wire::Bytes8 msgid, const Bytes& payload = {0xcd}) const;
    Message poll(std::uint32_t acknowledged = 0) const;
    Message syncRequest(std::uint32_t wanted) const;

private:
    Poster poster_;
    Outbox& outbox_;
    std::uint32_t peer_;
    std::uint32_t endpoint_ = 0;
    std::uint32_t nnID_ = 0;
};

wire::Bytes8 msgidBytes(std::uint64_t value);

// A clock the test moves by hand.
class ManualClock : public PumpClock {
public:
    TimePoint now() const override;
    std::chrono::nanoseconds wakeInterval() const override { return std::chrono::milliseconds(1); }
    void advance(std::chrono::nanoseconds step);

private:
    mutable std::mutex mutex_;
    TimePoint now_{std::chrono::hours(1)};
};

// The connector's parts built by hand around a hand-driven clock, with the
// processor running.
struct Pipeline {
    // On the hand-driven clock, or on the steady clock when realTime.
    explicit Pipeline(ExchangeMessageProcessor::TransportRemovedCallback callback = {}, bool realTime = false);
    ~Pipeline();

    ManualClock clock;
    Outbox out;
    const std::chrono::milliseconds timeout{2500};
    ExchangeMessageInputQueue input;
    ExchangeHousekeeper housekeeper;
    ExchangeRouting routing{housekeeper};
    // Small, so that a full queue is easy to reach.
    static constexpr std::size_t queueBound = 16;
    ExchangeTransportQueues queues{TransportMessageQueue::Limits{queueBound, 1u << 20}};
    const ExchangeSenders senders{out.senders()};
    ExchangeMessageDispatcher dispatcher{senders, uuidOf(0x70), timeout};
    ExchangeOutgoingMessagePump pump;
    ExchangeEndpointClearer clearer{pump, routing, dispatcher, queues};
    ExchangeMessageProcessor processor;

    SimClient client(std::uint32_t peerID) { return SimClient(posterOf(input), out, peerID); }
    // Waits until the processor has handled everything posted so far.
    void drain();
};

}  // namespace agent::nanomsgexchange::test

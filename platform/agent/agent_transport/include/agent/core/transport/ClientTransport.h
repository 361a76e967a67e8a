#pragma once
// A transport in another process than the exchange: registers with it over
// nanomsg and moves requests, results and one-way messages through it.
//
//   agent::core::transport::ClientTransport transport(pool, node, {"ipc:///run/agent/exchange"});
//   transport.getEndpointID();          // assigned by the exchange (256 and up)
//
// The first transport to register gets endpoint 256, which the exchange
// never disconnects for silence: the host's own transport registers first.
// The conversation (the exchange's wire format):
// - registration: REGISTRATION and REGISTRATION_COMPLETION with a random
//   client value; the exchange's REGISTRATION_DETAILS give the endpoint id.
//   The constructor returns once registered, or throws TransportException
//   "Cannot register with the exchange at <address>" after handshakeTimeout.
// - nanomsg ids: long polls count from 1 (the id of the delivery expected
//   next); everything else (requests, results, registration steps,
//   aliases) takes ids from 0x40000000 upward, so the two never meet.
// - every message but a poll is resent on the same nanomsg id every
//   resendInterval until the exchange acknowledges it (the exchange drops
//   the copies); the ASYNC_REQUEST's acknowledgement word is the lowest id
//   still waiting for its acknowledgement. At most 64 messages are sent and
//   unacknowledged at a time; later ones wait unsent in order (the
//   DEREGISTRATION goes at once), so a burst cannot overrun the exchange's
//   socket and hold back the polls.
// - one long poll is always outstanding; a delivery advances it, a time-out
//   reply repeats it, a reply with an older id (a resend of a delivery
//   already taken) is dropped, so nothing is handled twice. A poll that gets
//   no answer at all for the exchange's time-out plus a second is sent again;
//   one the socket could not take is tried again on the next turn.
// - requests carry the source address {node, endpoint, nil, 0} for their
//   answer and a random msgid; one-way messages set msgid bit 63. A RESULT
//   or EXCEPTION for that msgid ends the reply wait; so does the reply
//   time-out (setReplyTimeout). The exchange's "Message cancelled" arrives
//   as such an EXCEPTION.
// - a handler runs on the io thread that read its request when no other
//   request of this transport is queued or being served and the pool has
//   more than one thread (a second io thread reads and keeps the timers
//   meanwhile; the destructor waits for such a call to end); otherwise on
//   the pool. Their answer goes back as RESULT, a failure
//   as EXCEPTION with its text; one-way requests get neither. The answer's
//   source address names this transport's endpoint even when the request
//   came to an alias (the exchange checks the sender by it).
// - registerHandler at an address with another endpoint id sends
//   ALIAS_REGISTRATION for that endpoint id and waits for the answer; a
//   refused alias (the exchange's "Failed to set transport alias") or none
//   within handshakeTimeout throws TransportException "Cannot register
//   alias <address>" and the handler is not kept.
// - the destructor sends DEREGISTRATION (and waits up to closeTimeout for
//   its acknowledgement), then fails every reply still waiting with
//   "Transport closed".
// - a thread waiting on a reply (get or wait_for of its ReplyFuture) reads
//   the socket itself while no other thread does, so the reply does not
//   pass through another thread; an idle transport sleeps until the
//   exchange's poll reply or its own next resend or time-out.
// Received datagrams are read with every length checked; a malformed one
// is dropped. An empty reply to a poll means the exchange no longer knows
// this transport: isConnected() turns false and waiting replies fail with
// "Disconnected by the exchange".

#include <chrono>
#include <memory>
#include <string>

#include "agent/core/transport/Transport.h"

namespace foundation::concurrent::threadpool {
class ThreadPool;
}

namespace agent::core::transport {

struct ClientTransportOptions {
    std::string exchangeAddress;
    std::chrono::milliseconds handshakeTimeout{10000};
    std::chrono::milliseconds resendInterval{200};
    std::chrono::milliseconds replyTimeout{30000};
    std::chrono::milliseconds closeTimeout{1000};
};

class ClientTransport : public Transport {
public:
    ClientTransport(foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node,
                    ClientTransportOptions options);
    ~ClientTransport() override;
    ClientTransport(const ClientTransport&) = delete;
    ClientTransport& operator=(const ClientTransport&) = delete;

    bool isConnected() const override;
    boost::uuids::uuid getNodeID() const override;
    std::uint32_t getEndpointID() const override;
    // The exchange's instance uuid and its time-out (from the registration details).
    boost::uuids::uuid getExchangeInstance() const;
    std::chrono::milliseconds getExchangeTimeout() const;

    void registerHandler(const Address& at, RequestHandler handler) override;
    void unregisterHandler(const Address& at) override;
    void rejectRequestsFor(const boost::uuids::uuid& instance) override;

    ReplyFuture sendWithReply(const Address& to, Message message) override;
    void sendWithNoReply(const Address& to, Message message) override;
    void setReplyTimeout(std::chrono::milliseconds timeout) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace agent::core::transport

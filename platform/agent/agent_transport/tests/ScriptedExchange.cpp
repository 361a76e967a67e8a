// The exchange's side of the wire format, small and scripted, for the
// client transport's tests.
//   scripted_exchange ADDRESS [--drop-first N] [--resend] [--poll-timeout-ms N] [--tell-poll-timeouts]
// --drop-first N  ignores the first N CLIENT_REQUEST datagrams (no ack), so the client must resend
// --resend        sends every delivery a second time 20 ms later on the same id
// --tell-poll-timeouts  prints "poll timed out <endpoint>" for each poll it answers with a time-out
// Messages whose source address does not name the sender's own endpoint get
// an empty reply, as from the exchange; an alias already taken by another
// endpoint is refused with "Failed to set transport alias". A CLIENT_REQUEST whose payload starts with "cancel" is
// answered with the EXCEPTION "Message cancelled" to its sender. Prints "bound" once listening and "deregistered
// <endpoint>" for each DEREGISTRATION. Ends on SIGTERM.
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "../src/ExchangeWire.h"
#include "agent/nanomsg/NanoMessageConnection.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

using namespace agent::core::transport;
using agent::nanomsg::NanoMsgHeader;
using Clock = std::chrono::steady_clock;

namespace {

// The handler does no more than set this flag, which main reads between rounds; volatile
// sig_atomic_t is the type a signal handler may write.
volatile sig_atomic_t stopping = 0;
void onTerm(int) { stopping = 1; }

// What is kept for one registered endpoint. A delivered message stays at the front until a poll
// with a higher id arrives, so the same message can be sent again for a repeated poll.
struct Queue {
    NanoMsgHeader route;
    std::deque<Message> messages;
    bool frontDelivered = false;
    // Highest poll id so far; a poll that does not exceed it counts as a repeat.
    std::uint32_t lastSeen = 0;
    std::optional<NanoMsgHeader> poll;  // a waiting ASYNC_REQUEST, nanomsg id = its request id
    Clock::time_point pollDeadline;
};

// Names the endpoint and not the message: timers looks up the front of the queue when the time
// comes, and sends nothing if the queue is gone or empty.
struct Resend {
    Clock::time_point due;
    NanoMsgHeader to;
    std::uint32_t endpoint;
};

// handle and timers are both called from the loop in main, one after the other, so the maps here
// need no lock.
class Exchange {
public:
    Exchange(agent::nanomsg::NanoMessageConnection& c, int dropFirst, bool resend, int pollTimeoutMs, bool tell)
        : c_(c), dropFirst_(dropFirst), resend_(resend), pollTimeout_(pollTimeoutMs), tellPollTimeouts_(tell) {}

    void handle(NanoMsgHeader env, Message m) {
        std::uint32_t peer = env.getPeerID();
        // Without four bytes there is no kind to read, so the datagram is dropped unanswered.
        if (m.size() < 4) return;
        std::uint32_t kind = wire::readWord(m.data());
        std::uint64_t value = m.size() >= 12 ? wire::readLong(m.data() + 4) : 0;
        // Four bytes of kind and two addresses of 40 bytes, destination then source, put the
        // message id at offset 84. Shorter messages count as id 0.
        std::uint64_t msgid = m.size() >= wire::headerSize ? wire::readLong(m.data() + 84) : 0;
        // The registration kinds are exempt because a peer has no endpoint to name until its
        // registration is complete.
        if (kind != wire::Registration && kind != wire::RegistrationCompletion && kind != wire::Deregistration &&
            !fromItsOwnEndpoint(peer, m))
            return (void)c_.send(env, Message());
        switch (kind) {
        case wire::Registration: c_.send(env, wire::control(wire::RegistrationChallenge, value)); return;
        case wire::RegistrationCompletion: return complete(env, peer, value);
        case wire::AsyncRequest: return pollFrom(env, peer);
        case wire::ClientRequest: return clientRequest(env, peer, std::move(m), msgid);
        case wire::Result:
        case wire::Exception:
            // The acknowledgement goes out before the duplicate check, so a sender that repeats a
            // result because it missed the first one is answered again, while seen_ keeps the
            // result from being queued twice.
            c_.send(env, wire::control(wire::ResultAck, 0));
            if (seen_.insert({peer, env.getNanoMsgID()}).second) enqueue(std::move(m), kind == wire::Result);
            return;
        case wire::AliasRegistration:
            if (m.size() < wire::headerSize) return (void)c_.send(env, Message());
            return alias(env, m, msgid);
        case wire::Deregistration: {
            // Sent even when the peer is not known, so a repeated deregistration is acknowledged
            // too.
            c_.send(env, wire::control(wire::DeregistrationAck, 0));
            auto it = endpointOfPeer_.find(peer);
            if (it == endpointOfPeer_.end()) return;
            std::printf("deregistered %u\n", it->second);
            std::fflush(stdout);
            // The queue goes first, since its key is read through the iterator that the next line
            // invalidates. Undelivered messages go with it.
            queues_.erase(it->second);
            endpointOfPeer_.erase(it);
            return;
        }
        default: c_.send(env, Message());
        }
    }

    void timers() {
        auto now = Clock::now();
        for (auto& [endpoint, q] : queues_) {
            if (q.poll && now >= q.pollDeadline) {
                // Cut to the first four bytes, the time-out answer is a bare kind with no
                // addresses or payload.
                c_.send(*q.poll, wire::control(wire::AsyncMessage, 0).makeView(0, 4).toMessage());
                // Clearing the poll keeps the next round from answering it again.
                q.poll.reset();
                if (tellPollTimeouts_) {
                    std::printf("poll timed out %u\n", endpoint);
                    std::fflush(stdout);
                }
            }
        }
        for (auto it = resends_.begin(); it != resends_.end();) {
            if (now < it->due) {
                ++it;
                continue;
            }
            // Looked up anew because the endpoint may have deregistered since the delivery.
            auto q = queues_.find(it->endpoint);
            if (q != queues_.end() && !q->second.messages.empty()) c_.send(it->to, q->second.messages.front());
            it = resends_.erase(it);
        }
    }

private:
    // The exchange's sender check: the source address names the sender's own endpoint.
    bool fromItsOwnEndpoint(std::uint32_t peer, const Message& m) const {
        // The source address fills bytes 44 to 83, and its endpoint sits 16 bytes in, at 60.
        if (m.size() < 84) return false;
        auto it = endpointOfPeer_.find(peer);
        return it != endpointOfPeer_.end() && it->second == wire::readWord(m.data() + 60);
    }

    void alias(const NanoMsgHeader& env, const Message& m, std::uint64_t msgid) {
        // The alias asked for is the endpoint of the destination address (4 + 16 = 20), and its
        // owner is the endpoint of the source. Registering an alias again for the same owner
        // passes the check below.
        std::uint32_t alias = wire::readWord(m.data() + 20), owner = wire::readWord(m.data() + 60);
        auto taken = aliases_.find(alias);
        if (taken != aliases_.end() && taken->second != owner) {
            std::string text = "Failed to set transport alias";
            Address to(m.data() + 4, m.data() + 44), from(m.data() + 44, m.data() + 84);
            // The refusal travels backwards: the request's source becomes the destination.
            c_.send(env, wire::addressed(wire::Exception, from, to, msgid,
                                         reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            return;
        }
        aliases_[alias] = owner;
        c_.send(env, wire::control(wire::AliasRegistrationAck, msgid));
    }

    void complete(const NanoMsgHeader& env, std::uint32_t peer, std::uint64_t value) {
        auto it = endpointOfPeer_.find(peer);
        // A repeated completion from a known peer gets its old endpoint back; a new peer takes the
        // next number, so the first gets 256 and the second 257.
        std::uint32_t endpoint = it != endpointOfPeer_.end() ? it->second : nextEndpoint_++;
        endpointOfPeer_[peer] = endpoint;
        queues_[endpoint].route = env;
        Message details;
        wire::putWord(details, wire::RegistrationDetails);
        wire::putLong(details, value);
        for (int i = 0; i < 16; ++i) details.push_back(static_cast<std::uint8_t>(0xe0 + i));
        wire::putWord(details, endpoint);
        // The announced figure is 500 above the time-out used here: 800 with the default of 300.
        wire::putWord(details, static_cast<std::uint32_t>(pollTimeout_ + 500));
        c_.send(env, details);
    }

    void pollFrom(const NanoMsgHeader& env, std::uint32_t peer) {
        auto e = endpointOfPeer_.find(peer);
        if (e == endpointOfPeer_.end())
            return (void)c_.send(env, wire::control(wire::AsyncMessage, 0).makeView(0, 4).toMessage());
        Queue& q = queues_[e->second];
        std::uint32_t m = env.getNanoMsgID();
        // A higher id confirms the delivery before it. If poll 5 received A, a second poll 5
        // receives A again, while poll 6 removes A and receives the next message, or waits if
        // there is none.
        if (m > q.lastSeen) {
            if (q.frontDelivered && !q.messages.empty()) q.messages.pop_front();
            q.frontDelivered = false;
            q.lastSeen = m;
        }
        // One poll is held per endpoint, so a newer one replaces it and restarts the deadline.
        q.poll = env;
        q.pollDeadline = Clock::now() + std::chrono::milliseconds(pollTimeout_);
        deliver(e->second, q);
    }

    void deliver(std::uint32_t endpoint, Queue& q) {
        // Needs both a waiting poll and a message. pollFrom and enqueue each call this, so
        // whichever comes second sets off the delivery.
        if (!q.poll || q.messages.empty()) return;
        c_.send(*q.poll, q.messages.front());
        q.frontDelivered = true;
        // Must come before the reset, which discards the header copied here.
        if (resend_) resends_.push_back({Clock::now() + std::chrono::milliseconds(20), *q.poll, endpoint});
        q.poll.reset();
    }

    std::uint32_t resolve(std::uint32_t endpoint) const {
        auto it = aliases_.find(endpoint);
        return it == aliases_.end() ? endpoint : it->second;
    }

    void clientRequest(const NanoMsgHeader& env, std::uint32_t peer, Message m, std::uint64_t msgid) {
        // Dropping comes before seen_ is touched, so the client's later resend still counts as
        // new.
        if (dropFirst_ > 0) {
            --dropFirst_;
            return;
        }
        c_.send(env, wire::control(wire::ClientRequestAck, msgid));
        // The peer is part of the key because two peers may use the same nanomsg id.
        if (!seen_.insert({peer, env.getNanoMsgID()}).second || m.size() < wire::headerSize) return;
        if (m.size() >= wire::headerSize + 6 && std::memcmp(m.data() + wire::headerSize, "cancel", 6) == 0) {
            std::string text = "Message cancelled";
            Address source(m.data() + 44, m.data() + 84);
            // Addressed to the request's own source, so the exception lands in the sender's queue
            // and reaches it through its next poll.
            return enqueue(wire::addressed(wire::Exception, source, Address(), msgid,
                                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                           false);
        }
        enqueue(std::move(m), true);
    }

    // Queues m for its destination as the exchange does: requests and
    // results as ASYNC_MESSAGE, exceptions unchanged.
    void enqueue(Message m, bool relayed) {
        std::uint32_t endpoint = resolve(wire::readWord(m.data() + 20));
        auto q = queues_.find(endpoint);
        if (q == queues_.end()) {
            std::uint64_t msgid = wire::readLong(m.data() + 84);
            // Exceptions are passed with relayed false, so one that finds no queue is dropped
            // here. That ends the recursion below after a single step. One-way messages get no
            // error either.
            if (!relayed || (msgid & wire::oneWayBit)) return;
            Address to(m.data() + 4, m.data() + 44), from(m.data() + 44, m.data() + 84);
            std::string text = "Unknown service. Address: " + to.toString();
            return enqueue(wire::addressed(wire::Exception, from, to, msgid,
                                           reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                           false);
        }
        if (wire::readWord(m.data()) != wire::Exception) {
            // The kind is overwritten in a clone, so other holders of the same bytes keep the
            // original.
            Message copy = m.clone();
            auto* p = copy.begin();
            p[0] = 0x10, p[1] = 0, p[2] = 0, p[3] = 0x04;
            m = std::move(copy);
        }
        q->second.messages.push_back(std::move(m));
        deliver(endpoint, q->second);
    }

    agent::nanomsg::NanoMessageConnection& c_;
    int dropFirst_;
    bool resend_;
    int pollTimeout_;
    bool tellPollTimeouts_;
    // Starts above the well-known endpoints, which MessageTest expects below 256.
    std::uint32_t nextEndpoint_ = 256;
    std::map<std::uint32_t, std::uint32_t> endpointOfPeer_;
    std::map<std::uint32_t, Queue> queues_;
    std::map<std::uint32_t, std::uint32_t> aliases_;
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen_;
    std::deque<Resend> resends_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: scripted_exchange ADDRESS [--drop-first N] [--resend] [--poll-timeout-ms N] "
                     "[--tell-poll-timeouts]\n");
        return 2;
    }
    int dropFirst = 0, pollTimeoutMs = 300;
    bool resend = false, tell = false;
    // An option that takes a value is ignored when it is the last argument; otherwise ++i steps
    // over the value.
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--drop-first" && i + 1 < argc) dropFirst = std::atoi(argv[++i]);
        if (a == "--resend") resend = true;
        if (a == "--tell-poll-timeouts") tell = true;
        if (a == "--poll-timeout-ms" && i + 1 < argc) pollTimeoutMs = std::atoi(argv[++i]);
    }
    // Installed before "bound" is printed, so a test that waits for that line can send SIGTERM at
    // once and still get an orderly end.
    signal(SIGTERM, onTerm);
    foundation::concurrent::threadpool::ThreadPool pool(1);
    agent::nanomsg::NanoMessageConnection connection(pool, true, 8 * 1024 * 1024);
    connection.bind(argv[1], {});
    std::printf("bound\n");
    // Output to a pipe is buffered in full, so without the flush a waiting test would not see the
    // line.
    std::fflush(stdout);
    Exchange exchange(connection, dropFirst, resend, pollTimeoutMs, tell);
    while (!stopping) {
        // The wait lasts at most 5 ms, so the timers and the stop flag get their turn without
        // traffic. The inner loop then drains whatever has arrived.
        pollfd p{connection.getSelectableSocketDescriptor(), POLLIN, 0};
        ::poll(&p, 1, 5);
        while (auto d = connection.recv()) exchange.handle(std::move(d->first), std::move(d->second));
        exchange.timers();
    }
    return 0;
}

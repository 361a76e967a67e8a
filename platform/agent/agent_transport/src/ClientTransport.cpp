#include "agent/core/transport/ClientTransport.h"

#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>
#include <nanomsg/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>

#include "ExchangeWire.h"
#include "HandlerTable.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"

namespace agent::core::transport {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t firstRequestId = 0x40000000u;
constexpr std::uint32_t lastRequestId = 0x7fffffffu;
constexpr int datagramsPerTurn = 64;
// Messages sent and not yet acknowledged; later ones wait their turn unsent.
// A client that sends everything at once and resends it all overruns the
// exchange's socket, and its polls wait behind the resends until the
// exchange disconnects it.
constexpr std::size_t sendWindow = 64;
// A poll or resend the socket could not take is tried again this much later.
constexpr auto retryTurn = std::chrono::milliseconds(10);

// Milliseconds from now to t for poll(), rounded up so the wait never ends
// before t; -1 (no end) for the latest time point.
int pollTimeout(Clock::time_point t) {
    if (t == Clock::time_point::max()) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : int(left);
}

void signal(int fd) {
    std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);  // a full counter is signalled already
}

// Where the io thread reading now keeps the one request it may serve itself.
thread_local std::function<void()>* servedHere = nullptr;

void drain(int fd) {
    std::uint64_t count;
    (void)!::read(fd, &count, sizeof count);  // nonblocking: nothing to read is fine
}

void releaseReceived(void* p) { nn_freemsg(p); }

std::string text(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

}  // namespace

struct ClientTransport::Impl : std::enable_shared_from_this<ClientTransport::Impl> {
    using Answer = std::function<void(const wire::Received&)>;
    // The datagram is head then body; the body is the caller's message
    // itself, so a large one is copied only into the socket.
    struct Outgoing {
        Message head;
        Message body;
        wire::Kind ack;
        Answer onAnswer;
        Clock::time_point nextResend;
        Clock::time_point deadline;
        bool sent = false;
    };
    struct Pending {
        std::shared_ptr<std::promise<ReplyOutcome>> promise;
        Clock::time_point deadline;
        std::chrono::milliseconds timeout;
    };

    Impl(foundation::concurrent::threadpool::ThreadPool& p, const boost::uuids::uuid& n, ClientTransportOptions o)
        : pool(p), node(n), options(std::move(o)), replyTimeoutMs(options.replyTimeout.count()) {}
    ~Impl() {
        for (int fd : {wakeFd, closeFd})
            if (fd >= 0) ::close(fd);
    }

    foundation::concurrent::threadpool::ThreadPool& pool;
    const boost::uuids::uuid node;
    const ClientTransportOptions options;
    std::atomic<long long> replyTimeoutMs;

    mutable std::shared_mutex socketMutex;  // shared: use; exclusive: close
    int socket = -1;
    int receiveFd = -1;
    int wakeFd = -1;   // wakes the io thread: an earlier timer, or no caller reads any more
    int closeFd = -1;  // signalled for good at close: ends a waiting caller's read

    mutable std::mutex mutex;
    std::uint32_t endpoint = 0;
    boost::uuids::uuid exchange{};
    std::chrono::milliseconds exchangeTimeout{2500};
    bool connected = false;
    bool polling = false;
    std::uint32_t currentPoll = 1;
    Clock::time_point pollSentAt{};
    bool pollUnsent = false;
    bool socketFull = false;  // a resend could not leave on the last turn
    std::uint32_t nextRequestId = firstRequestId;
    std::map<std::uint32_t, Outgoing> outgoing;
    std::size_t inFlight = 0;  // entries of outgoing that were sent
    std::map<std::uint64_t, Pending> pending;
    std::mt19937_64 random{std::random_device{}()};

    // One thread at a time reads the socket: the io thread while no caller
    // waits for a reply, else one waiting caller, which reads its own reply
    // (and whatever else comes) instead of being woken by the io thread.
    enum class Reader { None, Io, Caller } reader = Reader::None;
    int waiters = 0;       // callers inside await()
    bool closing = false;  // nobody takes the socket any more
    Clock::time_point ioWakeAt = Clock::time_point::max();
    std::condition_variable turn;  // a reply came, or the socket is free

    // Two io threads share the io role (timers, and reading while no caller
    // waits): the one that holds it may serve a request itself and leaves the
    // role to the other, which waits for it meanwhile.
    bool ioHeld = false;
    int standby = 0;       // io threads waiting for the role
    int handlersBusy = 0;  // our requests queued on the pool or being served
    std::condition_variable ioRole;

    detail::HandlerTable handlers;
    std::atomic<bool> stop{false};
    std::thread io, twin;

    Address replyAddress() const { return Address(node, endpoint, {}, 0); }

    void open() {
        socket = nn_socket(AF_SP_RAW, NN_REQ);
        if (socket < 0) throw TransportException(std::string("Cannot create socket: ") + nn_strerror(nn_errno()));
        int limit = 8 * 1024 * 1024 + 4096;
        // Small requests and polls must not wait for Nagle on tcp.
        int noDelay = 1;
        std::size_t fdSize = sizeof receiveFd;
        if (nn_setsockopt(socket, NN_SOL_SOCKET, NN_RCVMAXSIZE, &limit, sizeof limit) != 0 ||
            nn_setsockopt(socket, NN_TCP, NN_TCP_NODELAY, &noDelay, sizeof noDelay) != 0 ||
            nn_getsockopt(socket, NN_SOL_SOCKET, NN_RCVFD, &receiveFd, &fdSize) != 0 ||
            (wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0 ||
            (closeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0 ||
            nn_connect(socket, options.exchangeAddress.c_str()) < 0) {
            std::string error = nn_strerror(nn_errno());
            nn_close(socket);
            socket = -1;
            throw TransportException("Cannot connect to the exchange at " + options.exchangeAddress + ": " + error);
        }
    }

    // Once no caller reads the socket; later ones wait on their promises only.
    void closeSocket() {
        {
            std::unique_lock<std::mutex> lock(mutex);
            closing = true;
            signal(closeFd);
            turn.wait(lock, [&] { return reader == Reader::None; });
        }
        std::unique_lock<std::shared_mutex> lock(socketMutex);
        if (socket >= 0) nn_close(socket);
        socket = -1;
    }

    // One datagram with the request id in the protocol header; never blocks.
    // False when it could not leave now (the socket's buffer is full).
    bool sendRaw(std::uint32_t id, const Message& head, const Message& body = Message()) const {
        std::uint32_t wireId = id | 0x80000000u;
        std::uint8_t header[4] = {std::uint8_t(wireId >> 24), std::uint8_t(wireId >> 16), std::uint8_t(wireId >> 8),
                                  std::uint8_t(wireId)};
        std::size_t len = sizeof header;
        std::vector<std::uint8_t> controlBytes(NN_CMSG_SPACE(sizeof len + len), 0);
        nn_msghdr hdr{};
        static const char none = 0;
        nn_iovec iov[2] = {
            {const_cast<void*>(head.empty() ? static_cast<const void*>(&none) : head.data()), head.size()},
            {const_cast<std::uint8_t*>(body.data()), body.size()}};
        hdr.msg_iov = iov;
        hdr.msg_iovlen = body.empty() ? 1 : 2;
        hdr.msg_control = controlBytes.data();
        hdr.msg_controllen = controlBytes.size();
        nn_cmsghdr* c = NN_CMSG_FIRSTHDR(&hdr);
        c->cmsg_len = NN_CMSG_LEN(sizeof len + len);
        c->cmsg_level = PROTO_SP;
        c->cmsg_type = SP_HDR;
        std::memcpy(NN_CMSG_DATA(c), &len, sizeof len);
        std::memcpy(NN_CMSG_DATA(c) + sizeof len, header, len);
        std::shared_lock<std::shared_mutex> lock(socketMutex);
        // a datagram that cannot leave now is resent, or answered by a time-out
        return socket >= 0 && nn_sendmsg(socket, &hdr, NN_DONTWAIT) >= 0;
    }

    // Sends with a fresh id and resends until the exchange answers it.
    // An urgent message goes out at once, outside the window.
    std::uint32_t startOutgoing(Message head, Message body, wire::Kind ack, Answer onAnswer, Clock::time_point deadline,
                                bool urgent = false) {
        std::uint32_t id;
        {
            std::lock_guard<std::mutex> lock(mutex);
            id = nextRequestId;
            nextRequestId = nextRequestId == lastRequestId ? firstRequestId : nextRequestId + 1;
            auto& entry =
                outgoing.emplace(id, Outgoing{std::move(head), std::move(body), ack, std::move(onAnswer), {}, deadline})
                    .first->second;
            if (urgent || inFlight < sendWindow) sendFirst(id, entry);
        }
        return id;
    }

    // Under mutex.
    void sendFirst(std::uint32_t id, Outgoing& entry) {
        // one the socket could not take (the connection is not up yet: the
        // first registration step) goes again on the next turn
        bool left = sendRaw(id, entry.head, entry.body);
        entry.sent = true;
        entry.nextResend = Clock::now() + (left ? options.resendInterval : retryTurn);
        ++inFlight;
        wakeIoBy(entry.nextResend);
    }

    // Under mutex: the io thread sleeps until its next timer; a new one
    // wakes it only when it is due earlier.
    void wakeIoBy(Clock::time_point t) {
        if (t >= ioWakeAt) return;
        ioWakeAt = t;
        signal(wakeFd);
    }

    // Under mutex: when the io thread has something to do next.
    Clock::time_point nextTimer() const {
        auto next = Clock::time_point::max();
        if (polling)
            next = pollUnsent ? Clock::now() + retryTurn
                              : pollSentAt + exchangeTimeout + std::chrono::seconds(1) + std::chrono::milliseconds(1);
        if (socketFull) next = std::min(next, Clock::now() + retryTurn);
        for (const auto& [id, entry] : outgoing) {
            next = std::min(next, entry.deadline);
            if (entry.sent) next = std::min(next, entry.nextResend);
        }
        for (const auto& [id, p] : pending) next = std::min(next, p.deadline);
        // While requests are under way the io thread looks in at least once
        // a resend interval, so that the next request's timer need not wake it.
        if (!outgoing.empty() || !pending.empty()) next = std::min(next, Clock::now() + options.resendInterval);
        return next;
    }

    // Under mutex: the entry is answered or given up.
    void finish(std::map<std::uint32_t, Outgoing>::iterator it) {
        if (it->second.sent) --inFlight;
        outgoing.erase(it);
    }

    // Under mutex: the oldest waiting messages take the free places.
    void sendWaiting() {
        for (auto& [id, entry] : outgoing) {
            if (inFlight >= sendWindow) return;
            if (!entry.sent) sendFirst(id, entry);
        }
    }

    std::uint64_t freshMsgid() {
        std::lock_guard<std::mutex> lock(mutex);
        std::uint64_t id;
        do id = random() & ~wire::oneWayBit;
        while (id == 0 || pending.count(id));
        return id;
    }

    // Under mutex.
    void sendPoll() {
        std::uint32_t ackWord = outgoing.empty() ? nextRequestId : outgoing.begin()->first;
        std::uint8_t payload[4] = {std::uint8_t(ackWord >> 24), std::uint8_t(ackWord >> 16), std::uint8_t(ackWord >> 8),
                                   std::uint8_t(ackWord)};
        Address self = replyAddress();
        // A poll that did not leave is tried again on the next turn: the
        // exchange disconnects a client whose polls stop coming.
        pollUnsent = !sendRaw(currentPoll, wire::addressed(wire::AsyncRequest, self, self, 0, payload, sizeof payload));
        pollSentAt = Clock::now();
        wakeIoBy(pollUnsent ? pollSentAt + retryTurn : pollSentAt + exchangeTimeout + std::chrono::seconds(1));
    }

    // Wakes the callers in await() whose promise may now be set.
    void notifyWaiters() {
        std::lock_guard<std::mutex> lock(mutex);
        turn.notify_all();
    }

    void failAllPending(const std::string& why) {
        std::map<std::uint64_t, Pending> failed;
        {
            std::lock_guard<std::mutex> lock(mutex);
            failed.swap(pending);
        }
        for (auto& [id, p] : failed) p.promise->set_value(ReplyOutcome{Message(), why});
        notifyWaiters();
    }

    void fail(std::uint64_t msgid, const std::string& why) {
        std::shared_ptr<std::promise<ReplyOutcome>> promise;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = pending.find(msgid);
            if (it == pending.end()) return;
            promise = it->second.promise;
            pending.erase(it);
        }
        promise->set_value(ReplyOutcome{Message(), why});
        notifyWaiters();
    }

    void complete(std::uint64_t msgid, Message reply) {
        std::shared_ptr<std::promise<ReplyOutcome>> promise;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = pending.find(msgid);
            if (it == pending.end()) return;  // late, timed out or already answered
            promise = it->second.promise;
            pending.erase(it);
        }
        promise->set_value(ReplyOutcome{std::move(reply), std::nullopt});
        notifyWaiters();
    }

    // Waits for a handler an io thread runs: its owner may free what the
    // handler uses once the transport and the pool are gone.
    void stopIo() {
        stop = true;
        signal(wakeFd);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ioRole.notify_all();
        }
        for (auto* t : {&io, &twin})
            if (t->joinable()) t->join();
    }

    void startIo() {
        for (auto* t : {&io, &twin}) {
            *t = std::thread([this] { ioThread(); });
            pthread_setname_np(t->native_handle(), "transport-io");
        }
    }

    void ioThread() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop) {
            if (ioHeld) {
                ++standby;
                ioRole.wait(lock, [&] { return stop || !ioHeld; });
                --standby;
                continue;
            }
            ioHeld = true;
            std::function<void()> request = ioLoop(lock);
            if (!request) continue;
            lock.unlock();
            request();
            lock.lock();
        }
    }

    // Sleeps until a datagram (while it is the reader), its next timer or a
    // wake-up; nothing wakes it periodically. Returns on stop, or with a
    // request to serve once it gave the io role to its twin.
    std::function<void()> ioLoop(std::unique_lock<std::mutex>& lock) {
        std::function<void()> request;
        while (!stop) {
            bool reads = reader == Reader::None && waiters == 0 && !closing;
            if (reads) reader = Reader::Io;
            ioWakeAt = nextTimer();
            int timeout = pollTimeout(ioWakeAt);
            lock.unlock();
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {receiveFd, POLLIN, 0}};
            ::poll(fds, reads ? 2 : 1, timeout);
            drain(wakeFd);
            if (reads) {
                servedHere = &request;
                receiveAll();
                servedHere = nullptr;
            }
            timers();
            lock.lock();
            if (reads) {
                reader = Reader::None;
                turn.notify_all();
            }
            if (request) {
                ioHeld = false;
                ioRole.notify_all();
                return request;
            }
        }
        return request;
    }

    // A caller's wait for its reply: it reads the socket itself when nobody
    // else does, else it waits for the reader to set its promise or to free
    // the socket (the io thread does once it finds a caller waiting).
    void await(const std::future<ReplyOutcome>& reply, Clock::time_point until) {
        auto ready = [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        std::unique_lock<std::mutex> lock(mutex);
        ++waiters;
        while (!ready() && Clock::now() < until) {
            if (reader == Reader::None && !closing) {
                reader = Reader::Caller;
                lock.unlock();
                pollfd fds[2] = {{receiveFd, POLLIN, 0}, {closeFd, POLLIN, 0}};
                ::poll(fds, 2, pollTimeout(until));
                receiveAll();
                lock.lock();
                reader = Reader::None;
                turn.notify_all();
                continue;
            }
            // the io thread leaves the socket after what it reads now, without
            // being woken for it: under load a hand-over costs two thread switches
            turn.wait_until(lock, until);
        }
        // the io thread reads again once no caller waits
        if (--waiters == 0) signal(wakeFd);
    }

    // At most a turn's worth, so that a flood of replies cannot hold back
    // the polls and resends of timers().
    void receiveAll() {
        for (int left = datagramsPerTurn; left > 0 && !(servedHere && *servedHere); --left) {
            void* body = nullptr;
            void* control = nullptr;
            nn_iovec iov{&body, NN_MSG};
            nn_msghdr hdr{};
            hdr.msg_iov = &iov;
            hdr.msg_iovlen = 1;
            hdr.msg_control = &control;
            hdr.msg_controllen = NN_MSG;
            int n;
            {
                std::shared_lock<std::shared_mutex> lock(socketMutex);
                if (socket < 0) return;
                n = nn_recvmsg(socket, &hdr, NN_DONTWAIT);
            }
            if (n < 0) return;
            std::optional<std::uint32_t> id;
            for (nn_cmsghdr* c = NN_CMSG_FIRSTHDR(&hdr); c; c = NN_CMSG_NXTHDR(&hdr, c)) {
                std::size_t room = c->cmsg_len - NN_CMSG_LEN(0), len = 0;
                if (c->cmsg_level != PROTO_SP || c->cmsg_type != SP_HDR || room < sizeof len + 4) continue;
                std::memcpy(&len, NN_CMSG_DATA(c), sizeof len);
                if (len == 4 && room >= sizeof len + 4) id = wire::readWord(NN_CMSG_DATA(c) + sizeof len) & 0x7fffffffu;
            }
            if (control) nn_freemsg(control);
            // the message frees nanomsg's buffer once the payload's last holder lets go
            Message datagram(static_cast<std::uint8_t*>(body), std::size_t(n), releaseReceived);
            if (id) handle(*id, datagram);
        }
    }

    void handle(std::uint32_t id, const Message& datagram) {
        wire::Received r = wire::read(datagram.data(), datagram.size());
        if (id < firstRequestId)
            handlePollReply(id, r, datagram);
        else
            handleAnswer(id, r);
    }

    void handleAnswer(std::uint32_t id, const wire::Received& r) {
        Answer onAnswer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = outgoing.find(id);
            if (it == outgoing.end()) return;  // an answer to a resend already answered
            // a refused alias is answered directly with an EXCEPTION
            bool expected = r.type == wire::Received::Type::Refusal ||
                            ((r.type == wire::Received::Type::Control || r.type == wire::Received::Type::Details) &&
                             r.kind == it->second.ack) ||
                            (r.type == wire::Received::Type::Delivery && r.kind == wire::Exception);
            if (!expected) return;
            onAnswer = std::move(it->second.onAnswer);
            finish(it);
            sendWaiting();
        }
        if (onAnswer) onAnswer(r);
    }

    void handlePollReply(std::uint32_t id, const wire::Received& r, const Message& datagram) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!polling || id != currentPoll) return;  // a resend of a delivery already taken
            switch (r.type) {
            case wire::Received::Type::PollTimeout: sendPoll(); return;
            case wire::Received::Type::Refusal:
                connected = false;
                polling = false;
                break;
            default:
                ++currentPoll;
                if (currentPoll >= firstRequestId) currentPoll = 1;
                sendPoll();
                break;
            }
        }
        if (r.type == wire::Received::Type::Refusal) return failAllPending("Disconnected by the exchange");
        if (r.type == wire::Received::Type::Delivery) deliver(r, datagram);
    }

    void deliver(const wire::Received& r, const Message& datagram) {
        auto payload = datagram.makeView(r.payloadOffset, datagram.size() - r.payloadOffset);
        if (r.kind == wire::Exception) return fail(r.msgid, text(payload.data(), payload.size()));
        if (r.destination == replyAddress()) return complete(r.msgid, Message(payload));
        auto self = shared_from_this();
        std::function<void()> request = [self, r, payload] {
            self->serve(r, payload);
            self->served();
        };
        if (servesHere()) return void(*servedHere = std::move(request));
        pool.post(std::move(request));
    }

    // The io thread serves a request itself when its twin can take the io
    // role meanwhile and no other request of ours is queued or served, so
    // requests start in the order they came; a pool of one thread keeps
    // serving them one after the other.
    bool servesHere() {
        std::lock_guard<std::mutex> lock(mutex);
        bool here = servedHere && !*servedHere && standby > 0 && handlersBusy == 0 && pool.threadCount() > 1;
        ++handlersBusy;
        return here;
    }

    void served() {
        std::lock_guard<std::mutex> lock(mutex);
        --handlersBusy;
    }

    // A request for one of our handlers, on a pool thread.
    void serve(const wire::Received& r, const MessageView& payload) {
        Message answer;
        wire::Kind kind = wire::Result;
        try {
            answer = handlers.invoke(r.destination, payload, &r.source);
        } catch (const std::exception& e) {
            kind = wire::Exception;
            std::string what = e.what();
            answer = Message(reinterpret_cast<const std::uint8_t*>(what.data()), what.size());
        }
        if (r.msgid & wire::oneWayBit || stop) return;
        // the exchange checks that the source endpoint is the sender's own, so
        // an answer from an alias address names the transport's endpoint
        Address from = r.destination;
        from.setEndpointID(replyAddress().getEndpointID());
        startOutgoing(wire::header(kind, r.source, from, r.msgid), std::move(answer), wire::ResultAck, nullptr,
                      Clock::now() + std::chrono::milliseconds(replyTimeoutMs.load()));
    }

    void timers() {
        auto now = Clock::now();
        std::vector<Answer> expired;
        std::vector<Pending> timedOut;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The poll goes before the resends, which must not take the room it needs.
            if (polling && (pollUnsent || now - pollSentAt > exchangeTimeout + std::chrono::seconds(1))) sendPoll();
            bool full = false;
            socketFull = false;
            for (auto it = outgoing.begin(); it != outgoing.end();) {
                if (now >= it->second.deadline) {
                    if (it->second.onAnswer) expired.push_back(std::move(it->second.onAnswer));
                    finish(it++);
                    continue;
                }
                // once the socket is full the rest wait for the next turn
                if (!full && it->second.sent && now >= it->second.nextResend) {
                    full = !sendRaw(it->first, it->second.head, it->second.body);
                    if (!full) it->second.nextResend = now + options.resendInterval;
                    socketFull = full;
                }
                ++it;
            }
            sendWaiting();
            for (auto it = pending.begin(); it != pending.end();) {
                if (now >= it->second.deadline) {
                    timedOut.push_back(std::move(it->second));
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        wire::Received none;
        none.type = wire::Received::Type::Expired;
        for (auto& answer : expired) answer(none);
        // the caller's wait ends at the same time; whichever comes first, the text is the same
        for (auto& p : timedOut)
            p.promise->set_value(
                ReplyOutcome{Message(), "Reply timed out after " + std::to_string(p.timeout.count()) + " ms"});
        if (!timedOut.empty()) notifyWaiters();
    }

    void registerWithExchange() {
        // the failure travels as text: no exception object is shared between threads
        auto done = std::make_shared<std::promise<std::string>>();
        auto future = done->get_future();
        std::uint64_t value;
        {
            std::lock_guard<std::mutex> lock(mutex);
            value = random();
        }
        auto deadline = Clock::now() + options.handshakeTimeout;
        auto refused = [done] { done->set_value("Registration refused"); };
        // an unanswered step ends the wait below by its deadline
        auto unanswered = [](const wire::Received& r) { return r.type == wire::Received::Type::Expired; };
        startOutgoing(
            wire::control(wire::Registration, value), Message(), wire::RegistrationChallenge,
            [this, done, value, deadline, refused, unanswered](const wire::Received& challenge) {
                if (unanswered(challenge)) return;
                if (challenge.type != wire::Received::Type::Control || challenge.value != value) return refused();
                startOutgoing(
                    wire::control(wire::RegistrationCompletion, value), Message(), wire::RegistrationDetails,
                    [this, done, value, refused, unanswered](const wire::Received& details) {
                        if (unanswered(details)) return;
                        if (details.type != wire::Received::Type::Details || details.value != value ||
                            details.endpoint == 0)
                            return refused();
                        std::lock_guard<std::mutex> lock(mutex);
                        endpoint = details.endpoint;
                        exchange = details.exchange;
                        exchangeTimeout = std::chrono::milliseconds(details.timeoutMs);
                        connected = true;
                        polling = true;
                        sendPoll();
                        done->set_value("");
                    },
                    deadline);
            },
            deadline);
        if (future.wait_until(deadline) != std::future_status::ready)
            throw TransportException("Cannot register with the exchange at " + options.exchangeAddress);
        try {
            future.get();
        } catch (const TransportException& e) {
            throw TransportException("Cannot register with the exchange at " + options.exchangeAddress + ": " +
                                     e.what());
        }
    }

    void deregister() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            polling = false;
            if (!connected) return;
            connected = false;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        auto deadline = Clock::now() + options.closeTimeout;
        startOutgoing(
            wire::control(wire::Deregistration, 0), Message(), wire::DeregistrationAck,
            [done](const wire::Received&) { done->set_value(); }, deadline, true);
        (void)future.wait_until(deadline);  // a vanished exchange forgets us by itself
    }
};

ClientTransport::ClientTransport(foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node,
                                 ClientTransportOptions options)
    : impl_(std::make_shared<Impl>(pool, node, std::move(options))) {
    impl_->open();
    impl_->startIo();
    try {
        impl_->registerWithExchange();
    } catch (...) {
        impl_->stopIo();
        impl_->closeSocket();
        throw;
    }
}

ClientTransport::~ClientTransport() {
    impl_->deregister();
    impl_->stopIo();
    impl_->closeSocket();
    impl_->failAllPending("Transport closed");
}

bool ClientTransport::isConnected() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->connected;
}

boost::uuids::uuid ClientTransport::getNodeID() const { return impl_->node; }

std::uint32_t ClientTransport::getEndpointID() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->endpoint;
}

boost::uuids::uuid ClientTransport::getExchangeInstance() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->exchange;
}

std::chrono::milliseconds ClientTransport::getExchangeTimeout() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->exchangeTimeout;
}

void ClientTransport::registerHandler(const Address& at, RequestHandler handler) {
    impl_->handlers.add(at, std::move(handler));
    if (at.getEndpointID() == getEndpointID()) return;
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    auto deadline = Clock::now() + impl_->options.handshakeTimeout;
    impl_->startOutgoing(
        wire::header(wire::AliasRegistration, at, impl_->replyAddress(), 0), Message(), wire::AliasRegistrationAck,
        [done](const wire::Received& r) { done->set_value(r.type == wire::Received::Type::Control); }, deadline);
    if (future.wait_until(deadline) != std::future_status::ready || !future.get()) {
        impl_->handlers.remove(at);
        throw TransportException("Cannot register alias " + at.toString());
    }
}

void ClientTransport::unregisterHandler(const Address& at) { impl_->handlers.remove(at); }

void ClientTransport::rejectRequestsFor(const boost::uuids::uuid& instance) { impl_->handlers.reject(instance); }

ReplyFuture ClientTransport::sendWithReply(const Address& to, Message message) {
    auto promise = std::make_shared<std::promise<ReplyOutcome>>();
    auto timeout = std::chrono::milliseconds(impl_->replyTimeoutMs.load());
    if (!isConnected()) {
        ReplyFuture reply(promise->get_future(), timeout);
        promise->set_value(ReplyOutcome{Message(), std::string("Transport not connected")});
        return reply;
    }
    std::weak_ptr<Impl> weak = impl_;
    ReplyFuture reply(promise->get_future(), timeout,
                      [weak](const std::future<ReplyOutcome>& outcome, Clock::time_point until) {
                          if (auto impl = weak.lock()) impl->await(outcome, until);
                      });
    std::uint64_t msgid = impl_->freshMsgid();
    auto deadline = Clock::now() + timeout;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->pending.emplace(msgid, Impl::Pending{promise, deadline, timeout});
        impl_->wakeIoBy(deadline);
    }
    impl_->startOutgoing(
        wire::header(wire::ClientRequest, to, impl_->replyAddress(), msgid), std::move(message), wire::ClientRequestAck,
        [weak, msgid](const wire::Received& r) {
            if (r.type != wire::Received::Type::Refusal) return;
            if (auto impl = weak.lock()) impl->fail(msgid, "Request refused by the exchange");
        },
        deadline);
    return reply;
}

void ClientTransport::sendWithNoReply(const Address& to, Message message) {
    if (!isConnected()) throw TransportException("Transport not connected");
    std::uint64_t msgid = impl_->freshMsgid() | wire::oneWayBit;
    impl_->startOutgoing(wire::header(wire::ClientRequest, to, impl_->replyAddress(), msgid), std::move(message),
                         wire::ClientRequestAck, nullptr,
                         Clock::now() + std::chrono::milliseconds(impl_->replyTimeoutMs.load()));
}

void ClientTransport::setReplyTimeout(std::chrono::milliseconds timeout) { impl_->replyTimeoutMs = timeout.count(); }

}  // namespace agent::core::transport

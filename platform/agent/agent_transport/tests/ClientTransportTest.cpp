/*
 * Runs client transports against a scripted exchange in a child process and checks replies,
 * resends, time-outs, closing and which thread does the work. A fixture test calls startExchange
 * first, because options() passes on the address set there, and then makes its transports. Gates
 * hold handlers back until the test has seen the state it wants, and /proc shows whether threads
 * sleep, wake or carry the io loop. The last two tests need no exchange: one checks that
 * registering without it fails, the other feeds cut datagrams to the wire reader.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <boost/uuid/random_generator.hpp>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "ExchangeWire.h"
#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::core::transport::test {
namespace {

Message text(const std::string& s) { return Message(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
std::string text(const Message& m) { return std::string(m.begin(), m.end()); }
std::string text(const MessageView& m) { return std::string(m.begin(), m.end()); }

// The generator is shared by all callers and changes with each id, hence the lock.
boost::uuids::uuid fresh() {
    static std::mutex m;
    static boost::uuids::random_generator g;
    std::lock_guard<std::mutex> lock(m);
    return g();
}

// Takes the reply over and blocks until it ends. Only a TransportException becomes text; another
// exception passes through and fails the test.
std::string errorOf(ReplyFuture reply) {
    try {
        reply.get();
    } catch (const TransportException& e) {
        return e.what();
    }
    return "(no error)";
}

// The ids of this process's threads that carry a client transport's io loop.
std::set<pid_t> ioThreads() {
    std::set<pid_t> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        pid_t id = std::stoi(task.path().filename().string());
        // The kernel ends comm with a newline, so the name is compared with one.
        if (vy::testing::proc::file(id, "comm") == "transport-io\n") ids.insert(id);
    }
    return ids;
}

// The io threads of a transport made by make, told apart from those before it.
template <typename Make>
std::set<pid_t> ioThreadsOf(Make make) {
    // Works by difference, so no other transport may be made while make runs. One made earlier is
    // in the first set and drops out.
    auto before = ioThreads();
    make();
    std::set<pid_t> made;
    for (pid_t id : ioThreads())
        if (!before.count(id)) made.insert(id);
    return made;
}

// How often the threads went to sleep and were woken since they started.
long wakeUps(const std::set<pid_t>& threads) {
    long n = 0;
    // The kernel counts one voluntary switch each time a thread gives up the processor to wait.
    // The total runs from the thread's start, so a test takes it twice and uses the difference.
    for (pid_t id : threads) n += std::stol(vy::testing::proc::statusField(id, "voluntary_ctxt_switches"));
    return n;
}

std::string threadName() { return vy::testing::proc::file(::gettid(), "comm"); }

// A handler that answers once the test opens the gate; counts the calls that arrived.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int arrived = 0;
    RequestHandler handler() {
        return [this](MessageView v) {
            std::unique_lock<std::mutex> lock(m);
            ++arrived;
            cv.notify_all();
            // The wait gives up the mutex, so further calls can arrive while this one is held. The
            // 10 s limit ends the handler even if a failed test never opens the gate; it then
            // answers all the same.
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
            return text("re:" + text(v));
        };
    }
    // Returns true once at least n calls are inside the handler or have passed through it, and
    // false after 10 s.
    bool waitArrived(int n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        // Set under the mutex, so a handler between its check and its sleep cannot miss the
        // notification. The gate stays open, and later calls pass straight through.
        open = true;
        cv.notify_all();
    }
};

// A thread that waits for one reply, with its thread id for /proc.
struct Waiter {
    std::atomic<pid_t> id{0};
    std::string outcome;
    // Declared last, so that id and outcome exist before the thread that writes them starts. The
    // test must join it before reading outcome and before the Waiter goes, as destroying a
    // joinable std::thread ends the process.
    std::thread thread;
    explicit Waiter(ReplyFuture reply)
        : thread([this, reply = std::move(reply)]() mutable {
              id = ::gettid();
              outcome = errorOf(std::move(reply));
          }) {}
    // once it sleeps in its wait (or ended)
    bool waiting() {
        // The id stays 0 until the thread runs, so a thread not yet started does not pass for a
        // waiting one.
        return vy::testing::waitFor([&] { return id != 0 && vy::testing::proc::state(id) != "R"; });
    }
};

// A scripted exchange in a child process, on ipc in the test's own folder.
class ClientTransportTest : public ::testing::Test {
protected:
    void startExchange(std::vector<std::string> flags = {}) {
        // The / binds tighter than the +, so the path is built first and the scheme put before it.
        address_ = "ipc://" + dir_ / "exchange";
        std::vector<std::string> argv{SCRIPTED_EXCHANGE, address_};
        argv.insert(argv.end(), flags.begin(), flags.end());
        exchange_ = std::make_unique<vy::testing::BackgroundProcess>(argv);
        // The child prints "bound" when its socket is ready; waiting for that keeps the
        // transports' first messages from racing its start.
        ASSERT_TRUE(vy::testing::waitFor([&] { return exchange_->outSoFar().find("bound") != std::string::npos; }));
    }
    ClientTransportOptions options() const {
        ClientTransportOptions o;
        o.exchangeAddress = address_;
        // Short, so that a message the exchange drops on purpose is repeated within a test's
        // patience. Tests that must see no resend raise it.
        o.resendInterval = std::chrono::milliseconds(30);
        o.handshakeTimeout = std::chrono::seconds(5);
        return o;
    }
    // Serves "re:" + request at a fresh address of t; counts the calls.
    Address serveEcho(ClientTransport& t) {
        // The handler uses the fixture's counter through this, which holds because the transports
        // are locals of the test body and go before the fixture does.
        Address a = t.makeAddress(fresh(), 1);
        t.registerHandler(a, [this](MessageView v) {
            ++served_;
            return text("re:" + text(v));
        });
        return a;
    }

    vy::testing::TempDir dir_{"client-transport"};
    std::string address_;
    std::unique_ptr<vy::testing::BackgroundProcess> exchange_;
    // Shared by the transports of a test, and as a fixture member it outlives them.
    foundation::concurrent::threadpool::ThreadPool pool_{8, 0};
    std::atomic<int> served_{0};
};

TEST_F(ClientTransportTest, RegistersAndCarriesRequestsAndResultsThroughResendsAndDuplicates) {
    startExchange({"--drop-first", "3", "--resend"});
    ClientTransport server(pool_, fresh(), options());
    ClientTransport client(pool_, fresh(), options());
    EXPECT_TRUE(server.isConnected());
    // The exchange numbers transports from 256 in the order they register. Other tests rely on
    // this when they look for "deregistered 256" or "deregistered 257" in its output.
    EXPECT_EQ(server.getEndpointID(), 256u);
    EXPECT_EQ(client.getEndpointID(), 257u);
    // This value is not set in options(), so it must have come with the registration.
    EXPECT_EQ(server.getExchangeTimeout(), std::chrono::milliseconds(800));
    Address echo = serveEcho(server);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(text(client.sendWithReply(echo, text(std::to_string(i))).get()), "re:" + std::to_string(i));
    EXPECT_EQ(served_, 20);  // the exchange's duplicate deliveries were dropped
}

// A large payload travels in the caller's and nanomsg's own buffers: it
// must come through resends whole, and what a handler or caller keeps must
// outlive both transports.
TEST_F(ClientTransportTest, ALargeRequestAndReplyComeThroughResendsWholeAndOutliveTheTransports) {
    startExchange({"--drop-first", "2", "--resend"});
    std::vector<uint8_t> payload(1024 * 1024 + 3);
    // The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1792 + 1, which is 1 modulo 256. A piece put in the wrong place therefore shows.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::mutex keptMutex;
    MessageView kept;
    Message reply;
    {
        // The inner block destroys both transports before the checks, so kept and reply must hold
        // their bytes by themselves.
        ClientTransport server(pool_, fresh(), options());
        ClientTransport client(pool_, fresh(), options());
        Address echo = server.makeAddress(fresh(), 1);
        server.registerHandler(echo, [&](MessageView v) {
            {
                std::lock_guard<std::mutex> lock(keptMutex);
                kept = v;
            }
            Message answer(v);
            // v and kept hold the same bytes as answer, so front() gives answer a copy of its own
            // before the flip.
            answer.front() ^= 0xff;  // the request's bytes stay as they came
            return answer;
        });
        reply = client.sendWithReply(echo, Message(payload)).get();
    }
    std::lock_guard<std::mutex> lock(keptMutex);
    EXPECT_EQ(kept.toVector(), payload);
    // The order matters: kept is compared with the payload as sent, and only then is the first
    // byte flipped, from 0x00 to 0xff, to match what the handler answered.
    payload[0] ^= 0xff;
    EXPECT_EQ(reply.toVector(), payload);
}

TEST_F(ClientTransportTest, ManyThreadsOnOneTransportLoseAndRepeatNothing) {
    startExchange({"--resend"});
    ClientTransport server(pool_, fresh(), options());
    ClientTransport client(pool_, fresh(), options());
    Address echo = serveEcho(server);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread sends its 50 requests before it waits for the first reply, so up to 400
            // are under way at once. Thread 3's request 7 reads "307"; as i stays below 100, no
            // two texts are alike and a swapped reply is noticed.
            std::vector<ReplyFuture> replies;
            for (int i = 0; i < 50; ++i)
                replies.push_back(client.sendWithReply(echo, text(std::to_string(t * 100 + i))));
            for (int i = 0; i < 50; ++i)
                if (text(replies[i].get()) == "re:" + std::to_string(t * 100 + i)) ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good, 400);
    // The handler's own count catches a request that ran twice, which the replies alone would not
    // show.
    EXPECT_EQ(served_, 400);
}

TEST_F(ClientTransportTest, SeveralClientProcessesOnOneExchange) {
    startExchange();
    ClientTransport server(pool_, fresh(), options());
    Address echo = serveEcho(server);
    std::string hex;
    for (uint8_t b : echo.serialise()) {
        char buf[3];
        // Two digits for every byte, with leading zeros, and one place in buf for the closing
        // null. The peer takes exactly 80 digits, which is 40 bytes, and exits with 2 otherwise.
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    std::vector<std::unique_ptr<vy::testing::BackgroundProcess>> peers;
    for (int i = 0; i < 4; ++i)
        peers.push_back(std::make_unique<vy::testing::BackgroundProcess>(
            std::vector<std::string>{CLIENT_PEER, address_, hex, "30", "p" + std::to_string(i)}));
    for (auto& p : peers) {
        auto r = p->wait(std::chrono::seconds(20));
        EXPECT_EQ(r.out, "ok\n") << r.err;
    }
    // Four peers with 30 requests each make 120 calls.
    EXPECT_EQ(served_, 120);
}

TEST_F(ClientTransportTest, ErrorsTimeOutsCancellationOneWayAndAliases) {
    startExchange();
    ClientTransport server(pool_, fresh(), options());
    ClientTransport client(pool_, fresh(), options());
    Address echo = serveEcho(server);

    Address failing = server.makeAddress(fresh(), 2);
    server.registerHandler(failing, [](MessageView) -> Message { throw std::runtime_error("handler broke"); });
    EXPECT_EQ(errorOf(client.sendWithReply(failing, text("x"))), "handler broke");
    // The echo handler treats this text like any other, so the cancellation does not come from the
    // handler.
    EXPECT_EQ(errorOf(client.sendWithReply(echo, text("cancel me"))), "Message cancelled");
    // Put together by hand from a new node id and endpoint 999, so that no transport of this test
    // stands behind it.
    Address nowhere(fresh(), 999, fresh(), 1);
    EXPECT_EQ(errorOf(client.sendWithReply(nowhere, text("x"))), "Unknown service. Address: " + nowhere.toString());

    auto gate = std::make_shared<std::promise<void>>();
    Address slow = server.makeAddress(fresh(), 3);
    // share() makes a future that can be copied with the handler and waited for by more than one
    // call. The 5 s limit frees the handler's thread should the test stop early.
    server.registerHandler(slow, [gate = gate->get_future().share()](MessageView) {
        gate.wait_for(std::chrono::seconds(5));
        return Message();
    });
    client.setReplyTimeout(std::chrono::milliseconds(200));
    EXPECT_EQ(errorOf(client.sendWithReply(slow, text("x"))), "Reply timed out after 200 ms");
    // Lets the slow handler finish now instead of after its 5 s, and the next line gives the
    // remaining requests a generous time-out again.
    gate->set_value();
    client.setReplyTimeout(std::chrono::seconds(10));

    client.sendWithNoReply(echo, text("one way"));
    // A one-way message has no reply to wait for, so the test polls the handler's count.
    EXPECT_TRUE(vy::testing::waitFor([&] { return served_ == 1; }));

    Address alias = getWellKnowAddressFor(WellKnownName::Directory);
    server.registerHandler(alias, [](MessageView v) { return text("alias:" + text(v)); });
    EXPECT_EQ(text(client.sendWithReply(alias, text("q")).get()), "alias:q");
    // the exchange refuses an alias another transport holds, at once
    auto before = std::chrono::steady_clock::now();
    EXPECT_THROW(client.registerHandler(alias, [](MessageView) { return Message(); }), TransportException);
    // The refusal has to come as an answer; a registration that merely ran into the 5 s handshake
    // time-out would also throw, but too late for this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

    server.rejectRequestsFor(echo.getServiceInstance());
    // rfind with position 0 can match only at the start, so this checks the beginning of the text
    // and leaves the rest open.
    EXPECT_EQ(errorOf(client.sendWithReply(echo, text("x"))).rfind("Requests rejected for ", 0), 0u);
}

TEST_F(ClientTransportTest, CloseDeregistersAndFailsWaitingReplies) {
    startExchange();
    // Made before the other transport, so it holds endpoint 256, the number looked for in the
    // exchange's output below.
    auto closing = std::make_unique<ClientTransport>(pool_, fresh(), options());
    ClientTransport other(pool_, fresh(), options());
    auto gate = std::make_shared<std::promise<void>>();
    Address slow = other.makeAddress(fresh(), 1);
    other.registerHandler(slow, [gate = gate->get_future().share()](MessageView) {
        gate.wait_for(std::chrono::seconds(5));
        return Message();
    });
    auto reply = closing->sendWithReply(slow, text("x"));
    // The request is still held by its handler here, so the reply can end only through the close.
    closing.reset();
    EXPECT_EQ(errorOf(std::move(reply)), "Transport closed");
    EXPECT_TRUE(
        vy::testing::waitFor([&] { return exchange_->outSoFar().find("deregistered 256") != std::string::npos; }));
    // Frees the handler before other is destroyed; its close waits for running handlers and could
    // otherwise take up to 5 s.
    gate->set_value();
}

TEST_F(ClientTransportTest, AnExchangeVanishingMidRequestEndsTheWaitAndTheCloseInTime) {
    startExchange();
    auto o = options();
    // Set well below the 2 s bound at the end, so that the bound tells a close that keeps to its
    // time-out from one that hangs.
    o.closeTimeout = std::chrono::milliseconds(200);
    ClientTransport server(pool_, fresh(), o);
    auto client = std::make_unique<ClientTransport>(pool_, fresh(), o);
    auto gate = std::make_shared<std::promise<void>>();
    Address slow = server.makeAddress(fresh(), 1);
    server.registerHandler(slow, [gate = gate->get_future().share()](MessageView) {
        gate.wait_for(std::chrono::seconds(5));
        return Message();
    });
    client->setReplyTimeout(std::chrono::milliseconds(500));
    auto reply = client->sendWithReply(slow, text("x"));
    // SIGKILL leaves the exchange no chance to answer or say goodbye. The caller hears nothing
    // more, and its own time-out must end the wait.
    exchange_->stop(SIGKILL);
    EXPECT_EQ(errorOf(std::move(reply)), "Reply timed out after 500 ms");
    gate->set_value();
    // nobody acknowledges the deregistration: the close waits its time-out only
    auto before = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
}

TEST_F(ClientTransportTest, AnIdleTransportWakesOnlyForTheExchangesPollReplies) {
    // The exchange answers an idle poll after 50 ms and prints a line each time, which lets the
    // test set wake-ups against poll replies.
    startExchange({"--poll-timeout-ms", "50", "--tell-poll-timeouts"});
    std::unique_ptr<ClientTransport> idle;
    auto io = ioThreadsOf([&] { idle = std::make_unique<ClientTransport>(pool_, fresh(), options()); });
    // Without this check an empty set would count no wake-ups and the test would pass without
    // measuring anything.
    ASSERT_FALSE(io.empty());
    auto timeOuts = [&] {
        std::string out = exchange_->outSoFar();
        int n = 0;
        for (auto at = out.find("poll timed out 256"); at != std::string::npos;
             at = out.find("poll timed out 256", at + 1))
            ++n;
        return n;
    };
    // Two poll time-outs must pass first, so that the wake-ups of the registration are not
    // counted.
    ASSERT_TRUE(vy::testing::waitFor([&] { return timeOuts() >= 2; }));
    int firstReply = timeOuts();
    long before = wakeUps(io);
    ASSERT_TRUE(vy::testing::waitFor([&] { return timeOuts() >= firstReply + 10; }, std::chrono::seconds(20)));
    long woken = wakeUps(io) - before;
    // one wake-up per poll reply, and a little slack for a reply that came in two steps
    EXPECT_LE(woken, 2 * (timeOuts() - firstReply) + 2);
    EXPECT_TRUE(idle->isConnected());
}

TEST_F(ClientTransportTest, RegistrationDoesNotWaitAResendIntervalForTheConnectionToComeUp) {
    startExchange();
    auto o = options();
    // A start that had to sit out even one resend interval would take 5 s and miss the 2 s bound.
    o.resendInterval = std::chrono::seconds(5);
    auto before = std::chrono::steady_clock::now();
    ClientTransport t(pool_, fresh(), o);
    // the first step goes out before nanomsg has connected; it must not wait for a resend
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    EXPECT_TRUE(t.isConnected());
}

TEST_F(ClientTransportTest, WaitingCallersReadTheirRepliesThemselvesWhileTheIoThreadSleeps) {
    startExchange();
    auto o = options();
    o.resendInterval = std::chrono::seconds(1);  // no resend timer within the burst
    ClientTransport server(pool_, fresh(), o);
    std::unique_ptr<ClientTransport> client;
    // The server already runs at this point, so the set holds the client's io threads alone.
    auto io = ioThreadsOf([&] { client = std::make_unique<ClientTransport>(pool_, fresh(), o); });
    ASSERT_FALSE(io.empty());
    Address echo = serveEcho(server);
    Gate gate;
    Address slow = server.makeAddress(fresh(), 2);
    server.registerHandler(slow, gate.handler());
    // one caller waits all along, so some caller always reads the socket
    Waiter waiter(client->sendWithReply(slow, text("slow")));
    ASSERT_TRUE(gate.waitArrived(1));
    // The count may start only once the waiter sleeps in its wait; before that the io thread may
    // still be the one reading the socket.
    ASSERT_TRUE(waiter.waiting());
    long before = wakeUps(io);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(text(client->sendWithReply(echo, text(std::to_string(i))).get()), "re:" + std::to_string(i));
    // handed every acknowledgement and reply, it would have woken twice a round trip
    EXPECT_LT(wakeUps(io) - before, 10);
    gate.release();
    waiter.thread.join();
    EXPECT_EQ(waiter.outcome, "(no error)");
}

TEST_F(ClientTransportTest, ManyCallersWaitingAtOnceEachGetTheirOwnReply) {
    startExchange({"--resend"});
    // Every held request can occupy a thread until the gate opens. With 16 threads for 12 callers,
    // all of them can arrive; with too few, waitArrived would run out of time.
    foundation::concurrent::threadpool::ThreadPool serverPool(16, 0);
    ClientTransport server(serverPool, fresh(), options());
    ClientTransport client(pool_, fresh(), options());
    Gate gate;
    Address held = server.makeAddress(fresh(), 1);
    server.registerHandler(held, gate.handler());
    constexpr int callers = 12;
    std::vector<std::string> answers(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            auto reply = client.sendWithReply(held, text(std::to_string(i)));
            // half wait in short steps, so the reading caller changes often
            if (i % 2)
                while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                }
            answers[i] = text(reply.get());
        });
    // every caller waits before any reply comes, then all come at once
    ASSERT_TRUE(gate.waitArrived(callers));
    gate.release();
    for (auto& t : threads) t.join();
    // Each caller sent its own number, so a reply handed to the wrong waiting caller shows as a
    // wrong text. The threads wrote to separate elements and have been joined, so no lock is
    // needed.
    for (int i = 0; i < callers; ++i) EXPECT_EQ(answers[i], "re:" + std::to_string(i)) << i;
}

TEST_F(ClientTransportTest, ClosingWhileACallerReadsTheSocketEndsItsWait) {
    startExchange();
    ClientTransport server(pool_, fresh(), options());
    auto closing = std::make_unique<ClientTransport>(pool_, fresh(), options());
    Gate gate;
    Address slow = server.makeAddress(fresh(), 1);
    server.registerHandler(slow, gate.handler());
    Waiter waiter(closing->sendWithReply(slow, text("x")));
    ASSERT_TRUE(gate.waitArrived(1));
    // Makes sure that the caller is already in its wait when the transport closes; otherwise the
    // test could pass without touching that case.
    ASSERT_TRUE(waiter.waiting());
    closing.reset();
    // Joined before outcome is read, as the string has no lock of its own.
    waiter.thread.join();
    EXPECT_EQ(waiter.outcome, "Transport closed");
    EXPECT_TRUE(
        vy::testing::waitFor([&] { return exchange_->outSoFar().find("deregistered 257") != std::string::npos; }));
    gate.release();
}

TEST_F(ClientTransportTest, AHandlerRunsOnTheThreadThatReadItsRequestUnlessThePoolHasOneThread) {
    startExchange();
    ClientTransport client(pool_, fresh(), options());
    struct Case {
        std::size_t poolThreads;
        bool onIoThread;
    };
    // Each round makes a server with its own pool, while the client stays. Eight threads expect
    // the handler on an io thread, a single one expects it elsewhere.
    for (const auto& c : std::vector<Case>{{8, true}, {1, false}}) {
        SCOPED_TRACE(c.poolThreads);
        // Declared before the server, so it is destroyed after it.
        foundation::concurrent::threadpool::ThreadPool serverPool(c.poolThreads, 0);
        ClientTransport server(serverPool, fresh(), options());
        std::mutex m;
        std::vector<std::string> names;
        Address at = server.makeAddress(fresh(), 1);
        server.registerHandler(at, [&](MessageView v) {
            std::lock_guard<std::mutex> lock(m);
            names.push_back(threadName());
            return text("re:" + text(v));
        });
        for (int i = 0; i < 5; ++i) EXPECT_EQ(text(client.sendWithReply(at, text("x")).get()), "re:x");
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(names.size(), 5u);
        // Compares two truths: whether the call ran on an io thread, and whether this case expects
        // that. Either kind of mismatch fails and prints the thread's name.
        for (const auto& name : names) EXPECT_EQ(name == "transport-io\n", c.onIoThread) << name;
    }
}

TEST_F(ClientTransportTest, AHandlerThatBlocksOnTheIoThreadHoldsUpNoOtherRequestAndTheCloseWaitsForIt) {
    startExchange();
    auto server = std::make_unique<ClientTransport>(pool_, fresh(), options());
    ClientTransport client(pool_, fresh(), options());
    Gate gate;
    std::atomic<bool> blockedOnIoThread{false};
    Address slow = server->makeAddress(fresh(), 1);
    server->registerHandler(slow, [&, inner = gate.handler()](MessageView v) {
        // Stored before the gate counts the arrival, so the test may read it as soon as
        // waitArrived returns.
        blockedOnIoThread = threadName() == "transport-io\n";
        return inner(v);
    });
    Address echo = serveEcho(*server);
    auto held = client.sendWithReply(slow, text("held"));
    ASSERT_TRUE(gate.waitArrived(1));
    EXPECT_TRUE(blockedOnIoThread);
    // the other io thread reads, polls and hands requests to the pool meanwhile
    for (int i = 0; i < 20; ++i) EXPECT_EQ(text(client.sendWithReply(echo, text("e")).get()), "re:e");
    // A wait of 0 ms only asks for the state: the held request is still unanswered after 20 others
    // have been served, so those did not simply wait for it.
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // the handler may use what its owner frees once the transport is gone
    auto closed = std::async(std::launch::async, [&] { server.reset(); });
    // Still closing after 300 ms with the handler held; once the gate opens, the close must end
    // within 5 s.
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    gate.release();
    EXPECT_EQ(closed.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(ClientTransport, NoExchangeEndsTheHandshakeWithAClearError) {
    vy::testing::TempDir dir("client-transport");
    foundation::concurrent::threadpool::ThreadPool pool(1);
    ClientTransportOptions o;
    // Nothing listens at this path in the test's new folder, so every step of the registration
    // goes unanswered.
    o.exchangeAddress = "ipc://" + dir / "nobody";
    o.handshakeTimeout = std::chrono::milliseconds(200);
    try {
        ClientTransport t(pool, fresh(), o);
        // Reached only when the constructor returns, which would mean that it took silence for a
        // registration.
        ADD_FAILURE() << "registered without an exchange";
    } catch (const TransportException& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot register with the exchange at " + o.exchangeAddress);
    }
}

// Cuts one datagram of each form at every length and checks what the reader makes of the rest. A
// shortened one must come out as malformed, apart from the two cuts of a delivery that have a
// meaning of their own.
TEST(ExchangeWireReader, DatagramsCutAtEveryFieldBoundaryAreNeverReadPastTheirEnd) {
    Address a(fresh(), 256, fresh(), 1);
    Message delivery = wire::addressed(wire::AsyncMessage, a, a, 7, reinterpret_cast<const uint8_t*>("xy"), 2);
    Message details;
    wire::putWord(details, wire::RegistrationDetails);
    for (int i = 0; i < 32; ++i) details.push_back(static_cast<uint8_t>(i));
    struct Case {
        const char* name;
        // A reference, so the messages must outlive the list of cases; they are locals declared
        // before it.
        const Message& m;
        wire::Received::Type whole;
    };
    Message ack = wire::control(wire::ClientRequestAck, 5);
    for (const auto& c : std::vector<Case>{{"delivery", delivery, wire::Received::Type::Delivery},
                                           {"details", details, wire::Received::Type::Details},
                                           {"ack", ack, wire::Received::Type::Control}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(wire::read(c.m.data(), c.m.size()).type, c.whole);
        // Starts at 1 because an empty datagram means something else, a refusal, and is checked
        // after the loop.
        for (size_t cut = 1; cut < c.m.size(); ++cut) {
            // a copy of exactly cut bytes, so a read past it shows under the sanitizer
            std::vector<uint8_t> part(c.m.begin(), c.m.begin() + cut);
            auto r = wire::read(part.data(), part.size());
            // a delivery's payload has no length: a whole header is a delivery
            auto expected = wire::Received::Type::Malformed;
            // The first four bytes of a delivery are a complete poll time-out by themselves, so
            // this one cut is not malformed.
            if (c.whole == wire::Received::Type::Delivery && cut == 4) expected = wire::Received::Type::PollTimeout;
            if (c.whole == wire::Received::Type::Delivery && cut >= wire::headerSize) expected = c.whole;
            EXPECT_EQ(r.type, expected) << cut;
        }
    }
    EXPECT_EQ(wire::read(nullptr, 0).type, wire::Received::Type::Refusal);
    // Complete in form but of a kind the reader does not know, which must give malformed as well.
    Message unknown = wire::control(static_cast<wire::Kind>(0x10000099), 0);
    EXPECT_EQ(wire::read(unknown.data(), unknown.size()).type, wire::Received::Type::Malformed);
}

}  // namespace
}  // namespace agent::core::transport::test

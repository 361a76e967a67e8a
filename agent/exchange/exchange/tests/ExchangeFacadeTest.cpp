// The exchange on its own socket with real client transports: one in a
// process of its own, one in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>
#include <optional>
#include <set>
#include <boost/uuid/random_generator.hpp>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>

#include "agent/core/container/ServiceContainer.h"
#include "agent/core/transport/ClientTransport.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/nanomsgexchange/Exchange.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::nanomsgexchange {
namespace {

using core::container::ServiceContainer;
using namespace core::transport;

// Runs the exchange on real ipc and tcp addresses and reaches it in three ways: client transports
// inside the test, client processes, and plain request sockets that never register. In the relay
// tests a server transport registers an echo handler, its address travels to the client processes
// as hex on their command line, and each process reports success by printing "ok". An exchange has
// to be bound before it is started. The broker tests repeat the relay with the exchange in a
// separate process, which is ready once it prints "bound".
boost::uuids::uuid fresh() {
    static boost::uuids::random_generator generate;
    return generate();
}

Message text(const std::string& s) { return Message(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
std::string text(MessageView v) { return std::string(v.begin(), v.end()); }
std::string text(const Message& m) { return std::string(m.begin(), m.end()); }

class ExchangeFacadeTest : public ::testing::Test {
protected:
    ClientTransportOptions options() const {
        ClientTransportOptions o;
        o.exchangeAddress = address_;
        o.handshakeTimeout = std::chrono::seconds(5);
        return o;
    }

    // The directory comes before address_, whose initialiser uses it. The fixture's members also
    // outlive the exchanges and transports that the test bodies build on the container and the
    // pool.
    vy::testing::TempDir dir_{"exchange-facade"};
    std::string address_ = "ipc://" + dir_ / "exchange";
    ServiceContainer container_{ServiceContainer::noTransport(), 2};
    foundation::concurrent::threadpool::ThreadPool pool_{4, 0};
};

std::string hexOf(const Address& address) {
    std::string hex;
    for (std::uint8_t b : address.serialise()) {
        // Room for two hex digits and the terminating zero. A byte 0x0a must become "0a", since a
        // dropped leading zero would shift all the digits after it.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

// One request on a plain REQ socket; the reply's bytes, or "(none)".
std::string askAsStranger(const std::string& address, const std::string& request) {
    int s = nn_socket(AF_SP, NN_REQ);
    int timeout = 5000;
    // After five seconds without an answer the receive fails and "(none)" is returned, which keeps
    // silence distinct from an empty reply.
    nn_setsockopt(s, NN_SOL_SOCKET, NN_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply = "(none)";
    if (nn_connect(s, address.c_str()) >= 0 && nn_send(s, request.data(), request.size(), 0) >= 0) {
        char* buf = nullptr;
        int n = nn_recv(s, &buf, NN_MSG, 0);
        // Zero is a valid length: an empty reply sets the result to "", which several tests below
        // expect.
        if (n >= 0) {
            reply.assign(buf, n);
            nn_freemsg(buf);
        }
    }
    nn_close(s);
    return reply;
}

TEST_F(ExchangeFacadeTest, ClientProcessesGetResultsFromAnotherClientOverIpcAndTcp) {
    // The list and its mutex are declared before the exchange, so they still exist while the
    // exchange is being destroyed and may yet call back.
    std::vector<std::uint32_t> removed;
    std::mutex removedMutex;
    Exchange exchange(container_, [&](std::uint32_t endpoint) {
        std::lock_guard<std::mutex> lock(removedMutex);
        removed.push_back(endpoint);
    });
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort());
    // One exchange listens on both addresses, so a client arriving over tcp can reach a server
    // that registered over ipc.
    exchange.bind(ExchangeConfigurationInformation({address_, tcp}));
    exchange.start();
    exchange.start();  // already started: nothing

    // Atomic because the pool has several threads, so handler calls may overlap. It lives outside
    // the block, as the handler refers to it for as long as the server exists.
    std::atomic<int> served{0};
    std::uint32_t serverEndpoint = 0;
    {
        ClientTransport server(pool_, fresh(), options());
        serverEndpoint = server.getEndpointID();
        // The server registers before either client process starts, so it gets the first endpoint
        // number, 256.
        EXPECT_EQ(serverEndpoint, 256u);
        Address echo = server.makeAddress(fresh(), 1);
        server.registerHandler(echo, [&](MessageView v) {
            ++served;
            return text("re:" + text(v));
        });
        vy::testing::BackgroundProcess overIpc({CLIENT_PEER, address_, hexOf(echo), "25", "ipc"});
        vy::testing::BackgroundProcess overTcp({CLIENT_PEER, tcp, hexOf(echo), "25", "tcp"});
        for (auto* client : {&overIpc, &overTcp}) {
            auto result = client->wait(std::chrono::seconds(20));
            // The whole output is compared, so anything printed besides "ok" fails as well.
            EXPECT_EQ(result.out, "ok\n") << result.err;
        }
        // Two clients with 25 requests each make 50 handler calls; a request lost or handled twice
        // would change the total.
        EXPECT_EQ(served, 50);
    }
    // The server deregistered on destruction, the client processes on exit.
    ASSERT_TRUE(vy::testing::waitFor([&] {
        // Three removals are due, the server and the two client processes. They are polled for
        // because they are reported asynchronously, and each check takes the lock the callback
        // uses.
        std::lock_guard<std::mutex> lock(removedMutex);
        return removed.size() == 3;
    }));
    std::lock_guard<std::mutex> lock(removedMutex);
    // The three removals may come in any order, so the server's endpoint is searched for instead
    // of being expected first.
    EXPECT_NE(std::find(removed.begin(), removed.end(), serverEndpoint), removed.end());
    exchange.stop();
    exchange.stop();
}

TEST_F(ExchangeFacadeTest, StrangersGetAnEmptyReplyWhateverTheySend) {
    Exchange exchange(container_);
    exchange.bind(ExchangeConfigurationInformation({address_}));
    exchange.start();
    // Too short for a kind; a request of an unregistered peer; plain text.
    const std::vector<std::string> datagrams = {"", "ab", std::string("\x10\x00\x00\x02 payload", 12), "hello"};
    // Each datagram uses a fresh socket. An exchange that stayed silent would fail here with
    // "(none)", because the empty reply is required.
    for (const auto& d : datagrams) EXPECT_EQ(askAsStranger(address_, d), "") << d.size() << " bytes";
    // The exchange still serves registered clients afterwards.
    ClientTransport server(pool_, fresh(), options());
    ClientTransport client(pool_, fresh(), options());
    Address echo = server.makeAddress(fresh(), 1);
    server.registerHandler(echo, [](MessageView v) { return text("re:" + text(v)); });
    // get() blocks until the reply has come back through the exchange, and would throw if the
    // request had failed.
    EXPECT_EQ(text(client.sendWithReply(echo, text("x")).get()), "re:x");
}

TEST_F(ExchangeFacadeTest, WithPrincipalsTheAddressesOfTheFirstPrincipalAreBound) {
    Exchange exchange(container_);
    const std::string ofA = "ipc://" + dir_ / "of-a";
    ExchangeConfigurationInformation configuration({address_});
    configuration.setAddressesFor("a", {ofA});
    // A std::set is sorted, so the first principal is "a" although "b" is written first. Only "a"
    // was given an address list of its own.
    configuration.AdditionalPrincipals = std::set<std::string>{"b", "a"};
    exchange.bind(configuration);
    exchange.start();
    auto o = options();
    // The shared options point at the common address, while this exchange listens on the one set
    // for "a".
    o.exchangeAddress = ofA;
    ClientTransport client(pool_, fresh(), o);
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(askAsStranger(ofA, "hello"), "");
}

TEST_F(ExchangeFacadeTest, StopBeforeStartDoesNothingAndStartNeedsABoundSocket) {
    Exchange exchange(container_);
    // Must return quietly although nothing has been bound or started.
    exchange.stop();
    try {
        exchange.start();
        FAIL() << "started unbound";
    } catch (const std::runtime_error& e) {
        // The exact text is compared here and after a failed bind below, so changing the message
        // means changing both tests.
        EXPECT_STREQ(e.what(), "Socket must be open before attempting to start");
    }
}

TEST_F(ExchangeFacadeTest, FailedBindNamesTheAddressAndClosesTheSocket) {
    Exchange exchange(container_);
    // The good address comes first, so the failure strikes when the socket is already bound to one
    // endpoint and there is something to undo.
    ExchangeConfigurationInformation configuration({address_, "bogus://nowhere"});
    try {
        exchange.bind(configuration);
        FAIL() << "bound a bogus address";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 tests for a prefix. The reason that follows the colon is left
        // open.
        EXPECT_EQ(std::string(e.what()).rfind("Failed to bind endpoint bogus://nowhere: ", 0), 0u) << e.what();
    }
    try {
        // Starting now fails just as if bind had never been called, which shows that the partly
        // bound socket was not kept.
        exchange.start();
        FAIL() << "started after a failed bind";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Socket must be open before attempting to start");
    }
}

TEST_F(ExchangeFacadeTest, ConfigurationPrintsAddressesAndOnlyPresentPrincipals) {
    struct Case {
        std::optional<std::set<std::string>> principals;
        std::string expected;
    };
    const std::string addresses =
        "ExchangeConfigurationInformation:\n\t ExchangeAddresses:\n\t\tipc://a\n\t\ttcp://b:1\n";
    // An absent set and an empty one must print the same, with no heading for principals. The
    // third case is given as b, a and printed as a, b, because the set sorts it.
    const std::vector<Case> cases = {
        {std::nullopt, addresses},
        {std::set<std::string>{}, addresses},
        {std::set<std::string>{"b", "a"}, addresses + "\t AdditionalPrincipals: \n\t\ta\n\t\tb\n"},
    };
    for (const auto& c : cases) {
        ExchangeConfigurationInformation configuration({"ipc://a", "tcp://b:1"});
        // Printing asks for the common list even when a principal has its own.
        configuration.setAddressesFor("a", {"ipc://only-a"});
        configuration.AdditionalPrincipals = c.principals;
        std::ostringstream out;
        out << configuration;
        EXPECT_EQ(out.str(), c.expected);
    }
}

// A legacy "directory" frame with an empty request list: the little-endian
// marker, the header record (name, 16-byte uuid, flag) and the payload 0.
std::string legacyDirectoryFrame() {
    // The length 14 is passed because the literal contains zero bytes and would otherwise end at
    // the first one: 5 marker and length bytes plus the 9 letters of the name. The literal is
    // split after \x12 because a hex escape takes in every hex digit that follows, and the d of
    // "directory" is one.
    std::string f(
        "\x00\x00\x00\x10\x12"
        "directory",
        14);
    f.append(16, '\0');
    // One zero byte is the flag and the other the payload, which brings the frame to 14 + 16 + 2 =
    // 32 bytes.
    f.append(2, '\0');
    return f;
}

TEST_F(ExchangeFacadeTest, LegacySupportAnswersFramesOnlyWhileSwitchedOn) {
    // Here too the explicit length keeps the zero bytes in the string.
    const std::string handled("\x00\x00\x00\x20\x00", 5);
    // Legacy support needs a container with a transport, which the fixture's lacks, so this test
    // makes its own.
    ServiceContainer local(ServiceContainer::localTransport(), 2);
    Exchange exchange(local);
    // Before the support exists a handler goes nowhere.
    exchange.addLegacyClientHandler("echo", [](directory::DirectoryServiceClient&) { return nullptr; });
    // Shutting down support that was never initialised must do nothing.
    exchange.shutdownLegacyClientSupport();
    exchange.initialiseLegacyClientSupport();  // before start: answers once started
    exchange.bind(ExchangeConfigurationInformation({address_}));
    exchange.start();
    EXPECT_EQ(askAsStranger(address_, legacyDirectoryFrame()), handled);
    exchange.initialiseLegacyClientSupport();  // replaces the first
    EXPECT_EQ(askAsStranger(address_, legacyDirectoryFrame()), handled);
    exchange.shutdownLegacyClientSupport();
    // With the support off, the frame that was answered a moment ago gets the empty reply of any
    // stranger, and the exchange itself keeps running.
    EXPECT_EQ(askAsStranger(address_, legacyDirectoryFrame()), "");
    exchange.shutdownLegacyClientSupport();
    // Support can be switched on again on a running exchange after a shutdown.
    exchange.initialiseLegacyClientSupport();
    EXPECT_EQ(askAsStranger(address_, legacyDirectoryFrame()), handled);
    // Stopped with the support still on; the destructor removes it.
    exchange.stop();
}

TEST_F(ExchangeFacadeTest, LegacySupportNeedsAContainerWithATransport) {
    Exchange exchange(container_);
    try {
        // The fixture's container was built with noTransport, so the call has to throw before the
        // exchange is bound or started.
        exchange.initialiseLegacyClientSupport();
        FAIL() << "legacy support without transport";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Exchange was constructed from a container with no local dispatcher");
    }
}

// The broker in a process of its own: a client process reaches a client of
// the test over each transport; SIGTERM ends it cleanly.
TEST_F(ExchangeFacadeTest, BrokerProcessCarriesRequestsOverIpcAndTcpUntilSigterm) {
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort());
    vy::testing::BackgroundProcess broker({AGENT_BROKER, address_, tcp});
    // Clients may connect only once the broker has bound its addresses. The output must equal this
    // one line, so extra output makes the wait fail.
    ASSERT_TRUE(vy::testing::waitFor([&] { return broker.outSoFar() == "bound\n"; })) << broker.errSoFar();
    {
        // The block destroys the server transport, and so deregisters it, while the broker is
        // still running. SIGTERM is sent only afterwards.
        ClientTransport server(pool_, fresh(), options());
        Address echo = server.makeAddress(fresh(), 1);
        server.registerHandler(echo, [](MessageView v) { return text("re:" + text(v)); });
        vy::testing::BackgroundProcess overIpc({CLIENT_PEER, address_, hexOf(echo), "20", "ipc"});
        vy::testing::BackgroundProcess overTcp({CLIENT_PEER, tcp, hexOf(echo), "20", "tcp"});
        for (auto* client : {&overIpc, &overTcp}) {
            auto result = client->wait(std::chrono::seconds(20));
            EXPECT_EQ(result.out, "ok\n") << result.err;
        }
        EXPECT_EQ(askAsStranger(tcp, "hello"), "");
    }
    auto result = broker.stop(SIGTERM);
    // The broker has to handle the signal and return from main; being killed by SIGTERM would not
    // count as an exit with code 0.
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

// Sixteen client processes, half over ipc and half over tcp, each with many
// requests in flight: every request is served once and answered with its own
// result.
TEST_F(ExchangeFacadeTest, SixteenClientProcessesAreEachAnsweredOncePerRequest) {
    const std::string tcp = "tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort());
    vy::testing::BackgroundProcess broker({AGENT_BROKER, address_, tcp});
    ASSERT_TRUE(vy::testing::waitFor([&] { return broker.outSoFar() == "bound\n"; })) << broker.errSoFar();
    std::atomic<int> served{0};
    {
        ClientTransport server(pool_, fresh(), options());
        Address echo = server.makeAddress(fresh(), 1);
        server.registerHandler(echo, [&](MessageView v) {
            ++served;
            return text("re:" + text(v));
        });
        const int perClient = 400;
        std::vector<std::unique_ptr<vy::testing::BackgroundProcess>> clients;
        // Even numbers use ipc and odd ones tcp, eight clients each. All are started before the
        // first is waited for, so that their requests overlap.
        for (int i = 0; i < 16; ++i)
            clients.push_back(std::make_unique<vy::testing::BackgroundProcess>(std::vector<std::string>{
                CLIENT_PEER, i % 2 ? tcp : address_, hexOf(echo), std::to_string(perClient), "c" + std::to_string(i)}));
        for (auto& client : clients) {
            auto result = client->wait(std::chrono::seconds(40));
            EXPECT_EQ(result.out, "ok\n") << result.err;
        }
        // 16 × 400 = 6400 calls exactly. A request delivered twice would raise the count even if
        // its client saw only one answer.
        EXPECT_EQ(served, 16 * perClient);
    }
    EXPECT_EQ(broker.stop(SIGTERM).exitCode, 0);
}

TEST_F(ExchangeFacadeTest, BrokerThatCannotBindSaysWhichAddress) {
    // The first address is valid, so the broker gets past it and fails on the second. Empty
    // standard output shows that it did not announce "bound" after only part of the work.
    auto result = vy::testing::runProcess({AGENT_BROKER, address_, "bogus://nowhere"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err.rfind("Failed to bind endpoint bogus://nowhere: ", 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
}

}  // namespace
}  // namespace agent::nanomsgexchange

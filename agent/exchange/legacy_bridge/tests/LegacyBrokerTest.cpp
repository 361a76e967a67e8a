// Legacy clients of the broker process: frames from nanomsg, nng and nanocat
// requesters over ipc and tcp, answered from the directory plug-in in the
// broker's container, and bad input that must cost nobody else anything.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <fstream>
#include <random>

#include "LegacyTestSupport.h"
#include "agent/core/transport/ClientTransport.h"
#include "foundation/concurrent/threadpool/ThreadPool.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::legacyclientsupport::test {
namespace {

using namespace std::chrono_literals;

// Reads two digits at a time, so "6869" gives 0x68 and 0x69. A last odd character is left out,
// which also drops one line end after an even number of digits; empty text gives no bytes.
Bytes fromHex(const std::string& hex) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// Starts a broker process of its own for each test, listening on an ipc path in a temporary
// directory and on a free tcp port, so tests share no broker state.
class LegacyBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        broker_ = std::make_unique<vy::testing::BackgroundProcess>(
            std::vector<std::string>{AGENT_BROKER, "--plugin", REGISTRY_SERVICE_PLUGIN, ipc_, tcp_});
        // Clients may connect only once the broker has reported that it is bound. The comparison
        // is with the whole output, so anything else printed there fails the start.
        ASSERT_TRUE(vy::testing::waitFor([&] { return broker_->outSoFar() == "bound\n"; })) << broker_->errSoFar();
    }
    void TearDown() override {
        // Every test ends by checking that the broker stops on SIGTERM with exit code 0, so a
        // broker that crashed during the test is reported here as well.
        auto result = broker_->stop(SIGTERM);
        EXPECT_TRUE(result.exited && result.exitCode == 0) << result.err;
    }

    // The reply an nng requester process got.
    std::optional<Bytes> askWithNng(const std::string& address, const Bytes& request) {
        const std::string file = dir_ / "nng-request";
        // The request goes through a file because it can hold zero bytes, which a command line
        // argument cannot carry.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(request.data()), request.size());
        auto result = vy::testing::runProcess({NNG_REQUESTER, address, file});
        // nullopt means the requester failed; an empty reply is a valid result and comes back as
        // empty bytes.
        if (result.exitCode != 0) {
            ADD_FAILURE() << result.out << result.err;
            return std::nullopt;
        }
        return fromHex(result.out);
    }

    vy::testing::TempDir dir_{"legacy-broker"};
    // Built from dir_, so it must be declared after it. broker_ stands last and is destroyed
    // first, while the directory still exists.
    std::string ipc_ = "ipc://" + dir_ / "exchange";
    std::string tcp_ = "tcp://127.0.0.1:" + std::to_string(vy::testing::freeTcpPort());
    std::unique_ptr<vy::testing::BackgroundProcess> broker_;
};

// Expects one answer for each request, in the order asked: the directory's own instance for the
// lookup and an error for the registration. One refused request must not spoil the other.
void expectDirectoryAnswer(const std::optional<Bytes>& reply) {
    ASSERT_TRUE(reply) << "no reply";
    auto response = responseOf(*reply);
    ASSERT_EQ(response.responses.size(), 2u);
    const auto& found = response.responses[0].get_ServiceNameLookupResponse();
    EXPECT_EQ(found.requestId, 4);
    ASSERT_EQ(found.instances.size(), 1u);
    EXPECT_EQ(found.instances[0].name, "directory");
    EXPECT_EQ(response.responses[1].get_DirectoryServiceError().message, "Unknown Request");
}

TEST_F(LegacyBrokerTest, NanomsgAndNngClientsGetDirectoryAnswersOverIpcAndTcp) {
    req::DirectoryServiceRequest request;
    request.requests.emplace_back().set_ServiceNameLookup({4, "directory"});
    request.requests.emplace_back().set_ServiceRegistration({});
    // The same bytes go to both client libraries and both addresses, so a difference in the
    // answers comes from the connection and not from the request.
    const Bytes datagram = frame("directory", encoded(request));
    for (const auto& address : {ipc_, tcp_}) {
        SCOPED_TRACE(address);
        Requester nanomsg(address);
        expectDirectoryAnswer(nanomsg.ask(datagram));
        expectDirectoryAnswer(askWithNng(address, datagram));
        // Unregistered and no frame: the empty reply.
        EXPECT_EQ(askWithNng(address, {'h', 'i'}), Bytes());
    }
}

TEST_F(LegacyBrokerTest, NanocatGetsTheChallengeOfARegistrationAndAnEmptyReplyToForeignData) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string printed;
    };
    // The registration holds zero bytes, so its length of 12 is given. Its literal is split after
    // \x07 because a hex escape would otherwise take in the A to F that follow. The expected reply
    // repeats the datagram with 07 turned into 08: 41 to 48 are the letters A to H.
    const std::vector<Case> cases = {
        {"registration",
         std::string("\x10\x00\x00\x07"
                     "ABCDEFGH",
                     12),
         "\"\\x10\\x00\\x00\\x08\\x41\\x42\\x43\\x44\\x45\\x46\\x47\\x48\"\n"},
        {"foreign", "hello", "\"\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir_ / c.name;
        std::ofstream(file, std::ios::binary) << c.bytes;
        auto result = vy::testing::runProcess(
            {"nanocat", "--req", "--connect", ipc_, "-F", file, "--hex", "--recv-timeout", "5"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, c.printed);
    }
}

// Whatever strangers send, a registered pair of clients keeps being served
// and every answer a stranger gets is empty or a legacy reply.
TEST_F(LegacyBrokerTest, BadInputGetsAnEmptyReplyOrNoneAndCostsTheOtherClientsNothing) {
    foundation::concurrent::threadpool::ThreadPool pool(4, 0);
    core::transport::ClientTransportOptions options;
    options.exchangeAddress = ipc_;
    options.handshakeTimeout = 5s;
    boost::uuids::random_generator fresh;
    core::transport::ClientTransport server(pool, fresh(), options);
    core::transport::ClientTransport client(pool, fresh(), options);
    // An echo between two clients of the current transport is the measure of normal service while
    // strangers misbehave.
    auto echo = server.makeAddress(fresh(), 1);
    server.registerHandler(echo, [](core::transport::MessageView v) { return v.toMessage(); });
    int round = 0;
    // Sends r0, r1 and so on. The text differs from round to round, so a late reply to an earlier
    // one cannot pass for the current one.
    auto served = [&] {
        std::string s = "r" + std::to_string(round++);
        auto reply = client
                         .sendWithReply(
                             echo, core::transport::Message(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()))
                         .get();
        return std::string(reply.begin(), reply.end()) == s;
    };
    // Shows that the pair works before any bad input; otherwise the later check would prove
    // nothing.
    ASSERT_TRUE(served());

    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(24);
    std::vector<Bytes> datagrams;
    // Some of the sizes lie on either side of 4, the marker's length, and of 12, the length of the
    // registration datagram in the nanocat test.
    for (std::size_t size : {0, 1, 3, 4, 5, 11, 12, 13, 91, 92, 93, 200, 300}) {
        Bytes b(size);
        for (auto& x : b) x = static_cast<std::uint8_t>(random());
        datagrams.push_back(b);
    }
    Bytes whole = frame("directory", lookupRequest({{1, "directory"}}));
    // Every third prefix of a good frame, from the empty one up. They end inside the marker, the
    // header and the payload; the whole frame is not among them.
    for (std::size_t cut = 0; cut < whole.size(); cut += 3) datagrams.emplace_back(whole.begin(), whole.begin() + cut);
    datagrams.push_back({0, 0, 0, 0x10, 0xfe, 0xff, 0xff, 0xff, 0x0f, 'd'});  // a gigabyte of service name
    // Here the frame header is good and the damage lies in the payload: one request (02), branch
    // 1, the name lookup (02), request id 1 (02), then a name length of 2147483647 with a single
    // byte behind it.
    Bytes hugeName = frame("directory", {0x02, 0x02, 0x02, 0xfe, 0xff, 0xff, 0xff, 0x0f, 'x'});
    datagrams.push_back(hugeName);
    for (const auto& address : {ipc_, tcp_}) {
        for (const auto& d : datagrams) {
            SCOPED_TRACE(address + ", " + std::to_string(d.size()) + " bytes");
            // A new connection for each datagram, so one that the broker drops does not affect the
            // next.
            Requester stranger(address);
            ASSERT_TRUE(stranger.send(d));
            auto reply = stranger.receive(2000);
            if (!reply || reply->empty()) continue;
            // A reply shorter than four bytes gives a shorter head, which equals neither marker
            // and so fails.
            Bytes head(reply->begin(), reply->begin() + std::min<std::size_t>(4, reply->size()));
            EXPECT_TRUE(head == marker(handledMarker) || head == marker(failedMarker)) << reply->size();
        }
    }
    // One byte over the receive limit: the broker drops that connection only.
    {
        Requester tooBig(tcp_);
        // 8388608 is 8 MiB, so this message is exactly one byte too long.
        ASSERT_TRUE(tooBig.send(Bytes(8388608 + 1, 0x10)));
        EXPECT_FALSE(tooBig.receive(1000));
    }
    // A stranger that goes away before its answer, mid-handshake and mid-frame.
    for (const auto& d : {Bytes{0x10, 0, 0, 0x07, 1, 2, 3, 4, 5, 6, 7, 8}, whole}) {
        // Destroyed at the end of each pass without reading, so the broker may be left with an
        // answer and nobody to take it.
        Requester vanishing(ipc_);
        ASSERT_TRUE(vanishing.send(d));
    }
    // The same two clients have stayed registered through all of the above, so this also shows
    // that their connections survived.
    EXPECT_TRUE(served());
    Requester legacy(tcp_);
    // A new legacy client sends the uncut frame over tcp, where the oversized message went, and
    // must still get a reply.
    EXPECT_TRUE(legacy.ask(whole));
    EXPECT_TRUE(broker_->running());
}

}  // namespace
}  // namespace agent::legacyclientsupport::test

// Clients that reach the exchange through a forwarding device: the exchange
// sees one connection, the clients must stay separate peers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <nanomsg/nn.h>
#include <nanomsg/reqrep.h>

#include "agent/core/container/ServiceContainer.h"
#include "agent/nanomsgexchange/Exchange.h"
#include "vy/internal/ExchangeWireFormat.h"
#include "vy/testing/TempDir.h"

namespace agent::nanomsgexchange {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = vy::internal::exchange_wire::Kind;

// Speaks the exchange's wire format by hand over nanomsg sockets to show that two clients sharing
// one forwarded connection are told apart. Small helpers build and read frames of big-endian
// words, Client performs the registration handshake with them, and Device forwards between two raw
// sockets on a thread of its own. The test registers two clients through the device and one
// directly, then checks who owns an endpoint by sending a request from that endpoint to itself.
void putWord(Bytes& out, std::uint32_t w) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(w >> shift));
}
// A word that would run past the end reads as 0. An empty reply, or the single byte 0xff that ask
// returns on failure, therefore never matches the kinds compared below.
std::uint32_t wordAt(const Bytes& b, std::size_t at) {
    return b.size() < at + 4 ? 0
                             : std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
                                   std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
Bytes control(Kind kind, std::uint8_t value) {
    Bytes out;
    putWord(out, std::uint32_t(kind));
    out.insert(out.end(), 8, value);
    return out;
}
// A CLIENT_REQUEST from the endpoint to itself.
Bytes requestToSelf(std::uint32_t endpoint) {
    Bytes out;
    putWord(out, std::uint32_t(Kind::CLIENT_REQUEST));
    // Sender and receiver are the same 40 bytes: 16 zeros, the endpoint, 20 zeros. With the kind
    // word and the 8-byte message ID the frame has 4 + 80 + 8 = 92 bytes and no payload.
    for (int address = 0; address < 2; ++address) {
        out.insert(out.end(), 16, 0);
        putWord(out, endpoint);
        out.insert(out.end(), 20, 0);
    }
    out.insert(out.end(), 8, 0x11);
    return out;
}

// A raw reply socket the clients connect to, forwarding to the exchange
// through a raw request socket.
class Device {
public:
    Device(const std::string& front, const std::string& exchange)
        : front_(nn_socket(AF_SP_RAW, NN_REP)), back_(nn_socket(AF_SP_RAW, NN_REQ)) {
        // The chain stops at the first failure and leaves ok_ false, so no thread starts. The
        // destructor still closes whichever sockets were opened.
        ok_ = front_ >= 0 && back_ >= 0 && nn_bind(front_, front.c_str()) >= 0 &&
              nn_connect(back_, exchange.c_str()) >= 0;
        if (ok_) thread_ = std::thread([this] { nn_device(front_, back_); });
    }
    ~Device() {
        // Closing its sockets ends nn_device.
        if (front_ >= 0) nn_close(front_);
        if (back_ >= 0) nn_close(back_);
        // The join has to follow the closes, since the thread stays in nn_device while both
        // sockets are open. Destroying a joinable std::thread would end the program.
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }

private:
    int front_;
    int back_;
    bool ok_ = false;
    std::thread thread_;
};

class Client {
public:
    explicit Client(const std::string& address) : socket_(nn_socket(AF_SP, NN_REQ)) {
        int timeout = 5000;
        // Limits each receive to five seconds, so a lost reply becomes {0xff} instead of a hang.
        nn_setsockopt(socket_, NN_SOL_SOCKET, NN_RCVTIMEO, &timeout, sizeof timeout);
        nn_connect(socket_, address.c_str());
    }
    ~Client() { nn_close(socket_); }

    // The reply's bytes; {0xff} when none came.
    Bytes ask(const Bytes& request) {
        if (nn_send(socket_, request.data(), request.size(), 0) < 0) return {0xff};
        char* buf = nullptr;
        // With NN_MSG nanomsg allocates the buffer itself, so it is copied into the result and
        // then released with nn_freemsg.
        int n = nn_recv(socket_, &buf, NN_MSG, 0);
        if (n < 0) return {0xff};
        Bytes reply(buf, buf + n);
        nn_freemsg(buf);
        return reply;
    }
    // The endpoint id the exchange assigned; 0 when registration failed.
    std::uint32_t registerWith(std::uint8_t value) {
        if (wordAt(ask(control(Kind::REGISTRATION, value)), 0) != std::uint32_t(Kind::REGISTRATION_CHALLENGE)) return 0;
        // The second round trip repeats the value sent in the first, and the details must carry it
        // back. Clients use different values, so a reply routed to the wrong one fails the
        // registration.
        const auto details = ask(control(Kind::REGISTRATION_COMPLETION, value));
        if (wordAt(details, 0) != std::uint32_t(Kind::REGISTRATION_DETAILS) || details[4] != value) return 0;
        // Needs a reply of at least 32 bytes; for a shorter one wordAt gives 0, which already
        // means failure here.
        return wordAt(details, 28);
    }
    // Whether the exchange takes a request from the endpoint as its own.
    bool isRegisteredAs(std::uint32_t endpoint) {
        // Only an acknowledgement counts as yes. Every other outcome, a timeout included, reads as
        // no.
        return wordAt(ask(requestToSelf(endpoint)), 0) == std::uint32_t(Kind::CLIENT_REQUEST_ACK);
    }

private:
    int socket_;
};

TEST(DeviceClientTest, ClientsBehindOneDeviceAreSeparatePeers) {
    vy::testing::TempDir dir{"exchange-device"};
    const std::string exchangeAddress = "ipc://" + dir / "exchange";
    const std::string deviceAddress = "ipc://" + dir / "device";
    core::container::ServiceContainer container{core::container::ServiceContainer::noTransport(), 2};
    Exchange exchange(container);
    exchange.bind(ExchangeConfigurationInformation({exchangeAddress}));
    exchange.start();
    Device device(deviceAddress, exchangeAddress);
    ASSERT_TRUE(device.ok()) << nn_strerror(nn_errno());

    // The third client bypasses the device, so the test also covers forwarded and direct peers
    // side by side.
    Client first(deviceAddress), second(deviceAddress), direct(exchangeAddress);
    const auto firstEndpoint = first.registerWith(0x21);
    const auto secondEndpoint = second.registerWith(0x22);
    const auto directEndpoint = direct.registerWith(0x23);
    ASSERT_NE(firstEndpoint, 0u);
    ASSERT_NE(secondEndpoint, 0u);
    ASSERT_NE(directEndpoint, 0u);
    EXPECT_NE(firstEndpoint, secondEndpoint);
    EXPECT_TRUE(first.isRegisteredAs(firstEndpoint));
    EXPECT_TRUE(second.isRegisteredAs(secondEndpoint));
    // The same frame was acknowledged when the first client sent it, so only the sending peer
    // differs.
    EXPECT_FALSE(second.isRegisteredAs(firstEndpoint)) << "one client may not speak for the other";

    EXPECT_EQ(wordAt(first.ask(control(Kind::DEREGISTRATION, 0)), 0), std::uint32_t(Kind::DEREGISTRATION_ACK));
    // Repeats a request that was acknowledged before the deregistration, so the refusal comes from
    // the endpoint having been given up.
    EXPECT_FALSE(first.isRegisteredAs(firstEndpoint));
    EXPECT_TRUE(second.isRegisteredAs(secondEndpoint)) << "the other client's deregistration left it alone";
    EXPECT_TRUE(direct.isRegisteredAs(directEndpoint));
    exchange.stop();
}

}  // namespace
}  // namespace agent::nanomsgexchange

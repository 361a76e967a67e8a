// Many cancellation messages from the transport at once, on several
// delivery threads of both routers, with connects, disconnects and the
// destruction running meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/uuid/uuid_io.hpp>
#include <memory>
#include <thread>

#include "Recording.h"
#include "agent/spf/cancellation/RemoteCancellation.h"
#include "agent/spf/messaging/WireMessage.h"
#include "agent/spf/serialisation/UuidSerialisation.h"

namespace agent::spf::cancellation::test {
namespace {

using core::GenericPayload;
using messaging::Address;
using messaging::Metadata;

constexpr int kTransport = 1;

// Both routers deliver on four threads, so handlers overlap. The tests build their messages
// beforehand and feed them as encoded bytes, as a transport would.
class CancellationLoad : public ::testing::Test {
protected:
    CancellationLoad() {
        auto catalogue = std::make_shared<serialisation::SerialisationCatalogue>();
        catalogue->registerDeserialiser<boost::uuids::uuid>("binary", &serialisation::deserialiseUuid);
        cancellation = std::make_unique<RemoteCancellation>(
            std::make_shared<cfrouterprovider::CFRouterProvider>(router, local), catalogue);
    }

    // Message i of a mix in which one in five is well formed; the rest have
    // a nil request id, two names, bytes that are no uuid or no argument.
    struct Sent {
        // What is expected of a message travels with its bytes: cancels is set only for the
        // well-formed kind, and a nil requestID means that no release is expected.
        std::vector<std::uint8_t> bytes;
        boost::uuids::uuid requestID{};
        std::optional<boost::uuids::uuid> cancels;
    };
    // The remainder of i by 5 picks the kind: 0 is well formed, 1 has the nil id, 2 two names, 3
    // the short bytes and 4 no argument. So i = 7 gives two names.
    Sent mixed(int i) {
        Sent s;
        Metadata m;
        m.requestID = i % 5 == 1 ? boost::uuids::uuid{} : newId();
        m.to = Address(node, 100);
        m.replyTo = Address(newId(), 2);
        m.wireFormats = std::vector<std::string>{"binary"};
        auto target = newId();  // no request of this node has it
        GenericPayload p;
        switch (i % 5) {
        // Kinds 0 and 1 carry the same payload; only the nil request id keeps kind 1 from
        // cancelling.
        case 0: s.cancels = target; [[fallthrough]];
        case 1: p.addSerialised(serialisation::serialiseUuid(target)); break;
        case 2:
            m.wireFormats->push_back("binary");
            p.addSerialised(serialisation::serialiseUuid(target));
            break;
        case 3: p.addSerialised({1, 2, 3}); break;
        default: break;
        }
        s.requestID = m.requestID;
        s.bytes = messaging::encodeMessage(m, p);
        return s;
    }

    boost::uuids::uuid node = newId();
    std::shared_ptr<RecordingRouter> router = std::make_shared<RecordingRouter>(4);
    std::shared_ptr<RecordingLocalRouter> local = std::make_shared<RecordingLocalRouter>(node, 4);
    std::unique_ptr<RemoteCancellation> cancellation;
};

// Checks the totals after all deliveries, since the order between threads is not fixed.
TEST_F(CancellationLoad, EveryRequestIsReleasedOnceAndOnlyWellFormedOnesCancel) {
    cancellation->onTransportConnected({kTransport});
    constexpr int kFeeders = 4, kEach = 400;
    std::vector<std::vector<Sent>> sent(kFeeders);
    // Adding f makes the feeders start with different kinds. Each list covers 400 consecutive
    // numbers, so it has 80 of each kind: over four feeders 320 cancellations, 320 nil ids and
    // 1280 releases.
    for (int f = 0; f < kFeeders; ++f)
        for (int i = 0; i < kEach; ++i) sent[f].push_back(mixed(i + f));
    std::vector<std::thread> feeders;
    // f is copied because the loop changes it while the threads run.
    for (int f = 0; f < kFeeders; ++f)
        feeders.emplace_back([&, f] {
            for (const auto& s : sent[f])
                EXPECT_TRUE(router->receiveFromTransport(kTransport, s.bytes.data(), s.bytes.size()));
        });
    for (auto& t : feeders) t.join();
    // The router is drained first because its deliveries put work into the local router; the other
    // way round, late messages could be missed.
    router->waitUntilIdle();
    local->waitUntilIdle();

    // Every non-nil id is fresh, so each count is 1, and comparing whole maps finds missing,
    // doubled and foreign releases alike.
    std::map<boost::uuids::uuid, int> expectedReleases;
    std::vector<boost::uuids::uuid> expectedCancels;
    for (const auto& list : sent)
        for (const auto& s : list) {
            if (!s.requestID.is_nil()) ++expectedReleases[s.requestID];
            if (s.cancels) expectedCancels.push_back(*s.cancels);
        }
    EXPECT_EQ(local->releases(), expectedReleases);
    auto cancels = local->cancellationsRequested();
    std::sort(cancels.begin(), cancels.end());
    std::sort(expectedCancels.begin(), expectedCancels.end());
    EXPECT_EQ(cancels, expectedCancels);
    EXPECT_EQ(local->outstandingRequests(), 0u);
    cancellation->onTransportDisconnected({kTransport});
}

TEST_F(CancellationLoad, ConnectDisconnectAndDestructionRaceNoDelivery) {
    constexpr int kEach = 1500;
    std::vector<Sent> churned, destroyed;
    for (int i = 0; i < kEach; ++i) {
        churned.push_back(mixed(i));
        destroyed.push_back(mixed(i));
    }
    std::atomic<int> sent{0};
    // The result is ignored, because between a disconnect and the next connect a message may find
    // no route. The list is held by reference and must outlive the thread, hence the joins.
    auto feed = [&](const std::vector<Sent>& list) {
        return std::thread([&] {
            for (const auto& s : list) {
                router->receiveFromTransport(kTransport, s.bytes.data(), s.bytes.size());
                ++sent;
            }
        });
    };

    auto feeder = feed(churned);
    // Routes come and go until the feeder has counted all 1500 messages.
    while (sent < kEach) {
        cancellation->onTransportConnected({kTransport});
        std::this_thread::yield();
        cancellation->onTransportDisconnected({kTransport});
    }
    // The thread must be joined before feeder is assigned again; assigning to a joinable
    // std::thread ends the program.
    feeder.join();

    cancellation->onTransportConnected({kTransport});
    // Destruction starts once 1875 messages are counted, 1500 from before and 375 of this list, so
    // up to 1125 may still follow.
    feeder = feed(destroyed);
    while (sent < kEach + kEach / 4) std::this_thread::yield();
    // The transport route stays, so later messages still reach the local router but find no
    // cancellation handler there.
    cancellation.reset();
    feeder.join();
    router->waitUntilIdle();
    local->waitUntilIdle();

    // Requests still waiting at the destruction were answered and forgotten;
    // none was released twice.
    EXPECT_EQ(local->outstandingRequests(), 0u);
    // Messages that found no route or no handler have no release, so only doubles can be checked
    // here, not the total.
    for (const auto& [id, count] : local->releases()) EXPECT_EQ(count, 1) << boost::uuids::to_string(id);
}

}  // namespace
}  // namespace agent::spf::cancellation::test

// Legacy frames through a real nanomsg socket, answered from the directory
// plug-in in the same container; handlers following the directory's start
// and stop notifications.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <memory>
#include <thread>

#include "LegacyTestSupport.h"
#include "agent/core/container/ServiceContainer.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/legacyclientsupport/LegacyClientSupport.h"
#include "vy/testing/Gate.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace agent::legacyclientsupport::test {
namespace {

using core::container::PluginService;
using core::container::ServiceContainer;
using core::serviceutils::APIVersion;
using core::serviceutils::ServiceReference;
using core::transport::Message;

boost::uuids::uuid fresh() {
    static boost::uuids::random_generator generate;
    return generate();
}

// Answers "<tag>:" + payload, with the frame's flag and first uuid byte.
class TaggedSupport : public ILegacyClientSupport {
public:
    // The gate is borrowed, not owned, so it has to outlast the last request handled; with the
    // default null the handler answers at once.
    TaggedSupport(std::string name, std::string tag, vy::testing::Gate* gate = nullptr)
        : name_(std::move(name)), tag_(std::move(tag)), gate_(gate) {}
    std::string serviceName() const override { return name_; }
    Message handleRequest(Message payload, bool flag, Uuid uuid) override {
        // Counted before the gate, so a request still held there is already in the figure.
        ++calls;
        if (gate_) gate_->pass();
        Message reply;
        std::string head = tag_ + ":";
        reply.append(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
        reply.append(payload.data(), payload.size());
        // The flag and uuid byte go after the payload, so a test can see that the header's values
        // reached the handler unchanged.
        reply.push_back(flag ? 1 : 0);
        reply.push_back(uuid[0]);
        return reply;
    }
    // Shared by all instances because the support owns the handlers and a test has no pointer to
    // them. Atomic, as handlers run on the support's worker while the test thread reads the count;
    // SetUp zeroes it for each test.
    static inline std::atomic<int> calls{0};

private:
    std::string name_;
    std::string tag_;
    vy::testing::Gate* gate_;
};

class LegacySupportTest : public ::testing::Test {
protected:
    // The directory plug-in is set up and the socket bound before the support is built, since
    // tests expect "directory" to be served from construction without any addHandler call.
    void SetUp() override {
        TaggedSupport::calls = 0;
        directoryService_.setup();
        connection_.bind(address_, {});
        support_ = std::make_unique<LegacyClientSupport>(context_, connection_);
    }
    // Takes things down from user to used: the support, then the directory client, and only then
    // the plug-in that both talk to.
    void TearDown() override {
        support_.reset();
        registrar_.reset();
        directoryService_.preShutdown();
        directoryService_.shutdown();
    }

    // One datagram off the socket handed to the support, as the exchange's
    // input selector does.
    bool deliver() {
        pollfd p{connection_.getSelectableSocketDescriptor(), POLLIN, 0};
        // 500 rounds of at most 10 ms each bound the wait to about five seconds. The receive comes
        // before the poll, so a datagram that is already there is taken without waiting.
        for (int i = 0; i < 500; ++i) {
            if (auto datagram = connection_.recv())
                return support_->handleMessage(datagram->first, std::move(datagram->second));
            ::poll(&p, 1, 10);
        }
        // Marks the test as failed even where the caller expects false, so a datagram that never
        // arrived cannot pass for one the support refused.
        ADD_FAILURE() << "no datagram arrived";
        return false;
    }

    // taken is what handleMessage returned. reply stays empty when the frame was refused or when
    // no answer came within the receive time-out.
    struct Exchanged {
        bool taken = false;
        std::optional<Bytes> reply;
    };
    Exchanged exchange(const Bytes& datagram) {
        Requester requester(address_);
        Exchanged e;
        if (!requester.send(datagram)) return e;
        e.taken = deliver();
        // A refused frame is not waited for; otherwise each refusal would cost the requester's
        // full five-second time-out.
        if (e.taken) e.reply = requester.receive();
        return e;
    }

    // Registers a new instance under the name, so calling it twice with one name gives two running
    // instances. Tests check the support straight after start and stop return, and so rely on the
    // notification having taken effect by then.
    boost::uuids::uuid start(const std::string& name) {
        auto id = fresh();
        EXPECT_TRUE(registrar_->registerServiceInstance(ServiceReference(name, id, container_.getNodeID()), {}, {},
                                                        APIVersion(1, 0)));
        return id;
    }
    void stop(const boost::uuids::uuid& id) { registrar_->deregisterFromDirectoryService(id); }

    // Members are built in this order and later ones use earlier ones: the address needs the
    // folder, the context needs the container, and the registrar needs the context. The support is
    // left null here because it must wait for SetUp.
    vy::testing::TempDir dir_{"legacy-support"};
    // The slash binds tighter than the plus, so the path inside the folder is formed first and the
    // scheme is put before it.
    std::string address_ = "ipc://" + dir_ / "exchange";
    ServiceContainer container_{ServiceContainer::localTransport(), 4};
    PluginService directoryService_{container_, REGISTRY_SERVICE_PLUGIN};
    core::serviceutils::Context context_{container_.getNodeID(), fresh(), container_, container_.getTransport(),
                                         [] { return fresh(); }};
    std::unique_ptr<directory::DirectoryServiceClient> registrar_ =
        std::make_unique<directory::DirectoryServiceClient>(context_, std::chrono::seconds(5));
    nanomsg::NanoMessageConnection connection_{container_, true, 1 << 20};
    std::unique_ptr<LegacyClientSupport> support_;
};

TEST_F(LegacySupportTest, DirectoryLookUpsAreAnsweredFromConstructionInRequestOrder) {
    auto a = start("storage");
    auto b = start("storage");
    start("other");
    req::DirectoryServiceRequest request;
    request.requests.emplace_back().set_ServiceNameLookup({7, "storage"});
    // A request that is not a look-up sits between two that are. It must get an error in its own
    // slot, without spoiling its neighbours or shifting their answers.
    req::ServiceRegistration registration;
    registration.requestId = 9;
    request.requests.emplace_back().set_ServiceRegistration(registration);
    request.requests.emplace_back().set_ServiceNameLookup({8, "nobody"});

    auto e = exchange(frame("directory", encoded(request)));
    ASSERT_TRUE(e.taken);
    ASSERT_TRUE(e.reply);
    auto response = responseOf(*e.reply);
    ASSERT_EQ(response.responses.size(), 3u);
    const auto& found = response.responses[0].get_ServiceNameLookupResponse();
    EXPECT_EQ(found.requestId, 7);
    ASSERT_EQ(found.instances.size(), 2u);
    // Compared as a set, since the order of instances within one answer is not part of what is
    // checked; the size check above rules out duplicates.
    std::set<records::Uuid> ids;
    for (const auto& record : found.instances) {
        EXPECT_EQ(record.name, "storage");
        EXPECT_EQ(record.secondUuid, bytesOf(container_.getNodeID()));
        ids.insert(record.instanceUuid);
    }
    EXPECT_EQ(ids, (std::set<records::Uuid>{bytesOf(a), bytesOf(b)}));
    const auto& unknown = response.responses[1].get_DirectoryServiceError();
    // The error carries 0 and not the 9 that was sent, so a client can match it only by its
    // position.
    EXPECT_EQ(unknown.requestId, 0);
    EXPECT_EQ(unknown.message, "Unknown Request");
    const auto& none = response.responses[2].get_ServiceNameLookupResponse();
    EXPECT_EQ(none.requestId, 8);
    EXPECT_TRUE(none.instances.empty());
}

TEST_F(LegacySupportTest, AnEmptyRequestListGetsAnEmptyResponseList) {
    auto e = exchange(frame("directory", lookupRequest({})));
    ASSERT_TRUE(e.reply);
    // Four marker bytes, then a single 0, which is how Avro writes an array without items.
    EXPECT_EQ(*e.reply, Bytes({0, 0, 0, 0x20, 0}));
}

TEST_F(LegacySupportTest, APayloadThatDoesNotDecodeGetsTheFailureReply) {
    // Integers are zig-zag varints: 0x02 is 1 (one request in the list), 0x0c is 6 and 0x0e is 7.
    // The length 80 80 80 80 08 is 8 << 28, or 2^31, which halves to 2^30 bytes, though only one
    // byte follows.
    const std::vector<std::pair<std::string, Bytes>> payloads = {
        {"request union index 6", {0x02, 0x0c, 0x0e, 0x00, 0x00}},
        {"registration with properties union index 2",
         [] {
             Bytes b = {0x02, 0x00, 0x02, 0x02, 'a'};
             b.insert(b.end(), 32, 0);
             b.insert(b.end(), {0x00, 0x00, 0x04});
             return b;
         }()},
        {"cut short", {0x02, 0x02, 0x0e}},
        {"name claiming a gigabyte", {0x02, 0x02, 0x0e, 0x80, 0x80, 0x80, 0x80, 0x08, 'x'}},
    };
    for (const auto& [name, payload] : payloads) {
        SCOPED_TRACE(name);
        auto e = exchange(frame("directory", payload));
        // The frame is accepted although its payload is bad: only the header decides that, and the
        // payload's failure shows up in the reply.
        ASSERT_TRUE(e.taken);
        ASSERT_TRUE(e.reply);
        EXPECT_EQ(*e.reply, failureReplyBytes());
    }
}

TEST_F(LegacySupportTest, DatagramsThatAreNoFrameOfAServedServiceAreRefused) {
    Bytes bigEndianMarker = frame("directory", lookupRequest({}));
    // The two swaps reverse the four marker bytes and leave the rest of the frame valid.
    std::swap(bigEndianMarker[0], bigEndianMarker[3]);
    std::swap(bigEndianMarker[1], bigEndianMarker[2]);
    Bytes cutHeader = frame("directory", {});
    // Keeps the marker (4), the name's length (1), "directory" (9) and 5 of the 16 uuid bytes.
    cutHeader.resize(4 + 1 + 9 + 5);
    const std::vector<std::pair<std::string, Bytes>> datagrams = {
        {"empty", {}},
        {"three bytes", {0, 0, 0}},
        {"big-endian marker", bigEndianMarker},
        {"header cut short", cutHeader},
        {"service name claiming a gigabyte", {0, 0, 0, 0x10, 0x80, 0x80, 0x80, 0x80, 0x08, 'd'}},
        {"bad boolean",
         [] {
             // With an empty payload the flag is the last byte of the frame; Avro allows only 0 or
             // 1 there.
             Bytes b = frame("directory", {});
             b.back() = 7;
             return b;
         }()},
        {"unserved service", frame("storage", {})},
    };
    for (const auto& [name, datagram] : datagrams) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(exchange(datagram).taken);
    }
}

TEST_F(LegacySupportTest, ThePayloadStartsWhereTheHeaderEndedEvenWithALongerVarint) {
    // "directory" with its length 9 (zig-zag 0x12) written in two bytes.
    Bytes datagram = marker(frameMarker);
    // A header encoded again would be one byte shorter than this one, so a payload offset worked
    // out from the parsed fields would be off by one. It has to come from the bytes actually read.
    datagram.insert(datagram.end(), {0x92, 0x00});
    const std::string name = "directory";
    datagram.insert(datagram.end(), name.begin(), name.end());
    datagram.insert(datagram.end(), 16, 0xab);
    datagram.push_back(0);
    Bytes payload = lookupRequest({{5, "nobody"}});
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    auto e = exchange(datagram);
    ASSERT_TRUE(e.reply);
    auto response = responseOf(*e.reply);
    ASSERT_EQ(response.responses.size(), 1u);
    EXPECT_EQ(response.responses[0].get_ServiceNameLookupResponse().requestId, 5);
}

TEST_F(LegacySupportTest, AddedHandlersLiveWhileTheirServiceRunsAndGetTheFramesFlagAndUuid) {
    support_->addHandler(
        "echo", [](directory::DirectoryServiceClient&) { return std::make_unique<TaggedSupport>("echo", "first"); });
    // The same name again: the first factory stays.
    support_->addHandler(
        "echo", [](directory::DirectoryServiceClient&) { return std::make_unique<TaggedSupport>("echo", "second"); });
    // A factory alone does not make the service served; an instance must be running.
    EXPECT_FALSE(exchange(frame("echo", {1})).taken);

    auto one = start("echo");
    ASSERT_TRUE(support_->supportsService("echo"));
    records::Uuid uuid{};
    uuid[0] = 0x5a;
    auto e = exchange(frame("echo", {'h', 'i'}, true, uuid));
    ASSERT_TRUE(e.reply);
    Bytes expected = marker(handledMarker);
    for (char c : std::string("first:hi")) expected.push_back(static_cast<std::uint8_t>(c));
    expected.insert(expected.end(), {1, 0x5a});
    EXPECT_EQ(*e.reply, expected);

    // Two starts and one stop keep it; the second stop removes it.
    auto two = start("echo");
    stop(one);
    EXPECT_TRUE(support_->supportsService("echo"));
    stop(two);
    EXPECT_FALSE(support_->supportsService("echo"));
    EXPECT_FALSE(exchange(frame("echo", {1})).taken);
    // "directory" is not touched by other services' notifications.
    EXPECT_TRUE(support_->supportsService("directory"));
}

TEST_F(LegacySupportTest, AHandlerThatThrowsGetsTheFailureReplyAndTheWorkerGoesOn) {
    // The overrides are private here but still reachable, as the support calls them through the
    // base class.
    class Throwing : public ILegacyClientSupport {
        std::string serviceName() const override { return "broken"; }
        Message handleRequest(Message, bool, Uuid) override { throw std::runtime_error("no"); }
    };
    support_->addHandler("broken", [](directory::DirectoryServiceClient&) { return std::make_unique<Throwing>(); });
    start("broken");
    auto e = exchange(frame("broken", {1}));
    ASSERT_TRUE(e.reply);
    EXPECT_EQ(*e.reply, failureReplyBytes());
    // A second exchange gets its reply only if the thread that ran the throwing handler is still
    // working.
    EXPECT_TRUE(exchange(frame("directory", lookupRequest({}))).reply);
}

TEST_F(LegacySupportTest, AFullQueueRefusesAndStopLeavesQueuedFramesUnanswered) {
    vy::testing::Gate gate;
    support_->addHandler("slow", [&gate](directory::DirectoryServiceClient&) {
        return std::make_unique<TaggedSupport>("slow", "slow", &gate);
    });
    start("slow");
    Requester first(address_);
    ASSERT_TRUE(first.send(frame("slow", {1})));
    ASSERT_TRUE(deliver());
    // Once the first request is held at the gate it no longer takes a place in the queue, so
    // exactly maxQueuedRequests more must fit.
    gate.awaitWaiters(1);  // the worker is inside the handler
    Message m(frame("slow", {2}));
    for (std::size_t k = 0; k < LegacyClientSupport::maxQueuedRequests; ++k)
        ASSERT_TRUE(support_->handleMessage(nanomsg::NanoMsgHeader({1}, k), m.clone())) << k;
    EXPECT_FALSE(support_->handleMessage(nanomsg::NanoMsgHeader({1}, 99999), m.clone()));

    // stop() waits for the running handler, which is held until the gate opens, so calling it on
    // this thread would never return.
    std::thread stopping([&] { support_->stop(); });
    // The gate may open only after the stop has taken effect, which the loss of "directory" shows.
    // Opened earlier, the worker could go on to queued frames and the count below would exceed 1.
    ASSERT_TRUE(vy::testing::waitFor([&] { return !support_->supportsService("directory"); }));
    EXPECT_FALSE(support_->handleMessage(nanomsg::NanoMsgHeader({1}, 1), Message(frame("directory", {0}))));
    gate.open();
    stopping.join();
    // The running request was answered, the queued ones never ran.
    EXPECT_TRUE(first.receive());
    EXPECT_EQ(TaggedSupport::calls, 1);
    // Stopping a support that has already stopped must simply return.
    support_->stop();
}

}  // namespace
}  // namespace agent::legacyclientsupport::test

// The directory plug-in as the agent container runs it: loaded with dlopen,
// set up with and without a transport, called over the transport, through
// its proxy and through the framework's directory client, and shut down.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <boost/variant/get.hpp>
#include <condition_variable>
#include <set>
#include <thread>

#include "agent/core/container/ServiceContainer.h"
#include "agent/core/transport/LocalTransport.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/directoryinterfaces/IDirectoryServiceProxy.h"
#include "agent/directoryinterfaces/Serialisation.h"
#include "agent/serviceinterface/DirectCallProxy.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::directoryimpl::test {
namespace {

namespace codec = directoryinterfaces::serialisation;
using core::container::PluginService;
using core::container::ServiceContainer;
using core::serviceutils::APIVersion;
using core::serviceutils::ServiceReference;
using core::serviceutils::ServiceStub;
using core::transport::Address;
using core::transport::Message;
using core::transport::MessageView;
using core::transport::Transport;
using core::transport::TransportException;
using Accessor = serviceinterface::DirectCallProxyAccessor<directoryinterfaces::IDirectoryServiceProxy>;
using UUIDs = std::vector<boost::uuids::uuid>;
using namespace std::chrono_literals;

// The method names the directory must publish. One test compares them with the published set;
// another uses their number to check that it has a request for each method.
const std::set<std::string> tenMethods = {"registerWithDirectoryService",
                                          "deregisterFromDirectoryService",
                                          "findServiceInstances",
                                          "findServiceInstancesMeta",
                                          "updateProperties",
                                          "removeProperties",
                                          "lookupServiceInstance",
                                          "registerForCallbacks",
                                          "deregisterFromCallbacks",
                                          "registerForCallbacksRetrospectively"};

// The generator is shared and has state, so concurrent callers take turns behind the mutex. Tests
// also pass this function on as an id source.
boost::uuids::uuid fresh() {
    static std::mutex m;
    static boost::uuids::random_generator g;
    std::lock_guard<std::mutex> lock(m);
    return g();
}

// The one address a client can use before it knows the directory's method addresses. A lookup sent
// here returns them.
const Address wellKnown() { return getWellKnowAddressFor(core::transport::WellKnownName::Directory); }

// The local transport, except that one-way sends to a poisoned address throw.
class FailingSends : public Transport {
public:
    // The arguments are those a container passes to its transport factory, so this class can take
    // the place of the local transport.
    FailingSends(foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node)
        : inner_(pool, node) {}
    // Takes the lock because sends may be running on other threads while a test marks an address.
    void poison(const Address& a) {
        std::lock_guard<std::mutex> lock(mutex_);
        poisoned_.insert(a);
    }
    bool isConnected() const override { return inner_.isConnected(); }
    boost::uuids::uuid getNodeID() const override { return inner_.getNodeID(); }
    std::uint32_t getEndpointID() const override { return inner_.getEndpointID(); }
    void registerHandler(const Address& at, core::transport::RequestHandler h) override {
        inner_.registerHandler(at, std::move(h));
    }
    void unregisterHandler(const Address& at) override { inner_.unregisterHandler(at); }
    void rejectRequestsFor(const boost::uuids::uuid& i) override { inner_.rejectRequestsFor(i); }
    // Requests that expect a reply pass through even for a poisoned address, so a listener can
    // still be registered under it and only its notifications fail.
    core::transport::ReplyFuture sendWithReply(const Address& to, Message m) override {
        return inner_.sendWithReply(to, std::move(m));
    }
    // The inner scope releases the lock before the message is forwarded, so a slow send does not
    // hold up poison() or other senders.
    void sendWithNoReply(const Address& to, Message m) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (poisoned_.count(to)) throw TransportException("listener unreachable");
        }
        inner_.sendWithNoReply(to, std::move(m));
    }
    void setReplyTimeout(std::chrono::milliseconds t) override { inner_.setReplyTimeout(t); }

private:
    core::transport::LocalTransport inner_;
    std::mutex mutex_;
    std::set<Address> poisoned_;
};

// Notifications that arrive at a listener address as one-way messages.
class Listener {
public:
    // Each listener takes a new UUID, so several can share one transport without their addresses
    // clashing. The handler captures this; the object has to stay where it is, and the mutex
    // member already rules out copying and moving.
    explicit Listener(Transport& t) : transport_(t), address_(t.makeAddress(fresh(), 0)) {
        t.registerHandler(address_, [this](MessageView v) {
            auto n = codec::notifications::deserialise(v);
            std::lock_guard<std::mutex> lock(mutex_);
            // The pointer form of boost::get yields null for the other alternative, which selects
            // the branch. The reference form below would throw if the value were neither a start
            // nor a stop.
            if (auto* s = boost::get<directoryinterfaces::ServiceStartedNotification>(&n))
                started_.push_back(s->instance);
            else
                stopped_.push_back(boost::get<directoryinterfaces::ServiceStoppedNotification>(n).instance);
            changed_.notify_all();
            return Message();
        });
    }
    // Removes the handler before the members it writes to are destroyed. The transport must
    // therefore outlive the listener.
    ~Listener() { transport_.unregisterHandler(address_); }
    const Address& address() const { return address_; }
    // Waits (bounded) until count notifications of that kind came.
    UUIDs await(bool started, std::size_t count) {
        // On a timeout it returns what has arrived so far, so a missing notification shows up as a
        // failed comparison in the test and not as a hang. The result is the whole list copied
        // under the lock, not just the first count entries.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 5s, [&] { return (started ? started_ : stopped_).size() >= count; });
        return started ? started_ : stopped_;
    }

private:
    Transport& transport_;
    Address address_;
    std::mutex mutex_;
    std::condition_variable changed_;
    UUIDs started_, stopped_;
};

// Holds a container with the plug-in loaded but not yet set up, so each test chooses its own order
// of setup(), preShutdown() and shutdown(). The helpers reach the directory in the two ways
// clients do: by messages over the transport, or through the proxy published in its service
// reference.
class Directory : public ::testing::Test {
protected:
    explicit Directory(ServiceContainer::TransportFactory factory = ServiceContainer::localTransport())
        : container(std::move(factory), 4),
          plugin(std::make_unique<PluginService>(container, REGISTRY_SERVICE_PLUGIN)) {
        // Turns on the four levels that records() is asked about: 4, 8, 0x10 and 0x100. The mask
        // belongs to the process and not to the fixture, which is why the destructor puts the
        // default back.
        foundation::log::setLevelMask("agent::directoryimpl", 0x4 | 0x8 | 0x10 | 0x100);
    }
    ~Directory() override { foundation::log::setLevelMask("agent::directoryimpl", foundation::log::defaultLevelMask); }

    // Only for containers that have a transport. The fixture without one goes through proxy()
    // instead.
    Transport& transport() { return *container.getTransport(); }
    // Blocks for the reply. A refused or failed request comes out of get() as a
    // TransportException, which the error tests rely on.
    Message send(const Address& to, Message request) { return transport().sendWithReply(to, std::move(request)).get(); }
    // Looks up the directory's own record at the well-known address. Asking for APIVersion(0) is
    // enough to be given the record at version 1.2.
    ServiceStub self() {
        return codec::lookup::DeserialiseResponse(
            send(wellKnown(), codec::lookup::SerialiseRequest(core::transport::wellKnownDirectoryUUID(), APIVersion(0)))
                .makeView());
    }
    // Costs two round trips, since the method's address is looked up afresh each time; an unknown
    // name throws std::out_of_range from at(). It stops working after preShutdown(), which refuses
    // that lookup, so tests that send later fetch the address beforehand.
    Message call(const std::string& method, Message request) {
        return send(self().getMethods().at(method), std::move(request));
    }
    // The type tag travels with the untyped accessor so that it can be turned back into the right
    // type. The result is null if that fails or if the proxy has been withdrawn. A proxy obtained
    // earlier stays alive through its shared_ptr, but then refuses calls.
    std::shared_ptr<directoryinterfaces::IDirectoryServiceProxy> proxy() {
        auto ref = plugin->service().getServiceReference();
        const auto* accessor = Accessor::fromReference(ref.getDirectCallAccessor(), ref.getAccessorTypeTag());
        return accessor ? accessor->get() : nullptr;
    }
    std::size_t records(std::uint32_t level, const std::string& text) const {
        std::size_t n = 0;
        // Each comparison adds 0 or 1. Channel, level and the complete text must match, so a
        // record with anything extra in its text is not counted.
        for (const auto& r : capture.records())
            n += r.channel == "agent::directoryimpl" && r.level == level && r.text == text;
        return n;
    }

    // Declared first, so the sink exists before the container and the plug-in are built and is
    // destroyed after them. In the same way the plug-in goes before the container it runs in.
    foundation::log::CaptureSink capture;
    ServiceContainer container;
    std::unique_ptr<PluginService> plugin;
};

class DirectoryWithoutTransport : public Directory {
protected:
    DirectoryWithoutTransport() : Directory(ServiceContainer::noTransport()) {}
};

TEST_F(Directory, IsNamedDirectoryBeforeSetUp) { EXPECT_EQ(plugin->service().serviceName(), "directory"); }

TEST_F(Directory, RegistersItselfUnderTheWellKnownUuidWithItsTenMethodsAtVersionOneTwo) {
    plugin->setup();
    EXPECT_EQ(records(4, "Context does have a valid transport, so enabling transport based interface"), 1u);
    ServiceStub stub = self();
    const auto& ref = stub.getServiceReference();
    EXPECT_EQ(ref.getServiceName(), "directory");
    EXPECT_EQ(ref.getInstance(), core::transport::wellKnownDirectoryUUID());
    EXPECT_EQ(ref.getNodeID(), container.getNodeID());
    EXPECT_EQ(ref.getAccessorTypeTag(), Accessor::typeTag());
    EXPECT_EQ(stub.getVersion(), APIVersion(1, 2));
    std::set<std::string> names;
    for (const auto& [name, address] : stub.getMethods()) {
        names.insert(name);
        // Two UUIDs are in play: the record is filed under the well-known one, while the method
        // addresses carry the instance of the plug-in's own context. Shut-down has to deal with
        // both.
        EXPECT_EQ(address.getServiceInstance(), plugin->context()->getInstance()) << name;
        EXPECT_EQ(address.getEndpointID(), 256u) << name;
    }
    EXPECT_EQ(names, tenMethods);
    // The metadata repeats the major number of version 1.2 as text.
    EXPECT_EQ(stub.getMetadata().at("spf::servicemajor"), "1");
    EXPECT_EQ(stub.getMetadata().at("spf::nanomsgTransportID"), "256");
    // The alias answers as the method does.
    auto direct = codec::lookup::DeserialiseResponse(
        call("lookupServiceInstance",
             codec::lookup::SerialiseRequest(core::transport::wellKnownDirectoryUUID(), APIVersion(1, 2)))
            .makeView());
    EXPECT_EQ(direct.getMethods(), stub.getMethods());
    plugin->preShutdown();
    plugin->shutdown();
}

TEST_F(Directory, ServesEachMethodOnTheTransport) {
    plugin->setup();
    // Subscribed before the service exists and without a replay, so the one start it hears is that
    // of the registration below.
    Listener plain(transport());
    auto plainId = codec::registerforcallbacks::DeserialiseResponse(
        call("registerForCallbacks",
             codec::registerforcallbacks::SerialiseRequest(plain.address(), std::string("svc"), boost::none))
            .makeView());

    ServiceReference ref("svc", fresh(), container.getNodeID());
    // The directory only stores this address and hands it back in a lookup, so no handler is
    // needed behind it.
    Address method = transport().makeAddress(ref.getInstance(), 1);
    EXPECT_TRUE(codec::registration::DeserialiseResponse(
        call("registerWithDirectoryService",
             codec::registration::SerialiseRequest(ref, {{"work", method}}, {{"k", "v"}}, APIVersion(2, 1)))
            .makeView()));
    EXPECT_EQ(plain.await(true, 1), UUIDs{ref.getInstance()});
    EXPECT_EQ(codec::findinstances::DeserialiseResponse(
                  call("findServiceInstances", codec::findinstances::SerialiseRequest("svc")).makeView()),
              UUIDs{ref.getInstance()});
    // "*" matches any name, so the metadata alone decides here. The directory's own record has no
    // "k" and is left out.
    EXPECT_EQ(codec::findinstancesmetadata::DeserialiseResponse(
                  call("findServiceInstancesMeta", codec::findinstancesmetadata::SerialiseRequest("*", {{"k", "v"}}))
                      .makeView()),
              UUIDs{ref.getInstance()});
    EXPECT_TRUE(codec::updateproperties::DeserialiseResponse(
        call("updateProperties", codec::updateproperties::SerialiseRequest(ref.getInstance(), {{"u", "1"}}))
            .makeView()));
    // There is no value to check, but the reply must be awaited so that the lookup below sees the
    // property gone.
    codec::removeproperties::DeserialiseResponse(
        call("removeProperties", codec::removeproperties::SerialiseRequest(ref.getInstance(), {"k"})).makeView());
    // Asks for 2.0 and is given the record at 2.1: a higher minor version satisfies the request.
    auto stub = codec::lookup::DeserialiseResponse(
        call("lookupServiceInstance", codec::lookup::SerialiseRequest(ref.getInstance(), APIVersion(2, 0))).makeView());
    EXPECT_EQ(stub.getMethods().at("work"), method);
    EXPECT_EQ(stub.getVersion(), APIVersion(2, 1));
    EXPECT_EQ(stub.getMetadata().count("k"), 0u);
    EXPECT_EQ(stub.getMetadata().at("u"), "1");

    Listener retro(transport());
    codec::registerforcallbacks::DeserialiseResponse(
        call("registerForCallbacksRetrospectively", codec::registerforcallbacksretrospective::SerialiseRequest(
                                                        retro.address(), true, boost::none, boost::none))
            .makeView());
    // Two starts are replayed, because without a name filter the directory's own record counts
    // too. They are compared as a set since their order is not part of the contract.
    auto replayed = retro.await(true, 2);
    EXPECT_EQ(std::set<boost::uuids::uuid>(replayed.begin(), replayed.end()),
              (std::set<boost::uuids::uuid>{ref.getInstance(), core::transport::wellKnownDirectoryUUID()}));

    codec::deregistration::DeserialiseResponse(
        call("deregisterFromDirectoryService", codec::deregistration::SerialiseRequest(ref.getInstance())).makeView());
    EXPECT_EQ(plain.await(false, 1), UUIDs{ref.getInstance()});
    EXPECT_EQ(retro.await(false, 1), UUIDs{ref.getInstance()});
    EXPECT_TRUE(codec::deregisterfromcallbacks::DeserialiseResponse(
        call("deregisterFromCallbacks", codec::deregisterfromcallbacks::SerialiseRequest(plainId)).makeView()));
    // The same id a second time: the listener is gone, so the answer is false and not an error.
    EXPECT_FALSE(codec::deregisterfromcallbacks::DeserialiseResponse(
        call("deregisterFromCallbacks", codec::deregisterfromcallbacks::SerialiseRequest(plainId)).makeView()));
    plugin->preShutdown();
    plugin->shutdown();
}

// Requests cut short, or claiming more bytes than they carry, end in the
// framework's error reply and leave the directory as it was.
TEST_F(Directory, MalformedRequestsAreRefusedAndRegisterNothing) {
    plugin->setup();
    ServiceReference ref("svc", fresh(), container.getNodeID());
    Listener listener(transport());
    // One well-formed request per method, keyed by the published method name. The broken variants
    // are derived from these, so each fails for its damage and not for its content.
    std::map<std::string, Message> valid;
    valid.emplace("registerWithDirectoryService",
                  codec::registration::SerialiseRequest(ref, {{"m", transport().makeAddress(ref.getInstance(), 1)}},
                                                        {{"k", "v"}}, APIVersion(1, 0)));
    valid.emplace("deregisterFromDirectoryService", codec::deregistration::SerialiseRequest(ref.getInstance()));
    valid.emplace("findServiceInstances", codec::findinstances::SerialiseRequest("svc"));
    valid.emplace("findServiceInstancesMeta", codec::findinstancesmetadata::SerialiseRequest("svc", {{"k", "v"}}));
    valid.emplace("updateProperties", codec::updateproperties::SerialiseRequest(ref.getInstance(), {{"k", "v"}}));
    valid.emplace("removeProperties", codec::removeproperties::SerialiseRequest(ref.getInstance(), {"k"}));
    valid.emplace("lookupServiceInstance", codec::lookup::SerialiseRequest(ref.getInstance(), APIVersion(1, 0)));
    valid.emplace("registerForCallbacks",
                  codec::registerforcallbacks::SerialiseRequest(listener.address(), std::string("svc"), boost::none));
    valid.emplace("deregisterFromCallbacks", codec::deregisterfromcallbacks::SerialiseRequest(fresh()));
    valid.emplace("registerForCallbacksRetrospectively", codec::registerforcallbacksretrospective::SerialiseRequest(
                                                             listener.address(), true, boost::none, boost::none));
    // Fails when a method is added to the list above without a request for it here.
    ASSERT_EQ(valid.size(), tenMethods.size());
    // A long whose zig-zag varint claims about 2^62 bytes.
    const std::vector<std::uint8_t> huge = {0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};
    for (const auto& [method, request] : valid) {
        SCOPED_TRACE(method);
        std::vector<Message> bad;
        // Four broken forms for each method: one byte short, cut in half, an oversized length, and
        // one byte too many. With ten methods that makes 40 requests, each of which must be
        // refused.
        bad.emplace_back(request.data(), request.size() - 1);
        bad.emplace_back(request.data(), request.size() / 2);
        bad.emplace_back(Message(huge));
        // Cloned so that the extra byte does not end up in the valid request.
        Message trailing = request.clone();
        trailing.push_back(0);
        bad.push_back(std::move(trailing));
        for (auto& m : bad) EXPECT_THROW(call(method, std::move(m)), TransportException);
    }
    // An unfiltered search returns the directory alone, so none of the broken registrations left a
    // record behind.
    EXPECT_EQ(codec::findinstancesmetadata::DeserialiseResponse(
                  call("findServiceInstancesMeta", codec::findinstancesmetadata::SerialiseRequest("*", {})).makeView()),
              UUIDs{core::transport::wellKnownDirectoryUUID()});
    // No listener got in: a registration now tells nobody.
    auto id = codec::registerforcallbacks::DeserialiseResponse(
        call("registerForCallbacks",
             codec::registerforcallbacks::SerialiseRequest(listener.address(), std::string("probe"), boost::none))
            .makeView());
    ServiceReference probe("probe", fresh(), container.getNodeID());
    // Registered through the proxy, with a name no broken request used. Had an unfiltered
    // subscription for this address got in, its replay would already have put the directory's own
    // start in the list checked below.
    ASSERT_TRUE(proxy()->registerServiceInstance(probe, {}, {}, APIVersion(1, 0)).get());
    EXPECT_EQ(listener.await(true, 1), UUIDs{probe.getInstance()});
    (void)id;
    plugin->preShutdown();
    plugin->shutdown();
}

class DirectoryWithFailingSends : public Directory {
protected:
    DirectoryWithFailingSends()
        : Directory([](foundation::concurrent::threadpool::ThreadPool& pool, const boost::uuids::uuid& node) {
              return std::make_unique<FailingSends>(pool, node);
          }) {}
    // The cast holds because this fixture's factory creates nothing but FailingSends.
    FailingSends& failing() { return static_cast<FailingSends&>(transport()); }
};

TEST_F(DirectoryWithFailingSends, AListenerThatCannotBeSentToIsLoggedAndTheOthersAreStillTold) {
    plugin->setup();
    Listener gone(transport()), good(transport());
    // Poisoned before the service is registered, so the very first notification to this address
    // fails. Both listeners ask for the same name, so one registration concerns both.
    failing().poison(gone.address());
    for (const Listener* l : {&gone, &good})
        codec::registerforcallbacks::DeserialiseResponse(
            call("registerForCallbacks",
                 codec::registerforcallbacks::SerialiseRequest(l->address(), std::string("svc"), boost::none))
                .makeView());
    ServiceReference ref("svc", fresh(), container.getNodeID());
    EXPECT_TRUE(codec::registration::DeserialiseResponse(
        call("registerWithDirectoryService", codec::registration::SerialiseRequest(ref, {}, {}, APIVersion(1, 0)))
            .makeView()));
    EXPECT_EQ(good.await(true, 1), UUIDs{ref.getInstance()});
    // One failure gives two records: the headline at level 0x100 and the exception's own text at
    // 0x10.
    EXPECT_EQ(records(0x100, "Failed to trigger callback:"), 1u);
    EXPECT_EQ(records(0x10, "Exception caught: listener unreachable"), 1u);
    plugin->preShutdown();
    plugin->shutdown();
}

TEST_F(Directory, PreShutdownRefusesBothUuidsAndWithdrawsTheProxy) {
    plugin->setup();
    // The proxy and the method address are both fetched now, because after preShutdown() neither
    // can be obtained any more.
    auto copied = proxy();
    ASSERT_TRUE(copied);
    Address method = self().getMethods().at("findServiceInstances");
    plugin->preShutdown();
    try {
        // The well-known address is refused under the well-known UUID, and the method address
        // further down under the context's instance. The two messages show that both were shut
        // off.
        send(wellKnown(), codec::lookup::SerialiseRequest(core::transport::wellKnownDirectoryUUID(), APIVersion(0)));
        ADD_FAILURE() << "no error";
    } catch (const TransportException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Requests rejected for " + to_string(core::transport::wellKnownDirectoryUUID()));
    }
    try {
        send(method, codec::findinstances::SerialiseRequest("directory"));
        ADD_FAILURE() << "no error";
    } catch (const TransportException& e) {
        EXPECT_EQ(std::string(e.what()), "Requests rejected for " + to_string(plugin->context()->getInstance()));
    }
    EXPECT_FALSE(proxy());
    // The accessor is empty by now, but the copy taken earlier still exists and has to refuse the
    // call by itself.
    try {
        (void)copied->findServiceInstanceUUIDs("directory");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DirectoryServiceImpl instance is invalid");
    }
    plugin->shutdown();
}

TEST_F(Directory, ShutdownTellsListenersThatTheDirectoryStopped) {
    plugin->setup();
    // The callback refers to this local, so the directory has to be shut down before the test body
    // ends. Only a stop fulfils the promise; a start is ignored, since set_value() may succeed
    // only once.
    std::promise<directoryinterfaces::ServiceStoppedNotification> stopped;
    proxy()
        ->registerForCallbacks(
            [&stopped](const directoryinterfaces::ServiceNotification& n) {
                if (auto* s = boost::get<directoryinterfaces::ServiceStoppedNotification>(&n)) stopped.set_value(*s);
            },
            false, std::string("directory"), boost::none)
        .get();
    // A second listener over the transport, to show that the directory's own stop still goes out
    // as a message while it is shutting down.
    Listener remote(transport());
    codec::registerforcallbacks::DeserialiseResponse(
        call("registerForCallbacks",
             codec::registerforcallbacks::SerialiseRequest(remote.address(), std::string("directory"), boost::none))
            .makeView());
    plugin->preShutdown();
    plugin->shutdown();
    auto heard = stopped.get_future().get();
    EXPECT_EQ(heard.serviceName, "directory");
    EXPECT_EQ(heard.instance, core::transport::wellKnownDirectoryUUID());
    // The notification carries the metadata of the record that went away, so a listener needs no
    // lookup, which would come too late.
    EXPECT_EQ(heard.metadata.at("spf::servicemajor"), "1");
    EXPECT_EQ(remote.await(false, 1), UUIDs{core::transport::wellKnownDirectoryUUID()});
}

TEST_F(Directory, ARequestRacingShutdownNeverReachesTheDestroyedStore) {
    plugin->setup();
    // Looked up once, so that the clients hit the method directly and do not depend on the
    // well-known address during shut-down.
    Address method = self().getMethods().at("findServiceInstances");
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
        clients.emplace_back([&] {
            // Only TransportException is expected here. Any other exception would leave the thread
            // function and end the whole test program.
            while (!stop) {
                try {
                    send(method, codec::findinstances::SerialiseRequest("directory"));
                    ++answered;
                } catch (const TransportException&) {
                    // after the methods went: "No handler at ..."
                }
            }
        });
    while (answered < 20) std::this_thread::yield();
    plugin->shutdown();  // without pre-shut-down, so requests still arrive while it runs
    // Set only after shutdown() has returned, so requests keep coming before, during and after it.
    stop = true;
    for (auto& c : clients) c.join();
    EXPECT_THROW(send(method, codec::findinstances::SerialiseRequest("directory")), TransportException);
}

// A shutdown() before setup() must not spoil the set-up that follows, and repeated calls in either
// order must find nothing left to do.
TEST_F(Directory, ShutdownWithoutSetUpOrTwiceDoesNothing) {
    plugin->shutdown();
    plugin->setup();
    plugin->preShutdown();
    plugin->shutdown();
    plugin->shutdown();
    plugin->preShutdown();
}

TEST_F(Directory, DestroyedWithItsProxyStillPublishedItWithdrawsItFirst) {
    plugin->setup();
    auto copied = proxy();
    ASSERT_TRUE(copied);
    ASSERT_FALSE(copied->findServiceInstanceUUIDs("directory").get().empty());
    // Destroys the plug-in without preShutdown() or shutdown(). The copied proxy outlives the
    // store, so it must have been invalidated on the way out; the call below then throws and does
    // not reach for a store that is gone.
    plugin.reset();
    EXPECT_THROW((void)copied->findServiceInstanceUUIDs("directory"), std::runtime_error);
}

TEST_F(Directory, InProcessClientsGoThroughTheProxyWithTheFrameworkClient) {
    plugin->setup();
    // Stands for another service in the same container: the same node, but an instance UUID of its
    // own.
    core::serviceutils::Context context(container.getNodeID(), fresh(), container, &transport(), fresh);
    directory::DirectoryServiceClient client(context);
    // The callbacks may run on another thread than the test, so the mutex guards both lists.
    std::mutex m;
    std::condition_variable cv;
    UUIDs started, stopped;
    // Joins one handler per kind of notification into the single callback that the client
    // registers.
    auto id = client.registerForCallbacks(directory::makeCallbackFunction(
                                              [&](const directoryinterfaces::ServiceStartedNotification& n) {
                                                  std::lock_guard<std::mutex> lock(m);
                                                  started.push_back(n.instance);
                                                  cv.notify_all();
                                              },
                                              [&](const directoryinterfaces::ServiceStoppedNotification& n) {
                                                  std::lock_guard<std::mutex> lock(m);
                                                  stopped.push_back(n.instance);
                                                  cv.notify_all();
                                              }),
                                          std::string("client-svc"));
    ServiceReference ref("client-svc", fresh(), container.getNodeID());
    EXPECT_TRUE(client.registerServiceInstance(ref, {}, {{"k", "v"}}, APIVersion(1, 0)));
    EXPECT_EQ(client.queryDirectoryForServiceUUIDs("client-svc"), UUIDs{ref.getInstance()});
    EXPECT_EQ(client.queryDirectoryForServiceUUIDs("client-svc", {{"k", "v"}}), UUIDs{ref.getInstance()});
    EXPECT_EQ(client.lookupUniqueServiceName("client-svc", APIVersion(0)).getMetadata().at("k"), "v");
    client.deregisterFromDirectoryService(ref.getInstance());
    {
        std::unique_lock<std::mutex> lock(m);
        // Waiting for the stop is enough to check both lists, because the start was announced
        // before the service was deregistered. The wait is bounded, so a lost notification fails
        // the comparison and does not hang.
        cv.wait_for(lock, 5s, [&] { return !stopped.empty(); });
        EXPECT_EQ(started, UUIDs{ref.getInstance()});
        EXPECT_EQ(stopped, UUIDs{ref.getInstance()});
    }
    EXPECT_TRUE(client.deregisterFromCallbacks(id));
    plugin->preShutdown();
    plugin->shutdown();
}

TEST_F(DirectoryWithoutTransport, RunsInProcessOnlyUnderItsOwnInstanceAtVersionZero) {
    plugin->setup();
    EXPECT_EQ(records(4, "Context does not have a transport, not enabling transport based interface"), 1u);
    auto p = proxy();
    ASSERT_TRUE(p);
    auto own = plugin->context()->getInstance();
    // Without a transport the record is filed under the context's own instance, not under the
    // well-known UUID.
    EXPECT_EQ(p->findServiceInstanceUUIDs("directory").get(), UUIDs{own});
    auto stub = p->lookupServiceInstance(own, APIVersion(0)).get();
    // There are no methods to call by message, so the version is 0 and the metadata has no
    // transport entry. The proxy is the only way in.
    EXPECT_TRUE(stub.getMethods().empty());
    EXPECT_EQ(stub.getVersion(), APIVersion(0));
    EXPECT_EQ(stub.getMetadata().at("spf::servicemajor"), "0");
    EXPECT_EQ(stub.getMetadata().count("spf::nanomsgTransportID"), 0u);
    plugin->preShutdown();
    plugin->shutdown();
    // Shutting down also looks for a record under the well-known UUID. None was filed here, which
    // gives this one entry at level 8 and no error.
    EXPECT_EQ(
        records(8, "Unable to find service registration for " + to_string(core::transport::wellKnownDirectoryUUID())),
        1u);
}

}  // namespace
}  // namespace agent::directoryimpl::test

/*
 * Exercises the client against a small in-memory directory on a LocalTransport, so requests,
 * replies and notifications pass through the real codecs within one process. The fixture supplies
 * the thread pool, transport and context, and a test that needs a directory creates it before the
 * client makes its first call. Two tests follow the message path through publishing, lookup and
 * listeners, and one covers the errors without a directory or a transport. The last publishes a
 * proxy that counts calls, to show which path the client took.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/uuid/random_generator.hpp>
#include <mutex>

#include "agent/core/transport/LocalTransport.h"
#include "agent/directory/DirectoryServiceClient.h"
#include "agent/directoryinterfaces/IDirectoryServiceProxy.h"
#include "agent/directoryinterfaces/Serialisation.h"
#include "agent/serviceinterface/DirectCallProxy.h"
#include "vy/testing/Process.h"

namespace agent::directory::test {
namespace {

namespace codec = directoryinterfaces::serialisation;
using core::serviceutils::APIVersion;
using core::serviceutils::ServiceReference;
using core::serviceutils::ServiceStub;
using core::transport::Address;
using core::transport::Message;
using core::transport::MessageView;
using Accessor = serviceinterface::DirectCallProxyAccessor<directoryinterfaces::IDirectoryServiceProxy>;

// The generator is shared and not thread-safe, hence the lock: the tests call this directly, the
// directory's handlers call it, and each context gets it as its source of ids.
boost::uuids::uuid fresh() {
    static std::mutex m;
    static boost::uuids::random_generator g;
    std::lock_guard<std::mutex> lock(m);
    return g();
}

// A directory that speaks the protocol on a transport, with the least of a store.
class FakeDirectory {
public:
    // A null accessor gives the directory's reference a zero accessor address and type tag, which
    // leaves clients the message path.
    FakeDirectory(core::transport::Transport& t, const boost::uuids::uuid& node, const Accessor* accessor)
        : transport_(t) {
        core::serviceutils::ServiceFunctionTable table;
        table.addMethod("registerWithDirectoryService", [this](MessageView v) {
            int status = 0;
            auto [ref, methods, metadata, version] = codec::registration::DeserialiseRequest(status, v);
            ServiceStub stub(ref, version, methods, metadata);
            {
                // The lock ends with this block because notify() takes the same mutex. Listeners
                // are told before the reply is returned, so they may hear of a start before the
                // registering call ends.
                std::lock_guard<std::mutex> lock(mutex_);
                stubs_[ref.getInstance()] = stub;
            }
            notify(directoryinterfaces::ServiceStartedNotification{ref.getServiceName(), ref.getInstance(), {}});
            return codec::registration::SerialiseResponse(status, true);
        });
        table.addMethod("findServiceInstances", [this](MessageView v) {
            int status = 0;
            auto [name] = codec::findinstances::DeserialiseRequest(status, v);
            std::vector<boost::uuids::uuid> found;
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& [id, stub] : stubs_)
                if (stub.getServiceReference().getServiceName() == name) found.push_back(id);
            return codec::findinstances::SerialiseResponse(status, found);
        });
        table.addMethod("lookupServiceInstance", [this](MessageView v) {
            int status = 0;
            auto [id, version] = codec::lookup::DeserialiseRequest(status, v);
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = stubs_.find(id);
            // An unknown id is answered with a default stub, not with an error.
            return codec::lookup::SerialiseResponse(status, it == stubs_.end() ? ServiceStub() : it->second);
        });
        table.addMethod("registerForCallbacks", [this](MessageView v) {
            int status = 0;
            auto [listener, name, filter] = codec::registerforcallbacks::DeserialiseRequest(status, v);
            auto id = fresh();
            std::lock_guard<std::mutex> lock(mutex_);
            // The name and filter are decoded but not applied, so each listener hears of every
            // start.
            listeners_[id] = listener;
            return codec::registerforcallbacks::SerialiseResponse(status, id);
        });
        table.addMethod("deregisterFromCallbacks", [this](MessageView v) {
            int status = 0;
            auto [id] = codec::deregisterfromcallbacks::DeserialiseRequest(status, v);
            std::lock_guard<std::mutex> lock(mutex_);
            // erase returns 1 for a known listener and 0 otherwise, so a second removal of the
            // same id answers false.
            return codec::deregisterfromcallbacks::SerialiseResponse(status, listeners_.erase(id) == 1);
        });
        exported_ = std::make_unique<core::serviceutils::ExportedService>(t, fresh(), std::move(table));
        // A client knows only the well-known address at first, so the lookup method must answer
        // there as well as at its own address.
        exported_->addAliasForMethod("lookupServiceInstance",
                                     getWellKnowAddressFor(core::transport::WellKnownName::Directory));
        ServiceReference self("directory", core::transport::wellKnownDirectoryUUID(), node,
                              accessor ? accessor->address() : 0, accessor ? Accessor::typeTag() : 0);
        // The directory is an entry in its own store: the client's first lookup asks for the
        // well-known uuid and gets this stub with all method addresses. It needs exported_, which
        // is therefore created first. A query for "directory" finds this entry too.
        stubs_[self.getInstance()] =
            ServiceStub(self, APIVersion(1, 2), {exported_->getMethods().begin(), exported_->getMethods().end()}, {});
    }
    size_t listenerCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return listeners_.size();
    }

private:
    void notify(const directoryinterfaces::ServiceNotification& n) {
        std::map<boost::uuids::uuid, Address> listeners;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Sending from a copy keeps the mutex free while messages go out, so handlers that
            // need it are not blocked.
            listeners = listeners_;
        }
        for (const auto& [id, a] : listeners) transport_.sendWithNoReply(a, codec::notifications::serialise(n));
    }

    core::transport::Transport& transport_;
    std::mutex mutex_;
    std::map<boost::uuids::uuid, ServiceStub> stubs_;
    std::map<boost::uuids::uuid, Address> listeners_;
    // Declared last and so destroyed first, while the mutex and maps its handlers use still exist.
    std::unique_ptr<core::serviceutils::ExportedService> exported_;
};

class DirectoryClientTest : public ::testing::Test {
protected:
    // The order of these members matters: transport uses pool and node, and context uses all
    // three. They are built downwards and destroyed upwards.
    foundation::concurrent::threadpool::ThreadPool pool{8, 0};
    boost::uuids::uuid node = fresh();
    core::transport::LocalTransport transport{pool, node};
    core::serviceutils::Context context{node, fresh(), pool, &transport, fresh};
};

TEST_F(DirectoryClientTest, PublishesFindsAndLooksUpByMessages) {
    FakeDirectory directory(transport, node, nullptr);
    DirectoryServiceClient client(context, std::chrono::milliseconds(5000));

    auto instance = fresh();
    core::serviceutils::ServiceFunctionTable table;
    // The service echoes its input, so the call further down shows that the looked-up stub carries
    // the published method address and is bound to a transport.
    table.addMethod("doServiceWorkWrapper", [](MessageView v) { return v.toMessage(); });
    core::serviceutils::ExportedService exported(transport, instance, std::move(table));
    ServiceReference reference("persistentstorage", instance, node);
    EXPECT_TRUE(client.publish(reference, exported, {}, APIVersion(0, 1)));

    EXPECT_EQ(client.queryDirectoryForServiceUUIDs("persistentstorage"), std::vector<boost::uuids::uuid>{instance});
    auto stub = client.lookupUniqueServiceName("persistentstorage", APIVersion(0, 1));
    EXPECT_EQ(stub.getServiceReference(), reference);
    Message echo = stub["doServiceWorkWrapper"](Message(std::vector<uint8_t>{1, 2})).get();
    EXPECT_EQ(echo.toVector(), (std::vector<uint8_t>{1, 2}));

    // EXPECT_THROW would check only the type; catching the error by hand lets the test compare its
    // text as well.
    try {
        client.lookupUniqueServiceName("nothing", APIVersion(0));
        ADD_FAILURE() << "found a service that is not there";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No instance of service nothing");
    }
}

TEST_F(DirectoryClientTest, ListenersHearStartsAsOneWayMessagesUntilDeregistered) {
    FakeDirectory directory(transport, node, nullptr);
    DirectoryServiceClient client(context);
    std::mutex m;
    std::vector<std::string> started;
    auto id = client.registerForCallbacks(makeCallbackFunction(
        [&](const directoryinterfaces::ServiceStartedNotification& n) {
            // The handler is run by the transport, possibly on a pool thread, so the vector is
            // shared with the test thread and needs the mutex.
            std::lock_guard<std::mutex> lock(m);
            started.push_back(n.serviceName);
        },
        nullptr));
    EXPECT_EQ(directory.listenerCount(), 1u);
    EXPECT_TRUE(client.registerServiceInstance(ServiceReference("a", fresh(), node), {}, {}, APIVersion(1)));
    // Notifications are one-way and nothing signals their arrival, so the test waits until the
    // name shows up instead of checking once.
    EXPECT_TRUE(vy::testing::waitFor([&] {
        std::lock_guard<std::mutex> lock(m);
        return started == std::vector<std::string>{"a"};
    }));
    EXPECT_TRUE(client.deregisterFromCallbacks(id));
    EXPECT_EQ(directory.listenerCount(), 0u);
    // The first removal dropped the client's entry, but the request is sent again and the
    // directory, which no longer has the id, answers false.
    EXPECT_FALSE(client.deregisterFromCallbacks(id));
}

TEST_F(DirectoryClientTest, ADeadDirectoryEndsInATimeOutAndNoTransportInAClearError) {
    // No directory exists in this test, so the lookup that precedes the query already fails. The
    // short time-out bounds the wait for an answer.
    DirectoryServiceClient nobody(context, std::chrono::milliseconds(100));
    EXPECT_THROW(nobody.queryDirectoryForServiceUUIDs("x"),
                 std::runtime_error);  // no handler at the well-known address
    core::serviceutils::Context bare(node, fresh(), pool, nullptr, fresh);
    // Constructing a client without a transport succeeds; the error comes from the first call,
    // when resolve() asks for the transport.
    DirectoryServiceClient none(bare);
    try {
        none.queryDirectoryForServiceUUIDs("x");
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Context has no transport");
    }
}

// In the directory's own node the client takes its published proxy.
class CountingProxy : public directoryinterfaces::IDirectoryServiceProxy {
public:
    // Counts registrations and queries by name; the other methods leave it alone.
    std::atomic<int> calls{0};
    // Returns a future that already holds its value, so the client's wait ends at once. The void
    // methods fill a promise themselves, as there is no value of type void to pass in.
    template <typename T>
    static std::future<T> ready(T v) {
        std::promise<T> p;
        p.set_value(std::move(v));
        return p.get_future();
    }
    std::future<bool> registerServiceInstance(const ServiceReference&, const Methods&, const Metadata&,
                                              const APIVersion&) override {
        ++calls;
        return ready(true);
    }
    std::future<bool> updateServiceInstance(const boost::uuids::uuid&, const OrderedMetadata&) override {
        return ready(true);
    }
    std::future<void> removeServiceInstanceProperties(const boost::uuids::uuid&,
                                                      const std::vector<std::string>&) override {
        std::promise<void> p;
        p.set_value();
        return p.get_future();
    }
    std::future<void> deleteServiceInstance(const boost::uuids::uuid& i) override {
        return removeServiceInstanceProperties(i, {});
    }
    std::future<std::vector<boost::uuids::uuid>> findServiceInstanceUUIDs(const std::string&) const override {
        // The interface declares this method const. The cast is valid because the test creates the
        // proxy as a non-const object.
        ++const_cast<CountingProxy*>(this)->calls;
        return ready(std::vector<boost::uuids::uuid>{core::transport::wellKnownDirectoryUUID()});
    }
    std::future<std::vector<boost::uuids::uuid>> findServiceInstancesMatchingMetadata(
        const std::string&, const OrderedMetadata&) const override {
        return ready(std::vector<boost::uuids::uuid>{});
    }
    std::future<ServiceStub> lookupServiceInstance(const boost::uuids::uuid&, const APIVersion&) const override {
        return ready(ServiceStub());
    }
    std::future<boost::uuids::uuid> registerForCallbacks(directoryinterfaces::NotificationCallback, bool,
                                                         const boost::optional<std::string>&,
                                                         const boost::optional<OrderedMetadata>&) override {
        return ready(fresh());
    }
    std::future<bool> deregisterFromCallbacks(const boost::uuids::uuid&) override { return ready(true); }
    void invalidate() override {}
    void wait() override {}
    void invalidateImpl() override {}
};

TEST_F(DirectoryClientTest, InTheDirectorysNodeCallsGoThroughItsPublishedProxy) {
    Accessor accessor;
    auto proxy = std::make_shared<CountingProxy>();
    // The client reads the proxy from the accessor once, while resolving, so it must be published
    // before the first call.
    accessor.publish(proxy);
    FakeDirectory directory(transport, node, &accessor);
    DirectoryServiceClient client(context);
    EXPECT_TRUE(client.registerServiceInstance(ServiceReference("a", fresh(), node), {}, {}, APIVersion(1)));
    EXPECT_EQ(client.queryDirectoryForServiceUUIDs("directory").size(), 1u);
    // One registration and one query make 2. The count is what proves the path: by messages the
    // query would also have found one instance, the directory's own entry. The initial lookup goes
    // by message and is not counted.
    EXPECT_EQ(proxy->calls, 2);

    // another node never dereferences the address
    core::serviceutils::Context elsewhere(fresh(), fresh(), pool, &transport, fresh);
    DirectoryServiceClient remote(elsewhere);
    EXPECT_TRUE(remote.registerServiceInstance(ServiceReference("b", fresh(), node), {}, {}, APIVersion(1)));
    EXPECT_EQ(proxy->calls, 2);
}

}  // namespace
}  // namespace agent::directory::test

/*
 * Carries out each directory operation either on a proxy in the same process or as a serialised
 * request whose reply is decoded here. The public methods ask direct() first, which resolves the
 * directory on first use; when it returns null they go through call(), which picks the sender for
 * the method name from the directory's stub. One optional time-out applies to each wait
 * separately. The mutex guards the resolved state and the listener map, and is released before
 * ordinary directory calls are made, so slow calls do not hold each other up.
 */
#include "agent/directory/DirectoryServiceClient.h"

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <mutex>
#include <stdexcept>

#include "agent/directoryinterfaces/IDirectoryServiceProxy.h"
#include "agent/directoryinterfaces/Serialisation.h"
#include "agent/serviceinterface/DirectCallProxy.h"

namespace agent::directory {

namespace codec = directoryinterfaces::serialisation;
using core::serviceutils::APIVersion;
using core::serviceutils::ServiceStub;
using core::transport::Address;
using core::transport::Message;
using Accessor = serviceinterface::DirectCallProxyAccessor<directoryinterfaces::IDirectoryServiceProxy>;

NotificationCallback makeCallbackFunction(
    std::function<void(const directoryinterfaces::ServiceStartedNotification&)> started,
    std::function<void(const directoryinterfaces::ServiceStoppedNotification&)> stopped) {
    // The visitor only refers to the two handlers, which the returned lambda owns. It is built for
    // each notification and gone before the lambda returns.
    struct Visitor : boost::static_visitor<void> {
        const decltype(started)& onStarted;
        const decltype(stopped)& onStopped;
        Visitor(const decltype(started)& a, const decltype(stopped)& b) : onStarted(a), onStopped(b) {}
        void operator()(const directoryinterfaces::ServiceStartedNotification& n) const {
            // Calling an empty std::function would throw std::bad_function_call, so a missing
            // handler means the notification is ignored.
            if (onStarted) onStarted(n);
        }
        void operator()(const directoryinterfaces::ServiceStoppedNotification& n) const {
            if (onStopped) onStopped(n);
        }
    };
    return [started = std::move(started),
            stopped = std::move(stopped)](const directoryinterfaces::ServiceNotification& n) {
        boost::apply_visitor(Visitor(started, stopped), n);
    };
}

struct DirectoryServiceClient::Impl {
    explicit Impl(const core::serviceutils::Context& c) : context(c) {}
    core::serviceutils::Context context;
    // Borrowed, and null when the context has no transport. Withdrawing listeners still goes
    // through it, so it must outlive a client that holds listener addresses.
    core::transport::Transport* transport = nullptr;
    boost::uuids::uuid node{};
    std::optional<std::chrono::milliseconds> timeout;

    // Guards resolved, proxy, directory and listeners. It is not recursive: no code holding it may
    // call resolve(), direct() or call().
    std::mutex mutex;
    bool resolved = false;
    std::shared_ptr<directoryinterfaces::IDirectoryServiceProxy> proxy;
    ServiceStub directory;
    // Maps a listener id to the transport address its notifications arrive at. An empty address
    // marks a listener registered through the proxy, which has no handler on the transport.
    std::unordered_map<boost::uuids::uuid, std::optional<Address>, boost::hash<boost::uuids::uuid>> listeners;

    core::transport::Transport& requireTransport() const {
        if (!transport) throw std::runtime_error("Context has no transport");
        return *transport;
    }

    // Without a time-out this blocks until the future is ready. Giving up only stops the waiting:
    // nothing here cancels the operation, so it may still take effect. An exception stored in the
    // future comes out of get().
    template <typename T>
    T await(std::future<T> f, const std::string& method) const {
        if (timeout && f.wait_for(*timeout) != std::future_status::ready)
            throw std::runtime_error("Directory call " + method + " timed out");
        return f.get();
    }

    Message awaitReply(core::transport::ReplyFuture reply, const std::string& method) const {
        if (timeout && reply.wait_for(*timeout) != std::future_status::ready)
            throw std::runtime_error("Directory call " + method + " timed out");
        return reply.get();
    }

    // Finds the directory once: its stub, and its proxy when it runs on this node.
    void resolve() {
        // The lock is held during the whole lookup, so threads that arrive together wait for one
        // request instead of sending their own. If the lookup throws, resolved stays false and the
        // next call tries again.
        std::lock_guard<std::mutex> lock(mutex);
        if (resolved) return;
        auto& t = requireTransport();
        auto reply =
            t.sendWithReply(getWellKnowAddressFor(core::transport::WellKnownName::Directory),
                            codec::lookup::SerialiseRequest(core::transport::wellKnownDirectoryUUID(), APIVersion(0)));
        ServiceStub stub =
            codec::lookup::DeserialiseResponse(awaitReply(std::move(reply), "lookupServiceInstance").makeView());
        const auto& ref = stub.getServiceReference();
        // An accessor is an address within one process, so the nodes are compared before it is
        // turned into a pointer. If no accessor fits, or get() returns null, proxy stays empty and
        // calls go as messages.
        if (ref.getNodeID() == node) {
            if (const auto* accessor = Accessor::fromReference(ref.getDirectCallAccessor(), ref.getAccessorTypeTag()))
                proxy = accessor->get();
        }
        stub.bindTransport(&t);
        directory = std::move(stub);
        resolved = true;
    }

    std::shared_ptr<directoryinterfaces::IDirectoryServiceProxy> direct() {
        // resolve() takes and releases the mutex itself, so it must run before the lock below. The
        // returned shared_ptr keeps the proxy object alive during the caller's use of it, outside
        // the lock.
        resolve();
        std::lock_guard<std::mutex> lock(mutex);
        return proxy;
    }

    Message call(const std::string& method, Message request) {
        resolve();
        // The sender is taken out under the lock but used after it, so the request and the wait
        // for its reply do not block other threads.
        ServiceStub::Sender sender;
        {
            std::lock_guard<std::mutex> lock(mutex);
            sender = directory[method];
        }
        return awaitReply(sender(std::move(request)), method);
    }

    ServiceStub bound(ServiceStub stub) const {
        stub.bindTransport(transport);
        return stub;
    }
};

DirectoryServiceClient::DirectoryServiceClient(const core::serviceutils::Context& context,
                                               std::optional<std::chrono::milliseconds> timeout)
    : impl_(std::make_unique<Impl>(context)) {
    impl_->transport = context.hasTransport() ? &context.getTransport() : nullptr;
    impl_->node = context.getNodeID();
    impl_->timeout = timeout;
}

const boost::uuids::uuid& DirectoryServiceClient::getAssociatedServiceNodeRef() const { return impl_->node; }

DirectoryServiceClient::~DirectoryServiceClient() {
    // An entry gets an address only after a registration by message succeeded, so transport is set
    // and directory resolved for those handled here. The map is read without the lock: no other
    // thread may still be using the client.
    for (const auto& [id, address] : impl_->listeners) {
        if (!address) continue;
        try {
            // A missing method makes at() throw std::out_of_range, which the catch below also
            // takes; an exception leaving a destructor would end the process.
            impl_->transport->sendWithNoReply(impl_->directory.getMethods().at("deregisterFromCallbacks"),
                                              codec::deregisterfromcallbacks::SerialiseRequest(id));
        } catch (const std::exception&) {
            // the directory may be gone already; the listener address goes anyway
        }
        impl_->transport->unregisterHandler(*address);
    }
}

bool DirectoryServiceClient::publish(const core::serviceutils::ServiceReference& reference,
                                     const core::serviceutils::ExportedService& exported, const Metadata& metadata,
                                     const APIVersion& version) {
    return registerServiceInstance(reference, exported.getMethods(), metadata, version);
}

// The method name serves twice: as the key into the directory's stub, so it must equal the name
// the directory exports, and as the text of the time-out error. The proxy path uses it for the
// error only.
bool DirectoryServiceClient::registerServiceInstance(const core::serviceutils::ServiceReference& reference,
                                                     const ServiceStub::Methods& methods, const Metadata& metadata,
                                                     const APIVersion& version) {
    if (auto p = impl_->direct())
        return impl_->await(p->registerServiceInstance(reference, methods, metadata, version),
                            "registerWithDirectoryService");
    auto reply = impl_->call("registerWithDirectoryService",
                             codec::registration::SerialiseRequest(reference, methods, metadata, version));
    return codec::registration::DeserialiseResponse(reply.makeView());
}

void DirectoryServiceClient::deregisterFromDirectoryService(const boost::uuids::uuid& instance) {
    if (auto p = impl_->direct())
        return impl_->await(p->deleteServiceInstance(instance), "deregisterFromDirectoryService");
    auto reply = impl_->call("deregisterFromDirectoryService", codec::deregistration::SerialiseRequest(instance));
    // There is no result to return, but the reply is still decoded, as nothing else here looks at
    // the status it carries.
    codec::deregistration::DeserialiseResponse(reply.makeView());
}

std::vector<boost::uuids::uuid> DirectoryServiceClient::queryDirectoryForServiceUUIDs(const std::string& name) {
    if (auto p = impl_->direct()) return impl_->await(p->findServiceInstanceUUIDs(name), "findServiceInstances");
    auto reply = impl_->call("findServiceInstances", codec::findinstances::SerialiseRequest(name));
    return codec::findinstances::DeserialiseResponse(reply.makeView());
}

std::vector<boost::uuids::uuid> DirectoryServiceClient::queryDirectoryForServiceUUIDs(const std::string& name,
                                                                                      const OrderedMetadata& filter) {
    if (auto p = impl_->direct())
        return impl_->await(p->findServiceInstancesMatchingMetadata(name, filter), "findServiceInstancesMeta");
    auto reply = impl_->call("findServiceInstancesMeta", codec::findinstancesmetadata::SerialiseRequest(name, filter));
    return codec::findinstancesmetadata::DeserialiseResponse(reply.makeView());
}

ServiceStub DirectoryServiceClient::lookupServiceInstance(const boost::uuids::uuid& instance,
                                                          const APIVersion& version) {
    if (auto p = impl_->direct())
        return impl_->bound(impl_->await(p->lookupServiceInstance(instance, version), "lookupServiceInstance"));
    auto reply = impl_->call("lookupServiceInstance", codec::lookup::SerialiseRequest(instance, version));
    return impl_->bound(codec::lookup::DeserialiseResponse(reply.makeView()));
}

// Two separate directory calls, so the set of instances can change between them. On the message
// path a first use waits for up to three replies: resolve, query and lookup. A time-out of 100 ms
// can thus add up to about 300 ms.
ServiceStub DirectoryServiceClient::lookupUniqueServiceName(const std::string& name, const APIVersion& version) {
    auto instances = queryDirectoryForServiceUUIDs(name);
    if (instances.empty()) throw std::runtime_error("No instance of service " + name);
    if (instances.size() > 1)
        throw std::runtime_error(std::to_string(instances.size()) + " instances of service " + name);
    return lookupServiceInstance(instances.front(), version);
}

bool DirectoryServiceClient::updateProperties(const boost::uuids::uuid& instance, const OrderedMetadata& properties) {
    if (auto p = impl_->direct())
        return impl_->await(p->updateServiceInstance(instance, properties), "updateProperties");
    auto reply = impl_->call("updateProperties", codec::updateproperties::SerialiseRequest(instance, properties));
    return codec::updateproperties::DeserialiseResponse(reply.makeView());
}

void DirectoryServiceClient::removeProperties(const boost::uuids::uuid& instance,
                                              const std::vector<std::string>& keys) {
    if (auto p = impl_->direct())
        return impl_->await(p->removeServiceInstanceProperties(instance, keys), "removeProperties");
    auto reply = impl_->call("removeProperties", codec::removeproperties::SerialiseRequest(instance, keys));
    codec::removeproperties::DeserialiseResponse(reply.makeView());
}

boost::uuids::uuid DirectoryServiceClient::registerForCallbacks(NotificationCallback callback,
                                                                const std::optional<std::string>& name,
                                                                const std::optional<OrderedMetadata>& filter,
                                                                bool retrospective) {
    // The proxy interface and the codecs take boost::optional, while this class offers
    // std::optional, so both values are converted once for either path.
    boost::optional<std::string> n;
    boost::optional<OrderedMetadata> f;
    if (name) n = *name;
    if (filter) f = *filter;
    if (auto p = impl_->direct()) {
        auto id =
            impl_->await(p->registerForCallbacks(std::move(callback), retrospective, n, f), "registerForCallbacks");
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // No address is stored, since the proxy was given the callback itself and no transport
        // handler exists for it.
        impl_->listeners.emplace(id, std::nullopt);
        return id;
    }
    auto& t = impl_->requireTransport();
    // Each registration gets a fresh address, and its handler is installed before the directory
    // learns of it. Otherwise a notification sent straight after registration, above all a
    // retrospective one, could find no handler. The callback may therefore run before this method
    // has returned the id.
    Address listener = t.makeAddress(impl_->context.generateUUID(), 0);
    t.registerHandler(listener, [callback = std::move(callback)](core::transport::MessageView v) {
        try {
            callback(codec::notifications::deserialise(v));
        } catch (const std::exception&) {
            // an undecodable notification, or a callback that failed: nobody to tell
        }
        // The handler type requires a reply; for a one-way notification an empty message does.
        return Message();
    });
    try {
        // The retrospective form is a method of its own with its own request layout, but both
        // replies carry the listener id and are decoded alike below.
        Message reply =
            retrospective
                ? impl_->call("registerForCallbacksRetrospectively",
                              codec::registerforcallbacksretrospective::SerialiseRequest(listener, true, n, f))
                : impl_->call("registerForCallbacks", codec::registerforcallbacks::SerialiseRequest(listener, n, f));
        auto id = codec::registerforcallbacks::DeserialiseResponse(reply.makeView());
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->listeners.emplace(id, listener);
        return id;
    } catch (...) {
        // Whatever went wrong, a time-out included, the caller gets no id to deregister with, so
        // the handler is removed here before the error passes on.
        t.unregisterHandler(listener);
        throw;
    }
}

bool DirectoryServiceClient::deregisterFromCallbacks(const boost::uuids::uuid& listenerId) {
    std::optional<Address> listener;
    {
        // The entry is taken out under the lock, so of two threads passing the same id only one
        // gets the address. The block ends before direct(), which locks the same mutex.
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto it = impl_->listeners.find(listenerId);
        if (it != impl_->listeners.end()) {
            listener = it->second;
            impl_->listeners.erase(it);
        }
    }
    bool removed;
    // An id that is not in the map is still passed on; the result is the directory's answer, not
    // whether this client knew the listener.
    if (auto p = impl_->direct())
        removed = impl_->await(p->deregisterFromCallbacks(listenerId), "deregisterFromCallbacks");
    else
        removed = codec::deregisterfromcallbacks::DeserialiseResponse(
            impl_->call("deregisterFromCallbacks", codec::deregisterfromcallbacks::SerialiseRequest(listenerId))
                .makeView());
    // The handler goes only after the directory has answered, so notifications sent before the
    // removal still find it.
    if (listener) impl_->requireTransport().unregisterHandler(*listener);
    return removed;
}

}  // namespace agent::directory

/*
 * Keeps one directory store and opens it to clients by two paths. A proxy published through the
 * accessor posts calls from the same process to the service's thread pool, while a table of named
 * methods decodes requests from the transport, calls the same store and encodes its answers.
 * Set-up builds the store first, then the proxy, then the exported methods, and last registers the
 * directory in its own store. Both paths hold plain references back to the store, so teardown
 * closes them before the store is freed.
 */
#include "agent/directoryimpl/DirectoryService.h"

#include "agent/core/serviceutils/ServiceSerDes.h"
#include "agent/directoryimpl/DirectoryServiceImplProxy.h"
#include "agent/directoryinterfaces/Serialisation.h"
#include "foundation/log/DiagnosticLogger.h"
#include "Notify.h"

namespace agent::directoryimpl {

namespace codec = directoryinterfaces::serialisation;
using core::serviceutils::APIVersion;
using core::serviceutils::ServiceReference;
using core::serviceutils::ServiceStub;
using core::transport::Address;
using core::transport::Message;
using core::transport::MessageView;
using OrderedMetadata = DirectoryServiceImpl::OrderedMetadata;
using UUIDs = std::vector<boost::uuids::uuid>;

namespace {

// Fixes the message types, so a table row gives just its signature, then a decoder for the
// request, the handler and an encoder for the answer.
template <typename Signature>
using Entry = core::serviceutils::TServiceSerDes<Message, MessageView, int, Signature>;

constexpr std::uint32_t setupLevel = 4;

// Notifications for a listener elsewhere go as one-way messages.
class TransportListener {
public:
    TransportListener(core::transport::Transport* transport, const Address& listener)
        : transport_(transport), listener_(listener) {}
    // Runs on the thread of the change being reported and waits for no reply. A failed encoding or
    // send ends here: the failure is logged inside the handler, while the exception is still
    // current, and the store sees a normal return.
    void operator()(const directoryinterfaces::ServiceNotification& notification) const {
        try {
            transport_->sendWithNoReply(listener_, codec::notifications::serialise(notification));
        } catch (...) {
            logCallbackFailure();
        }
    }

private:
    // Not owned. The store keeps this listener until it is deregistered or the store goes, so the
    // transport must live at least that long. Having its own pointer, the listener can still send
    // after preShutdown() has cleared transport_.
    core::transport::Transport* transport_;
    Address listener_;
};

}  // namespace

DirectoryService::~DirectoryService() {
    // The exported handlers dereference store_, so they go first. After shutdown() these steps
    // find nothing left to do.
    exported_.reset();
    // A client may still hold the proxy: it must be shut off before the store goes.
    accessor_.withdraw();
    store_.reset();
}

std::string DirectoryService::serviceName() const { return "directory"; }

// Adds the proxy accessor's address and type tag to the base reference, so both forms of
// self-registration carry the in-process path as well.
ServiceReference DirectoryService::getServiceReference() const {
    ServiceReference reference = ServiceBase::getServiceReference();
    reference.setDirectCallAccessor(accessor_.address());
    reference.setAccessorTypeTag(Accessor::typeTag());
    return reference;
}

// Unchecked: valid only from setup() until store_ is reset. The handlers keep to this because they
// run only while exported_ exists.
DirectoryServiceImpl& DirectoryService::store() const { return *store_; }

void DirectoryService::setup(const core::service::StartupConfiguration& configuration) {
    if (store_) {
        // A second set-up: nothing may still reach the store it replaces.
        exported_.reset();
        accessor_.withdraw();
    }
    // A repeated set-up starts with an empty store: earlier registrations and listeners are not
    // carried over. The store draws listener ids from this generator.
    store_ = std::make_unique<DirectoryServiceImpl>([this] { return generateUUID(); });
    // The proxy gets a raw pointer to the store, which is why each path that frees or replaces the
    // store withdraws the accessor first.
    accessor_.publish(std::make_shared<DirectoryServiceImplProxy>(
        [this](std::function<void()> call) { postServiceWorkToThreadPool(std::move(call)); }, store_.get()));

    core::transport::Transport* transport = nullptr;
    // A context without a transport shows itself by an exception. The result of isConnected()
    // decides only whether the record is written; a transport that is not connected is still
    // exported on.
    try {
        transport = &configuration.getContext().getTransport();
        if (transport->isConnected())
            directoryLog().log(setupLevel,
                               "Context does have a valid transport, so enabling transport based interface");
    } catch (...) {
        directoryLog().log(setupLevel, "Context does not have a transport, not enabling transport based interface");
        (void)store_->registerServiceInstance(getServiceReference(), {}, {}, APIVersion(0));
        return;
    }
    // Set only on this path, so preShutdown() can tell from it whether there are requests to
    // refuse.
    transport_ = transport;
    exportOn(*transport, configuration.getInstance());
}

void DirectoryService::exportOn(core::transport::Transport& transport, const boost::uuids::uuid& instance) {
    exported_ = std::make_unique<core::serviceutils::ExportedService>(transport, instance, methodTable(&transport));
    const Address wellKnown = getWellKnowAddressFor(core::transport::WellKnownName::Directory);
    // A client that knows nothing but the well-known address can look up the directory there and
    // learn the addresses of its other methods.
    exported_->addAliasForMethod("lookupServiceInstance", wellKnown);
    ServiceReference own = getServiceReference();
    // Same name, node and accessor, but the well-known uuid in place of the instance's own. The
    // methods are stored at 1.2, so a lookup for 1.0 finds them and one for 1.3 does not.
    ServiceReference self(own.getServiceName(), wellKnown.getServiceInstance(), own.getNodeID(),
                          own.getDirectCallAccessor(), own.getAccessorTypeTag());
    (void)store_->registerServiceInstance(self, exported_->getMethods(), {}, APIVersion(1, 2));
}

core::serviceutils::ServiceFunctionTable DirectoryService::methodTable(core::transport::Transport* transport) {
    // Handlers read the store when a request comes; the exported service
    // runs none once it is destroyed, which shutdown does before the store goes.
    core::serviceutils::ServiceFunctionTable table;
    table.addMethod("registerWithDirectoryService",
                    Entry<bool(ServiceReference, codec::Methods, codec::Metadata, APIVersion)>(
                        codec::registration::DeserialiseRequest,
                        [this](ServiceReference r, codec::Methods m, codec::Metadata d, APIVersion v) {
                            return store().registerServiceInstance(std::move(r), std::move(m), std::move(d), v);
                        },
                        codec::registration::SerialiseResponse));
    table.addMethod("deregisterFromDirectoryService",
                    Entry<void(boost::uuids::uuid)>(
                        codec::deregistration::DeserialiseRequest,
                        [this](boost::uuids::uuid u) { store().deleteServiceInstance(u); },
                        codec::deregistration::SerialiseResponse));
    // Answers with uuids, so it calls findServiceInstanceUUIDs and not the store's
    // findServiceInstances, which returns whole references.
    table.addMethod("findServiceInstances",
                    Entry<UUIDs(std::string)>(
                        codec::findinstances::DeserialiseRequest,
                        [this](std::string name) { return store().findServiceInstanceUUIDs(name); },
                        codec::findinstances::SerialiseResponse));
    table.addMethod("findServiceInstancesMeta", Entry<UUIDs(std::string, OrderedMetadata)>(
                                                    codec::findinstancesmetadata::DeserialiseRequest,
                                                    [this](std::string name, OrderedMetadata filter) {
                                                        return store().findServiceInstancesMatchingMetadata(name,
                                                                                                            filter);
                                                    },
                                                    codec::findinstancesmetadata::SerialiseResponse));
    table.addMethod("updateProperties",
                    Entry<bool(boost::uuids::uuid, OrderedMetadata)>(
                        codec::updateproperties::DeserialiseRequest,
                        [this](boost::uuids::uuid u, OrderedMetadata p) { return store().updateServiceInstance(u, p); },
                        codec::updateproperties::SerialiseResponse));
    table.addMethod("removeProperties", Entry<void(boost::uuids::uuid, std::vector<std::string>)>(
                                            codec::removeproperties::DeserialiseRequest,
                                            [this](boost::uuids::uuid u, std::vector<std::string> keys) {
                                                store().removeServiceInstanceProperties(u, keys);
                                            },
                                            codec::removeproperties::SerialiseResponse));
    table.addMethod("lookupServiceInstance",
                    Entry<ServiceStub(boost::uuids::uuid, APIVersion)>(
                        codec::lookup::DeserialiseRequest,
                        [this](boost::uuids::uuid u, APIVersion v) { return store().lookupServiceInstance(u, v); },
                        codec::lookup::SerialiseResponse));
    // The listener's address is wrapped in a callback that sends to it. The transport pointer is
    // captured by value because preShutdown() clears transport_ while this handler may still run.
    // Instances already registered are not reported.
    table.addMethod("registerForCallbacks",
                    Entry<boost::uuids::uuid(Address, boost::optional<std::string>, boost::optional<OrderedMetadata>)>(
                        codec::registerforcallbacks::DeserialiseRequest,
                        [this, transport](Address listener, boost::optional<std::string> name,
                                          boost::optional<OrderedMetadata> filter) {
                            return store().registerForCallbacks(TransportListener(transport, listener), false, name,
                                                                filter);
                        },
                        codec::registerforcallbacks::SerialiseResponse));
    table.addMethod("deregisterFromCallbacks",
                    Entry<bool(boost::uuids::uuid)>(
                        codec::deregisterfromcallbacks::DeserialiseRequest,
                        [this](boost::uuids::uuid id) { return store().deregisterFromCallbacks(id); },
                        codec::deregisterfromcallbacks::SerialiseResponse));
    // Here the request carries the retrospective flag. When it is true, notifications for matching
    // instances are sent before the reply, so a listener may hear of them before the caller knows
    // the listener id. The answer is a uuid as above, hence the shared response encoder.
    table.addMethod(
        "registerForCallbacksRetrospectively",
        Entry<boost::uuids::uuid(Address, bool, boost::optional<std::string>, boost::optional<OrderedMetadata>)>(
            codec::registerforcallbacksretrospective::DeserialiseRequest,
            [this, transport](Address listener, bool retrospective, boost::optional<std::string> name,
                              boost::optional<OrderedMetadata> filter) {
                return store().registerForCallbacks(TransportListener(transport, listener), retrospective, name,
                                                    filter);
            },
            codec::registerforcallbacks::SerialiseResponse));
    return table;
}

// Refuses requests under both uuids the methods can be reached by, then closes the proxy. The
// store stays alive, since shutdown() still has to notify its listeners. Clearing transport_ makes
// a second call skip the refusals.
void DirectoryService::preShutdown() {
    if (transport_) {
        transport_->rejectRequestsFor(core::transport::wellKnownDirectoryUUID());
        transport_->rejectRequestsFor(getInstance());
        transport_ = nullptr;
    }
    accessor_.withdraw();
}

void DirectoryService::shutdown() {
    if (!store_) return;
    // Must come while the store and its listeners still exist: removing the entry made in
    // exportOn() is what sends them the directory's "stopped" notification.
    store_->deleteServiceInstance(core::transport::wellKnownDirectoryUUID());
    exported_.reset();
    // Already done when pre-shut-down ran; without it a copied proxy would reach a deleted store.
    accessor_.withdraw();
    store_.reset();
}

// Hands out a builder, not a service; the caller gets an instance from build(). The pointer is
// written unchecked, so it must not be null.
void getBuilder(std::shared_ptr<core::service::ServiceBuilderBase>* out) {
    *out = std::make_shared<core::service::ServiceBuilder<DirectoryService>>();
}

}  // namespace agent::directoryimpl

// C linkage and default visibility keep the plain name getBuilder exported from the shared
// library, where the namespaced function would have a mangled one.
extern "C" __attribute__((visibility("default"))) void getBuilder(
    std::shared_ptr<agent::core::service::ServiceBuilderBase>* out) {
    agent::directoryimpl::getBuilder(out);
}

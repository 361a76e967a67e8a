/*
 * Runs the store's operations on an executor and gives the caller a future for each result. A
 * public method packs its arguments into a lambda, post adds what the call must keep alive, and
 * postCall takes it from there. When the call runs, it gets the store through guard, the member
 * that invalidateImpl detaches. The proxy has to be owned by a shared_ptr, since post takes a
 * reference to it with shared_from_this.
 */
#include "agent/directoryimpl/DirectoryServiceImplProxy.h"

#include <stdexcept>

namespace agent::directoryimpl {

using core::serviceutils::APIVersion;
using core::serviceutils::ServiceReference;
using core::serviceutils::ServiceStub;

namespace {
// Goes to postCall when a call is posted, while shutDownText goes to the hold when the call runs.
const std::string invalidText = "DirectoryServiceImpl instance is invalid";
const std::string shutDownText = "DirectoryServiceImpl instance has been shut down";
}  // namespace

DirectoryServiceImplProxy::DirectoryServiceImplProxy(const Executor& executor, DirectoryServiceImpl* impl)
    : DirectCallProxyBase(executor), guard(impl) {}

// Op takes the store by reference and returns R. It may run after the caller has returned, so it
// must own its arguments.
template <typename R, typename Op>
std::future<R> DirectoryServiceImplProxy::post(Op op) const {
    // The const lookups post too, but the holder and the guard it leads to have to be non-const.
    auto* self = const_cast<DirectoryServiceImplProxy*>(this);
    // The call owns a reference to the proxy, so a client dropping the last
    // one while its call waits on the executor leaves nothing dangling; how
    // long it holds the store pointer is ImplGuard's rule. The hold is
    // declared last: it goes before the reference to the proxy that owns
    // its lock.
    struct Call {
        std::shared_ptr<DirectoryServiceImplProxy> holder;
        Op op;
        vy::internal::ImplGuard<DirectoryServiceImpl>::Hold hold;
    };
    // Both lambdas share this one Call, so the hold that the first enters is the hold that the
    // second leaves. Copying a lambda copies a pointer and not the op with its arguments.
    auto call = std::make_shared<Call>(Call{self->shared_from_this(), std::move(op), {}});
    return self->postCall<R>(
        invalidText, [call]() -> R { return call->op(call->hold.enter(call->holder->guard, shutDownText)); },
        [call] { call->hold.leave(); });
}

std::future<bool> DirectoryServiceImplProxy::registerServiceInstance(const ServiceReference& reference,
                                                                     const Methods& methods, const Metadata& metadata,
                                                                     const APIVersion& version) {
    // Arguments are captured by value, because the caller's references may be gone when the
    // executor gets to the call.
    return post<bool>([reference, methods, metadata, version](DirectoryServiceImpl& store) {
        return store.registerServiceInstance(reference, methods, metadata, version);
    });
}

std::future<bool> DirectoryServiceImplProxy::updateServiceInstance(const boost::uuids::uuid& instance,
                                                                   const OrderedMetadata& properties) {
    return post<bool>([instance, properties](DirectoryServiceImpl& store) {
        return store.updateServiceInstance(instance, properties);
    });
}

std::future<void> DirectoryServiceImplProxy::removeServiceInstanceProperties(const boost::uuids::uuid& instance,
                                                                             const std::vector<std::string>& keys) {
    return post<void>(
        [instance, keys](DirectoryServiceImpl& store) { store.removeServiceInstanceProperties(instance, keys); });
}

std::future<void> DirectoryServiceImplProxy::deleteServiceInstance(const boost::uuids::uuid& instance) {
    return post<void>([instance](DirectoryServiceImpl& store) { store.deleteServiceInstance(instance); });
}

std::future<DirectoryServiceImplProxy::UUIDs> DirectoryServiceImplProxy::findServiceInstanceUUIDs(
    const std::string& name) const {
    return post<UUIDs>([name](DirectoryServiceImpl& store) { return store.findServiceInstanceUUIDs(name); });
}

std::future<DirectoryServiceImplProxy::UUIDs> DirectoryServiceImplProxy::findServiceInstancesMatchingMetadata(
    const std::string& name, const OrderedMetadata& filter) const {
    return post<UUIDs>([name, filter](DirectoryServiceImpl& store) {
        return store.findServiceInstancesMatchingMetadata(name, filter);
    });
}

std::future<ServiceStub> DirectoryServiceImplProxy::lookupServiceInstance(const boost::uuids::uuid& instance,
                                                                          const APIVersion& version) const {
    // An unknown instance makes the future yield a default ServiceStub, not an exception.
    return post<ServiceStub>(
        [instance, version](DirectoryServiceImpl& store) { return store.lookupServiceInstance(instance, version); });
}

std::future<boost::uuids::uuid> DirectoryServiceImplProxy::registerForCallbacks(
    directoryinterfaces::NotificationCallback callback, bool retrospective, const boost::optional<std::string>& name,
    const boost::optional<OrderedMetadata>& filter) {
    // mutable lets the body move the callback on into the store, so this op is good for a single
    // run. With retrospective set, the listener hears of the existing instances before the future
    // is ready, because the store tells them within this call.
    return post<boost::uuids::uuid>(
        [callback = std::move(callback), retrospective, name, filter](DirectoryServiceImpl& store) mutable {
            return store.registerForCallbacks(std::move(callback), retrospective, name, filter);
        });
}

std::future<bool> DirectoryServiceImplProxy::deregisterFromCallbacks(const boost::uuids::uuid& listener) {
    // Yields false for a listener that is unknown or already removed.
    return post<bool>([listener](DirectoryServiceImpl& store) { return store.deregisterFromCallbacks(listener); });
}

void DirectoryServiceImplProxy::invalidate() { invalidateBase(); }
void DirectoryServiceImplProxy::wait() { waitBase(); }

// Detaches the store pointer in the guard, through which each posted call has to go. Calls that
// reach hold.enter later find the guard detached.
void DirectoryServiceImplProxy::invalidateImpl() { guard.detach(); }

}  // namespace agent::directoryimpl

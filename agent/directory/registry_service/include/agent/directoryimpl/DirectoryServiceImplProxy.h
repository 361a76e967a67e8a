#pragma once
// The directory for clients in the same process: every call runs on the
// service's executor and answers with a future.
//
//   auto proxy = std::make_shared<DirectoryServiceImplProxy>(executor, &store);
//   bool done = proxy->registerServiceInstance(reference, methods, {}, APIVersion(1, 0)).get();
//
// Errors, all std::runtime_error unless the store raised its own (which the
// future carries unchanged):
// - "DirectoryServiceImpl instance is invalid": thrown at once by a call
//   after invalidate(), or in the future of a call accepted before it;
// - "DirectoryServiceImpl instance has been shut down": in the future of a
//   call that ran after invalidateImpl().
// An executor that refuses a call (throws) passes its exception to the
// caller and the call is not counted. Each posted call holds the proxy, so
// the proxy outlives every call handed to the executor; the executor must
// destroy each call once it has run it. Shut-down order: invalidate(),
// invalidateImpl() (returns once a call inside the store has answered), wait().
// Created only with std::make_shared.

#include <memory>

#include "agent/directoryimpl/DirectoryServiceImpl.h"
#include "agent/directoryinterfaces/IDirectoryServiceProxy.h"
#include "agent/serviceinterface/DirectCallProxy.h"
#include "vy/internal/ImplGuard.h"

namespace agent::directoryimpl {

class DirectoryServiceImplProxy : public directoryinterfaces::IDirectoryServiceProxy,
                                  private serviceinterface::DirectCallProxyBase,
                                  public std::enable_shared_from_this<DirectoryServiceImplProxy> {
public:
    using Executor = serviceinterface::DirectCallProxyBase::Executor;
    using UUIDs = std::vector<boost::uuids::uuid>;

    DirectoryServiceImplProxy(const Executor& executor, DirectoryServiceImpl* impl);

    std::future<bool> registerServiceInstance(const core::serviceutils::ServiceReference& reference,
                                              const Methods& methods, const Metadata& metadata,
                                              const core::serviceutils::APIVersion& version) override;
    std::future<bool> updateServiceInstance(const boost::uuids::uuid& instance,
                                            const OrderedMetadata& properties) override;
    std::future<void> removeServiceInstanceProperties(const boost::uuids::uuid& instance,
                                                      const std::vector<std::string>& keys) override;
    std::future<void> deleteServiceInstance(const boost::uuids::uuid& instance) override;
    std::future<UUIDs> findServiceInstanceUUIDs(const std::string& name) const override;
    std::future<UUIDs> findServiceInstancesMatchingMetadata(const std::string& name,
                                                            const OrderedMetadata& filter) const override;
    std::future<core::serviceutils::ServiceStub> lookupServiceInstance(
        const boost::uuids::uuid& instance, const core::serviceutils::APIVersion& version) const override;
    std::future<boost::uuids::uuid> registerForCallbacks(directoryinterfaces::NotificationCallback callback,
                                                         bool retrospective, const boost::optional<std::string>& name,
                                                         const boost::optional<OrderedMetadata>& filter) override;
    std::future<bool> deregisterFromCallbacks(const boost::uuids::uuid& listener) override;
    void invalidate() override;
    void wait() override;
    void invalidateImpl() override;

private:
    // Posts op(store) with this proxy held by the posted call.
    template <typename R, typename Op>
    std::future<R> post(Op op) const;

    vy::internal::ImplGuard<DirectoryServiceImpl> guard;
};

}  // namespace agent::directoryimpl

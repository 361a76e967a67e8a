#pragma once
// The directory service: the container plug-in that owns the directory
// store, publishes its direct-call proxy for clients in the same process and,
// when its context has a transport, serves the directory's ten methods on it
// ("lookupServiceInstance" also at the well-known directory address).
//
//   agent::core::container::PluginService directory(container, "libagent_registry_service.so");
//   directory.setup();        // store, proxy, methods, self-registration
//   directory.preShutdown();  // both uuids refused on the transport, proxy withdrawn and drained
//   directory.shutdown();     // stopped notification for the directory, methods and store gone
//
// The directory registers itself: with a transport under the well-known
// uuid, its method addresses and version 1.2; without one under its own
// instance uuid, with no methods and version 0. A transport listener that
// cannot be sent to is logged and skipped. shutdown without a set-up does
// nothing; destroying the service without pre-shut-down still withdraws the
// proxy before the store goes.

#include <memory>
#include <string>

#include "agent/core/service/ServiceBase.h"
#include "agent/core/serviceutils/ExportedService.h"
#include "agent/directoryimpl/DirectoryServiceImpl.h"
#include "agent/directoryinterfaces/IDirectoryServiceProxy.h"
#include "agent/serviceinterface/DirectCallProxy.h"

namespace agent::directoryimpl {

class DirectoryService : public core::service::ServiceBase {
public:
    using Accessor = serviceinterface::DirectCallProxyAccessor<directoryinterfaces::IDirectoryServiceProxy>;

    DirectoryService() = default;
    ~DirectoryService() override;

    core::serviceutils::ServiceReference getServiceReference() const override;
    void setup(const core::service::StartupConfiguration& configuration) override;
    void preShutdown() override;
    void shutdown() override;
    std::string serviceName() const override;

private:
    core::serviceutils::ServiceFunctionTable methodTable(core::transport::Transport* transport);
    void exportOn(core::transport::Transport& transport, const boost::uuids::uuid& instance);
    DirectoryServiceImpl& store() const;

    std::unique_ptr<DirectoryServiceImpl> store_;
    Accessor accessor_;
    core::transport::Transport* transport_ = nullptr;
    std::unique_ptr<core::serviceutils::ExportedService> exported_;
};

void getBuilder(std::shared_ptr<core::service::ServiceBuilderBase>* out);

}  // namespace agent::directoryimpl

#pragma once
// A service's way to the directory: publish itself, find and look up other
// services, and hear when instances start and stop.
//
//   agent::directory::DirectoryServiceClient directory(context, std::nullopt);
//   directory.publish(getServiceReference(), *exported, {}, APIVersion(0, 1));
//   auto stub = directory.lookupUniqueServiceName("persistentstorage", APIVersion(0, 1));
//   auto id = directory.registerForCallbacks(makeCallbackFunction(onStarted, onStopped), std::string("x"));
//
// Path: on first use the client looks the directory up at its well-known
// address (lookupServiceInstance of the well-known uuid, version 0). When
// the answer carries a direct-call accessor of this node with the accessor
// type of IDirectoryServiceProxy, and a proxy is published there, calls go
// through that proxy; otherwise every call is a request to the method
// address the lookup returned. Listeners of the message path get an address
// of their own on the context's transport, where notifications arrive as
// one-way messages; undecodable ones are dropped.
//
// Errors: a context without transport throws std::runtime_error "Context has
// no transport" from the first call; a call that outlasts the time-out
// throws std::runtime_error "Directory call <method> timed out"; transport
// and directory errors pass through (TransportException, "Directory request
// failed with status <n>", the proxy's errors). Calls may come from any
// thread. The destructor withdraws the listeners it registered (one-way,
// it does not wait for the directory).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/core/serviceutils/APIVersion.h"
#include "agent/core/serviceutils/Context.h"
#include "agent/core/serviceutils/ExportedService.h"
#include "agent/core/serviceutils/ServiceReference.h"
#include "agent/core/serviceutils/ServiceStub.h"
#include "agent/directoryinterfaces/Notifications.h"

namespace agent::directory {

using directoryinterfaces::NotificationCallback;

// One callback from a started and a stopped handler (either may be empty).
NotificationCallback makeCallbackFunction(
    std::function<void(const directoryinterfaces::ServiceStartedNotification&)> started,
    std::function<void(const directoryinterfaces::ServiceStoppedNotification&)> stopped);

class DirectoryServiceClient {
public:
    using Metadata = std::unordered_map<std::string, std::string>;
    using OrderedMetadata = std::map<std::string, std::string>;

    DirectoryServiceClient(const core::serviceutils::Context& context,
                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    ~DirectoryServiceClient();
    DirectoryServiceClient(const DirectoryServiceClient&) = delete;
    DirectoryServiceClient& operator=(const DirectoryServiceClient&) = delete;

    // Registers reference with the exported service's method addresses.
    bool publish(const core::serviceutils::ServiceReference& reference,
                 const core::serviceutils::ExportedService& exported, const Metadata& metadata,
                 const core::serviceutils::APIVersion& version);
    bool registerServiceInstance(const core::serviceutils::ServiceReference& reference,
                                 const core::serviceutils::ServiceStub::Methods& methods, const Metadata& metadata,
                                 const core::serviceutils::APIVersion& version);
    void deregisterFromDirectoryService(const boost::uuids::uuid& instance);

    std::vector<boost::uuids::uuid> queryDirectoryForServiceUUIDs(const std::string& name);
    std::vector<boost::uuids::uuid> queryDirectoryForServiceUUIDs(const std::string& name,
                                                                  const OrderedMetadata& filter);
    // The stub comes bound to the context's transport.
    core::serviceutils::ServiceStub lookupServiceInstance(const boost::uuids::uuid& instance,
                                                          const core::serviceutils::APIVersion& version);
    // The one instance of name; std::runtime_error "No instance of service
    // <name>" or "<n> instances of service <name>" otherwise.
    core::serviceutils::ServiceStub lookupUniqueServiceName(const std::string& name,
                                                            const core::serviceutils::APIVersion& version);

    bool updateProperties(const boost::uuids::uuid& instance, const OrderedMetadata& properties);
    void removeProperties(const boost::uuids::uuid& instance, const std::vector<std::string>& keys);

    boost::uuids::uuid registerForCallbacks(NotificationCallback callback,
                                            const std::optional<std::string>& name = std::nullopt,
                                            const std::optional<OrderedMetadata>& filter = std::nullopt,
                                            bool retrospective = false);
    bool deregisterFromCallbacks(const boost::uuids::uuid& listenerId);

    // The node of the context the client was made on: a service whose
    // reference names this node runs in the same process.
    const boost::uuids::uuid& getAssociatedServiceNodeRef() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace agent::directory

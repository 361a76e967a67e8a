/*
 * Declares the directory operations as pure virtual calls, so callers can work without knowing the
 * implementation behind them. Searches yield instance uuids; such a uuid then goes into
 * lookupServiceInstance to get the full stub, or into the calls that update, strip or delete that
 * instance. Listening follows the same pattern: registerForCallbacks yields a uuid, and
 * deregisterFromCallbacks takes one to name the listener to drop.
 */
#pragma once
// The directory's programming interface for clients in the same process
// (the direct-call proxy implements it; every answer is a future).

#include <boost/optional.hpp>
#include <boost/uuid/uuid.hpp>
#include <future>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/core/serviceutils/APIVersion.h"
#include "agent/core/serviceutils/ServiceReference.h"
#include "agent/core/serviceutils/ServiceStub.h"
#include "agent/core/transport/Address.h"
#include "agent/directoryinterfaces/Notifications.h"

namespace agent::directoryinterfaces {

class IDirectoryServiceProxy {
public:
    using Methods = std::unordered_map<std::string, core::transport::Address>;
    using Metadata = std::unordered_map<std::string, std::string>;
    using OrderedMetadata = std::map<std::string, std::string>;

    // Virtual so that an implementation can be destroyed through a pointer to this interface.
    virtual ~IDirectoryServiceProxy() = default;

    virtual std::future<bool> registerServiceInstance(const core::serviceutils::ServiceReference& reference,
                                                      const Methods& methods, const Metadata& metadata,
                                                      const core::serviceutils::APIVersion& version) = 0;
    virtual std::future<bool> updateServiceInstance(const boost::uuids::uuid& instance,
                                                    const OrderedMetadata& properties) = 0;
    // The future carries no value, so failure can reach the caller only as an exception from
    // get().
    virtual std::future<void> removeServiceInstanceProperties(const boost::uuids::uuid& instance,
                                                              const std::vector<std::string>& keys) = 0;
    virtual std::future<void> deleteServiceInstance(const boost::uuids::uuid& instance) = 0;
    virtual std::future<std::vector<boost::uuids::uuid>> findServiceInstanceUUIDs(const std::string& name) const = 0;
    virtual std::future<std::vector<boost::uuids::uuid>> findServiceInstancesMatchingMetadata(
        const std::string& name, const OrderedMetadata& filter) const = 0;
    virtual std::future<core::serviceutils::ServiceStub> lookupServiceInstance(
        const boost::uuids::uuid& instance, const core::serviceutils::APIVersion& version) const = 0;
    // boost::none for name or filter is distinct from an empty string or an empty map, so callers
    // should pass none when they mean to leave a criterion out.
    virtual std::future<boost::uuids::uuid> registerForCallbacks(NotificationCallback callback, bool retrospective,
                                                                 const boost::optional<std::string>& name,
                                                                 const boost::optional<OrderedMetadata>& filter) = 0;
    virtual std::future<bool> deregisterFromCallbacks(const boost::uuids::uuid& listener) = 0;
    virtual void invalidate() = 0;
    virtual void wait() = 0;
    virtual void invalidateImpl() = 0;
};

}  // namespace agent::directoryinterfaces

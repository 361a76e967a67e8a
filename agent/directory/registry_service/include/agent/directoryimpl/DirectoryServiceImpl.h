#pragma once
// The directory's memory: the registered service instances (name, instance
// uuid, method addresses per API version, metadata) and the listeners told
// when instances start and stop.
//
//   DirectoryServiceImpl store([] { return generator(); });
//   store.registerServiceInstance(reference, {{"m", address}}, {}, APIVersion(1, 0));   // true, "started"
//   ServiceStub stub = store.lookupServiceInstance(reference.getInstance(), APIVersion(0));
//   store.deleteServiceInstance(reference.getInstance());                               // "stopped"
//
// Every operation may come from several threads at once. Unknown uuids are
// not errors (an empty stub, false, or nothing). A second registration of a
// uuid is an update: metadata merged, new (version, name) methods added; it
// answers false (and tells nobody) when a pair was registered already.
// The store adds "spf::servicemajor" (the version's major) and, when methods
// are given, "spf::nanomsgTransportID" (endpoint id of the first method's
// address) unless the registration brings them.
//
// Listeners run on the thread of the change that tells them. A listener
// that throws is logged ("Failed to trigger callback:" and the exception
// text) and skipped: the others are still told and the change still
// reports its result; a listener must not register or deregister listeners
// from its callback. The destructor waits until no operation is inside;
// the owner keeps new callers out first.

#include <boost/multi_index/composite_key.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/optional.hpp>
#include <boost/uuid/uuid.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "agent/core/serviceutils/APIVersion.h"
#include "agent/core/serviceutils/ServiceReference.h"
#include "agent/core/serviceutils/ServiceStub.h"
#include "agent/core/transport/Address.h"
#include "agent/directoryinterfaces/Notifications.h"

namespace foundation::log {
template <typename Char>
class basic_diagnostic_logger;
}

namespace agent::directoryimpl {

// The channel "agent::directoryimpl" every record of the directory goes to.
foundation::log::basic_diagnostic_logger<char>& directoryLog();

class DirectoryServiceImpl {
public:
    using UUIDGenerator = std::function<boost::uuids::uuid()>;
    using Methods = std::unordered_map<std::string, core::transport::Address>;
    using Metadata = std::unordered_map<std::string, std::string>;
    using OrderedMetadata = std::map<std::string, std::string>;
    using Callback = directoryinterfaces::NotificationCallback;

    class ServiceInstanceDetails {
    public:
        explicit ServiceInstanceDetails(const core::serviceutils::ServiceReference& reference)
            : instance_(reference.getInstance()),
              node_(reference.getNodeID()),
              accessor_(reference.getDirectCallAccessor()),
              accessorType_(reference.getAccessorTypeTag()) {}
        const boost::uuids::uuid& getInstance() const { return instance_; }
        core::serviceutils::ServiceReference referenceNamed(const std::string& name) const {
            return core::serviceutils::ServiceReference(name, instance_, node_, accessor_, accessorType_);
        }
        // Identity is the instance uuid alone.
        friend bool operator==(const ServiceInstanceDetails& a, const ServiceInstanceDetails& b) {
            return a.instance_ == b.instance_;
        }

    private:
        boost::uuids::uuid instance_;
        boost::uuids::uuid node_;
        std::uint64_t accessor_;
        std::uint64_t accessorType_;
    };
    struct InstanceHash {
        std::size_t operator()(const ServiceInstanceDetails& d) const;
    };

    class ServiceMethodDetails {
    public:
        ServiceMethodDetails(std::string name, core::serviceutils::APIVersion version, core::transport::Address address)
            : name_(std::move(name)), version_(version), address_(address) {}
        const std::string& getName() const { return name_; }
        const core::serviceutils::APIVersion& getVersion() const { return version_; }
        const core::transport::Address& getAddress() const { return address_; }

    private:
        std::string name_;
        core::serviceutils::APIVersion version_;
        core::transport::Address address_;
    };
    struct ByVersionAndName {};
    using MethodSet = boost::multi_index_container<
        ServiceMethodDetails,
        boost::multi_index::indexed_by<boost::multi_index::ordered_unique<
            boost::multi_index::tag<ByVersionAndName>,
            boost::multi_index::composite_key<
                ServiceMethodDetails,
                boost::multi_index::const_mem_fun<ServiceMethodDetails, const core::serviceutils::APIVersion&,
                                                  &ServiceMethodDetails::getVersion>,
                boost::multi_index::const_mem_fun<ServiceMethodDetails, const std::string&,
                                                  &ServiceMethodDetails::getName>>>>>;

    struct ServiceDetails {
        std::string name;
        ServiceInstanceDetails details;
        MethodSet methods;
        Metadata metadata;
        const std::string& getName() const { return name; }
        const ServiceInstanceDetails& getServiceDetails() const { return details; }
    };
    struct ByName {};
    struct ByInstance {};
    using Store = boost::multi_index_container<
        ServiceDetails,
        boost::multi_index::indexed_by<
            boost::multi_index::ordered_non_unique<
                boost::multi_index::tag<ByName>,
                boost::multi_index::const_mem_fun<ServiceDetails, const std::string&, &ServiceDetails::getName>>,
            boost::multi_index::hashed_unique<
                boost::multi_index::tag<ByInstance>,
                boost::multi_index::const_mem_fun<ServiceDetails, const ServiceInstanceDetails&,
                                                  &ServiceDetails::getServiceDetails>,
                InstanceHash>>>;

    explicit DirectoryServiceImpl(UUIDGenerator generator);
    ~DirectoryServiceImpl();
    DirectoryServiceImpl(const DirectoryServiceImpl&) = delete;
    DirectoryServiceImpl& operator=(const DirectoryServiceImpl&) = delete;

    bool registerServiceInstance(core::serviceutils::ServiceReference reference, Methods methods, Metadata metadata,
                                 core::serviceutils::APIVersion version);
    void deleteServiceInstance(const boost::uuids::uuid& instance);
    // The zero version (APIVersion(0)) means the highest major registered.
    // The stub holds the methods of the wanted major from the wanted version
    // up, each name at its lowest such version, and the highest version found.
    core::serviceutils::ServiceStub lookupServiceInstance(const boost::uuids::uuid& instance,
                                                          const core::serviceutils::APIVersion& version) const;
    std::vector<core::serviceutils::ServiceReference> findServiceInstances(const std::string& name) const;
    // name "*" walks every instance; an empty filter keeps all.
    std::vector<boost::uuids::uuid> findServiceInstancesMatchingMetadata(const std::string& name,
                                                                         const OrderedMetadata& filter) const;
    // "syncservice" and "shutdownservice" find only instances of major 1.
    std::vector<boost::uuids::uuid> findServiceInstanceUUIDs(const std::string& name) const;
    bool updateServiceInstance(const boost::uuids::uuid& instance, const OrderedMetadata& properties);
    void removeServiceInstanceProperties(const boost::uuids::uuid& instance, const std::vector<std::string>& keys);
    // Retrospective: callback is first told of every instance its filter
    // accepts, before this returns. Returns the listener id (nil when the
    // generator repeated an id); std::bad_function_call without a generator.
    boost::uuids::uuid registerForCallbacks(Callback callback, bool retrospective,
                                            const boost::optional<std::string>& name,
                                            const boost::optional<OrderedMetadata>& filter);
    bool deregisterFromCallbacks(const boost::uuids::uuid& listener);
    // Tells every listener whose filter accepts; the caller holds the callbacks lock shared.
    void dispatchCallbacks(const std::string& name, const boost::uuids::uuid& instance, const OrderedMetadata& metadata,
                           bool started) const;

private:
    using Filter = std::function<bool(const std::string&, const OrderedMetadata&)>;
    struct Registration {
        boost::uuids::uuid id;
        Filter filter;
        Callback callback;
    };
    struct UUIDHash {
        std::size_t operator()(const boost::uuids::uuid& u) const;
    };
    class InFlight;

    bool updateRegistered(Store::index<ByInstance>::type::iterator it, const std::string& name, const Methods& methods,
                          const Metadata& metadata, const core::serviceutils::APIVersion& version,
                          std::unique_lock<std::shared_mutex>& store);

    std::unordered_map<boost::uuids::uuid, Registration, UUIDHash> callbacks_;
    mutable std::shared_mutex callbacksMutex_;
    UUIDGenerator generator_;
    Store store_;
    mutable std::shared_mutex storeMutex_;
    mutable std::int32_t inFlight_ = 0;
    mutable std::mutex countMutex_;
    mutable std::condition_variable idle_;
};

}  // namespace agent::directoryimpl

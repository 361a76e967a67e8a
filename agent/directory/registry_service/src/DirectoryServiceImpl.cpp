/*
 * Keeps the directory of running service instances and tells listeners when one starts or stops.
 * Records sit in one store, indexed by instance and by name, under storeMutex_; listeners sit in a
 * map under callbacksMutex_. A registration or deletion changes the store under its exclusive
 * lock, takes the callbacks lock shared, lets the store lock go and then runs dispatchCallbacks.
 * Code that needs both locks takes the store lock first, because the opposite order could
 * deadlock. The operations open with an InFlight, which lets the destructor wait until they are
 * done.
 */
#include "agent/directoryimpl/DirectoryServiceImpl.h"

#include <algorithm>
#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <sstream>

#include "Notify.h"
#include "foundation/log/DiagnosticLogger.h"

namespace agent::directoryimpl {

using core::serviceutils::APIVersion;
using core::serviceutils::ServiceReference;
using core::serviceutils::ServiceStub;

namespace {

// Loaded with the library, gone at process exit.
foundation::log::basic_diagnostic_logger<char> channel("agent::directoryimpl");

constexpr std::uint32_t storeLevel = 8;
// Metadata key for the major version. registerServiceInstance writes it and
// findServiceInstanceUUIDs filters on it.
const std::string majorKey = "spf::servicemajor";
// Metadata key for the endpoint ID, taken from the first method's address on behalf of the whole
// instance.
const std::string transportKey = "spf::nanomsgTransportID";

// Gives containsAll its input: std::includes works on sorted ranges, so metadata is copied into
// the ordered form before it is compared.
DirectoryServiceImpl::OrderedMetadata ordered(const DirectoryServiceImpl::Metadata& m) {
    return DirectoryServiceImpl::OrderedMetadata(m.begin(), m.end());
}

// Compares whole key and value pairs. With have {a=1, b=2}, want {a=1} matches and want {a=2} does
// not; an empty want matches everything.
bool containsAll(const DirectoryServiceImpl::OrderedMetadata& have, const DirectoryServiceImpl::OrderedMetadata& want) {
    return std::includes(have.begin(), have.end(), want.begin(), want.end());
}

}  // namespace

foundation::log::basic_diagnostic_logger<char>& directoryLog() { return channel; }

// Has to be called from inside a catch block, as notifyOne does, because the text is built from
// the exception current at that moment.
void logCallbackFailure() {
    channel.log(0x100, "Failed to trigger callback:");
    channel.log(0x10, "Exception caught: " + foundation::log::detail::current_exception_chain_as_string());
}

// Counts an operation inside the store for the destructor's wait.
class DirectoryServiceImpl::InFlight {
public:
    // Operations declare this before their locks, so it is destroyed after them and the count
    // cannot reach zero while one of those locks is held. Nesting is fine:
    // findServiceInstanceUUIDs calling findServiceInstancesMatchingMetadata counts 1, 2, 1, 0.
    explicit InFlight(const DirectoryServiceImpl& s) : s_(s) {
        std::lock_guard<std::mutex> lock(s_.countMutex_);
        ++s_.inFlight_;
    }
    ~InFlight() {
        std::lock_guard<std::mutex> lock(s_.countMutex_);
        // Notifies with countMutex_ still held. The waiting destructor needs that mutex to go on,
        // so it cannot destroy idle_ while notify_all is running.
        if (--s_.inFlight_ == 0) s_.idle_.notify_all();
    }
    // A copy would count down a second time for a single count up.
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    const DirectoryServiceImpl& s_;
};

// Hashes the instance UUID alone, so a key built from a bare UUID with an empty name hashes like
// the full record. The lookups by instance depend on this.
std::size_t DirectoryServiceImpl::InstanceHash::operator()(const ServiceInstanceDetails& d) const {
    return boost::hash<boost::uuids::uuid>()(d.getInstance());
}
std::size_t DirectoryServiceImpl::UUIDHash::operator()(const boost::uuids::uuid& u) const {
    return boost::hash<boost::uuids::uuid>()(u);
}

// The generator supplies listener ids in registerForCallbacks. It is called there before a lock is
// taken, so concurrent registrations may call it at the same time.
DirectoryServiceImpl::DirectoryServiceImpl(UUIDGenerator generator) : generator_(std::move(generator)) {}

// Waits for the operations already counted, but does not stop new ones from starting; the owner
// has to see to that. Destroying the store from inside a listener's callback would wait forever
// for the operation that made the callback.
DirectoryServiceImpl::~DirectoryServiceImpl() {
    std::unique_lock<std::mutex> lock(countMutex_);
    idle_.wait(lock, [this] { return inFlight_ == 0; });
}

// Adds a new instance, or hands a known one to updateRegistered. True means the change was
// accepted and the listeners were told.
bool DirectoryServiceImpl::registerServiceInstance(ServiceReference reference, Methods methods, Metadata metadata,
                                                   APIVersion version) {
    InFlight counted(*this);
    const auto& name = reference.getServiceName();
    const auto& uuid = reference.getInstance();
    FOUNDATION_DIAG_LOG(channel, storeLevel,
                        "Register service " << name << " (" << uuid << ") with version " << version);
    // Exclusive from the search to the insert, so two registrations of one UUID cannot both take
    // the path for a new instance.
    std::unique_lock<std::shared_mutex> store(storeMutex_);
    auto& byInstance = store_.get<ByInstance>();
    auto it = byInstance.find(ServiceInstanceDetails(reference));
    // emplace keeps a value the caller already supplied under this key. Otherwise version 2.5 is
    // stored as "2".
    metadata.emplace(majorKey, std::to_string(version.getMajor()));
    // Without methods there is no first address to read, so the key is left out.
    if (!methods.empty()) metadata.emplace(transportKey, std::to_string(methods.begin()->second.getEndpointID()));
    // The lock goes along by reference because updateRegistered has to release it before it tells
    // the listeners.
    if (it != byInstance.end()) return updateRegistered(it, name, methods, metadata, version, store);

    MethodSet set;
    for (const auto& [method, address] : methods) set.emplace(method, version, address);
    // The metadata is copied here, not moved, because the notification below still needs it.
    if (!store_.insert(ServiceDetails{name, ServiceInstanceDetails(reference), std::move(set), metadata}).second)
        return false;
    auto notified = ordered(metadata);
    // From here until the dispatch ends the set of listeners is fixed. Taking this lock after the
    // store lock was released would let a retrospective listener find the instance in its scan and
    // then hear of it again from this dispatch.
    std::shared_lock<std::shared_mutex> callbacks(callbacksMutex_);
    store.unlock();
    dispatchCallbacks(name, uuid, notified, true);
    return true;
}

// Expects the store lock held exclusively and releases it itself before dispatching. On a false
// return the lock stays with the caller and no listener is told.
bool DirectoryServiceImpl::updateRegistered(Store::index<ByInstance>::type::iterator it, const std::string& name,
                                            const Methods& methods, const Metadata& metadata, const APIVersion& version,
                                            std::unique_lock<std::shared_mutex>& store) {
    FOUNDATION_DIAG_LOG(
        channel, storeLevel,
        "Registering " << name << ": Updating existing service instance " << it->getServiceDetails().getInstance());
    // Stays true when no methods are passed, so a registration that brings metadata alone is
    // accepted and announced.
    bool allNew = true;
    // Elements of the store are const and change through modify. Neither the name nor the instance
    // is touched here, so the record keeps its place in both indexes. Incoming metadata wins over
    // stored values, keys that are not mentioned stay, and new methods join the existing ones.
    store_.get<ByInstance>().modify(it, [&](ServiceDetails& d) {
        for (const auto& [key, value] : metadata) d.metadata[key] = value;
        for (const auto& [method, address] : methods)
            if (!d.methods.emplace(method, version, address).second) allNew = false;
    });
    if (!allNew) return false;
    // Metadata and UUID are copied while the lock is held, since another thread may erase the
    // record once it is released.
    auto notified = ordered(it->metadata);
    auto uuid = it->getServiceDetails().getInstance();
    std::shared_lock<std::shared_mutex> callbacks(callbacksMutex_);
    store.unlock();
    dispatchCallbacks(name, uuid, notified, true);
    return true;
}

// An unknown instance is logged and otherwise ignored, with no notification.
void DirectoryServiceImpl::deleteServiceInstance(const boost::uuids::uuid& instance) {
    InFlight counted(*this);
    FOUNDATION_DIAG_LOG(channel, storeLevel, "Delete service registration for " << instance);
    std::unique_lock<std::shared_mutex> store(storeMutex_);
    auto& byInstance = store_.get<ByInstance>();
    auto it = byInstance.find(ServiceInstanceDetails(ServiceReference({}, instance, {})));
    if (it == byInstance.end()) {
        FOUNDATION_DIAG_LOG(channel, storeLevel, "Unable to find service registration for " << instance);
        return;
    }
    // The stop notification needs the name and metadata, and erase destroys the record that holds
    // them.
    std::string name = it->name;
    auto notified = ordered(it->metadata);
    byInstance.erase(it);
    std::shared_lock<std::shared_mutex> callbacks(callbacksMutex_);
    store.unlock();
    FOUNDATION_DIAG_LOG(channel, storeLevel, "Delete service " << name << " (" << instance << ")");
    dispatchCallbacks(name, instance, notified, false);
}

// Collects the methods of one major version, from the wanted version upwards. An unknown instance
// gives a default ServiceStub.
ServiceStub DirectoryServiceImpl::lookupServiceInstance(const boost::uuids::uuid& instance,
                                                        const APIVersion& version) const {
    InFlight counted(*this);
    std::shared_lock<std::shared_mutex> store(storeMutex_);
    const auto& byInstance = store_.get<ByInstance>();
    auto it = byInstance.find(ServiceInstanceDetails(ServiceReference({}, instance, {})));
    if (it == byInstance.end()) return ServiceStub();
    const auto& methods = it->methods.get<ByVersionAndName>();
    APIVersion wanted = version;
    // Version 0 asks for the highest major on offer. Methods are sorted by version, so the last
    // one has it: with methods at 1.0 and 2.3, wanted becomes APIVersion(2).
    if (version == APIVersion(0) && !methods.empty()) wanted = APIVersion(methods.rbegin()->getVersion().getMajor());
    // The one-element tuple compares only the version part of the key. Asking for 1.1 gives the
    // range from 1.1 up to, but not including, APIVersion(2), so 1.0 and 2.0 are both left out.
    auto first = methods.lower_bound(boost::make_tuple(wanted));
    auto last = methods.lower_bound(boost::make_tuple(APIVersion(wanted.getMajor() + 1)));
    Methods found;
    APIVersion stubVersion(0);
    for (auto m = first; m != last; ++m) {
        found.emplace(m->getName(), m->getAddress());
        // Ends as the highest version in the range, and stays APIVersion(0) when the range is
        // empty.
        stubVersion = m->getVersion();
    }
    return ServiceStub(it->getServiceDetails().referenceNamed(it->name), stubVersion, std::move(found), it->metadata);
}

// Matches the name literally: "*" is no wildcard here, unlike in
// findServiceInstancesMatchingMetadata.
std::vector<ServiceReference> DirectoryServiceImpl::findServiceInstances(const std::string& name) const {
    InFlight counted(*this);
    std::unique_lock<std::shared_mutex> store(storeMutex_);
    std::vector<ServiceReference> found;
    auto range = store_.get<ByName>().equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        found.push_back(it->getServiceDetails().referenceNamed(it->name));
    return found;
}

std::vector<boost::uuids::uuid> DirectoryServiceImpl::findServiceInstancesMatchingMetadata(
    const std::string& name, const OrderedMetadata& filter) const {
    InFlight counted(*this);
    std::shared_lock<std::shared_mutex> store(storeMutex_);
    const auto& byName = store_.get<ByName>();
    // "*" walks the whole name index; another name walks its own records, which may be none.
    auto range = name == "*" ? std::make_pair(byName.begin(), byName.end()) : byName.equal_range(name);
    std::vector<boost::uuids::uuid> found;
    for (auto it = range.first; it != range.second; ++it)
        if (containsAll(ordered(it->metadata), filter)) found.push_back(it->getServiceDetails().getInstance());
    return found;
}

// For these two names, instances whose recorded major version is not "1" are left out. The store
// lock is left to the called method, because one thread must not lock a shared_mutex twice.
std::vector<boost::uuids::uuid> DirectoryServiceImpl::findServiceInstanceUUIDs(const std::string& name) const {
    InFlight counted(*this);
    if (name == "syncservice" || name == "shutdownservice")
        return findServiceInstancesMatchingMetadata(name, {{majorKey, "1"}});
    return findServiceInstancesMatchingMetadata(name, {});
}

bool DirectoryServiceImpl::updateServiceInstance(const boost::uuids::uuid& instance,
                                                 const OrderedMetadata& properties) {
    InFlight counted(*this);
    // Nothing to change counts as success, even for an instance that is not registered.
    if (properties.empty()) return true;
    std::unique_lock<std::shared_mutex> store(storeMutex_);
    auto& byInstance = store_.get<ByInstance>();
    auto it = byInstance.find(ServiceInstanceDetails(ServiceReference({}, instance, {})));
    if (it == byInstance.end()) return false;
    byInstance.modify(it, [&](ServiceDetails& d) {
        for (const auto& [key, value] : properties) d.metadata[key] = value;
    });
    return true;
}

// Unknown instances and unknown keys are ignored. Removing majorKey from a "syncservice" instance
// also hides it from findServiceInstanceUUIDs.
void DirectoryServiceImpl::removeServiceInstanceProperties(const boost::uuids::uuid& instance,
                                                           const std::vector<std::string>& keys) {
    InFlight counted(*this);
    std::unique_lock<std::shared_mutex> store(storeMutex_);
    auto& byInstance = store_.get<ByInstance>();
    auto it = byInstance.find(ServiceInstanceDetails(ServiceReference({}, instance, {})));
    if (it == byInstance.end()) return;
    byInstance.modify(it, [&](ServiceDetails& d) {
        for (const auto& key : keys) d.metadata.erase(key);
    });
}

// An absent name accepts every service and an absent filter all metadata. The id returned is what
// deregisterFromCallbacks takes; a nil id means the generated one was already in use and the
// listener was not added.
boost::uuids::uuid DirectoryServiceImpl::registerForCallbacks(Callback callback, bool retrospective,
                                                              const boost::optional<std::string>& name,
                                                              const boost::optional<OrderedMetadata>& filter) {
    InFlight counted(*this);
    // Captures copies, because the filter is kept with the listener and outlives this call.
    Filter accepts = [name, filter](const std::string& service, const OrderedMetadata& metadata) {
        if (name && *name != service) return false;
        return !filter || containsAll(metadata, *filter);
    };
    boost::uuids::uuid id = generator_();
    // Declared outside the branches so that the lock, wherever it is taken, lasts until the
    // listener is in the map.
    std::unique_lock<std::shared_mutex> callbacks(callbacksMutex_, std::defer_lock);
    if (retrospective) {
        // The callbacks lock is taken before the store lock goes, so an
        // instance registered meanwhile is told by its own dispatch, once.
        std::shared_lock<std::shared_mutex> store(storeMutex_);
        // These callbacks run with the store lock held shared, so a callback must not call back
        // into the store from the same thread.
        for (const auto& d : store_.get<ByInstance>()) {
            auto metadata = ordered(d.metadata);
            if (!accepts(d.name, metadata)) continue;
            notifyOne(callback, directoryinterfaces::ServiceStartedNotification{
                                    d.name, d.getServiceDetails().getInstance(), std::move(metadata)});
        }
        callbacks.lock();
    } else {
        callbacks.lock();
    }
    if (!callbacks_.emplace(id, Registration{id, std::move(accepts), std::move(callback)}).second)
        return boost::uuids::uuid{};
    return id;
}

// The exclusive lock waits for running dispatches, so once this returns no dispatch calls the
// listener any more. False means the id was unknown.
bool DirectoryServiceImpl::deregisterFromCallbacks(const boost::uuids::uuid& listener) {
    InFlight counted(*this);
    std::unique_lock<std::shared_mutex> callbacks(callbacksMutex_);
    return callbacks_.erase(listener) == 1;
}

// The caller holds callbacksMutex_ shared, so a callback must not call an operation that takes
// that mutex on the same thread. Filters see the metadata as it was at the change: a listener
// filtering on k=v hears the start, but not the stop if k was changed in between.
void DirectoryServiceImpl::dispatchCallbacks(const std::string& name, const boost::uuids::uuid& instance,
                                             const OrderedMetadata& metadata, bool started) const {
    directoryinterfaces::ServiceNotification notification;
    if (started)
        notification = directoryinterfaces::ServiceStartedNotification{name, instance, metadata};
    else
        notification = directoryinterfaces::ServiceStoppedNotification{name, instance, metadata};
    for (const auto& [id, entry] : callbacks_)
        if (entry.filter(name, metadata)) notifyOne(entry.callback, notification);
}

}  // namespace agent::directoryimpl

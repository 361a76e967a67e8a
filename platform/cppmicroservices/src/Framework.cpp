/*
 * Runs a service registry for each framework: services are registered in a core, found by
 * interface and filter, and withdrawn singly or all together at stop. Contexts and registrations
 * work on that core, while a process-wide index maps object addresses back to their entries.
 * Registering adds to the core and then the index; withdrawing removes in the same order. The core
 * lock and the index lock are taken one after the other, never nested. Registration and lookup
 * throw unless the framework has been started.
 */
#include "cppmicroservices/Framework.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

namespace cppmicroservices {

namespace detail {

struct ServiceEntry {
    std::string interfaceId;
    std::shared_ptr<void> service;
    ServiceProperties properties;
    // Weak because the core owns its entries; a strong pointer back would form a cycle and keep
    // both alive.
    std::weak_ptr<CoreState> core;
};

struct CoreState {
    std::mutex mutex;
    bool valid = false;
    // Stop does not reset this, so services registered after a restart get fresh ids.
    long nextId = 1;
    std::vector<std::shared_ptr<ServiceEntry>> services;  // in order of registration
};

// The demangler allocates its result with malloc, hence std::free as the deleter. "N1a1BE" gives
// "a::B"; a name it cannot read is returned unchanged.
std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace detail

namespace {

// ServiceReferenceFromService takes only the object, so the objects of all
// frameworks are known here.
struct ObjectIndex {
    std::mutex mutex;
    // Weak, so that the index does not prolong the life of a service.
    std::map<const void*, std::weak_ptr<detail::ServiceEntry>> entries;
};
ObjectIndex& objectIndex() {
    static ObjectIndex index;
    return index;
}

void forget(const std::shared_ptr<detail::ServiceEntry>& entry) {
    auto& index = objectIndex();
    std::lock_guard<std::mutex> lock(index.mutex);
    auto it = index.entries.find(entry->service.get());
    // An object registered twice has one slot, held by the later entry. Comparing the owner keeps
    // withdrawal of the earlier entry from clearing it.
    if (it != index.entries.end() && it->second.lock() == entry) index.entries.erase(it);
}

}  // namespace

std::string ServiceReferenceBase::GetInterfaceId() const { return entry_ ? entry_->interfaceId : std::string(); }

// Takes no lock: the properties are completed before the entry is put in the core's list or handed
// out in a reference. An empty reference or unknown key gives an empty value.
Any ServiceReferenceBase::GetProperty(const std::string& key) const {
    if (!entry_) return {};
    auto it = entry_->properties.find(key);
    return it == entry_->properties.end() ? Any() : it->second;
}

// A repeated call finds nothing to erase, and one made after the core is gone returns early.
void ServiceRegistrationBase::Unregister() {
    auto entry = reference_.entry_;
    if (!entry) return;
    auto core = entry->core.lock();
    if (!core) return;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        auto& s = core->services;
        s.erase(std::remove(s.begin(), s.end(), entry), s.end());
    }
    forget(entry);
}

BundleContext::operator bool() const {
    if (!core_) return false;
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->valid;
}

void BundleContext::CheckValid() const {
    if (!*this) throw std::runtime_error(kContextNoLongerValid);
}

ServiceRegistrationBase BundleContext::RegisterService(const std::string& interfaceId, std::shared_ptr<void> service,
                                                       const ServiceProperties& properties) {
    if (!service) throw std::invalid_argument("RegisterService: no service object");
    auto entry = std::make_shared<detail::ServiceEntry>();
    entry->interfaceId = interfaceId;
    entry->service = std::move(service);
    entry->properties = properties;
    entry->core = core_;
    if (!core_) throw std::runtime_error(kContextNoLongerValid);
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Checked under the same lock as the insertion, so Stop cannot clear the list in between
        // and leave this entry behind in a stopped framework.
        if (!core_->valid) throw std::runtime_error(kContextNoLongerValid);
        // Set after the caller's properties are copied, so these two keys override whatever the
        // caller supplied for them.
        entry->properties[Constants::SERVICE_ID] = Any(core_->nextId++);
        entry->properties[Constants::OBJECTCLASS] = Any(interfaceId);
        core_->services.push_back(entry);
    }
    {
        auto& index = objectIndex();
        std::lock_guard<std::mutex> lock(index.mutex);
        index.entries[entry->service.get()] = entry;
    }
    return ServiceRegistrationBase(ServiceReferenceBase(entry));
}

std::vector<ServiceReferenceBase> BundleContext::GetServiceReferences(const std::string& interfaceId,
                                                                      const std::string& filter) {
    LDAPFilter parsed(filter);
    CheckValid();
    std::vector<ServiceReferenceBase> found;
    std::vector<std::shared_ptr<ServiceFindHook>> hooks;
    const std::string hookId = us_service_interface_iid<ServiceFindHook>();
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        for (const auto& entry : core_->services) {
            if (entry->interfaceId == interfaceId && parsed.Match(entry->properties))
                found.push_back(ServiceReferenceBase(entry));
            // The cast from void requires that the pointer registered under this identifier was a
            // ServiceFindHook pointer. Holding shared pointers keeps the hooks alive if they are
            // unregistered before they run.
            if (entry->interfaceId == hookId)
                hooks.push_back(std::static_pointer_cast<ServiceFindHook>(entry->service));
        }
    }
    // Hooks run without the lock: they may query or stop the framework.
    for (auto& hook : hooks) hook->Find(*this, interfaceId, filter, found);
    return found;
}

std::shared_ptr<void> BundleContext::GetService(const ServiceReferenceBase& reference) {
    CheckValid();
    auto entry = reference.entry_;
    if (!entry) return nullptr;
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto& s = core_->services;
    // Membership in this core's list decides: a reference to a withdrawn service, or to one of
    // another framework, gives null even though it still holds the entry.
    return std::find(s.begin(), s.end(), entry) == s.end() ? nullptr : entry->service;
}

ServiceReferenceBase ServiceReferenceFromServicePointer(const void* service) {
    auto& index = objectIndex();
    std::lock_guard<std::mutex> lock(index.mutex);
    auto it = index.entries.find(service);
    if (it == index.entries.end()) return {};
    // If the entry has already expired, lock() gives null and the reference is empty.
    return ServiceReferenceBase(it->second.lock());
}

void Framework::Start() {
    if (!core_) return;
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->valid = true;
}

void Framework::Stop() {
    if (!core_) return;
    std::vector<std::shared_ptr<detail::ServiceEntry>> withdrawn;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        core_->valid = false;
        // Swapping empties the registry in one step. The entries are released only when the
        // function ends, so a service destructor run by that release does not meet a held core
        // lock.
        withdrawn.swap(core_->services);
    }
    for (auto& entry : withdrawn) forget(entry);
}

// The new core is not valid yet; contexts on it are refused until Start.
Framework FrameworkFactory::NewFramework() { return Framework(std::make_shared<detail::CoreState>()); }

}  // namespace cppmicroservices

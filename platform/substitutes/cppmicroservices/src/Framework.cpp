/*
 * Runs a service framework: shared libraries are installed as bundles, started and stopped, and
 * they publish objects that others look up by interface id and filter. Bundles, contexts and
 * references are light handles onto one shared CoreState, whose mutex guards the lists of
 * services, bundles and listeners. That mutex is not recursive, so code that calls listeners or
 * hooks first copies what it needs and lets go of the lock. A context works only once the
 * framework has been initialised or started and while its own bundle is running. Stopping a bundle
 * withdraws the services and listeners it still owns.
 */
#include "cppmicroservices/Framework.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "ComponentRuntime.h"
#include "FrameworkState.h"
#include "cppmicroservices/detail/BundleManifest.h"

namespace cppmicroservices {

namespace detail {

// The ABI call allocates its result with malloc, hence std::free as the deleter. A name that does
// not demangle comes back unchanged.
std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace detail

namespace {

using detail::BundleData;
using detail::CoreState;
using detail::ServiceEntry;

// ServiceReferenceFromService takes only the object, so the objects of all
// frameworks are known here.
struct ObjectIndex {
    std::mutex mutex;
    // Keyed by the address of the object, with the interface id it was registered under. The weak
    // pointer keeps the index from prolonging the life of a registration.
    std::map<const void*, std::pair<std::weak_ptr<ServiceEntry>, std::string>> entries;
};
// The static is built on first use, and the language makes that thread-safe, so no set-up call is
// needed.
ObjectIndex& objectIndex() {
    static ObjectIndex index;
    return index;
}

// An address has one slot. Registering the same object again, or under a second id, overwrites the
// earlier slot, so the last one written answers for the object.
void indexObjects(const std::shared_ptr<ServiceEntry>& entry) {
    auto& index = objectIndex();
    std::lock_guard<std::mutex> lock(index.mutex);
    for (auto& [id, object] : entry->objects) index.entries[object.get()] = {entry, id};
}

void forget(const std::shared_ptr<ServiceEntry>& entry) {
    auto& index = objectIndex();
    std::lock_guard<std::mutex> lock(index.mutex);
    for (auto& [id, object] : entry->objects) {
        auto it = index.entries.find(object.get());
        // The slot may meanwhile belong to a later registration of the same object; the comparison
        // leaves that one in place.
        if (it != index.entries.end() && it->second.first.lock() == entry) index.entries.erase(it);
    }
}

// STARTING and STOPPING count as running, so that an activator can use its context inside Start
// and Stop.
bool running(int state) {
    return state == Bundle::STATE_STARTING || state == Bundle::STATE_ACTIVE || state == Bundle::STATE_STOPPING;
}

// The getters of Bundle return references, so an empty handle needs objects that outlive the call.
const std::string kEmpty;
const AnyMap kNoHeaders;

// Takes a snapshot, in order of registration, of the objects registered under the interface id of
// T. The shared pointers keep a hook alive while it is called, even if it is unregistered
// meanwhile, and the lock is released before the caller uses them.
template <class T>
std::vector<std::shared_ptr<T>> servicesOf(const std::shared_ptr<CoreState>& core) {
    const std::string id = us_service_interface_iid<T>();
    std::vector<std::shared_ptr<T>> found;
    std::lock_guard<std::mutex> lock(core->mutex);
    for (const auto& entry : core->services) {
        auto it = entry->objects.find(id);
        // The cast checks nothing at run time; it relies on the object having been stored under
        // this id as a pointer to T.
        if (it != entry->objects.end()) found.push_back(std::static_pointer_cast<T>(it->second));
    }
    return found;
}

// Filters are matched under the lock, but the listeners are called after it is released, so a
// listener may register, look up or remove services without a deadlock. Because the listeners are
// copied, one that is removed during the delivery can still hear this event.
void fireServiceEvent(const std::shared_ptr<CoreState>& core, const ServiceEvent& event,
                      const ServiceProperties& properties) {
    std::vector<ServiceListener> listeners;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // The list holds bundle and service listeners alike; an entry without a service listener
        // is passed over.
        for (const auto& l : core->listeners)
            if (l.serviceListener && l.filter.Match(properties)) listeners.push_back(l.serviceListener);
    }
    for (auto& listener : listeners) {
        try {
            listener(event);
        } catch (...) {
            // A failing listener does not keep the others from hearing.
        }
    }
}

// The properties are read at the time of the call, so a SERVICE_MODIFIED event is matched against
// the new values. The first interface exists because RegisterService refuses an empty map.
void serviceChanged(const std::shared_ptr<CoreState>& core, ServiceEvent::Type type,
                    const std::shared_ptr<ServiceEntry>& entry) {
    fireServiceEvent(core, ServiceEvent(type, ServiceReferenceBase(entry, entry->interfaces.front())),
                     entry->Properties());
}

// The framework of a registration that is still in it; null otherwise.
std::shared_ptr<CoreState> registeredIn(const std::shared_ptr<ServiceEntry>& entry) {
    if (!entry) return nullptr;
    // The framework's list owns the entry, so the entry points back weakly to avoid a cycle. A
    // failed lock means that the framework's state is gone.
    auto core = entry->core.lock();
    if (!core) return nullptr;
    std::lock_guard<std::mutex> lock(core->mutex);
    const auto& s = core->services;
    return std::find(s.begin(), s.end(), entry) == s.end() ? nullptr : core;
}

// Tells the listeners, then takes the registration out.
void withdraw(const std::shared_ptr<CoreState>& core, const std::shared_ptr<ServiceEntry>& entry) {
    // The entry is still listed while the listeners run, so GetService still gives them the object
    // they are about to lose.
    serviceChanged(core, ServiceEvent::SERVICE_UNREGISTERING, entry);
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        auto& s = core->services;
        s.erase(std::remove(s.begin(), s.end(), entry), s.end());
    }
    forget(entry);
}

// Works in three steps: collect the bundle listeners, let the event hooks strike contexts from the
// list of receivers, then call the listeners whose context is left. A hook thus hides an event
// from a whole bundle, not from a single listener.
void fireBundleEvent(const std::shared_ptr<CoreState>& core, const BundleEvent& event) {
    struct Delivery {
        std::shared_ptr<BundleData> owner;
        BundleListener listener;
    };
    std::vector<Delivery> deliveries;
    std::vector<BundleContext> contexts;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        for (const auto& l : core->listeners)
            if (l.bundleListener) deliveries.push_back({l.owner, l.bundleListener});
    }
    for (const auto& d : deliveries) {
        BundleContext context = Bundle(core, d.owner).GetBundleContext();
        // The hooks see each context once. Two listeners of one bundle and one of another make
        // three deliveries but two contexts.
        if (std::find(contexts.begin(), contexts.end(), context) == contexts.end()) contexts.push_back(context);
    }
    ShrinkableVector<BundleContext> receivers(contexts);
    for (auto& hook : servicesOf<BundleEventHook>(core)) {
        try {
            hook->Event(event, receivers);
        } catch (...) {
            // A failing hook does not stop the event.
        }
    }
    for (const auto& d : deliveries) {
        // The contexts are compared again because the hooks may have removed some since the
        // deliveries were collected.
        if (std::find(contexts.begin(), contexts.end(), Bundle(core, d.owner).GetBundleContext()) == contexts.end())
            continue;
        try {
            d.listener(event);
        } catch (...) {
            // A failing listener does not keep the others from hearing.
        }
    }
}

// The list is taken by value and narrowed through the view, so the hooks work on this copy and not
// on the framework's own list. They run one after the other, each on what the earlier ones left.
std::vector<Bundle> findBundles(const std::shared_ptr<CoreState>& core, const BundleContext& finder,
                                std::vector<Bundle> bundles) {
    ShrinkableVector<Bundle> view(bundles);
    for (auto& hook : servicesOf<BundleFindHook>(core)) {
        try {
            hook->Find(finder, view);
        } catch (...) {
            // A failing hook leaves the list as the others made it.
        }
    }
    return bundles;
}

std::string readFile(const std::string& location) {
    // Binary mode keeps the bytes of the library as they are on every platform.
    std::ifstream in(location, std::ios::binary);
    if (!in) throw std::invalid_argument("InstallBundles: cannot read " + location);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string describe(const BundleData& data) {
    return "Bundle#" + std::to_string(data.id) + " (" + data.symbolicName + ")";
}

// Closes the library when an install throws halfway. Setting handle to null hands the library over
// and cancels the close.
struct Library {
    void* handle = nullptr;
    ~Library() {
        if (handle) ::dlclose(handle);
    }
};

// Removes the services and listeners of one bundle, or of the whole framework when owner is null.
// The services are copied first because withdraw takes the core mutex itself and calls listeners.
void withdrawOwned(const std::shared_ptr<CoreState>& core, const std::shared_ptr<BundleData>& owner) {
    std::vector<std::shared_ptr<ServiceEntry>> owned;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        for (const auto& entry : core->services)
            if (!owner || entry->owner.lock() == owner) owned.push_back(entry);
    }
    // The newest goes first, so a service leaves before the older ones it may build on: registered
    // as 1, 2, 3, they are withdrawn as 3, 2, 1.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it) withdraw(core, *it);
    {
        // The listeners go after the services, so a bundle's own listeners still hear its services
        // being unregistered.
        std::lock_guard<std::mutex> lock(core->mutex);
        auto& l = core->listeners;
        l.erase(std::remove_if(l.begin(), l.end(),
                               [&](const detail::ListenerEntry& e) { return !owner || e.owner == owner; }),
                l.end());
    }
    // The component runtime is told once for the whole batch, after the lists are up to date.
    if (!owned.empty() && core->components) core->components->Changed();
}

}  // namespace

// --- references and registrations

std::string ServiceReferenceBase::GetInterfaceId() const {
    if (!entry_) return {};
    // A reference made without an interface id answers with the first one of the registration.
    return interfaceId_.empty() ? entry_->interfaces.front() : interfaceId_;
}

Any ServiceReferenceBase::GetProperty(const std::string& key) const {
    if (!entry_) return {};
    // SetProperties may swap the map on another thread, so the value is copied out under the
    // entry's lock.
    std::lock_guard<std::mutex> lock(entry_->mutex);
    auto it = entry_->properties.find(key);
    return it == entry_->properties.end() ? Any() : it->second;
}

ServiceProperties ServiceReferenceBase::GetProperties() const {
    return entry_ ? entry_->Properties() : ServiceProperties();
}

// Replaces the whole map: a key missing from the new properties is gone afterwards. On a
// registration that was already withdrawn the call does nothing.
void ServiceRegistrationBase::SetProperties(const ServiceProperties& properties) {
    auto entry = reference_.entry_;
    auto core = registeredIn(entry);
    if (!core) return;
    {
        std::lock_guard<std::mutex> lock(entry->mutex);
        ServiceProperties next = properties;
        // The service id and the object class belong to the framework, so the old values overwrite
        // whatever the caller passed under these keys.
        next[Constants::SERVICE_ID] = entry->properties[Constants::SERVICE_ID];
        next[Constants::OBJECTCLASS] = entry->properties[Constants::OBJECTCLASS];
        entry->properties = std::move(next);
    }
    // The entry's lock must be released by now, since serviceChanged reads the properties and
    // takes the same lock again.
    serviceChanged(core, ServiceEvent::SERVICE_MODIFIED, entry);
    if (core->components) core->components->Changed();
}

// A repeated call finds the entry no longer listed and returns, so the listeners are not told a
// second time.
void ServiceRegistrationBase::Unregister() {
    auto entry = reference_.entry_;
    auto core = registeredIn(entry);
    if (!core) return;
    withdraw(core, entry);
    if (core->components) core->components->Changed();
}

// The lookup compares plain addresses, so the pointer must equal the one that was registered. A
// pointer to another base class of the same object can have a different address, which then gives
// an empty reference.
ServiceReferenceBase ServiceReferenceFromServicePointer(const void* service) {
    auto& index = objectIndex();
    std::lock_guard<std::mutex> lock(index.mutex);
    auto it = index.entries.find(service);
    if (it == index.entries.end()) return {};
    return ServiceReferenceBase(it->second.first.lock(), it->second.second);
}

// --- contexts

BundleContext::operator bool() const {
    if (!core_ || !bundle_) return false;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (!core_->valid) return false;
    }
    // The system bundle's context lives as long as the framework is valid, whatever the state of
    // that bundle; other contexts also need their bundle to be running.
    return bundle_ == core_->system || running(bundle_->state.load());
}

// Locks the core mutex through operator bool, so callers must run it before they take that mutex
// themselves.
void BundleContext::CheckValid() const {
    if (!*this) throw std::runtime_error(kContextNoLongerValid);
}

Bundle BundleContext::GetBundle() const {
    CheckValid();
    return Bundle(core_, bundle_);
}

// Passes the match through the same find hooks as GetBundles, so a bundle hidden from this caller
// is not found by its id either. An unknown id returns an empty bundle without asking the hooks.
Bundle BundleContext::GetBundle(long id) const {
    CheckValid();
    std::vector<Bundle> one;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // The system bundle is not in the bundles list, and installed bundles are numbered from 1,
        // so id 0 is answered apart.
        if (id == 0) one.push_back(Bundle(core_, core_->system));
        for (const auto& b : core_->bundles)
            if (b->id == id) one.push_back(Bundle(core_, b));
    }
    if (one.empty()) return {};
    one = findBundles(core_, *this, std::move(one));
    return one.empty() ? Bundle() : one.front();
}

std::vector<Bundle> BundleContext::GetBundles() const {
    CheckValid();
    std::vector<Bundle> all;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        all.push_back(Bundle(core_, core_->system));
        for (const auto& b : core_->bundles) all.push_back(Bundle(core_, b));
    }
    return findBundles(core_, *this, std::move(all));
}

// A location that is installed already returns its bundle, with no new load and no event.
// Otherwise the bundle joins the list only after the manifest, the library, its context setter and
// its components have been checked, so a failure up to then leaves the framework's lists as they
// were.
std::vector<Bundle> BundleContext::InstallBundles(const std::string& location) {
    CheckValid();
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Locations are compared as text. Two spellings of one path pass this test and are caught
        // by the symbolic name further down.
        for (const auto& b : core_->bundles)
            if (b->location == location) return {Bundle(core_, b)};
    }
    // The manifest is checked before any code of the library runs.
    auto manifest = detail::readEmbeddedManifest(readFile(location));
    Library library;
    // RTLD_NOW makes a library with unresolved functions fail here and not at some later call.
    // RTLD_LOCAL keeps its symbols from being used to resolve libraries loaded afterwards.
    library.handle = ::dlopen(location.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library.handle) {
        // Reading the message also clears it, so dlerror is called once and the result kept.
        const char* error = ::dlerror();
        throw std::runtime_error("InstallBundles: cannot load " + location + ": " + (error ? error : "unknown error"));
    }
    // The symbol carries the symbolic name, so manifest and library must agree: a bundle named
    // "foo" has to export _us_set_bundle_context_instance_foo.
    const std::string setterName = "_us_set_bundle_context_instance_" + manifest.symbolicName;
    auto setter = reinterpret_cast<detail::ContextSetter>(::dlsym(library.handle, setterName.c_str()));
    if (!setter) throw std::runtime_error("InstallBundles: " + location + " has no " + setterName);
    detail::ComponentRuntime::Validate(manifest.headers, library.handle);

    auto data = std::make_shared<BundleData>();
    data->location = location;
    data->symbolicName = manifest.symbolicName;
    data->headers = std::move(manifest.headers);
    data->setContext = setter;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // The mutex was free while the library loaded, so the framework may have stopped since the
        // first check. The name check and the insertion share one lock, so two installs at once
        // cannot both add the same name.
        if (!core_->valid) throw std::runtime_error(kContextNoLongerValid);
        for (const auto& b : core_->bundles)
            if (b->symbolicName == data->symbolicName)
                throw std::runtime_error("InstallBundles: a bundle named " + data->symbolicName +
                                         " is installed already from " + b->location);
        data->id = core_->nextBundleId++;
        core_->bundles.push_back(data);
    }
    // Kept loaded for good: objects the bundle made may outlive it.
    data->library = library.handle;
    library.handle = nullptr;
    Bundle bundle(core_, data);
    fireBundleEvent(core_, BundleEvent(BundleEvent::BUNDLE_INSTALLED, bundle));
    return {bundle};
}

ServiceRegistrationBase BundleContext::RegisterService(const std::string& interfaceId, std::shared_ptr<void> service,
                                                       const ServiceProperties& properties) {
    if (!service) throw std::invalid_argument("RegisterService: no service object");
    return RegisterService(InterfaceMap{{interfaceId, std::move(service)}}, properties);
}

// The entry is complete before it joins the list, and listed and indexed before the event goes
// out. A listener that hears SERVICE_REGISTERED can therefore already fetch the service or find
// its reference by pointer.
ServiceRegistrationBase BundleContext::RegisterService(const InterfaceMap& services,
                                                       const ServiceProperties& properties) {
    if (services.empty()) throw std::invalid_argument("RegisterService: no interface");
    for (const auto& [id, object] : services)
        if (!object) throw std::invalid_argument("RegisterService: no service object for " + id);
    if (!core_) throw std::runtime_error(kContextNoLongerValid);
    CheckValid();
    auto entry = std::make_shared<ServiceEntry>();
    entry->objects = services;
    for (const auto& [id, object] : services) entry->interfaces.push_back(id);
    entry->properties = properties;
    entry->core = core_;
    entry->owner = bundle_;
    // One interface is stored as a plain string, several as a list, which LDAPFilter matches
    // element by element.
    if (entry->interfaces.size() == 1) {
        entry->properties[Constants::OBJECTCLASS] = Any(entry->interfaces.front());
    } else {
        std::vector<Any> ids(entry->interfaces.begin(), entry->interfaces.end());
        entry->properties[Constants::OBJECTCLASS] = Any(std::move(ids));
    }
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (!core_->valid) throw std::runtime_error(kContextNoLongerValid);
        // Written after the caller's properties were copied in, so a service id passed by the
        // caller is overwritten. The mutex keeps the numbers unique within the framework.
        entry->properties[Constants::SERVICE_ID] = Any(core_->nextServiceId++);
        core_->services.push_back(entry);
    }
    indexObjects(entry);
    serviceChanged(core_, ServiceEvent::SERVICE_REGISTERED, entry);
    if (core_->components) core_->components->Changed();
    return ServiceRegistrationBase(ServiceReferenceBase(entry, entry->interfaces.front()));
}

std::vector<ServiceReferenceBase> BundleContext::GetServiceReferences(const std::string& interfaceId,
                                                                      const std::string& filter) {
    // Parsing comes first, so a malformed filter throws before any service is looked at.
    LDAPFilter parsed(filter);
    CheckValid();
    // Only the interface test runs under the core mutex; copying the properties and matching the
    // filter happen after it is released.
    std::vector<std::shared_ptr<ServiceEntry>> candidates;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        for (const auto& entry : core_->services)
            if (entry->objects.count(interfaceId)) candidates.push_back(entry);
    }
    std::vector<ServiceReferenceBase> found;
    for (const auto& entry : candidates)
        if (parsed.Match(entry->Properties())) found.push_back(ServiceReferenceBase(entry, interfaceId));
    // Hooks run without the lock: they may query or stop the framework.
    for (auto& hook : servicesOf<ServiceFindHook>(core_)) hook->Find(*this, interfaceId, filter, found);
    return found;
}

// A reference keeps its entry alive after the registration has ended, so the entry is searched in
// the list again. A withdrawn service, or one from another framework, gives null.
std::shared_ptr<void> BundleContext::GetService(const ServiceReferenceBase& reference) {
    CheckValid();
    auto entry = reference.entry_;
    if (!entry) return nullptr;
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto& s = core_->services;
    if (std::find(s.begin(), s.end(), entry) == s.end()) return nullptr;
    auto it = entry->objects.find(reference.GetInterfaceId());
    return it == entry->objects.end() ? nullptr : it->second;
}

ListenerToken BundleContext::AddBundleListener(BundleListener listener) {
    CheckValid();
    std::lock_guard<std::mutex> lock(core_->mutex);
    // The same number is stored here and returned below; the increment follows under the same
    // lock, so no two listeners share a token.
    core_->listeners.push_back({core_->nextToken, bundle_, std::move(listener), {}, {}});
    return core_->nextToken++;
}

ListenerToken BundleContext::AddServiceListener(ServiceListener listener, const std::string& filter) {
    // A malformed filter throws here, before the list of listeners is touched.
    LDAPFilter parsed(filter);
    CheckValid();
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->listeners.push_back({core_->nextToken, bundle_, {}, std::move(listener), parsed});
    return core_->nextToken++;
}

// Does not check the context, so a listener can be removed after the bundle has stopped. An
// unknown token removes nothing.
void BundleContext::RemoveListener(ListenerToken token) {
    if (!core_) return;
    std::lock_guard<std::mutex> lock(core_->mutex);
    auto& l = core_->listeners;
    l.erase(std::remove_if(l.begin(), l.end(), [&](const detail::ListenerEntry& e) { return e.token == token; }),
            l.end());
}

// --- bundles

const std::string& Bundle::GetLocation() const { return data_ ? data_->location : kEmpty; }
// Zero is the system bundle's id, so an empty handle answers -1.
long Bundle::GetBundleId() const { return data_ ? data_->id : -1; }
const std::string& Bundle::GetSymbolicName() const { return data_ ? data_->symbolicName : kEmpty; }
const AnyMap& Bundle::GetHeaders() const { return data_ ? data_->headers : kNoHeaders; }
Bundle::State Bundle::GetState() const {
    return data_ ? static_cast<State>(data_->state.load()) : STATE_UNINSTALLED;
}

namespace {

// Creates and starts an activator only if the "bundle.activator" header holds the bool true. The
// deleter is fetched together with the factory, so the library that made the object also destroys
// it.
void startActivator(BundleData& data, const BundleContext& context) {
    const Any flag = data.headers.count("bundle.activator") ? data.headers.at("bundle.activator") : Any(false);
    // The pointer form gives null for a value of another type; testing it first keeps the second
    // cast from throwing.
    if (!any_cast<bool>(&flag) || !any_cast<bool>(flag)) return;
    const std::string create = "_us_create_activator_" + data.symbolicName;
    const std::string destroy = "_us_destroy_activator_" + data.symbolicName;
    auto factory = reinterpret_cast<detail::ActivatorFactory>(::dlsym(data.library, create.c_str()));
    auto deleter = reinterpret_cast<detail::ActivatorDeleter>(::dlsym(data.library, destroy.c_str()));
    if (!factory || !deleter) throw std::runtime_error("the library has no " + create + " and " + destroy);
    data.activator = factory();
    data.deleteActivator = deleter;
    try {
        data.activator->Start(context);
    } catch (...) {
        // An activator whose Start threw is deleted without a call to Stop, and the cleared
        // pointer keeps stopActivator from touching it later.
        data.deleteActivator(data.activator);
        data.activator = nullptr;
        throw;
    }
}

// The activator's error, empty when it stopped cleanly.
std::string stopActivator(BundleData& data, const BundleContext& context) {
    if (!data.activator) return {};
    std::string error;
    try {
        data.activator->Stop(context);
    } catch (const std::exception& e) {
        error = e.what();
    } catch (...) {
        error = "unknown error";
    }
    // Reached whether or not Stop threw, because the error was turned into text; the activator is
    // deleted either way.
    data.deleteActivator(data.activator);
    data.activator = nullptr;
    return error;
}

}  // namespace

// Takes the bundle through STARTING to ACTIVE. The lifecycle lock is held throughout, events
// included, so another thread that wants to start, stop or uninstall this bundle waits until the
// outcome is settled.
void Bundle::Start() {
    if (!data_) throw IllegalStateException("Start on an empty bundle");
    if (data_ == core_->system) return startFramework(core_, data_);
    std::lock_guard<std::recursive_mutex> lifecycle(data_->lifecycle);
    const int state = data_->state.load();
    if (state == STATE_UNINSTALLED) throw IllegalStateException(describe(*data_) + " is uninstalled");
    // Also ends a nested Start from a listener that hears BUNDLE_STARTING.
    if (running(state)) return;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        if (!core_->valid) throw IllegalStateException(kContextNoLongerValid);
    }
    // Must be set before the activator runs, since a context is valid only while its bundle is
    // running.
    data_->state = STATE_STARTING;
    fireBundleEvent(core_, BundleEvent(BundleEvent::BUNDLE_STARTING, *this));
    BundleContext context = GetBundleContext();
    // The library gets its context ahead of the activator, whose code may already ask for it.
    data_->setContext(&context);
    try {
        startActivator(*data_, context);
    } catch (const std::exception& e) {
        data_->setContext(nullptr);
        // Services and listeners added before the failure are taken out again, and the bundle ends
        // as RESOLVED, from where it can be started anew.
        withdrawOwned(core_, data_);
        data_->state = STATE_RESOLVED;
        throw std::runtime_error(describe(*data_) + " failed to start: " + e.what());
    }
    data_->state = STATE_ACTIVE;
    // Reached only when the activator succeeded, so the runtime is not told of a bundle that
    // failed to start.
    core_->components->BundleStarted(data_);
    fireBundleEvent(core_, BundleEvent(BundleEvent::BUNDLE_STARTED, *this));
}

void Bundle::Stop() {
    if (!data_) throw IllegalStateException("Stop on an empty bundle");
    if (data_ == core_->system) return stopFramework(core_, data_);
    std::lock_guard<std::recursive_mutex> lifecycle(data_->lifecycle);
    const int state = data_->state.load();
    if (state == STATE_UNINSTALLED) throw IllegalStateException(describe(*data_) + " is uninstalled");
    // A bundle that was never started or has already stopped returns quietly, without events.
    if (state != STATE_ACTIVE && state != STATE_STARTING) return;
    data_->state = STATE_STOPPING;
    fireBundleEvent(core_, BundleEvent(BundleEvent::BUNDLE_STOPPING, *this));
    core_->components->BundleStopping(data_);
    // The error is held back until the clean-up is done, so a failing activator still leaves the
    // bundle stopped before Stop throws.
    const std::string error = stopActivator(*data_, GetBundleContext());
    // Takes out what the activator left registered. The state is still STOPPING, so listeners can
    // use this bundle's context during the withdrawal.
    withdrawOwned(core_, data_);
    data_->setContext(nullptr);
    data_->state = STATE_RESOLVED;
    fireBundleEvent(core_, BundleEvent(BundleEvent::BUNDLE_STOPPED, *this));
    if (!error.empty()) throw std::runtime_error(describe(*data_) + " failed to stop: " + error);
}

void Bundle::Uninstall() {
    if (!data_) throw IllegalStateException("Uninstall on an empty bundle");
    if (data_ == core_->system) throw IllegalStateException("The framework cannot be uninstalled");
    std::lock_guard<std::recursive_mutex> lifecycle(data_->lifecycle);
    if (data_->state.load() == STATE_UNINSTALLED) throw IllegalStateException(describe(*data_) + " is uninstalled");
    try {
        // Locks the lifecycle mutex a second time on this thread, which works because it is
        // recursive.
        Stop();
    } catch (const std::exception&) {
        // An uninstall goes on past a failing stop; the bundle is stopped.
    }
    data_->state = STATE_UNINSTALLED;
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        auto& b = core_->bundles;
        // Only the list lets go of the bundle. Handles that still hold its data report it as
        // UNINSTALLED.
        b.erase(std::remove(b.begin(), b.end(), data_), b.end());
    }
    fireBundleEvent(core_, BundleEvent(BundleEvent::BUNDLE_UNINSTALLED, *this));
}

// --- the framework

namespace {

// Makes contexts usable. On a framework that is valid already it changes nothing, so a late Init
// does not push an active framework back to STARTING.
void initFramework(const std::shared_ptr<CoreState>& core, const std::shared_ptr<BundleData>& system) {
    std::lock_guard<std::mutex> lock(core->mutex);
    if (core->valid) return;
    core->valid = true;
    system->state = Bundle::STATE_STARTING;
}

}  // namespace

// Works with or without an earlier Init. Installed bundles are not started here; each needs its
// own Start.
void startFramework(const std::shared_ptr<CoreState>& core, const std::shared_ptr<BundleData>& system) {
    initFramework(core, system);
    system->state = Bundle::STATE_ACTIVE;
}

// Stops the bundles from the last installed to the first, then withdraws what is left. The
// framework stays valid until the end because the bundles need working contexts while they stop.
void stopFramework(const std::shared_ptr<CoreState>& core, const std::shared_ptr<BundleData>& system) {
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        if (!core->valid) return;
    }
    system->state = Bundle::STATE_STOPPING;
    std::vector<std::shared_ptr<BundleData>> bundles;
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // A copy is walked, since stopping a bundle takes this mutex and may change the list
        // through its listeners.
        bundles = core->bundles;
    }
    for (auto it = bundles.rbegin(); it != bundles.rend(); ++it) {
        try {
            Bundle(core, *it).Stop();
        } catch (const std::exception&) {
            // The framework stops whatever its bundles say.
        }
    }
    // A null owner selects everything, including what was registered through the system bundle's
    // context.
    withdrawOwned(core, nullptr);
    {
        std::lock_guard<std::mutex> lock(core->mutex);
        // Changed under the mutex that WaitForStop holds while testing it, so a waiter cannot miss
        // the change between its test and its sleep.
        core->valid = false;
        system->state = Bundle::STATE_RESOLVED;
    }
    core->stopped.notify_all();
}

void Framework::Init() {
    if (core_) initFramework(core_, data_);
}

void Framework::Start() {
    if (core_) startFramework(core_, data_);
}

void Framework::Stop() {
    if (core_) stopFramework(core_, data_);
}

// A timeout of zero waits without limit; with 500 ms, a framework still valid after that time
// gives FRAMEWORK_WAIT_TIMEDOUT. One that was never initialised is not valid and so counts as
// stopped at once.
FrameworkEvent Framework::WaitForStop(std::chrono::milliseconds timeout) {
    if (!core_) return FrameworkEvent(FrameworkEvent::FRAMEWORK_STOPPED);
    std::unique_lock<std::mutex> lock(core_->mutex);
    auto stopped = [&] { return !core_->valid; };
    if (timeout.count() == 0)
        core_->stopped.wait(lock, stopped);
    else if (!core_->stopped.wait_for(lock, timeout, stopped))
        return FrameworkEvent(FrameworkEvent::FRAMEWORK_WAIT_TIMEDOUT);
    return FrameworkEvent(FrameworkEvent::FRAMEWORK_STOPPED);
}

// The new framework is not valid yet; its contexts refuse work until Init or Start.
Framework FrameworkFactory::NewFramework() {
    auto core = std::make_shared<CoreState>();
    auto system = std::make_shared<BundleData>();
    system->id = 0;
    system->location = "System Bundle";
    system->symbolicName = "system_bundle";
    core->system = system;
    // Bundle::Start and Bundle::Stop use the component runtime without a null test, so it has to
    // be set before the framework is handed out.
    core->components = std::make_shared<detail::ComponentRuntime>(core);
    return Framework(core, system);
}

}  // namespace cppmicroservices

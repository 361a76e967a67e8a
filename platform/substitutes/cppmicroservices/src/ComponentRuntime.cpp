/*
 * Builds component instances from the "scr" part of bundle manifests and keeps them matched to the
 * services and configuration records at hand. A starting bundle's manifest is parsed into
 * descriptions, each held by a manager; bundle events and outside changes go through Changed,
 * which either enters Run or asks the thread already in it for one more Pass. A pass copies the
 * manager list, and Reconcile works out the wanted instances of each manager, then destroys,
 * updates or creates. mutex_ guards the flags, manager list, enabled and id counter, and is
 * released before component code runs; instances are touched only by the passing thread.
 */
#include "ComponentRuntime.h"

#include <dlfcn.h>

#include <iostream>
#include <set>

#include "cppmicroservices/cm/ConfigurationAdmin.h"

namespace cppmicroservices::detail {

using service::component::ComponentContext;
using service::component::detail::ComponentInstance;
using NewInstanceFunction = ComponentInstance* (*)();
using DeleteInstanceFunction = void (*)(ComponentInstance*);

struct ReferenceDescription {
    std::string name;
    std::string interfaceId;
};

struct ComponentDescription {
    std::string name;
    std::string implementationClass;
    std::vector<ReferenceDescription> references;
    std::vector<std::string> interfaces;
    std::string configurationPid;
    std::string configurationPolicy = "ignore";
    bool factory = false;
    NewInstanceFunction newInstance = nullptr;
    DeleteInstanceFunction deleteInstance = nullptr;
};

namespace {

constexpr const char* kConfigurationAdmin = "cppmicroservices::service::cm::ConfigurationAdmin";

[[noreturn]] void refuse(const std::string& what) { throw std::runtime_error("scr: " + what); }

const Any* member(const AnyMap& map, const std::string& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Returns a reference into the map, so the map must outlive the result. A missing key and a value
// of another type end in the same refusal; the type must match exactly, with no conversion.
template <class T>
const T& required(const AnyMap& map, const std::string& key, const std::string& where) {
    const Any* value = member(map, key);
    const T* typed = any_cast<T>(value);
    if (!typed) refuse(where + ": \"" + key + "\" is missing or of the wrong kind");
    return *typed;
}

// The fallback stands in only for an absent key. A key that is present with another type is
// refused, so a mistyped manifest entry cannot pass for a default.
template <class T>
T optional(const AnyMap& map, const std::string& key, T fallback, const std::string& where) {
    const Any* value = member(map, key);
    if (!value) return fallback;
    const T* typed = any_cast<T>(value);
    if (!typed) refuse(where + ": \"" + key + "\" is of the wrong kind");
    return *typed;
}

std::vector<std::string> texts(const std::vector<Any>& list, const std::string& where) {
    std::vector<std::string> out;
    for (const auto& element : list) {
        if (!element.AsString()) refuse(where + ": a list holds something other than text");
        out.push_back(*element.AsString());
    }
    return out;
}

// Gives the form used in the library's exported factory names: "a::b::C" becomes "a_b_C", looked
// up as NewInstance_a_b_C. The loop ends because each replacement removes one "::".
std::string symbolOf(std::string className) {
    for (auto pos = className.find("::"); pos != std::string::npos; pos = className.find("::"))
        className.replace(pos, 2, "_");
    return className;
}

ReferenceDescription parseReference(const Any& value, const std::string& where) {
    const AnyMap* map = value.AsMap();
    if (!map) refuse(where + ": a reference is not an object");
    ReferenceDescription reference{required<std::string>(*map, "name", where),
                                   required<std::string>(*map, "interface", where)};
    const std::string at = where + " reference " + reference.name;
    // The defaults may be spelled out, but other values are refused rather than ignored, since
    // Reconcile binds exactly one service per reference and rebuilds the instance when that
    // service goes.
    if (optional<std::string>(*map, "cardinality", "1..1", at) != "1..1") refuse(at + ": only \"1..1\" is supported");
    if (optional<std::string>(*map, "policy", "static", at) != "static") refuse(at + ": only \"static\" is supported");
    return reference;
}

ComponentDescription parseComponent(const Any& value, void* library) {
    const AnyMap* map = value.AsMap();
    if (!map) refuse("a component is not an object");
    ComponentDescription d;
    d.implementationClass = required<std::string>(*map, "implementation-class", "component");
    // Without a name the component goes by its implementation class, which then also appears in
    // messages and as component.name.
    d.name = optional<std::string>(*map, "name", d.implementationClass, d.implementationClass);
    const std::string& where = d.name;
    // For these two keys only the kind is checked; the results are dropped, so true and false lead
    // to the same behaviour.
    optional<bool>(*map, "immediate", true, where);
    optional<bool>(*map, "inject-references", false, where);
    for (const auto& reference : optional<std::vector<Any>>(*map, "references", {}, where))
        d.references.push_back(parseReference(reference, where));
    // Without a "service" entry the interface list stays empty, and Reconcile then activates
    // instances without registering them.
    if (const Any* service = member(*map, "service")) {
        const AnyMap* s = service->AsMap();
        if (!s) refuse(where + ": \"service\" is not an object");
        d.interfaces = texts(required<std::vector<Any>>(*s, "interfaces", where), where);
        if (d.interfaces.empty()) refuse(where + ": \"service\" names no interface");
        if (optional<std::string>(*s, "scope", "singleton", where) != "singleton")
            refuse(where + ": only the \"singleton\" scope is supported");
    }
    const auto pids = texts(optional<std::vector<Any>>(*map, "configuration-pid", {}, where), where);
    if (pids.size() > 1) refuse(where + ": more than one configuration pid");
    if (!pids.empty()) d.configurationPid = pids.front();
    d.configurationPolicy = optional<std::string>(*map, "configuration-policy", "ignore", where);
    if (d.configurationPolicy != "ignore" && d.configurationPolicy != "optional" && d.configurationPolicy != "require")
        refuse(where + ": unknown configuration policy " + d.configurationPolicy);
    // Reconcile treats an empty pid as "no configuration needed", so a required configuration
    // without a pid has to be stopped here or the component would start unconfigured.
    if (d.configurationPolicy == "require" && d.configurationPid.empty())
        refuse(where + ": configuration policy \"require\" without a configuration pid");
    // Presence alone makes the component a factory; the value is not looked at.
    d.factory = member(*map, "factory") != nullptr;
    const std::string symbol = symbolOf(d.implementationClass);
    // Both functions are needed: an instance made by the library is also deleted by the library.
    // Looking them up while parsing lets Validate reject a library that lacks either one.
    d.newInstance = reinterpret_cast<NewInstanceFunction>(::dlsym(library, ("NewInstance_" + symbol).c_str()));
    d.deleteInstance = reinterpret_cast<DeleteInstanceFunction>(::dlsym(library, ("DeleteInstance_" + symbol).c_str()));
    if (!d.newInstance || !d.deleteInstance)
        refuse(where + ": the library has no NewInstance_" + symbol + " and DeleteInstance_" + symbol);
    return d;
}

// A bundle without "scr" simply has no components. One bad component throws and discards the whole
// list, so a bundle gets its components together or not at all.
std::vector<ComponentDescription> parseComponents(const AnyMap& headers, void* library) {
    const Any* scr = member(headers, "scr");
    if (!scr) return {};
    const AnyMap* map = scr->AsMap();
    if (!map) refuse("\"scr\" is not an object");
    if (required<int>(*map, "version", "\"scr\"") != 1) refuse("only version 1 is supported");
    std::vector<ComponentDescription> components;
    for (const auto& component : required<std::vector<Any>>(*map, "components", "\"scr\""))
        components.push_back(parseComponent(component, library));
    return components;
}

void report(const std::string& component, const std::string& what) {
    std::cerr << "cppmicroservices: component " << component << ": " << what << std::endl;
}

// Decides whether an instance needs Modified. Values count as equal when type and text form agree,
// so an int 1 and a text "1" differ. Both maps are walked in step, so equal entries met in a
// different order count as a change, which costs an extra update but does not hide one.
bool sameProperties(const AnyMap& a, const AnyMap& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
        if (i->first != j->first || i->second.Type() != j->second.Type() ||
            i->second.ToStringNoExcept() != j->second.ToStringNoExcept())
            return false;
    return true;
}

// What a component sees of its surroundings. It holds shared pointers to the bound services, so
// they stay alive at least as long as the context does, even after they are unregistered.
class Context : public ComponentContext {
public:
    Context(BundleContext context, AnyMap properties) : context_(std::move(context)), properties_(std::move(properties)) {}
    AnyMap GetProperties() const override { return properties_; }
    BundleContext GetBundleContext() const override { return context_; }
    std::shared_ptr<void> LocateService(const std::string& name, const std::string& interfaceId) const override {
        auto it = bound_.find(name);
        // The interface must be the one the reference was declared with; a mismatch gives null
        // instead of a pointer the caller would cast to the wrong type.
        if (it == bound_.end() || it->second.first != interfaceId) return nullptr;
        return it->second.second;
    }
    void Bind(const std::string& name, const std::string& interfaceId, std::shared_ptr<void> service) {
        bound_[name] = {interfaceId, std::move(service)};
    }
    void SetProperties(AnyMap properties) { properties_ = std::move(properties); }

private:
    BundleContext context_;
    AnyMap properties_;
    std::map<std::string, std::pair<std::string, std::shared_ptr<void>>> bound_;
};

}  // namespace

struct ComponentInstanceState {
    // Owned, but as a plain pointer: dropping this state does not free it. It has to go through
    // destroy, or through deleteInstance when activation fails.
    ComponentInstance* wrapper = nullptr;
    std::shared_ptr<Context> context;
    ServiceRegistrationBase registration;
    // The references chosen at creation, in the order of the description's references; stillBound
    // checks these on later passes.
    std::vector<ServiceReferenceBase> bound;
    // The configuration record without component.name and component.id, so that it can be compared
    // directly with a freshly read one.
    AnyMap record;
    long id = 0;
};

// One declared component of one started bundle. The weak pointer keeps a manager from holding its
// bundle alive; once the bundle is gone, Reconcile gets no context and wants no instances.
struct ComponentManager {
    ComponentDescription description;
    std::weak_ptr<BundleData> bundle;
    bool enabled = true;
    // By configuration pid; "" for a component without a record.
    std::map<std::string, ComponentInstanceState> instances;
};

// Subscriptions hold the admins weakly, so one that has already gone is skipped.
ComponentRuntime::~ComponentRuntime() {
    for (auto& [admin, id] : subscriptions_)
        if (auto live = std::static_pointer_cast<cm::ChangeSource>(admin.lock())) live->RemoveChangeListener(id);
}

void ComponentRuntime::Validate(const AnyMap& headers, void* library) { parseComponents(headers, library); }

void ComponentRuntime::BundleStarted(const std::shared_ptr<BundleData>& bundle) {
    std::vector<ComponentDescription> components;
    try {
        // If this throws, the assignment does not happen, the list stays empty and the bundle runs
        // without components.
        components = parseComponents(bundle->headers, bundle->library);
    } catch (const std::exception& e) {
        report(bundle->symbolicName, e.what());  // checked at install; only a changed library gets here
    }
    if (components.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& d : components) {
            auto manager = std::make_shared<ComponentManager>();
            manager->description = std::move(d);
            manager->bundle = bundle;
            managers_.push_back(std::move(manager));
        }
    }
    Changed();
}

void ComponentRuntime::BundleStopping(const std::shared_ptr<BundleData>& bundle) {
    bool had = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& manager : managers_)
            if (manager->bundle.lock() == bundle) {
                // Only marks the manager. The next pass sees it disabled, destroys its instances
                // and then drops it from the list.
                manager->enabled = false;
                had = true;
            }
    }
    if (had) Changed();
}

void ComponentRuntime::Changed() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set before running_ is tested, so a thread already in Run finds the request when it next
        // looks. This also covers component code that causes a change from inside a pass: it
        // returns here instead of starting a nested pass.
        again_ = true;
        if (running_) return;
        running_ = true;
    }
    Run();
}

void ComponentRuntime::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Testing again_ and clearing running_ under one lock leaves no gap: a change arriving
            // earlier is seen here, and one arriving later finds running_ false and starts its own
            // Run.
            if (!again_) {
                running_ = false;
                return;
            }
            // Cleared before the pass, not after, so that a change made during the pass leads to
            // another one.
            again_ = false;
        }
        try {
            Pass();
        } catch (const std::exception& e) {
            report("(runtime)", e.what());
        }
    }
}

void ComponentRuntime::Pass() {
    std::vector<std::shared_ptr<ComponentManager>> managers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Works on a copy because Reconcile runs component code, which may start or stop bundles
        // and so lock mutex_ and alter managers_. The shared pointers keep each manager alive
        // meanwhile.
        managers = managers_;
    }
    for (auto& manager : managers) Reconcile(*manager);
    std::lock_guard<std::mutex> lock(mutex_);
    managers_.erase(std::remove_if(managers_.begin(), managers_.end(),
                                   [](const std::shared_ptr<ComponentManager>& m) {
                                       // A stopped bundle's manager must stay until its instances
                                       // are destroyed, as it holds the only record of them.
                                       return !m->enabled && m->instances.empty();
                                   }),
                    managers_.end());
}

void ComponentRuntime::Subscribe(const std::shared_ptr<void>& admin) {
    auto source = std::dynamic_pointer_cast<cm::ChangeSource>(
        std::static_pointer_cast<service::cm::ConfigurationAdmin>(admin));
    if (!source) return;
    // Kept as a pointer to the ChangeSource part, whose address can differ from that of the
    // ConfigurationAdmin part. The comparison below and the destructor's cast back from void both
    // depend on this.
    std::shared_ptr<void> key = source;
    for (auto& [known, id] : subscriptions_)
        if (known.lock() == key) return;
    // The listener holds the runtime weakly, so a subscription does not keep it alive and a late
    // event after its end does nothing. shared_from_this requires the runtime to be owned by a
    // shared_ptr.
    std::weak_ptr<ComponentRuntime> self = shared_from_this();
    const long id = source->AddChangeListener([self](const cm::ConfigurationEvent&) {
        if (auto runtime = self.lock()) runtime->Changed();
    });
    subscriptions_.emplace_back(key, id);
}

namespace {

struct Wanted {
    std::vector<ServiceReferenceBase> references;
    // One entry per instance that should exist; an empty map means none should.
    std::map<std::string, AnyMap> records;  // by pid
};

// Takes the first service found for each reference, in declaration order, so wanted.references[i]
// belongs to d.references[i]. On the first missing one it returns false with the list partly
// filled; the caller then leaves the records empty.
bool bindReferences(BundleContext& context, const ComponentDescription& d, Wanted& wanted) {
    for (const auto& reference : d.references) {
        auto found = context.GetServiceReferences(reference.interfaceId);
        if (found.empty()) return false;
        wanted.references.push_back(found.front());
    }
    return true;
}

// An instance keeps the services it was built with while they can be obtained; another provider
// appearing does not cause a rebuild.
bool stillBound(BundleContext& context, const ComponentInstanceState& instance) {
    for (const auto& reference : instance.bound)
        if (!context.GetService(reference)) return false;
    return true;
}

ServiceProperties serviceProperties(const ComponentDescription& d, const ComponentInstanceState& instance) {
    ServiceProperties properties;
    for (const auto& [key, value] : instance.record) properties[key] = value;
    // Written after the record's entries, so a record cannot override the component's own name and
    // id.
    properties["component.name"] = d.name;
    properties["component.id"] = instance.id;
    return properties;
}

AnyMap contextProperties(const ComponentDescription& d, const ComponentInstanceState& instance) {
    AnyMap properties(AnyMap::UNORDERED_MAP_CASEINSENSITIVE_KEYS, instance.record);
    properties["component.name"] = d.name;
    properties["component.id"] = instance.id;
    return properties;
}

void destroy(const ComponentDescription& d, ComponentInstanceState& instance) {
    // The service is withdrawn first, so that nobody can newly find it while the instance is
    // shutting down. A throwing Deactivate is reported and the instance is deleted all the same.
    instance.registration.Unregister();
    try {
        instance.wrapper->Deactivate();
    } catch (const std::exception& e) {
        report(d.name, std::string("deactivation failed: ") + e.what());
    }
    d.deleteInstance(instance.wrapper);
    instance.wrapper = nullptr;
}

}  // namespace

void ComponentRuntime::Reconcile(ComponentManager& manager) {
    const ComponentDescription& d = manager.description;
    auto data = manager.bundle.lock();
    auto core = core_.lock();
    BundleContext context = data && core ? Bundle(core, data).GetBundleContext() : BundleContext();
    bool enabled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        enabled = manager.enabled;
    }
    Wanted wanted;
    // If the component is disabled, its bundle or framework is gone, or a reference has no
    // service, the records stay empty and the loop below destroys every instance.
    if (enabled && context && bindReferences(context, d, wanted)) {
        if (d.configurationPolicy == "ignore" || d.configurationPid.empty()) {
            wanted.records[""] = AnyMap();
        } else {
            auto admins = context.GetServiceReferences(kConfigurationAdmin);
            std::shared_ptr<service::cm::ConfigurationAdmin> admin;
            if (!admins.empty()) {
                auto object = context.GetService(admins.front());
                // Subscribing before the records are read means a change made after the reading
                // still asks for another pass.
                Subscribe(object);
                admin = std::static_pointer_cast<service::cm::ConfigurationAdmin>(object);
            }
            if (admin) {
                for (auto& record : admin->ListConfigurations()) {
                    // A factory gets one instance per record: with pid "f", records "f~0" and
                    // "f~1" give two. Otherwise only the record with exactly that pid counts.
                    const bool mine = d.factory ? record->GetFactoryPid() == d.configurationPid
                                                : record->GetPid() == d.configurationPid;
                    if (!mine) continue;
                    try {
                        AnyMap properties = record->GetProperties();
                        properties["service.pid"] = record->GetPid();
                        if (d.factory) properties["service.factoryPid"] = record->GetFactoryPid();
                        wanted.records[record->GetPid()] = std::move(properties);
                    } catch (const std::exception&) {
                        // Removed meanwhile: its removal asks for another pass.
                    }
                }
            }
            // An optional configuration runs unconfigured under the key "". When a record appears,
            // "" is no longer wanted, so that instance is destroyed and a new one is built under
            // the record's pid.
            if (d.configurationPolicy == "optional" && wanted.records.empty()) wanted.records[""] = AnyMap();
        }
    }

    for (auto it = manager.instances.begin(); it != manager.instances.end();) {
        // An instance whose service has gone is destroyed even if its record is still wanted. With
        // another provider present, the loop below rebuilds it in this same pass.
        if (wanted.records.count(it->first) && stillBound(context, it->second)) {
            ++it;
            continue;
        }
        destroy(d, it->second);
        it = manager.instances.erase(it);
    }
    for (auto& [pid, record] : wanted.records) {
        auto existing = manager.instances.find(pid);
        if (existing != manager.instances.end()) {
            ComponentInstanceState& instance = existing->second;
            if (sameProperties(instance.record, record)) continue;
            // The record goes first because both property builders read it, and the context must
            // hold the new values before Modified runs. If Modified throws, the instance stays and
            // is not told again until the record next changes.
            instance.record = record;
            instance.context->SetProperties(contextProperties(d, instance));
            instance.registration.SetProperties(serviceProperties(d, instance));
            try {
                instance.wrapper->Modified(instance.context->GetProperties());
            } catch (const std::exception& e) {
                report(d.name, std::string("modification failed: ") + e.what());
            }
            continue;
        }
        ComponentInstanceState instance;
        instance.record = record;
        instance.bound = wanted.references;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            instance.id = nextComponentId_++;
        }
        // The id must be set by now, as it goes into the context's properties.
        instance.context = std::make_shared<Context>(context, contextProperties(d, instance));
        for (std::size_t i = 0; i < d.references.size(); ++i)
            instance.context->Bind(d.references[i].name, d.references[i].interfaceId,
                                   context.GetService(wanted.references[i]));
        instance.wrapper = d.newInstance();
        if (!instance.wrapper) {
            report(d.name, "NewInstance_ gave no instance");
            continue;
        }
        try {
            instance.wrapper->CreateInstance(instance.context);
            // Registration comes after activation, so other bundles cannot get hold of an instance
            // that is not yet active.
            instance.wrapper->Activate();
            if (!d.interfaces.empty()) {
                const InterfaceMap all = instance.wrapper->GetInterfaceMap();
                InterfaceMap offered;
                for (const auto& id : d.interfaces) {
                    auto object = all.find(id);
                    if (object == all.end()) throw std::runtime_error("the instance does not offer " + id);
                    offered[id] = object->second;
                }
                instance.registration = context.RegisterService(offered, serviceProperties(d, instance));
            }
        } catch (const std::exception& e) {
            report(d.name, std::string("activation failed: ") + e.what());
            // Nothing is stored for a failed instance, so the next pass tries again with a fresh
            // one and a new id.
            d.deleteInstance(instance.wrapper);
            continue;
        }
        manager.instances.emplace(pid, std::move(instance));
    }
}

}  // namespace cppmicroservices::detail

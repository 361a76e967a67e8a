#pragma once
// A small in-process micro-service framework: a framework bundle, bundles
// installed from shared libraries with a manifest archived inside them,
// bundle contexts that register services with properties and find them by
// interface and LDAP filter, bundle and service listeners, bundle event and
// find hooks, and a minimal Declarative Services runtime that builds the
// components the bundles' manifests declare.
//
//     auto framework = cppmicroservices::FrameworkFactory().NewFramework();
//     framework.Start();
//     auto context = framework.GetBundleContext();
//     context.RegisterService<Greeter>(std::make_shared<HelloGreeter>(), {{"component.name", "hello"}});
//     for (auto& ref : context.GetServiceReferences<Greeter>("(component.name=hello)"))
//         context.GetService(ref)->greet();
//     auto bundle = context.InstallBundles("/path/libgreeter.so").at(0);
//     bundle.Start();                     // ACTIVE; its components are built
//
// Once the framework stops, its contexts are no longer valid: queries and
// registrations throw std::runtime_error "The bundle context is no longer
// valid" and every registration is withdrawn. A bundle's own context is valid
// only while the bundle is starting, active or stopping.
//
// Listeners and hooks are called on the thread that raises the event or does
// the look-up, never while the framework holds a lock of its own, so they may
// call back into the framework. A hook or listener that throws is skipped;
// the others still run.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "cppmicroservices/AnyMap.h"
#include "cppmicroservices/LDAPFilter.h"
#include "cppmicroservices/ServiceProperties.h"
#include "cppmicroservices/ShrinkableVector.h"

namespace cppmicroservices {

namespace detail {
struct ServiceEntry;
struct CoreState;
struct BundleData;
class ComponentRuntime;
std::string demangle(const char* mangled);
}  // namespace detail

class Bundle;
void startFramework(const std::shared_ptr<detail::CoreState>&, const std::shared_ptr<detail::BundleData>&);
void stopFramework(const std::shared_ptr<detail::CoreState>&, const std::shared_ptr<detail::BundleData>&);

constexpr const char* kContextNoLongerValid = "The bundle context is no longer valid";

class IllegalStateException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The interface id of T: its qualified C++ name ("foundation::httpclient_core::HttpClient").
template <class T>
std::string us_service_interface_iid() {
    static const std::string id = detail::demangle(typeid(T).name());
    return id;
}

class BundleEvent;
class ServiceEvent;

// A service object per interface id it is registered under.
using InterfaceMap = std::map<std::string, std::shared_ptr<void>>;

using ListenerToken = long;
using BundleListener = std::function<void(const BundleEvent&)>;
using ServiceListener = std::function<void(const ServiceEvent&)>;

class ServiceReferenceBase {
public:
    ServiceReferenceBase() = default;
    explicit operator bool() const { return entry_ != nullptr; }
    // The interface the reference was found under (the first one it was
    // registered under when it was not found by interface); empty for an
    // empty reference.
    std::string GetInterfaceId() const;
    // An empty Any when the property is missing or the reference is empty.
    Any GetProperty(const std::string& key) const;
    // A copy of every property.
    ServiceProperties GetProperties() const;
    bool operator==(const ServiceReferenceBase& other) const { return entry_ == other.entry_; }
    bool operator!=(const ServiceReferenceBase& other) const { return entry_ != other.entry_; }

    // The framework's own; its state types are opaque outside it.
    ServiceReferenceBase(std::shared_ptr<detail::ServiceEntry> entry, std::string interfaceId)
        : entry_(std::move(entry)), interfaceId_(std::move(interfaceId)) {}

private:
    friend class BundleContext;
    friend class ServiceRegistrationBase;
    std::shared_ptr<detail::ServiceEntry> entry_;
    std::string interfaceId_;
};

template <class T>
class ServiceReference : public ServiceReferenceBase {
public:
    ServiceReference() = default;
    explicit ServiceReference(const ServiceReferenceBase& base) : ServiceReferenceBase(base) {}
};

class ServiceRegistrationBase {
public:
    ServiceRegistrationBase() = default;
    explicit operator bool() const { return static_cast<bool>(reference_); }
    ServiceReferenceBase GetReference() const { return reference_; }
    // Replaces the caller's properties ("service.id" and "objectclass" stay)
    // and tells the service listeners; nothing once withdrawn.
    void SetProperties(const ServiceProperties& properties);
    // Withdraws the service; a second call, or one after the framework
    // stopped, does nothing.
    void Unregister();

private:
    friend class BundleContext;
    explicit ServiceRegistrationBase(ServiceReferenceBase reference) : reference_(std::move(reference)) {}
    ServiceReferenceBase reference_;
};

template <class T>
class ServiceRegistration : public ServiceRegistrationBase {
public:
    ServiceRegistration() = default;
    explicit ServiceRegistration(const ServiceRegistrationBase& base) : ServiceRegistrationBase(base) {}
};

class BundleContext {
public:
    // An invalid context.
    BundleContext() = default;
    // Whether the framework runs and the context's bundle is starting,
    // active or stopping.
    explicit operator bool() const;
    bool operator==(const BundleContext& other) const { return bundle_ == other.bundle_; }
    bool operator!=(const BundleContext& other) const { return bundle_ != other.bundle_; }

    // The context's own bundle.
    Bundle GetBundle() const;
    // The bundle of that id, empty when none is installed or a find hook
    // hides it.
    Bundle GetBundle(long id) const;
    // The framework bundle and every installed bundle in order of install,
    // less those the find hooks remove.
    std::vector<Bundle> GetBundles() const;

    // Installs the shared library at location: reads its embedded manifest,
    // loads it and raises INSTALLED. A library already installed from that
    // location gives its bundle again. Throws std::invalid_argument for a
    // library without a readable manifest (nothing is loaded then), and
    // std::runtime_error for one that does not load, lacks its
    // bundle-context setter or a declared component's factories, or whose
    // symbolic name another installed bundle carries; the framework is
    // unchanged after either.
    std::vector<Bundle> InstallBundles(const std::string& location);

    // Registers the service under the interface id; "service.id" and
    // "objectclass" are set by the framework and override the caller's.
    ServiceRegistrationBase RegisterService(const std::string& interfaceId, std::shared_ptr<void> service,
                                            const ServiceProperties& properties = {});
    // Registers one service under several interfaces, one object each.
    // "objectclass" then lists every id. std::invalid_argument for an empty
    // map or a null object.
    ServiceRegistrationBase RegisterService(const InterfaceMap& services, const ServiceProperties& properties = {});
    template <class I1, class... Is, class Impl,
              std::enable_if_t<(sizeof...(Is) > 0) || !std::is_same_v<Impl, I1>, int> = 0>
    ServiceRegistration<I1> RegisterService(const std::shared_ptr<Impl>& service,
                                            const ServiceProperties& properties = {}) {
        InterfaceMap services{{us_service_interface_iid<I1>(), std::static_pointer_cast<I1>(service)},
                              {us_service_interface_iid<Is>(), std::static_pointer_cast<Is>(service)}...};
        return ServiceRegistration<I1>(RegisterService(services, properties));
    }
    // Under the pointer's own type.
    template <class T>
    ServiceRegistration<T> RegisterService(const std::shared_ptr<T>& service, const ServiceProperties& properties = {}) {
        return ServiceRegistration<T>(RegisterService(InterfaceMap{{us_service_interface_iid<T>(), service}}, properties));
    }

    // The references of the interface that match the filter text, in the
    // order of registration, after every registered ServiceFindHook had its
    // say. Throws std::invalid_argument for a bad filter.
    std::vector<ServiceReferenceBase> GetServiceReferences(const std::string& interfaceId,
                                                           const std::string& filter = "");
    template <class T>
    std::vector<ServiceReference<T>> GetServiceReferences(const std::string& filter = "") {
        std::vector<ServiceReference<T>> out;
        for (auto& ref : GetServiceReferences(us_service_interface_iid<T>(), filter)) out.emplace_back(ref);
        return out;
    }

    // Empty for an empty or withdrawn reference.
    std::shared_ptr<void> GetService(const ServiceReferenceBase& reference);
    template <class T>
    std::shared_ptr<T> GetService(const ServiceReference<T>& reference) {
        return std::static_pointer_cast<T>(GetService(static_cast<const ServiceReferenceBase&>(reference)));
    }

    // Listeners belong to the context's bundle and go when it stops. A
    // service listener hears only services whose properties match the
    // filter (std::invalid_argument for a bad one).
    ListenerToken AddBundleListener(BundleListener listener);
    ListenerToken AddServiceListener(ServiceListener listener, const std::string& filter = "");
    // Unknown tokens are ignored.
    void RemoveListener(ListenerToken token);

    // The framework's own; its state types are opaque outside it.
    BundleContext(std::shared_ptr<detail::CoreState> core, std::shared_ptr<detail::BundleData> bundle)
        : core_(std::move(core)), bundle_(std::move(bundle)) {}

private:
    void CheckValid() const;
    std::shared_ptr<detail::CoreState> core_;
    std::shared_ptr<detail::BundleData> bundle_;
};

// The service objects of one reference, as a context hands them out.
class ServiceObjectsBase {
public:
    ServiceObjectsBase(BundleContext context, ServiceReferenceBase reference)
        : context_(std::move(context)), reference_(std::move(reference)) {}
    std::shared_ptr<void> GetService() { return context_.GetService(reference_); }
    ServiceReferenceBase GetReference() const { return reference_; }

private:
    BundleContext context_;
    ServiceReferenceBase reference_;
};

template <class T>
class ServiceObjects : public ServiceObjectsBase {
public:
    using ServiceObjectsBase::ServiceObjectsBase;
    std::shared_ptr<T> GetService() { return std::static_pointer_cast<T>(ServiceObjectsBase::GetService()); }
};

// Called during every reference query with the references found; may drop
// some. Registered as a service of its own interface.
class ServiceFindHook {
public:
    virtual ~ServiceFindHook() = default;
    virtual void Find(const BundleContext& context, const std::string& interfaceId, const std::string& filter,
                      std::vector<ServiceReferenceBase>& references) = 0;
};

// The reference of a registered service object; empty when the object is not
// (or no longer) a registered service.
ServiceReferenceBase ServiceReferenceFromServicePointer(const void* service);
template <class T>
ServiceReference<T> ServiceReferenceFromService(const std::shared_ptr<T>& service) {
    return ServiceReference<T>(ServiceReferenceFromServicePointer(static_cast<const void*>(service.get())));
}

class Bundle {
public:
    // The life-cycle states; GetState reads them without a lock.
    enum State : int {
        STATE_UNINSTALLED = 0x01,
        STATE_INSTALLED = 0x02,
        STATE_RESOLVED = 0x04,
        STATE_STARTING = 0x08,
        STATE_STOPPING = 0x10,
        STATE_ACTIVE = 0x20,
    };

    // An empty bundle.
    Bundle() = default;
    explicit operator bool() const { return data_ != nullptr; }
    bool operator==(const Bundle& other) const { return data_ == other.data_; }
    bool operator!=(const Bundle& other) const { return data_ != other.data_; }

    // Invalid for an empty bundle and while the bundle is not running.
    BundleContext GetBundleContext() const { return BundleContext(core_, data_); }
    // "System Bundle" for the framework, the library's path otherwise.
    const std::string& GetLocation() const;
    // 0 for the framework; -1 for an empty bundle.
    long GetBundleId() const;
    // "system_bundle" for the framework; empty for an empty bundle.
    const std::string& GetSymbolicName() const;
    // The manifest as read at install; empty for the framework.
    const AnyMap& GetHeaders() const;
    // STATE_UNINSTALLED for an empty bundle.
    State GetState() const;

    // Starts an installed or resolved bundle: sets its context in the
    // library, runs its activator when the manifest names one, builds its
    // components, then raises STARTED. Nothing for a bundle that runs
    // already. IllegalStateException for an uninstalled bundle or a stopped
    // framework; std::runtime_error when the activator throws (the bundle is
    // left resolved).
    void Start();
    // Stops a running bundle: its components go, its activator stops, its
    // services and listeners are withdrawn, STOPPED is raised. An activator
    // that throws does not keep the bundle running: the error is thrown as
    // std::runtime_error once the bundle is resolved. Nothing for a bundle
    // that is not running.
    void Stop();
    // Stops the bundle (ignoring a failing stop) and forgets it; raises
    // UNINSTALLED. The library stays loaded: objects it made may outlive the
    // bundle. IllegalStateException for an uninstalled bundle.
    void Uninstall();

    // The framework's own; its state types are opaque outside it.
    Bundle(std::shared_ptr<detail::CoreState> core, std::shared_ptr<detail::BundleData> data)
        : core_(std::move(core)), data_(std::move(data)) {}

protected:
    std::shared_ptr<detail::CoreState> core_;
    std::shared_ptr<detail::BundleData> data_;
};

class BundleEvent {
public:
    enum Type : int {
        BUNDLE_INSTALLED = 0x00000001,
        BUNDLE_STARTED = 0x00000002,
        BUNDLE_STOPPED = 0x00000004,
        BUNDLE_UPDATED = 0x00000008,
        BUNDLE_UNINSTALLED = 0x00000010,
        BUNDLE_RESOLVED = 0x00000020,
        BUNDLE_UNRESOLVED = 0x00000040,
        BUNDLE_STARTING = 0x00000080,
        BUNDLE_STOPPING = 0x00000100,
        BUNDLE_LAZY_ACTIVATION = 0x00000200,
    };

    // An invalid event.
    BundleEvent() = default;
    BundleEvent(Type type, Bundle bundle) : type_(type), bundle_(std::move(bundle)), valid_(true) {}
    explicit operator bool() const { return valid_; }
    Type GetType() const { return type_; }
    Bundle GetBundle() const { return bundle_; }

private:
    Type type_ = BUNDLE_INSTALLED;
    Bundle bundle_;
    bool valid_ = false;
};

class ServiceEvent {
public:
    enum Type : int { SERVICE_REGISTERED = 0x01, SERVICE_MODIFIED = 0x02, SERVICE_UNREGISTERING = 0x04 };
    ServiceEvent(Type type, ServiceReferenceBase reference) : type_(type), reference_(std::move(reference)) {}
    Type GetType() const { return type_; }
    ServiceReferenceBase GetServiceReference() const { return reference_; }

private:
    Type type_;
    ServiceReferenceBase reference_;
};

// Sees every bundle event before the bundle listeners do, with the contexts
// of the bundles whose listeners would receive it; a context removed from
// the list gets no delivery. Registered as a service of its own interface.
class BundleEventHook {
public:
    virtual ~BundleEventHook() = default;
    virtual void Event(const BundleEvent& event, ShrinkableVector<BundleContext>& contexts) = 0;
};

// Sees the result of every GetBundles and GetBundle and may remove bundles
// from it. Registered as a service of its own interface.
class BundleFindHook {
public:
    virtual ~BundleFindHook() = default;
    virtual void Find(const BundleContext& context, ShrinkableVector<Bundle>& bundles) = 0;
};

class FrameworkEvent {
public:
    enum Type : int { FRAMEWORK_STOPPED = 0x40, FRAMEWORK_WAIT_TIMEDOUT = 0x200 };
    explicit FrameworkEvent(Type type) : type_(type) {}
    Type GetType() const { return type_; }

private:
    Type type_;
};

class Framework : public Bundle {
public:
    Framework() = default;
    // Makes the contexts valid (STARTING); nothing when it runs already.
    void Init();
    // Init when needed, then ACTIVE; starting a running framework does nothing.
    void Start();
    // Stops every bundle, newest first (their errors are dropped), withdraws
    // every service and invalidates the contexts.
    void Stop();
    // Waits until the framework is stopped; a zero timeout waits for ever.
    FrameworkEvent WaitForStop(std::chrono::milliseconds timeout);

    using Bundle::Bundle;
};

class FrameworkFactory {
public:
    Framework NewFramework();
};

}  // namespace cppmicroservices

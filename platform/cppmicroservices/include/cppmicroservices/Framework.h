#pragma once
// A small in-process micro-service framework: a framework bundle whose
// context registers services with properties and finds them by interface and
// LDAP filter.
//
//     auto framework = cppmicroservices::FrameworkFactory().NewFramework();
//     framework.Start();
//     auto context = framework.GetBundleContext();
//     context.RegisterService<Greeter>(std::make_shared<HelloGreeter>(), {{"component.name", "hello"}});
//     for (auto& ref : context.GetServiceReferences<Greeter>("(component.name=hello)"))
//         context.GetService(ref)->greet();
//
// Once the framework stops, its contexts are no longer valid: queries and
// registrations throw std::runtime_error "The bundle context is no longer
// valid" and every registration is withdrawn.

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "cppmicroservices/LDAPFilter.h"
#include "cppmicroservices/ServiceProperties.h"

namespace cppmicroservices {

namespace detail {
struct ServiceEntry;
struct CoreState;
std::string demangle(const char* mangled);
}  // namespace detail

constexpr const char* kContextNoLongerValid = "The bundle context is no longer valid";

class IllegalStateException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The interface id of T: its qualified C++ name ("foundation::httpclient_core::HttpClient").
template <class T>
std::string us_service_interface_iid() {
    return detail::demangle(typeid(T).name());
}

class ServiceReferenceBase {
public:
    ServiceReferenceBase() = default;
    explicit operator bool() const { return entry_ != nullptr; }
    // Empty for an empty reference.
    std::string GetInterfaceId() const;
    // An empty Any when the property is missing or the reference is empty.
    Any GetProperty(const std::string& key) const;
    bool operator==(const ServiceReferenceBase& other) const { return entry_ == other.entry_; }

private:
    friend class BundleContext;
    friend class ServiceRegistrationBase;
    friend ServiceReferenceBase ServiceReferenceFromServicePointer(const void*);
    explicit ServiceReferenceBase(std::shared_ptr<detail::ServiceEntry> entry) : entry_(std::move(entry)) {}
    std::shared_ptr<detail::ServiceEntry> entry_;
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
    // Whether the framework behind the context still runs.
    explicit operator bool() const;

    // Registers the service under the interface id; "service.id" and
    // "objectclass" are set by the framework and override the caller's.
    ServiceRegistrationBase RegisterService(const std::string& interfaceId, std::shared_ptr<void> service,
                                            const ServiceProperties& properties = {});
    template <class T>
    ServiceRegistration<T> RegisterService(std::shared_ptr<T> service, const ServiceProperties& properties = {}) {
        return ServiceRegistration<T>(
            RegisterService(us_service_interface_iid<T>(), std::static_pointer_cast<void>(service), properties));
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

private:
    friend class Bundle;
    explicit BundleContext(std::shared_ptr<detail::CoreState> core) : core_(std::move(core)) {}
    void CheckValid() const;
    std::shared_ptr<detail::CoreState> core_;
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
    // An empty bundle.
    Bundle() = default;
    explicit operator bool() const { return core_ != nullptr; }
    // Invalid for an empty bundle.
    BundleContext GetBundleContext() const { return BundleContext(core_); }
    const std::string& GetLocation() const { return location_; }

protected:
    Bundle(std::shared_ptr<detail::CoreState> core, std::string location)
        : core_(std::move(core)), location_(std::move(location)) {}
    std::shared_ptr<detail::CoreState> core_;
    std::string location_;
};

class Framework : public Bundle {
public:
    Framework() = default;
    // Makes the contexts valid; starting a running framework does nothing.
    void Start();
    // Withdraws every service and invalidates the contexts.
    void Stop();

private:
    friend class FrameworkFactory;
    explicit Framework(std::shared_ptr<detail::CoreState> core) : Bundle(std::move(core), "System Bundle") {}
};

class FrameworkFactory {
public:
    Framework NewFramework();
};

}  // namespace cppmicroservices

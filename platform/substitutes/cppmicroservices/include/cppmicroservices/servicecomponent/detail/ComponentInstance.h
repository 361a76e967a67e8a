#pragma once
// The component-instance wrapper: how the Declarative Services runtime of
// this layer builds and drives a component class it knows only by name.
//
// A bundle exports, for each component class "a::B" of its manifest, two
// unmangled factories:
//
//     extern "C" ComponentInstance* NewInstance_a_B();        // null when allocation fails
//     extern "C" void DeleteInstance_a_B(ComponentInstance*); // null is ignored
//
// and makes the wrapper from the template below, naming the class, the
// interfaces it is registered under and, in manifest order, the types and
// names of the references its constructor takes:
//
//     return new (std::nothrow) ComponentInstanceImpl<a::B, Interfaces<a::IB, x::Other>, x::Log, y::Work>(
//         {"logger", "work"});
//
// The runtime then calls, on one instance: CreateInstance (the constructor,
// with each reference's bound service as std::shared_ptr of its type), then
// Activate; Modified when its record's properties change; Deactivate before
// DeleteInstance_... . Activate, Modified and Deactivate call the class's
// members of those names when it has them:
//
//     void Activate(const std::shared_ptr<ComponentContext>&);
//     void Modified(const std::shared_ptr<ComponentContext>&, const AnyMap& properties);
//     void Deactivate(const std::shared_ptr<ComponentContext>&);
//
// GetInterfaceMap gives the object once per interface, cast to it, which is
// what a class with several bases needs to be registered under each.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cppmicroservices/servicecomponent/ComponentContext.h"

namespace cppmicroservices::service::component::detail {

template <class... Is>
struct Interfaces {};

class ComponentInstance {
public:
    virtual ~ComponentInstance() = default;
    // Throws what the constructor throws, or std::runtime_error when a
    // reference has no bound service.
    virtual void CreateInstance(const std::shared_ptr<ComponentContext>& context) = 0;
    virtual void Activate() = 0;
    virtual void Modified(const AnyMap& properties) = 0;
    virtual void Deactivate() = 0;
    // Empty before CreateInstance.
    virtual InterfaceMap GetInterfaceMap() const = 0;
    virtual std::vector<std::string> GetReferenceNames() const = 0;
};

namespace traits {
using Context = std::shared_ptr<ComponentContext>;
template <class T, class = void>
struct HasActivate : std::false_type {};
template <class T>
struct HasActivate<T, std::void_t<decltype(std::declval<T&>().Activate(std::declval<const Context&>()))>>
    : std::true_type {};
template <class T, class = void>
struct HasDeactivate : std::false_type {};
template <class T>
struct HasDeactivate<T, std::void_t<decltype(std::declval<T&>().Deactivate(std::declval<const Context&>()))>>
    : std::true_type {};
template <class T, class = void>
struct HasModified : std::false_type {};
template <class T>
struct HasModified<T, std::void_t<decltype(std::declval<T&>().Modified(std::declval<const Context&>(),
                                                                       std::declval<const AnyMap&>()))>>
    : std::true_type {};
}  // namespace traits

template <class Impl, class InterfaceList, class... References>
class ComponentInstanceImpl;

template <class Impl, class... Is, class... References>
class ComponentInstanceImpl<Impl, Interfaces<Is...>, References...> final : public ComponentInstance {
public:
    explicit ComponentInstanceImpl(std::vector<std::string> referenceNames = {})
        : referenceNames_(std::move(referenceNames)) {}

    void CreateInstance(const std::shared_ptr<ComponentContext>& context) override {
        context_ = context;
        impl_ = create(std::index_sequence_for<References...>{});
    }
    void Activate() override {
        if constexpr (traits::HasActivate<Impl>::value) impl_->Activate(context_);
    }
    void Modified(const AnyMap& properties) override {
        if constexpr (traits::HasModified<Impl>::value) impl_->Modified(context_, properties);
    }
    void Deactivate() override {
        if constexpr (traits::HasDeactivate<Impl>::value) impl_->Deactivate(context_);
    }
    InterfaceMap GetInterfaceMap() const override {
        if (!impl_) return {};
        return InterfaceMap{{us_service_interface_iid<Is>(), std::static_pointer_cast<Is>(impl_)}...};
    }
    std::vector<std::string> GetReferenceNames() const override { return referenceNames_; }

    // The object itself, for tests.
    std::shared_ptr<Impl> GetInstance() const { return impl_; }

private:
    template <std::size_t... N>
    std::shared_ptr<Impl> create(std::index_sequence<N...>) {
        if (referenceNames_.size() != sizeof...(References))
            throw std::runtime_error("component wrapper: " + std::to_string(referenceNames_.size()) +
                                     " reference names for " + std::to_string(sizeof...(References)) + " references");
        return std::make_shared<Impl>(bound<References>(referenceNames_[N])...);
    }
    template <class R>
    std::shared_ptr<R> bound(const std::string& name) const {
        auto service = context_->template LocateService<R>(name);
        if (!service) throw std::runtime_error("component wrapper: no service bound to the reference " + name);
        return service;
    }

    std::vector<std::string> referenceNames_;
    std::shared_ptr<ComponentContext> context_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace cppmicroservices::service::component::detail

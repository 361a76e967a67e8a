#pragma once
// The type information of one event class T: its type names from T up to
// the root event type, produced from an index when read (nothing stored),
// then the user tags the event manager attached. Instantiated inside the
// library for its four event classes.
//
//   auto info = foundation::eventmgr::detail::makeTypeInformation<builtins::VariableDisplayEvent>();
//   info->getTypeNames();   // "builtins::VariableDisplayEvent", "foundation::msg_svc::eventmgr::BaseEvent"

#include <cstddef>
#include <string>
#include <typeinfo>

#include <boost/shared_ptr.hpp>

#include "foundation/eventmgr/TypeInformation.h"

namespace foundation::eventmgr::detail {

template <class T>
class DerivedTypeInformation : public TypeInformation {
public:
    // True only for typeid(T); a base class answers false.
    bool isType(const std::type_info& type) const override;
    // Type names, then user tags in their stored order. Throws
    // std::out_of_range "userTags_ populated for event with NoUserEventTags"
    // when tags are set on a type that does not allow them.
    TypeNameRange getAllTags() const override;
    TypeNameRange getTypeNames() const override;
    // Always empty.
    TypeNameRange getExtraTypeNames() const override;
    // Same instantiation and equal getAllTags, in order.
    bool isEqual(const TypeInformation& other) const override;
    bool allowsUserTags() const override { return true; }
    bool secondaryTypeFlag() const override { return false; }

    // The name at index; std::out_of_range "eventmgr::BaseEvent has no base
    // types." past the end.
    static std::u16string typeNameAt(std::size_t index);
    static std::size_t typeNameCount();
};

// A new object on every call, in one allocation with its reference count.
template <class T>
boost::shared_ptr<TypeInformation> makeTypeInformation();

}  // namespace foundation::eventmgr::detail

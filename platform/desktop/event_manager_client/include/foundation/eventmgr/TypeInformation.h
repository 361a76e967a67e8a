#pragma once
// What the event manager asks of an event's kind: whether it is of a given
// class, the names from its own class up to the root event type, the user
// tags the manager attached, and whether two events' kinds are equal.
// Events hand one to BaseEvent when they are constructed.

#include <cstddef>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/range/any_range.hpp>

namespace foundation::eventmgr {

// A random-access range of UTF-16 names, each produced by value.
using TypeNameRange =
    boost::any_range<std::u16string, boost::random_access_traversal_tag, std::u16string, std::ptrdiff_t>;

class TypeInformation {
public:
    virtual ~TypeInformation() = default;
    // True when type is exactly the event's own class.
    virtual bool isType(const std::type_info& type) const = 0;
    // The type names followed by the user tags.
    virtual TypeNameRange getAllTags() const = 0;
    // The event's own class first, the root event type last.
    virtual TypeNameRange getTypeNames() const = 0;
    virtual TypeNameRange getExtraTypeNames() const = 0;
    virtual bool isEqual(const TypeInformation& other) const = 0;
    virtual bool allowsUserTags() const = 0;
    virtual bool secondaryTypeFlag() const = 0;

    // Filled by the event manager.
    std::vector<std::u16string> userTags_;
};

}  // namespace foundation::eventmgr

/*
 * Tells the event system which type names and tags belong to an event class. Each class has a
 * fixed list of names, most derived first, which is handed out as a lazy range that builds each
 * string when it is read. User tags follow the names, and equality compares the two together.
 */
#include <algorithm>
#include <stdexcept>

#include <boost/make_shared.hpp>
#include <boost/range/adaptor/transformed.hpp>
#include <boost/range/algorithm/equal.hpp>
#include <boost/range/irange.hpp>
#include <boost/range/join.hpp>

#include "builtins/VariableDisplayEvent.h"
#include "foundation/eventmgr/detail/DerivedTypeInformation.h"
#include "trelvo/lang/correction/SuggestionEvent.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

namespace foundation::eventmgr::detail {

namespace {

const char kRoot[] = "foundation::msg_svc::eventmgr::BaseEvent";

// Left undefined on purpose of the lookup: an event type without a specialisation fails to compile
// instead of getting an empty list.
template <class T>
struct Names;

template <>
struct Names<trelvo::lang::diagnostic::IssuedEnabledWarningEvent> {
    static constexpr const char* list[] = {"trelvo::lang::diagnostic::IssuedEnabledWarningEvent",
                                           "trelvo::lang::diagnostic::IssuedWarningEvent", kRoot};
};
template <>
struct Names<trelvo::lang::diagnostic::IssuedWarningEvent> {
    static constexpr const char* list[] = {"trelvo::lang::diagnostic::IssuedWarningEvent", kRoot};
};
template <>
struct Names<trelvo::lang::correction::SuggestionEvent> {
    static constexpr const char* list[] = {"trelvo::lang::correction::SuggestionEvent", kRoot};
};
template <>
struct Names<builtins::VariableDisplayEvent> {
    static constexpr const char* list[] = {"builtins::VariableDisplayEvent", kRoot};
};

std::u16string widen(const char* ascii) {
    std::u16string out;
    // Each byte becomes one UTF-16 unit, which is right for ASCII names only. The cast prevents
    // sign extension: byte 0xC3 would otherwise become 0xFFC3 where char is signed.
    for (; *ascii != '\0'; ++ascii) out.push_back(static_cast<unsigned char>(*ascii));
    return out;
}

// Returns by value so that user tags have the same element type as the names they are joined with.
std::u16string copyOf(const std::u16string& s) { return s; }

}  // namespace

template <class T>
std::size_t DerivedTypeInformation<T>::typeNameCount() {
    return std::size(Names<T>::list);
}

template <class T>
std::u16string DerivedTypeInformation<T>::typeNameAt(std::size_t index) {
    // Valid indexes end at the root name. With two names, index 2 throws.
    if (index >= typeNameCount()) throw std::out_of_range("eventmgr::BaseEvent has no base types.");
    return widen(Names<T>::list[index]);
}

template <class T>
bool DerivedTypeInformation<T>::isType(const std::type_info& type) const {
    // Matches the exact class only. The information of IssuedEnabledWarningEvent answers false for
    // IssuedWarningEvent, though that name is in its list.
    return type == typeid(T);
}

template <class T>
TypeNameRange DerivedTypeInformation<T>::getTypeNames() const {
    return boost::irange<std::size_t>(0, typeNameCount()) | boost::adaptors::transformed(&typeNameAt);
}

template <class T>
TypeNameRange DerivedTypeInformation<T>::getExtraTypeNames() const {
    return boost::irange<std::size_t>(0, 0) | boost::adaptors::transformed(&typeNameAt);
}

template <class T>
TypeNameRange DerivedTypeInformation<T>::getAllTags() const {
    const TypeNameRange names = getTypeNames();
    if (!allowsUserTags() && !userTags_.empty())
        throw std::out_of_range("userTags_ populated for event with NoUserEventTags");
    // The tags are viewed and not copied, so the range must not be used after this object is gone
    // or its tags have changed.
    return boost::join(names, userTags_ | boost::adaptors::transformed(&copyOf));
}

template <class T>
bool DerivedTypeInformation<T>::isEqual(const TypeInformation& other) const {
    // Objects of the same type share the same names, so past this point only the user tags can
    // differ, and their order counts.
    if (typeid(*this) != typeid(other)) return false;
    const TypeNameRange mine = getAllTags();
    const TypeNameRange theirs = other.getAllTags();
    return boost::size(mine) == boost::size(theirs) && boost::equal(mine, theirs);
}

template <class T>
boost::shared_ptr<TypeInformation> makeTypeInformation() {
    return boost::make_shared<DerivedTypeInformation<T>>();
}

// The templates are defined in this source file, so other files can link only to the types
// instantiated here. A new event class needs a Names specialisation and a line below.
#define TRELVO_INSTANTIATE_TYPE_INFORMATION(T) \
    template class DerivedTypeInformation<T>;  \
    template boost::shared_ptr<TypeInformation> makeTypeInformation<T>();

TRELVO_INSTANTIATE_TYPE_INFORMATION(trelvo::lang::diagnostic::IssuedEnabledWarningEvent)
TRELVO_INSTANTIATE_TYPE_INFORMATION(trelvo::lang::diagnostic::IssuedWarningEvent)
TRELVO_INSTANTIATE_TYPE_INFORMATION(trelvo::lang::correction::SuggestionEvent)
TRELVO_INSTANTIATE_TYPE_INFORMATION(builtins::VariableDisplayEvent)

}  // namespace foundation::eventmgr::detail

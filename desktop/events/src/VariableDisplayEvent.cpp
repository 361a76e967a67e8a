/*
 * Carries the name of a variable as an event. The constructors label it with its own type
 * information, clone() returns a heap copy owned by the caller, and one routine both saves and
 * loads it.
 */
#include "ArchiveSupport.h"

#include "builtins/VariableDisplayEvent.h"

#include <boost/serialization/base_object.hpp>
#include <boost/serialization/string.hpp>

#include "foundation/eventmgr/detail/DerivedTypeInformation.h"

BOOST_CLASS_EXPORT_IMPLEMENT(builtins::VariableDisplayEvent)

namespace builtins {

using foundation::eventmgr::detail::makeTypeInformation;

VariableDisplayEvent::VariableDisplayEvent() : BaseEvent(makeTypeInformation<VariableDisplayEvent>()) {}

VariableDisplayEvent::VariableDisplayEvent(const std::string& variable)
    : BaseEvent(makeTypeInformation<VariableDisplayEvent>()), variable_(variable) {}

VariableDisplayEvent::VariableDisplayEvent(const VariableDisplayEvent& other) = default;

VariableDisplayEvent::~VariableDisplayEvent() = default;

VariableDisplayEvent* VariableDisplayEvent::clone() const { return new VariableDisplayEvent(*this); }

template <class Archive>
void VariableDisplayEvent::serializeImpl(Archive& ar, unsigned int version) {
    using boost::serialization::make_nvp;
    ar& make_nvp("VariableDisplayEvent", boost::serialization::base_object<BaseEvent>(*this));
    ar& make_nvp("Variable", variable_);
    // The version is tested after the fields, so when loading throws here, the object has already
    // been filled. Raising the class version means changing this test too.
    if (version != 1) throw trelvo::lang::ArchiveError("If no new versions have been added, VERSION should be 1.");
}

TRELVO_DEFINE_SERIALIZE_EXPLICIT(VariableDisplayEvent)

}  // namespace builtins

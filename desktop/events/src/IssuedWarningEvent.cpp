/*
 * Builds, copies, compares and archives the events that report an issued warning, with or without
 * a request id. Constructors pass a type information object to BaseEvent; the derived event
 * supplies its own through the constructors that take one, so the base never labels it as a plain
 * IssuedWarningEvent. IssuedEnabledWarningEvent adds one rule, that its warning has
 * wasDisabled=false. Constructors that receive a warning check the rule once the base is built,
 * and loading checks it again after the fields are read.
 */
#include "ArchiveSupport.h"

#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

#include <boost/serialization/base_object.hpp>
#include <typeinfo>

#include "foundation/core/diag/terminate.h"
#include "foundation/eventmgr/detail/DerivedTypeInformation.h"

// The export registration lets Boost recreate the right class when an event is loaded through a
// BaseEvent pointer.
BOOST_CLASS_EXPORT_IMPLEMENT(trelvo::lang::diagnostic::IssuedWarningEvent)
BOOST_CLASS_EXPORT_IMPLEMENT(trelvo::lang::diagnostic::IssuedEnabledWarningEvent)

namespace trelvo::lang::diagnostic {

namespace {

using foundation::eventmgr::TypeInformation;
using foundation::eventmgr::detail::makeTypeInformation;

const char kEnabledInvariant[] = "Expect an IssuedEnabledWarningEvent to have wasDisabled=false.";

}  // namespace

IssuedWarningEvent::IssuedWarningEvent() : BaseEvent(makeTypeInformation<IssuedWarningEvent>()) {}

IssuedWarningEvent::IssuedWarningEvent(const Warning& warning)
    : BaseEvent(makeTypeInformation<IssuedWarningEvent>()), warning_(warning) {}

IssuedWarningEvent::IssuedWarningEvent(IDType requestId, const Warning& warning)
    : BaseEvent(makeTypeInformation<IssuedWarningEvent>()), RequestIdAdapter(requestId), warning_(warning) {}

IssuedWarningEvent::IssuedWarningEvent(const IssuedWarningEvent& other) = default;

// Derived classes come in here with their own type information. Calling the public constructor
// instead would register the event under IssuedWarningEvent's names.
IssuedWarningEvent::IssuedWarningEvent(const boost::shared_ptr<TypeInformation>& typeInformation,
                                       const Warning& warning)
    : BaseEvent(typeInformation), warning_(warning) {}

IssuedWarningEvent::IssuedWarningEvent(const boost::shared_ptr<TypeInformation>& typeInformation, IDType requestId,
                                       const Warning& warning)
    : BaseEvent(typeInformation), RequestIdAdapter(requestId), warning_(warning) {}

IssuedWarningEvent::~IssuedWarningEvent() = default;

// The caller owns the returned object.
IssuedWarningEvent* IssuedWarningEvent::clone() const { return new IssuedWarningEvent(*this); }

bool IssuedWarningEvent::operator==(const IssuedWarningEvent& other) const {
    // The dynamic types must match first, so an IssuedEnabledWarningEvent never equals a plain
    // IssuedWarningEvent that holds the same warning and request id. The sequence number is not
    // compared.
    return typeid(*this) == typeid(other) && warning_ == other.warning_ && getRequestId() == other.getRequestId();
}

template <class Archive>
void IssuedWarningEvent::serializeImpl(Archive& ar, unsigned int version) {
    using boost::serialization::base_object;
    using boost::serialization::make_nvp;
    // Saving and loading share this code, so the order of the fields is part of the archive
    // format. Moving or renaming one breaks archives already written.
    ar& make_nvp("IssuedWarningEvent", base_object<BaseEvent>(*this));
    ar& make_nvp("IssuedWarningEvent_RequestIdAdapter", base_object<RequestIdAdapter>(*this));
    ar& make_nvp("Warning", warning_);
    archive::checkVersion(version);
}

TRELVO_DEFINE_SERIALIZE_EXPLICIT(IssuedWarningEvent)

IssuedEnabledWarningEvent::IssuedEnabledWarningEvent()
    : IssuedWarningEvent(makeTypeInformation<IssuedEnabledWarningEvent>(), Warning()) {}

IssuedEnabledWarningEvent::IssuedEnabledWarningEvent(const Warning& warning)
    : IssuedWarningEvent(makeTypeInformation<IssuedEnabledWarningEvent>(), warning) {
    // The check has to run in the body, because getWarning() reads the warning that the base
    // constructor has just stored.
    checkWasDisabled(__PRETTY_FUNCTION__);
}

IssuedEnabledWarningEvent::IssuedEnabledWarningEvent(IDType requestId, const Warning& warning)
    : IssuedWarningEvent(makeTypeInformation<IssuedEnabledWarningEvent>(), requestId, warning) {
    checkWasDisabled(__PRETTY_FUNCTION__);
}

IssuedEnabledWarningEvent::IssuedEnabledWarningEvent(const IssuedEnabledWarningEvent& other)
    : IssuedWarningEvent(other) {
    // clone() goes through this constructor, so cloning repeats the check as well.
    checkWasDisabled(__PRETTY_FUNCTION__);
}

IssuedEnabledWarningEvent::IssuedEnabledWarningEvent(const boost::shared_ptr<TypeInformation>& typeInformation,
                                                     const Warning& warning)
    : IssuedWarningEvent(typeInformation, warning) {
    checkWasDisabled(__PRETTY_FUNCTION__);
}

IssuedEnabledWarningEvent::~IssuedEnabledWarningEvent() = default;

IssuedEnabledWarningEvent* IssuedEnabledWarningEvent::clone() const { return new IssuedEnabledWarningEvent(*this); }

bool IssuedEnabledWarningEvent::operator==(const IssuedEnabledWarningEvent& other) const {
    return typeid(*this) == typeid(other) && IssuedWarningEvent::operator==(other);
}

void IssuedEnabledWarningEvent::checkWasDisabled(const char* signature) const {
    // The diagnostic switch is consulted only when the rule is broken. The signature tells which
    // constructor ran the check, since __LINE__ is the same for all of them.
    if (getWarning().getWasDisabled() && fl_diag_terminate())
        foundation::core::diag::terminate(kEnabledInvariant, "IssuedEnabledWarningEvent", __LINE__, signature);
}

template <class Archive>
void IssuedEnabledWarningEvent::serializeImpl(Archive& ar, unsigned int version) {
    // The base part must be read first, because the test below looks at the warning it restores.
    ar& boost::serialization::make_nvp("IssuedWarningEvent",
                                       boost::serialization::base_object<IssuedWarningEvent>(*this));
    archive::checkVersion(version);
    // A crafted or damaged archive must not hand out an object whose copy
    // would end in the fatal assertion.
    if (Archive::is_loading::value && getWarning().getWasDisabled()) throw ArchiveError(kEnabledInvariant);
}

TRELVO_DEFINE_SERIALIZE_EXPLICIT(IssuedEnabledWarningEvent)

}  // namespace trelvo::lang::diagnostic

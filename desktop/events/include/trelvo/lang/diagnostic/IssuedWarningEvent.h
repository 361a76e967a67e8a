#pragma once
// The events of an issued warning: IssuedWarningEvent for any warning and
// IssuedEnabledWarningEvent for one issued while enabled. Each carries the
// warning record and the request identifier of the command distributor
// request that issued it, and travels through BaseEvent pointers in the
// eight archive kinds (export keys "trelvo::lang::diagnostic::IssuedWarningEvent"
// and "trelvo::lang::diagnostic::IssuedEnabledWarningEvent", class version 1).
//
//   trelvo::lang::diagnostic::IssuedEnabledWarningEvent e(requestId, warning);
//   std::unique_ptr<foundation::eventmgr::BaseEvent> copy(e.clone());

#include <boost/serialization/export.hpp>
#include <boost/serialization/version.hpp>
#include <boost/shared_ptr.hpp>

#include "cmddistributor/RequestIdAdapter.h"
#include "foundation/eventmgr/BaseEvent.h"
#include "trelvo/lang/SerializeExplicit.h"
#include "trelvo/lang/diagnostic/Warning.h"

namespace trelvo::lang::diagnostic {

class IssuedWarningEvent : public foundation::eventmgr::BaseEvent, public cmddistributor::RequestIdAdapter {
public:
    using IDType = cmddistributor::RequestIdAdapter::IDType;

    // A default warning and an all-zero request identifier.
    IssuedWarningEvent();
    explicit IssuedWarningEvent(const Warning& warning);
    IssuedWarningEvent(IDType requestId, const Warning& warning);
    IssuedWarningEvent(const IssuedWarningEvent& other);
    ~IssuedWarningEvent() override;

    IssuedWarningEvent* clone() const override;
    bool isTRELVOClientsAllowed() const override { return true; }

    const Warning& getWarning() const { return warning_; }

    // Same dynamic type, equal warnings and equal request identifiers; the
    // BaseEvent parts are not compared.
    bool operator==(const IssuedWarningEvent& other) const;
    bool operator!=(const IssuedWarningEvent& other) const { return !(*this == other); }

    TRELVO_SERIALIZE_EXPLICIT_DECLARATIONS;

protected:
    IssuedWarningEvent(const boost::shared_ptr<foundation::eventmgr::TypeInformation>& typeInformation,
                       const Warning& warning);
    IssuedWarningEvent(const boost::shared_ptr<foundation::eventmgr::TypeInformation>& typeInformation,
                       IDType requestId, const Warning& warning);

private:
    Warning warning_;
};

// Its warning's wasDisabled is false. A constructor given a disabled
// warning reports the fatal assertion "Expect an IssuedEnabledWarningEvent
// to have wasDisabled=false." (construction goes on when the assertion gate
// answers false). Loading from an archive whose warning is disabled throws
// trelvo::lang::ArchiveError with that text, after the last field.
class IssuedEnabledWarningEvent : public IssuedWarningEvent {
public:
    IssuedEnabledWarningEvent();
    explicit IssuedEnabledWarningEvent(const Warning& warning);
    IssuedEnabledWarningEvent(IDType requestId, const Warning& warning);
    IssuedEnabledWarningEvent(const IssuedEnabledWarningEvent& other);
    ~IssuedEnabledWarningEvent() override;

    IssuedEnabledWarningEvent* clone() const override;

    bool operator==(const IssuedEnabledWarningEvent& other) const;
    bool operator!=(const IssuedEnabledWarningEvent& other) const { return !(*this == other); }

    TRELVO_SERIALIZE_EXPLICIT_DECLARATIONS;

protected:
    IssuedEnabledWarningEvent(const boost::shared_ptr<foundation::eventmgr::TypeInformation>& typeInformation,
                              const Warning& warning);

private:
    void checkWasDisabled(const char* signature) const;
};

}  // namespace trelvo::lang::diagnostic

BOOST_CLASS_VERSION(trelvo::lang::diagnostic::IssuedWarningEvent, 1)
BOOST_CLASS_VERSION(trelvo::lang::diagnostic::IssuedEnabledWarningEvent, 1)
BOOST_CLASS_EXPORT_KEY2(trelvo::lang::diagnostic::IssuedWarningEvent, "trelvo::lang::diagnostic::IssuedWarningEvent")
BOOST_CLASS_EXPORT_KEY2(trelvo::lang::diagnostic::IssuedEnabledWarningEvent,
                        "trelvo::lang::diagnostic::IssuedEnabledWarningEvent")

#pragma once
// The display of a variable by the language's built-in functions: one 8-bit
// text. Travels through BaseEvent pointers in the eight archive kinds
// (export key "builtins::VariableDisplayEvent", class version 1); a load of
// another class version fails with "If no new versions have been added,
// VERSION should be 1.".
//
//   builtins::VariableDisplayEvent e("x = 3");

#include <string>

#include <boost/serialization/export.hpp>
#include <boost/serialization/version.hpp>

#include "foundation/eventmgr/BaseEvent.h"
#include "trelvo/lang/SerializeExplicit.h"

namespace builtins {

class VariableDisplayEvent : public foundation::eventmgr::BaseEvent {
public:
    VariableDisplayEvent();
    explicit VariableDisplayEvent(const std::string& variable);
    VariableDisplayEvent(const VariableDisplayEvent& other);
    ~VariableDisplayEvent() override;

    VariableDisplayEvent* clone() const override;
    bool isTRELVOClientsAllowed() const override { return true; }

    const std::string& getVariable() const { return variable_; }

    TRELVO_SERIALIZE_EXPLICIT_DECLARATIONS;

private:
    std::string variable_;
};

}  // namespace builtins

BOOST_CLASS_VERSION(builtins::VariableDisplayEvent, 1)
BOOST_CLASS_EXPORT_KEY2(builtins::VariableDisplayEvent, "builtins::VariableDisplayEvent")

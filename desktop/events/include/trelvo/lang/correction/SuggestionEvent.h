#pragma once
// A correction suggestion of the language runtime: the suggested text and
// whether command-line output is suppressed. Travels through BaseEvent
// pointers in the eight archive kinds (export key
// "trelvo::lang::correction::SuggestionEvent", class version 1).
//
//   trelvo::lang::correction::SuggestionEvent e(u"plot(x)", false);

#include <string>

#include <boost/serialization/export.hpp>
#include <boost/serialization/version.hpp>

#include "foundation/eventmgr/BaseEvent.h"
#include "trelvo/lang/SerializeExplicit.h"

namespace trelvo::lang::correction {

class SuggestionEvent : public foundation::eventmgr::BaseEvent {
public:
    // An empty suggestion, output not suppressed.
    SuggestionEvent();
    SuggestionEvent(const std::u16string& suggestion, bool suppressCommandLineOutputEnabled);
    SuggestionEvent(const SuggestionEvent& other);
    ~SuggestionEvent() override;

    SuggestionEvent* clone() const override;
    bool isTRELVOClientsAllowed() const override { return true; }

    const std::u16string& getSuggestion() const { return suggestion_; }
    bool getSuppressCommandLineOutputEnabled() const { return suppressCommandLineOutputEnabled_; }

    TRELVO_SERIALIZE_EXPLICIT_DECLARATIONS;

private:
    std::u16string suggestion_;
    bool suppressCommandLineOutputEnabled_ = false;
};

}  // namespace trelvo::lang::correction

BOOST_CLASS_VERSION(trelvo::lang::correction::SuggestionEvent, 1)
BOOST_CLASS_EXPORT_KEY2(trelvo::lang::correction::SuggestionEvent, "trelvo::lang::correction::SuggestionEvent")

/*
 * Words an event as a line of text and builds the numbered samples that the cross-process tests
 * exchange. describe starts with the kind and sequence number, then adds fields according to the
 * dynamic type. peerSample gives equal events for equal numbers in either process, so any
 * difference between two descriptions points to the save or the load.
 */
#pragma once
// A one-line description of an event that a test and its peer process both
// print, so a load on either side can be compared as text.

#include <cstdio>
#include <sstream>
#include <string>
#include <typeinfo>

#include "Samples.h"
#include "builtins/VariableDisplayEvent.h"
#include "fl/i18n/utf.h"
#include "trelvo/lang/correction/SuggestionEvent.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

namespace trelvo::lang::test {

inline std::string describe(const foundation::eventmgr::BaseEvent& e) {
    std::ostringstream out;
    out << e.kind() << " #" << e.sequence();
    // Also matches the derived IssuedEnabledWarningEvent, which only the kind printed above tells
    // apart. An event that matches none of the three casts is described by kind and sequence
    // alone.
    if (auto* w = dynamic_cast<const diagnostic::IssuedWarningEvent*>(&e)) {
        const diagnostic::Warning& r = w->getWarning();
        out << " id=" << r.getIdentifier() << " message=" << fl::i18n::ustring_to_utf8(r.getMessage())
            << " args=" << r.getArguments().size() << " stack=" << r.getStack().size();
        for (const StackFrame& f : r.getStack())
            out << " " << fl::i18n::ustring_to_utf8(f.getFile()) << ":" << f.getLine();
        out << " disabled=" << r.getWasDisabled() << " time=" << r.getTime() << " request=";
        // The cast prints each byte as a number and not as a character; the id from peerSample
        // begins "0.0.0.42.".
        for (auto b : w->getRequestId()) out << int(b) << ".";
    } else if (auto* s = dynamic_cast<const correction::SuggestionEvent*>(&e)) {
        out << " suggestion=" << fl::i18n::ustring_to_utf8(s->getSuggestion())
            << " suppress=" << s->getSuppressCommandLineOutputEnabled();
    } else if (auto* v = dynamic_cast<const builtins::VariableDisplayEvent*>(&e)) {
        out << " variable=" << v->getVariable();
    }
    return out.str();
}

inline std::unique_ptr<foundation::eventmgr::BaseEvent> peerSample(int which) {
    diagnostic::Warning w = sampleWarning();
    // Needed for sample 0, whose class requires an enabled warning. Sample 1 takes a fresh
    // sampleWarning, so it covers a warning that is still disabled.
    w.setWasDisabled(false);
    diagnostic::IssuedWarningEvent::IDType id{};
    id[3] = 42;
    std::unique_ptr<foundation::eventmgr::BaseEvent> e;
    switch (which) {
    case 0: e = std::make_unique<diagnostic::IssuedEnabledWarningEvent>(id, w); break;
    case 1: e = std::make_unique<diagnostic::IssuedWarningEvent>(id, sampleWarning()); break;
    case 2: e = std::make_unique<correction::SuggestionEvent>(kOutsideBmp, true); break;
    // Sample 3, and also any number outside 0 to 3.
    default: e = std::make_unique<builtins::VariableDisplayEvent>("x = 3"); break;
    }
    // Gives each sample its own number, such as 102 for sample 2, so a sequence lost in the
    // archive shows up in the description.
    e->setSequence(100 + which);
    return e;
}

}  // namespace trelvo::lang::test

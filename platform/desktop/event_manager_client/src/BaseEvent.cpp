/*
 * Implements the base event: its kinds come either from texts or from a type information's names,
 * and isKindOf later compares against them. The archive headers precede the export macro so that
 * events can be saved and loaded through base pointers with those archives.
 */
#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include "foundation/eventmgr/BaseEvent.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

BOOST_CLASS_EXPORT_IMPLEMENT(foundation::eventmgr::BaseEvent)

namespace foundation::eventmgr {

namespace {

// Keeps the low byte of each unit, so U+0041 becomes "A" but U+0141 does too; only ASCII names
// survive unchanged.
std::string narrow(const std::u16string& name) { return std::string(name.begin(), name.end()); }

}  // namespace

// Used when loading creates the object: the kind stays empty and the type information null, as
// serialize restores only the sequence.
BaseEvent::BaseEvent() = default;

BaseEvent::BaseEvent(std::string kind, std::vector<std::string> baseKinds)
    : kind_(std::move(kind)), baseKinds_(std::move(baseKinds)) {}

BaseEvent::BaseEvent(const boost::shared_ptr<TypeInformation>& typeInformation) : typeInformation_(typeInformation) {
    if (!typeInformation_) throw std::invalid_argument("BaseEvent: null type information");
    bool first = true;
    for (const std::u16string& name : typeInformation_->getTypeNames()) {
        // Relies on getTypeNames giving the event's own class first; the rest keep their order,
        // nearest base first.
        if (first)
            kind_ = narrow(name);
        else
            baseKinds_.push_back(narrow(name));
        first = false;
    }
}

BaseEvent::BaseEvent(const BaseEvent& other) = default;

BaseEvent::~BaseEvent() = default;

// A derived class must override this, or its copy is cut down to a BaseEvent.
BaseEvent* BaseEvent::clone() const { return new BaseEvent(*this); }

bool BaseEvent::canBeSerialized() const { return true; }

void BaseEvent::fillStream(std::ostream& out) const { out << kind_ << " #" << sequence_; }

bool BaseEvent::isTRELVOClientsAllowed() const { return false; }

bool BaseEvent::isKindOf(const std::string& kind) const {
    return kind == kind_ || std::find(baseKinds_.begin(), baseKinds_.end(), kind) != baseKinds_.end();
}

}  // namespace foundation::eventmgr

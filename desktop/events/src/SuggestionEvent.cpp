/*
 * Carries a suggestion text and a flag for suppressing command line output as an event. The
 * constructors give BaseEvent the type information of SuggestionEvent, and clone() copies the
 * event onto the heap for the caller to own.
 */
#include "ArchiveSupport.h"

#include "trelvo/lang/correction/SuggestionEvent.h"

#include <boost/serialization/base_object.hpp>

#include "foundation/eventmgr/detail/DerivedTypeInformation.h"

BOOST_CLASS_EXPORT_IMPLEMENT(trelvo::lang::correction::SuggestionEvent)

namespace trelvo::lang::correction {

using foundation::eventmgr::detail::makeTypeInformation;

SuggestionEvent::SuggestionEvent() : BaseEvent(makeTypeInformation<SuggestionEvent>()) {}

SuggestionEvent::SuggestionEvent(const std::u16string& suggestion, bool suppressCommandLineOutputEnabled)
    : BaseEvent(makeTypeInformation<SuggestionEvent>()),
      suggestion_(suggestion),
      suppressCommandLineOutputEnabled_(suppressCommandLineOutputEnabled) {}

SuggestionEvent::SuggestionEvent(const SuggestionEvent& other) = default;

SuggestionEvent::~SuggestionEvent() = default;

SuggestionEvent* SuggestionEvent::clone() const { return new SuggestionEvent(*this); }

template <class Archive>
void SuggestionEvent::serializeImpl(Archive& ar, unsigned int version) {
    using boost::serialization::make_nvp;
    // One routine serves both saving and loading, so the base part, text and flag must keep this
    // order and these names for existing archives to stay readable.
    ar& make_nvp("SuggestionEvent", boost::serialization::base_object<BaseEvent>(*this));
    ar& make_nvp("Suggestion", suggestion_);
    archive::boolField(ar, "SuppressCommandLineOutputEnabled", suppressCommandLineOutputEnabled_);
    archive::checkVersion(version);
}

TRELVO_DEFINE_SERIALIZE_EXPLICIT(SuggestionEvent)

}  // namespace trelvo::lang::correction

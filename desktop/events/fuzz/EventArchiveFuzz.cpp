// Loads arbitrary bytes as an event archive through a BaseEvent pointer. The
// first byte picks the archive kind (typed or polymorphic xml, text or
// binary); the rest is the archive.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <sstream>
#include <string>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/polymorphic_binary_iarchive.hpp>
#include <boost/archive/polymorphic_text_iarchive.hpp>
#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include "builtins/VariableDisplayEvent.h"
#include "trelvo/lang/correction/SuggestionEvent.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

namespace {

using foundation::eventmgr::BaseEvent;

template <class Archive, class Interface = Archive>
void loadEvent(std::istream& in) {
    Archive archive(in);
    BaseEvent* event = nullptr;
    try {
        static_cast<Interface&>(archive) >> boost::serialization::make_nvp("event", event);
    } catch (...) {
        // Boost leaves a refused event to the caller.
        delete event;
        throw;
    }
    std::unique_ptr<BaseEvent> owned(event);
    if (owned) std::unique_ptr<BaseEvent> copy(owned->clone());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    namespace ba = boost::archive;
    try {
        switch (data[0] % 6) {
        case 0: loadEvent<ba::xml_iarchive>(in); break;
        case 1: loadEvent<ba::text_iarchive>(in); break;
        case 2: loadEvent<ba::binary_iarchive>(in); break;
        case 3: loadEvent<ba::polymorphic_xml_iarchive, ba::polymorphic_iarchive>(in); break;
        case 4: loadEvent<ba::polymorphic_text_iarchive, ba::polymorphic_iarchive>(in); break;
        default: loadEvent<ba::polymorphic_binary_iarchive, ba::polymorphic_iarchive>(in); break;
        }
    } catch (const std::exception&) {
        // Refused input: Boost's archive errors, the library's own, malformed
        // UTF-8 and allocation failures all derive from std::exception.
    }
    return 0;
}

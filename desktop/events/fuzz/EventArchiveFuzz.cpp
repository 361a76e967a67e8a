// Loads arbitrary bytes as an archive of one event class. The first byte
// picks the archive kind (typed or polymorphic, text or binary), the second
// the event class; the rest is the archive. Each event is loaded in place,
// not through a BaseEvent pointer, and not from xml: Boost's pointer load
// indexes its class table with the class number it reads, unchecked, and its
// xml reader overruns its own buffer on a crafted closing tag, both before
// any code of this library runs (README). In place, arbitrary bytes reach the
// events' own fields, versions and checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <memory>
#include <sstream>
#include <string>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/polymorphic_binary_iarchive.hpp>
#include <boost/archive/polymorphic_text_iarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include "builtins/VariableDisplayEvent.h"
#include "trelvo/lang/correction/SuggestionEvent.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

// Boost's text and binary readers allocate whatever length a string or a
// class name claims before reading it. Single allocations above this bound
// fail as std::bad_alloc here, so the run goes on looking for faults of
// the library instead of stopping at the memory limit.
constexpr std::size_t kLargestAllocation = std::size_t(256) << 20;

// Every form of new and delete goes through malloc and free, so the
// sanitizer sees one allocator whichever form a caller pairs.
namespace {

void* allocate(std::size_t size, std::size_t alignment) {
    if (size > kLargestAllocation) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return allocateOrThrow(n, 0); }
void* operator new[](std::size_t n) { return allocateOrThrow(n, 0); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateOrThrow(n, std::size_t(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateOrThrow(n, std::size_t(a)); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, std::size_t(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, std::size_t(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using foundation::eventmgr::BaseEvent;

template <class Event, class Archive, class Interface>
void loadEvent(std::istream& in) {
    Archive archive(in);
    Event event;
    static_cast<Interface&>(archive) >> boost::serialization::make_nvp("event", event);
    std::unique_ptr<BaseEvent> copy(event.clone());
}

template <class Archive, class Interface = Archive>
void loadAny(std::uint8_t which, std::istream& in) {
    switch (which % 4) {
    case 0: loadEvent<trelvo::lang::diagnostic::IssuedWarningEvent, Archive, Interface>(in); break;
    case 1: loadEvent<trelvo::lang::diagnostic::IssuedEnabledWarningEvent, Archive, Interface>(in); break;
    case 2: loadEvent<trelvo::lang::correction::SuggestionEvent, Archive, Interface>(in); break;
    default: loadEvent<builtins::VariableDisplayEvent, Archive, Interface>(in); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    namespace ba = boost::archive;
    try {
        switch (data[0] % 4) {
        case 0: loadAny<ba::text_iarchive>(data[1], in); break;
        case 1: loadAny<ba::binary_iarchive>(data[1], in); break;
        case 2: loadAny<ba::polymorphic_text_iarchive, ba::polymorphic_iarchive>(data[1], in); break;
        default: loadAny<ba::polymorphic_binary_iarchive, ba::polymorphic_iarchive>(data[1], in); break;
        }
    } catch (const std::exception&) {
        // Refused input: Boost's archive errors, the library's own, malformed
        // UTF-8 and allocation failures all derive from std::exception.
    }
    return 0;
}

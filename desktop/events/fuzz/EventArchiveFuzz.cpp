// Loads arbitrary bytes as an event archive through a BaseEvent pointer. The
// first byte picks the archive kind (typed or polymorphic xml, text or
// binary); the rest is the archive.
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
#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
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

template <class Archive, class Interface = Archive>
void loadEvent(std::istream& in) {
    Archive archive(in);
    BaseEvent* event = nullptr;
    static_cast<Interface&>(archive) >> boost::serialization::make_nvp("event", event);
    std::unique_ptr<BaseEvent> owned(event);
    if (owned) std::unique_ptr<BaseEvent> copy(owned->clone());
}

}  // namespace

// A refused load through a pointer leaves Boost's half-loaded object, which
// may be of any exported class, behind the pointer; it cannot be freed
// safely, so leaks are not what this harness looks for.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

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

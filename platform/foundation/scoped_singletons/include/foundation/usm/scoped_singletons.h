#pragma once
// Singletons scoped to the process context or to one thread.
//
//   static const std::size_t id = foundation::usm::getNextID();
//   auto* r = static_cast<Registry*>(foundation::usm::findOrInsert(id, foundation::usm::own(new Registry)));
//
// Process-scope instances live in the process context that a host (or a
// test) opens with ProcessContext and are destroyed, newest first, when it
// closes. Storing with no active context is refused with std::logic_error;
// the object handed in is then freed through its deleter, as it is whenever
// the store does not keep it (findOrInsert finding an instance already there,
// insert finding the identifier taken). Every call is safe from any thread.

#include <cstddef>
#include <memory>

namespace foundation::usm {

using Deleter = void (*)(void*);
// An owning pointer to a stored instance and the function that frees it.
using Owned = std::unique_ptr<void, Deleter>;

template <typename T>
Owned own(T* object) {
    return Owned(object, [](void* p) { delete static_cast<T*>(p); });
}

// A fresh identifier for one kind of singleton; never 0.
std::size_t getNextID();

// True while a process context is open.
bool isRequiredContextActive();

// The instance stored under id in the process context, or nullptr (also when
// no context is open).
void* find(std::size_t id);

// The instance under id; when there is none, object is stored and returned.
// Of concurrent callers exactly one object is kept; the others are freed.
void* findOrInsert(std::size_t id, Owned object);

// Stores object under id; throws std::logic_error when id is taken.
void insert(std::size_t id, Owned object);

// Opens the process context; closing it destroys its instances. One context
// at a time: opening a second while one is open throws std::logic_error.
class ProcessContext {
public:
    ProcessContext();
    ~ProcessContext();
    ProcessContext(const ProcessContext&) = delete;
    ProcessContext& operator=(const ProcessContext&) = delete;
};

namespace thisthread {
// As the process-scope findOrInsert, for the calling thread alone; its
// instances are destroyed when the thread ends. Needs no context.
void* findOrInsert(std::size_t id, Owned object);
}  // namespace thisthread

}  // namespace foundation::usm

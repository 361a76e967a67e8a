/*
 * Keeps type-erased instances by identifier, in one store for the process and one for each thread
 * that asks. The process store takes objects only while a ProcessContext is open, and one mutex
 * guards both that flag and the store. Rejected or expiring objects are freed with the mutex
 * released, because their destructors may call back into these functions and the mutex is not
 * recursive. The thread stores need no lock.
 */
#include "foundation/usm/scoped_singletons.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace foundation::usm {
namespace {

struct Store {
    std::map<std::size_t, Owned> instances;
    std::vector<std::size_t> order;  // insertion order, for destruction newest first

    // The caller must have checked that id is free. Otherwise emplace would keep the old instance,
    // and the returned pointer would not belong to the stored one.
    void* put(std::size_t id, Owned object) {
        void* p = object.get();
        instances.emplace(id, std::move(object));
        order.push_back(id);
        return p;
    }

    // Destroys newest first; an instance's destructor may look others up.
    void clear(std::unique_lock<std::mutex>* lock) {
        // The list is looked at afresh on each pass, so an instance stored by a destructor is
        // destroyed as well. With 1, 2 and 3 stored in that order, 3 goes first and can still find
        // 1 and 2.
        while (!order.empty()) {
            std::size_t id = order.back();
            order.pop_back();
            auto it = instances.find(id);
            if (it == instances.end()) continue;
            Owned victim = std::move(it->second);
            // Taken out of the map before its deleter runs, so a lookup from the destructor does
            // not return the object being destroyed.
            instances.erase(it);
            if (lock) lock->unlock();
            victim.reset();
            if (lock) lock->lock();
        }
    }
};

struct Process {
    std::mutex mutex;
    bool active = false;
    Store store;
};

Process& process() {
    static Process* p = new Process;  // outlives every library's static destructors
    return *p;
}

std::atomic<std::size_t> nextID{1};

void refuseWithoutContext() { throw std::logic_error("no active process context: scoped singleton not stored"); }

}  // namespace

std::size_t getNextID() { return nextID.fetch_add(1); }

bool isRequiredContextActive() {
    auto& p = process();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.active;
}

void* find(std::size_t id) {
    auto& p = process();
    std::lock_guard<std::mutex> lock(p.mutex);
    auto it = p.store.instances.find(id);
    return it == p.store.instances.end() ? nullptr : it->second.get();
}

void* findOrInsert(std::size_t id, Owned object) {
    auto& p = process();
    std::unique_lock<std::mutex> lock(p.mutex);
    if (!p.active) {
        lock.unlock();
        object.reset();
        refuseWithoutContext();
    }
    auto it = p.store.instances.find(id);
    if (it != p.store.instances.end()) {
        // Read under the lock, because the iterator must not be used once other threads can change
        // the map.
        void* existing = it->second.get();
        lock.unlock();
        object.reset();
        return existing;
    }
    return p.store.put(id, std::move(object));
}

void insert(std::size_t id, Owned object) {
    auto& p = process();
    std::unique_lock<std::mutex> lock(p.mutex);
    if (!p.active) {
        lock.unlock();
        object.reset();
        refuseWithoutContext();
    }
    if (p.store.instances.count(id)) {
        lock.unlock();
        object.reset();
        throw std::logic_error("scoped singleton " + std::to_string(id) + " already stored");
    }
    p.store.put(id, std::move(object));
}

ProcessContext::ProcessContext() {
    auto& p = process();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.active) throw std::logic_error("a process context is already active");
    p.active = true;
}

ProcessContext::~ProcessContext() {
    auto& p = process();
    std::unique_lock<std::mutex> lock(p.mutex);
    // active stays true until the store is empty: destructors can still store instances, and no
    // second context can open in the meantime.
    p.store.clear(&lock);
    p.active = false;
}

namespace thisthread {

void* findOrInsert(std::size_t id, Owned object) {
    struct ThreadStore {
        Store store;
        // Runs as the thread ends; there is no mutex to release around the deleters, hence the
        // null pointer.
        ~ThreadStore() { store.clear(nullptr); }
    };
    thread_local ThreadStore t;
    auto it = t.store.instances.find(id);
    if (it != t.store.instances.end()) {
        object.reset();
        return it->second.get();
    }
    return t.store.put(id, std::move(object));
}

}  // namespace thisthread
}  // namespace foundation::usm

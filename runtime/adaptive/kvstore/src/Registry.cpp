/*
 * Shares one memory block per instance specifier among its openers. The registry holds weak
 * references only, so the openers own the block and BlockDeleter ends it with the last of them;
 * the storage's destructor then calls forgetIfGone to clear the entry. The mutex is not recursive,
 * so a construct callback must not call back into the same registry.
 */
#include "Registry.h"

#include <cstdlib>
#include <exception>

#include <boost/filesystem/operations.hpp>

#include <ara/per/internal/database_path.h>

namespace ara::per::internal {

// The memory comes from malloc, so the object's destructor has to be run by hand before the block
// is freed.
void BlockDeleter::operator()(void* block) const {
    if (destroy) destroy(block);
    std::free(block);
}

std::pair<std::shared_ptr<void>, bool> Registry::lookUp(const ara::core::InstanceSpecifier& specifier,
                                                        std::size_t blockSize,
                                                        const std::function<bool(std::shared_ptr<void>&)>& construct) {
    const std::string text = toText(specifier);
    // Released after the lock: destroying a storage takes the lock itself.
    std::shared_ptr<void> failed;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(text);
    if (it != entries_.end()) {
        // Tests and takes ownership in one step, so the storage cannot vanish in between. An
        // expired entry falls through and is overwritten below.
        if (auto live = it->second.lock()) return {std::move(live), false};
    }
    try {
        const boost::filesystem::path folder = boost::filesystem::path(getDataBasePath(specifier)).parent_path();
        if (!boost::filesystem::exists(folder)) boost::filesystem::create_directories(folder);
        // malloc(0) may return null, which would look like a lack of memory, so at least one byte
        // is requested.
        void* raw = std::malloc(blockSize ? blockSize : 1);
        if (!raw) return {nullptr, false};
        std::shared_ptr<void> block(raw, BlockDeleter{});
        entries_[text] = block;
        if (construct && !construct(block)) {
            entries_.erase(text);
            failed = std::move(block);
            return {nullptr, false};
        }
        return {std::move(block), true};
    } catch (const std::exception&) {
        // No path, no folder or no memory: the caller gets no storage.
        return {nullptr, false};
    }
}

bool Registry::isOpen(const std::string& specifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(specifier);
    return it != entries_.end() && !it->second.expired();
}

void Registry::forgetIfGone(const std::string& specifier) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = entries_.find(specifier);
    // The expiry test spares a block that a new opener registered while the old storage was being
    // destroyed.
    if (it != entries_.end() && it->second.expired()) entries_.erase(it);
}

std::string toText(const ara::core::InstanceSpecifier& specifier) {
    const auto view = specifier.ToString();
    return std::string(view.data(), static_cast<std::size_t>(view.size()));
}

// Never destroyed: storages held in static objects may outlive any ordinary
// static of this library.
Registry& keyValueRegistry() {
    static Registry& registry = *new Registry;
    return registry;
}

Registry& fileRegistry() {
    static Registry& registry = *new Registry;
    return registry;
}

}  // namespace ara::per::internal

/*
 * Keeps one support package root for the whole process behind a mutex, shared by all readers,
 * since SupportPackageRootReader holds no state itself.
 */
#include "SupportPackageRootReader.h"

#include <mutex>
#include <stdexcept>

namespace {
struct State {
    std::mutex mutex;
    fl::filesystem::upath root;
    int failures = 0;
};
State& state() {
    static State s;
    return s;
}
}  // namespace

fl::filesystem::upath SupportPackageRootReader::getSupportPackageRootNoCreate() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Forced failures come before the check for a root, so each uses up one read even when no root
    // is set. After failNextReads(2) the third read answers normally.
    if (state().failures > 0) {
        --state().failures;
        throw std::runtime_error("support package root cannot be read");
    }
    if (state().root.empty()) throw std::runtime_error("no support package root set");
    return state().root;
}

void SupportPackageRootReader::setRoot(const fl::filesystem::upath& root) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().root = root;
}

void SupportPackageRootReader::failNextReads(int count) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().failures = count;
}

/*
 * Keeps the installed products in process-wide state and answers queries from it. Both query
 * overloads end in one function that counts the call, fails if a failure is due, and otherwise
 * looks up the root and flag. As the state is shared by every Engine object, what setInstalled
 * stores is seen by all of them.
 */
#include "install/engine/Engine.h"

#include <mutex>
#include <stdexcept>

namespace install::engine {
namespace {

struct State {
    std::mutex mutex;
    // Keyed by the root's text and the support package flag, so one root can hold two separate
    // sets.
    std::map<std::pair<fl::ustring, bool>, InstalledProducts> installed;
    int failures = 0;
    int queries = 0;
};

State& state() {
    static State s;
    return s;
}

InstalledProducts query(const fl::filesystem::upath& root, bool supportPackages) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Counted before the failure check, so failed queries are included.
    ++state().queries;
    if (state().failures > 0) {
        --state().failures;
        throw std::runtime_error("installer query failed");
    }
    auto it = state().installed.find({root.string(), supportPackages});
    // Returns a copy, so the caller can use the map after the lock is released; the Product
    // objects in it stay shared.
    return it == state().installed.end() ? InstalledProducts{} : it->second;
}

}  // namespace

InstalledProducts Engine::getInstalledCorvantisProducts(const fl::filesystem::upath& root) const {
    return query(root, false);
}

InstalledProducts Engine::getInstalledCorvantisProducts(const fl::filesystem::upath& root, bool supportPackages) const {
    return query(root, supportPackages);
}

void Engine::setInstalled(const fl::filesystem::upath& root, bool supportPackages, InstalledProducts products) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Replaces the whole set stored for this root and flag; nothing is merged.
    state().installed[{root.string(), supportPackages}] = std::move(products);
}

void Engine::clear() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().installed.clear();
    // The query count is kept, so a caller that wants the number of new queries has to compare two
    // readings.
    state().failures = 0;
}

void Engine::failNextQueries(int count) {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Sets the number rather than adding to it: 2 followed by 1 leaves one failure, and 0 cancels
    // those still due.
    state().failures = count;
}

int Engine::queries() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().queries;
}

}  // namespace install::engine

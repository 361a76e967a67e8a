#pragma once
// A thread-safe list of what ran, in the order it ran, for tests of code
// that runs work on pools and strands.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "vy/testing/Process.h"

namespace vy::scheduler::test {

class Journal {
public:
    void add(const std::string& entry) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(entry);
    }
    std::vector<std::string> get() const {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
    }
    std::size_t size() const { return get().size(); }
    bool waitForSize(std::size_t n) const {
        using namespace std::chrono_literals;
        return vy::testing::waitFor([&] { return size() >= n; }, 20s, 1ms);
    }
    std::size_t count(const std::string& entry) const {
        auto all = get();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), entry));
    }
    // Entries "<prefix>:<rest>" of one prefix, as <rest>.
    std::vector<std::string> of(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : get()) {
            if (e.rfind(prefix + ":", 0) == 0) {
                out.push_back(e.substr(prefix.size() + 1));
            }
        }
        return out;
    }
    // Every entry that does not end with suffix.
    std::vector<std::string> without(const std::string& suffix) const {
        std::vector<std::string> out;
        for (const auto& e : get()) {
            if (e.size() < suffix.size() || e.compare(e.size() - suffix.size(), suffix.size(), suffix) != 0) {
                out.push_back(e);
            }
        }
        return out;
    }
    std::ptrdiff_t indexOf(const std::string& entry) const {
        auto all = get();
        auto it = std::find(all.begin(), all.end(), entry);
        return it == all.end() ? -1 : it - all.begin();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> entries;
};

}  // namespace vy::scheduler::test

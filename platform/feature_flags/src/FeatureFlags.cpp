/*
 * Keeps a process-wide table of named on/off flags, written by the testing functions and read by
 * the rest. The mutex guards the map alone; the flags are atomics, so a handle holding a data
 * pointer can read them without a lookup or a lock.
 */
#include "foundation/feature/FeatureFlags.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace foundation::feature {

namespace {

struct FeatureData {
    std::atomic<bool> defined{false};
    std::atomic<bool> on{false};
};

// Entries are never erased: handles cache the data pointers.
struct FeatureTable {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<FeatureData>> features;

    FeatureData* find(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = features.find(name);
        return it == features.end() ? nullptr : it->second.get();
    }
    FeatureData& entry(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        // A first use inserts a null slot, which is filled under the same lock. The new entry
        // starts undefined, so DefinedData hides it until setFeature finishes.
        auto& slot = features[name];
        if (!slot) slot = std::make_unique<FeatureData>();
        return *slot;
    }
};

FeatureTable& Table() {
    static FeatureTable table;
    return table;
}

const FeatureData* DefinedData(const std::string& name) {
    const FeatureData* data = Table().find(name);
    return data && data->defined.load() ? data : nullptr;
}

}  // namespace

bool hasFeature(const std::string& name) { return DefinedData(name) != nullptr; }

IFeature::~IFeature() = default;

std::string IFeature::getName() const { return name_ ? name_ : ""; }

IFeature::operator bool() const {
    const auto* data = static_cast<const FeatureData*>(getDataPtr());
    // Checks defined again because a cached pointer outlives removeFeature.
    return data && data->defined.load() && data->on.load();
}

namespace management::process {

const void* getDataPtr(const std::string& name) { return DefinedData(name); }

}  // namespace management::process

namespace testing {

void setFeature(const std::string& name, bool on) {
    FeatureData& data = Table().entry(name);
    // Stored before defined, so a reader that sees a new feature as defined does not find its
    // initial off value.
    data.on.store(on);
    data.defined.store(true);
}

void removeFeature(const std::string& name) {
    if (FeatureData* data = Table().find(name)) data->defined.store(false);
}

}  // namespace testing

}  // namespace foundation::feature

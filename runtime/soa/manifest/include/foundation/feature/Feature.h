#pragma once
// Handle of one named feature of the host's feature-flag library.
//
//   static const foundation::feature::Feature<foundation::feature::kProcessScope> f("PersistencyJSON_src");
//   if (foundation::feature::hasFeature("PersistencyJSON_src") && f) { ... }
//
// The handle resolves the feature's data on first use and caches it; while
// the feature is not defined the data is null, nothing is cached, and the
// handle converts to false. Safe to use from several threads.

#include <atomic>

#include "foundation/feature/FeatureFlags.h"

namespace foundation::feature {

template <Scope S>
class Feature : public IFeature {
public:
    // A constant: a static handle needs no run-time initialisation.
    constexpr explicit Feature(const char* name) : IFeature(name) {}
    ~Feature() override = default;

    Scope getScope() const override { return S; }

    const void* getDataPtr() const override {
        if (const void* cached = data_.load(std::memory_order_acquire)) return cached;
        const void* resolved = management::process::getDataPtr(getName());
        // A null result is not cached: the feature may be defined later.
        if (resolved) data_.exchange(resolved, std::memory_order_acq_rel);
        return resolved;
    }

private:
    mutable std::atomic<const void*> data_{nullptr};
};

}  // namespace foundation::feature

#pragma once
// Runs a function when the guard goes out of scope, unless released.
//
//   ++inFlight;
//   foundation::core::util::scope_guard done([&] { --inFlight; });

#include <cassert>
#include <functional>
#include <utility>

namespace foundation::core::util {

class scope_guard {
public:
    scope_guard() = default;
    explicit scope_guard(std::function<void()> fn) : fn_(std::move(fn)) {}
    scope_guard(const scope_guard&) = delete;
    scope_guard& operator=(const scope_guard&) = delete;

    // The function is moved out first, so the guard is empty while it runs;
    // what it throws is swallowed, a destructor must not throw.
    ~scope_guard() {
        if (fn_) {
            std::function<void()> fn = std::move(fn_);
            fn_ = nullptr;
            try {
                fn();
            } catch (...) {
            }
        }
        assert(!fn_);
    }

    void arm(std::function<void()> fn) { fn_ = std::move(fn); }
    void release() { fn_ = nullptr; }

private:
    std::function<void()> fn_;
};

}  // namespace foundation::core::util

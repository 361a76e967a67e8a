#pragma once
// Runs a function when the scope ends, unless dismissed first: for undoing a
// step (a signal disposition, a half-made set-up) on every way out.
//
//     vy::internal::ScopeGuard restore([&] { ::sigaction(SIGCHLD, &old, nullptr); });

#include <utility>

namespace vy::internal {

template <typename F>
class ScopeGuard {
public:
    explicit ScopeGuard(F fn) noexcept(noexcept(F(std::move(fn)))) : fn_(std::move(fn)) {}
    ~ScopeGuard() {
        if (active_) fn_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // The step succeeded as a whole: nothing to undo.
    void dismiss() noexcept { active_ = false; }

private:
    F fn_;
    bool active_ = true;
};

}  // namespace vy::internal

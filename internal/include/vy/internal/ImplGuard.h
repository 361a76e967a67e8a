#pragma once
// The implementation pointer of a direct-call proxy (directory, storage)
// and the reader/writer lock that guards it.
//
//   vy::internal::ImplGuard<Store> guard(&store);
//   // in a posted call:      Store& s = call->hold.enter(guard, "Store instance has been shut down");
//   // once its answer is set: call->hold.leave();
//   // at shut-down:           guard.detach();   // returns once no call is inside
//
// How long a call holds it: from before it enters the implementation until
// its answer (value or exception) is set. So once detach() returns, every
// call that reached the implementation has answered, and the owner may
// destroy the implementation with nothing computed from it still on its way.
// The hold is given back by the worker that took it, right after the answer
// (the proxy base's after-answer step), never when the last copy of the task
// goes: a shared lock must be released by the thread that took it, and a
// copy kept alive elsewhere would hold it while its worker runs other tasks.

#include <shared_mutex>
#include <stdexcept>
#include <string>

namespace vy::internal {

template <typename Impl>
class ImplGuard {
public:
    explicit ImplGuard(Impl* impl) : impl_(impl) {}
    ImplGuard(const ImplGuard&) = delete;
    ImplGuard& operator=(const ImplGuard&) = delete;

    // Waits until no call holds the guard; from then on enter() throws.
    void detach() {
        std::unique_lock<std::shared_mutex> lock(mutex_);
        impl_ = nullptr;
    }

    // One call's hold on the guard.
    class Hold {
    public:
        // Holds the guard and returns the implementation; throws
        // std::runtime_error(shutDownText) after detach().
        Impl& enter(ImplGuard& guard, const std::string& shutDownText) {
            lock_ = std::shared_lock<std::shared_mutex>(guard.mutex_);
            if (!guard.impl_) throw std::runtime_error(shutDownText);
            return *guard.impl_;
        }
        // Gives the hold back; nothing when it holds nothing.
        void leave() {
            if (lock_.owns_lock()) lock_.unlock();
        }

    private:
        std::shared_lock<std::shared_mutex> lock_;
    };

private:
    std::shared_mutex mutex_;
    Impl* impl_;
};

}  // namespace vy::internal

/*
 * Waits by calling a user function in a tight loop until it returns true or stop() is called.
 */
#include "vy/scheduler/ExtPollTimer.h"

#include <functional>

namespace vy::scheduler {

ExtPollTimer::ExtPollTimer(std::function<bool()> poll) : poll_(std::move(poll)) {}

std::int32_t ExtPollTimer::wait() {
    for (;;) {
        if (!poll_) {
            throw std::bad_function_call();
        }
        if (poll_()) {
            return 0;
        }
        // Checked after a false poll, so stop() cannot interrupt a running callback.
        if (stop_.load()) {
            return 0;
        }
    }
}

void ExtPollTimer::stop() { stop_.exchange(true); }

}  // namespace vy::scheduler

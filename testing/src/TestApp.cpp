/*
 * Finds the helper application and reads from its caught-signal mask whether it already handles
 * SIGUSR2.
 */
#include "vy/testing/TestApp.h"

#include <csignal>
#include <string>

#include "vy/testing/ProcInfo.h"

namespace vy::testing {

std::string testAppPath() { return VY_TEST_APP_PATH; }

bool testAppWaiting(pid_t pid) {
    const std::string caught = proc::statusField(pid, "SigCgt");
    if (caught.empty()) return false;
    // The mask is hexadecimal, with signal n at bit n - 1.
    return (std::stoull(caught, nullptr, 16) & (1ull << (SIGUSR2 - 1))) != 0;
}

}  // namespace vy::testing

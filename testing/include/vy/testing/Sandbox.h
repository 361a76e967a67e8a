#pragma once
// Privileged set-ups for tests: a private mount namespace, tmpfs and bind
// mounts in it, and dropping to the unprivileged user. Call them in a child
// process (runInChild): they change the whole process and stay until it ends.
//
// Each step returns a SetupStep naming what failed and why, so a test skips
// where the machine does not permit the step and fails on anything else:
//
//     auto r = runInChild([&]() -> int {
//         if (int rc = childExitCode(enterPrivateMounts())) return rc;
//         if (int rc = childExitCode(mountTmpfs(dir, "512k"))) return rc;
//         ...
//     });
//     VY_SKIP_IF_NOT_PERMITTED(r);

#include <string>
#include <sys/types.h>

#include "vy/testing/Process.h"

namespace vy::testing {

// The unprivileged user and group of the test machines.
constexpr uid_t kNobodyId = 65534;

// Exit code of a child whose set-up was not permitted (see childExitCode).
constexpr int kSetupNotPermitted = 77;

// The outcome of a set-up step: true when it worked; otherwise the step and
// the errno text ("mount tmpfs on /x: Operation not permitted").
class [[nodiscard]] SetupStep {
public:
    SetupStep() = default;
    SetupStep(std::string step, int error);
    explicit operator bool() const { return error_ == 0; }
    int error() const { return error_; }
    // The machine refuses the step (no privileges, a sandbox): a reason to skip.
    bool notPermitted() const;
    const std::string& what() const { return what_; }

private:
    int error_ = 0;
    std::string what_;
};

// unshare(CLONE_NEWNS) and every mount made private, so later mounts vanish
// with the process and never reach the machine.
SetupStep enterPrivateMounts();

// A tmpfs of the given size ("512k", "4m") mounted over dir.
SetupStep mountTmpfs(const std::string& dir, const std::string& size);

// source bound over target; readOnly remounts the binding read-only.
SetupStep bindMount(const std::string& source, const std::string& target, bool readOnly = false);

// Drops groups, gid and uid to kNobodyId. With keepSavedRoot the saved ids
// stay 0, so the process may take root back (as a service that drops its
// rights for a while does).
SetupStep dropToNobody(bool keepSavedRoot = false);

// Writes into path until its file system has not one byte left; fails
// unless the writes ended with ENOSPC.
SetupStep fillFileSystem(const std::string& path);

// In a child: 0 when the step worked; otherwise prints what failed to stderr
// and returns the exit code for it (kSetupNotPermitted when the step was
// refused, 1 otherwise).
int childExitCode(const SetupStep& step);

// Whether a child ended because its set-up was not permitted.
bool setupNotPermitted(const ProcessResult& result);

}  // namespace vy::testing

// Skips the test when a child's set-up was not permitted, with its reason;
// more text may be streamed after it.
#define VY_SKIP_IF_NOT_PERMITTED(result)             \
    if (!::vy::testing::setupNotPermitted(result)) { \
    } else                                           \
        GTEST_SKIP() << "set-up not permitted: " << (result).err

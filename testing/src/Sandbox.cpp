/*
 * Changes the mounts and user ids of the calling process, or fills a file system, so that tests
 * can run under harsh conditions. Each step reports success or the failed call with its errno as a
 * SetupStep. In a child process childExitCode turns that into an exit code, and the parent uses
 * setupNotPermitted to tell missing rights from a real failure. Mounting needs the rights that
 * dropToNobody gives up, so mounts come first.
 */
#include "vy/testing/Sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vy/internal/UniqueFd.h"

namespace vy::testing {
namespace {

SetupStep check(bool ok, const std::string& step) { return ok ? SetupStep() : SetupStep(step, errno); }

}  // namespace

SetupStep::SetupStep(std::string step, int error)
    : error_(error), what_(std::move(step) + ": " + std::strerror(error)) {}

bool SetupStep::notPermitted() const { return error_ == EPERM || error_ == EACCES; }

SetupStep enterPrivateMounts() {
    if (::unshare(CLONE_NEWNS) != 0) return SetupStep("unshare(CLONE_NEWNS)", errno);
    // A new namespace still passes mount events to its origin where mounts are shared; marking the
    // whole tree private stops that.
    return check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make / rprivate");
}

SetupStep mountTmpfs(const std::string& dir, const std::string& size) {
    const std::string options = "size=" + size;
    return check(::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0, "mount tmpfs on " + dir);
}

SetupStep bindMount(const std::string& source, const std::string& target, bool readOnly) {
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return SetupStep("bind " + source + " over " + target, errno);
    if (!readOnly) return {};
    // The first bind call ignores a read-only flag, so it takes a remount to apply it.
    return check(::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0,
                 "remount " + target + " read-only");
}

SetupStep dropToNobody(bool keepSavedRoot) {
    const uid_t saved = keepSavedRoot ? 0 : kNobodyId;
    // Groups go first and the user id last, as a process that is no longer root may not change its
    // groups. A saved id of 0 lets the process switch back to root later.
    if (::setgroups(0, nullptr) != 0) return SetupStep("setgroups", errno);
    if (::setresgid(kNobodyId, kNobodyId, saved) != 0) return SetupStep("setresgid", errno);
    return check(::setresuid(kNobodyId, kNobodyId, saved) == 0, "setresuid");
}

SetupStep fillFileSystem(const std::string& path) {
    vy::internal::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return SetupStep("open " + path, errno);
    // Blocks first, then single bytes, so that not one byte stays free.
    const std::vector<char> block(4096, 'f');
    for (std::size_t size : {block.size(), std::size_t{1}}) {
        // A short write just continues the loop. The file is left in place, so the space stays
        // taken after the descriptor closes.
        while (::write(fd.get(), block.data(), size) > 0) {
        }
        if (errno != ENOSPC) return SetupStep("fill " + path, errno);
    }
    return {};
}

int childExitCode(const SetupStep& step) {
    if (step) return 0;
    std::fprintf(stderr, "%s\n", step.what().c_str());
    std::fflush(stderr);
    return step.notPermitted() ? kSetupNotPermitted : 1;
}

// The exit code counts only after a normal exit, not after a signal.
bool setupNotPermitted(const ProcessResult& result) { return result.exited && result.exitCode == kSetupNotPermitted; }

}  // namespace vy::testing

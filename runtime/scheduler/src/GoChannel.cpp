// Go channels of orchestrated timing, handed over by the orchestrator in the
// environment.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "vy/scheduler/silsim/EventfdSyncChannel.h"
#include "vy/scheduler/silsim/SyncChannel.h"

namespace vy::scheduler::silsim {
namespace {

// Digits only, within int; -1 otherwise.
int parseDescriptor(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const long long value = std::stoll(text);
    return value > 2147483647LL ? -1 : static_cast<int>(value);
}

// The kernel names an eventfd's file "anon_inode:[eventfd]".
bool isEventFd(int fd) {
    char target[64] = {0};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == "anon_inode:[eventfd]";
}

}  // namespace

std::unique_ptr<SyncChannel> openGoChannel(std::uint32_t taskId) {
    const std::string name = "SILSIM_GO_FD_" + std::to_string(taskId);
    const char* value = std::getenv(name.c_str());
    if (!value) {
        throw std::runtime_error("Orchestrated mode requires environment variable " + name);
    }
    const int fd = parseDescriptor(value);
    if (fd < 0) {
        throw std::runtime_error("Environment variable " + name + " does not hold a descriptor number: \"" + value +
                                 "\"");
    }
    if (::fcntl(fd, F_GETFD) == -1) {
        throw std::runtime_error("Environment variable " + name + " names descriptor " + std::to_string(fd) +
                                 ", which is not open");
    }
    // Reading a terminal or a socket as a go channel would block or eat data.
    if (!isEventFd(fd)) {
        throw std::runtime_error("Environment variable " + name + " names descriptor " + std::to_string(fd) +
                                 ", which is not an eventfd");
    }
    // The descriptor stays the orchestrator's.
    return std::make_unique<EventfdSyncChannel>(fd, false);
}

}  // namespace vy::scheduler::silsim

#pragma once
// Runs board_deploy_daemon as a separate process with its own /opt (a tmpfs
// in a private mount namespace) and its own host name (a UTS namespace), so
// the fixed paths and topic names stay those of a target.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <random>

#include <atomic>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::daemon::test {

inline std::string daemonProgram() { return vy::testing::selfDir() + "/board_deploy_daemon"; }

inline std::string uniqueHostName() {
    static std::atomic<int> counter{0};
    return "tgt" + std::to_string(::getpid()) + "n" + std::to_string(counter++);
}

// A loopback port below the ephemeral range, so that no outgoing connection
// of a parallel test takes it between the pick and the daemon's bind.
inline int freeListenPort() {
    static std::mt19937 random(static_cast<unsigned>(::getpid()) * 7919u + static_cast<unsigned>(::time(nullptr)));
    for (int attempt = 0; attempt < 200; ++attempt) {
        int port = 20000 + static_cast<int>(random() % 12000);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (free) return port;
    }
    return vy::testing::freeTcpPort();
}

// A line of the daemon's logger as DLT's local printing shows it: the
// application and context "LNXD", the level, and the message's arguments
// separated by spaces.
inline std::string dltLine(const std::string& level, const std::vector<std::string>& args) {
    std::string line = "LNXD LNXD log " + level + " V " + std::to_string(args.size()) + " [";
    for (std::size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];
    return line + "]";
}

inline std::string portsConfig(int commandPort, int logPort) {
    return R"({"BoardDeployDaemonCommunication":{"CommandChannelPort":")" + std::to_string(commandPort) +
           R"(","LogChannelPort":")" + std::to_string(logPort) + R"("}})";
}

class DaemonProcess {
public:
    // config: content of /opt/ContainerConfig.json, or none for no file.
    // program: the daemon, or a test program built on its core library.
    DaemonProcess(const std::optional<std::string>& config, const std::vector<std::string>& daemonArgs,
                  const std::map<std::string, std::optional<std::string>>& env = {},
                  const std::string& hostName = uniqueHostName(), const std::string& program = daemonProgram())
        : hostName_(hostName) {
        std::string configPath;
        if (config) {
            configPath = root_ / "ContainerConfig.json";
            vy::testing::writeFile(configPath, *config);
        }
        std::vector<std::string> argv{"unshare",
                                      "-m",
                                      "-u",
                                      "sh",
                                      "-c",
                                      "mount -t tmpfs tmpfs /opt || exit 90; "
                                      "if [ -n \"$1\" ]; then cp \"$1\" /opt/ContainerConfig.json || exit 91; fi; "
                                      "hostname \"$2\" || exit 92; shift 2; exec \"$@\"",
                                      "sh",
                                      configPath,
                                      hostName_,
                                      program};
        argv.insert(argv.end(), daemonArgs.begin(), daemonArgs.end());
        vy::testing::ProcessOptions options;
        options.workingDir = root_.path();
        options.env = env;
        options.env["FASTRTPS_DEFAULT_PROFILES_FILE"] = std::nullopt;
        // The daemon leaves through _exit while threads of the DDS library
        // still run; the thread sanitizer would count those it finished but
        // never joined (their creation stacks end in the C++ runtime, so no
        // library suppression can name them). Races are still reported.
        if (const char* tsan = std::getenv("TSAN_OPTIONS"); tsan && options.env.count("TSAN_OPTIONS") == 0) {
            options.env["TSAN_OPTIONS"] = std::string(tsan) + ":report_thread_leaks=0";
        }
        process_ = std::make_unique<vy::testing::BackgroundProcess>(argv, options);
    }

    const std::string& hostName() const { return hostName_; }
    vy::testing::BackgroundProcess& process() { return *process_; }
    [[nodiscard]] bool waitOut(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return vy::testing::waitFor([&] { return process_->outSoFar().find(text) != std::string::npos; }, timeout);
    }

private:
    vy::testing::TempDir root_{"daemon"};
    std::string hostName_;
    std::unique_ptr<vy::testing::BackgroundProcess> process_;
};

}  // namespace vy::daemon::test

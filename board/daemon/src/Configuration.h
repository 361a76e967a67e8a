#pragma once
// Channel configuration, the daemon's logger and small file helpers.

#include <cstdint>
#include <string>

#include <ara/log/logger.h>

namespace vy::daemon {

// The channel configuration file of the target. The path is fixed; tests give
// the daemon its own /opt (a tmpfs in a private mount namespace) and its own
// host name (a UTS namespace) instead of a setting.
constexpr const char* kContainerConfigPath = "/opt/ContainerConfig.json";

struct ChannelEndpoint {
    std::string address;
    std::uint16_t port = 0;
};

class BoardDeployDaemonConfiguration {
public:
    // Sets the defaults and reads kContainerConfigPath; never throws.
    BoardDeployDaemonConfiguration();
    // The same with another file (tests).
    explicit BoardDeployDaemonConfiguration(const std::string& path);

    ChannelEndpoint commandChannel;
    ChannelEndpoint logChannel;

private:
    void Read(const std::string& path);
};

ara::log::Logger& DaemonLogger();

// Whole content of a file; empty text (and a line on the error stream) when
// it cannot be opened.
std::string ReadFileText(const std::string& path);

// Value of an environment variable, or empty text when unset.
std::string GetEnvironment(const std::string& name);

}  // namespace vy::daemon

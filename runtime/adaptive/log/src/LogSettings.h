#pragma once
// Where the registry's settings come from: each library that compiles the
// registry supplies readLogSettings() (the manifest reader in this library).

#include <optional>
#include <string>

namespace ara::log::detail {

struct LogSettings {
    // Replaces the first logger's context id as application id when set.
    std::optional<std::string> appId;
    std::string defaultLogLevel;
    std::string logMode;
    std::string logFilePath;
};

// nullopt when there is no manifest to read (the registry says so and keeps
// its defaults).
std::optional<LogSettings> readLogSettings();

}  // namespace ara::log::detail

#pragma once
// Starting an application process with its limits and environment.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "ProcessTable.h"

namespace vy::daemon {

struct LimitPair {
    std::uint32_t soft = 0;
    std::uint32_t hard = 0;
};

enum ResourceKind : std::int32_t {
    AddressSpace = 0,
    CoreFileSize = 1,
    ProcessorTime = 2,
    DataSegment = 3,
    OpenFiles = 4,
    Stack = 5,
};

class ResourceLimitsConfigurator {
public:
    [[nodiscard]] virtual bool SetLimit(std::int32_t kind, const LimitPair& limit) = 0;
    virtual ~ResourceLimitsConfigurator() = default;
};

class UlimitsConfigurator : public ResourceLimitsConfigurator {
public:
    // The fixed table given to every application.
    UlimitsConfigurator();
    explicit UlimitsConfigurator(std::unordered_map<std::int32_t, LimitPair> table) : table_(std::move(table)) {}
    // Sets the calling process's limit; unknown kinds do nothing and succeed.
    [[nodiscard]] bool SetLimit(std::int32_t kind, const LimitPair& limit) override;
    const std::unordered_map<std::int32_t, LimitPair>& table() const { return table_; }

private:
    std::unordered_map<std::int32_t, LimitPair> table_;
};

// Starts the program args[0] in workingDir. True when the program is running
// (exec succeeded); process then holds its handle. On failure error holds the
// system error number of the failing step.
[[nodiscard]] bool StartProcess(const std::string& workingDir, const std::vector<std::string>& args,
                                const std::shared_ptr<UlimitsConfigurator>& limits,
                                std::shared_ptr<ProcessHandle>& process, int& error);

// Whether a TCP socket can be bound to the port on "localhost".
[[nodiscard]] bool IsPortFree(int port, std::string& errorText);

struct PackageDescription {
    std::string applicationName;
    std::string version;
    std::string architecture;
    bool containsExecutable = false;
    bool serviceInterfaceEnabled = false;
};

// Reads "misc/PackageDescription.json"; throws the JSON library's error on a
// file that cannot be read, is not JSON or has a value of the wrong type.
PackageDescription ReadPackageDescription(const std::string& path);

}  // namespace vy::daemon

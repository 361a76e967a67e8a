#pragma once
// Runs per_probe, the storage driver program, in a folder and HOME of its own.

#include <string>
#include <vector>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::soa::per::test {

struct ProbeRun {
    vy::testing::ProcessResult result;
    std::vector<std::string> lines;  // the "@ " result lines, without the marker
    bool ok() const { return result.exited && result.exitCode == 0; }
    // Log output and results together, for looking up log texts.
    std::string output() const { return result.out + result.err; }
};

class ProbeEnv {
public:
    explicit ProbeEnv(const std::string& backend = "json", const std::string& applicationId = "",
                      const std::string& logLevel = "Warn");
    void writeManifest(const std::string& backend, const std::string& applicationId, const std::string& logLevel);
    ProbeRun run(const std::vector<std::string>& args, bool withHome = true) const;
    // Arguments for BackgroundProcess and runProcess.
    std::vector<std::string> argv(const std::vector<std::string>& args) const;
    vy::testing::ProcessOptions options(bool withHome = true) const;

    std::string home() const { return root_ / "home"; }
    std::string cwd() const { return root_ / "cwd"; }
    std::string dataDir() const { return home() + "/.local/soa/per"; }

private:
    vy::testing::TempDir root_{"perprobe"};
};

}  // namespace vy::soa::per::test

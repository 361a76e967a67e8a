#pragma once
// Runs the logging probe program in a working folder of its own.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::soa::log::test {

inline std::string ProbePath() { return vy::testing::selfDir() + "/svc_logging_probe"; }

struct ProbeRun {
    vy::testing::ProcessResult result;
    std::chrono::milliseconds elapsed{0};
};

// cwd holds the manifest (if any); env adds to the inherited environment.
inline ProbeRun RunProbe(const std::string& cwd, const std::vector<std::string>& args,
                         std::map<std::string, std::optional<std::string>> env = {},
                         const std::string& program = ProbePath()) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    vy::testing::ProcessOptions options;
    options.workingDir = cwd;
    options.env = std::move(env);
    options.timeout = std::chrono::seconds(20);
    const auto start = std::chrono::steady_clock::now();
    ProbeRun run;
    run.result = vy::testing::runProcess(argv, options);
    run.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return run;
}

inline std::string ProcessManifest(const std::string& members) { return "{\"Process\": {" + members + "}}"; }

}  // namespace vy::soa::log::test

/*
 * Sets up a temporary HOME and working folder with a manifest in it, runs the probe program there
 * and picks its result lines out of stdout. run() combines argv() and options(), which a test can
 * also use directly to start the same process in another way. The manifest lies in the working
 * folder, so a process started without options() would not run beside it.
 */
#include "ProbeSupport.h"

#include <sys/stat.h>

#include <sstream>

namespace vy::soa::per::test {

ProbeEnv::ProbeEnv(const std::string& backend, const std::string& applicationId, const std::string& logLevel) {
    ::mkdir(home().c_str(), 0755);
    ::mkdir(cwd().c_str(), 0755);
    writeManifest(backend, applicationId, logLevel);
}

void ProbeEnv::writeManifest(const std::string& backend, const std::string& applicationId,
                             const std::string& logLevel) {
    // The arguments enter the JSON text without escaping, so they must hold no quotes or
    // backslashes.
    vy::testing::writeFile(cwd() + "/ExecutionManifest.json",
                           "{\"Process\": {\"Name\": \"probe\", \"ApplicationID\": \"" + applicationId +
                               "\", \"LogBackend\": \"DLT\", \"LogMode\": \"Console\", \"DefaultLogLevel\": \"" +
                               logLevel + "\", \"PersistencyStorage\": \"" + backend + "\"}}\n");
}

std::vector<std::string> ProbeEnv::argv(const std::vector<std::string>& args) const {
    std::vector<std::string> all{PER_PROBE_PATH};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

vy::testing::ProcessOptions ProbeEnv::options(bool withHome) const {
    vy::testing::ProcessOptions o;
    o.workingDir = cwd();
    o.env["HOME"] = withHome ? std::optional<std::string>(home()) : std::nullopt;
    o.timeout = std::chrono::seconds(20);
    return o;
}

ProbeRun ProbeEnv::run(const std::vector<std::string>& args, bool withHome) const {
    ProbeRun run;
    run.result = vy::testing::runProcess(argv(args), options(withHome));
    std::istringstream in(run.result.out);
    for (std::string line; std::getline(in, line);) {
        // Matching at position 0 skips log lines that merely contain the marker; "@ set 0" is kept
        // as "set 0".
        if (line.rfind("@ ", 0) == 0) run.lines.push_back(line.substr(2));
    }
    return run;
}

}  // namespace vy::soa::per::test

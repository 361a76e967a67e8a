#pragma once
// Picks the manifest paths out of a generated application's command line.

#include <cstdint>
#include <string>

namespace vy::soa::common {

class ArgParser {
public:
    // "-s" / "--service-instance-manifest"
    std::string serviceInstanceManifestPath;
    // "-e" / "--execution-manifest"
    std::string executionManifestPath;
    // "-p" / "--persistency-manifest"
    std::string persistencyManifestPath;

    // Argument 0 is never examined; unrecognised arguments are skipped. An option
    // without a usable value prints a message and ends the process.
    void Parse(std::int32_t argc, const char* const* argv);
    void Clear();
};

}  // namespace vy::soa::common

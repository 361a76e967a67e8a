/*
 * Walks the command line once and copies the argument after each recognised option into the
 * matching path. Fields whose option does not appear keep what an earlier call stored, until Clear
 * empties them. An option without a usable value prints a message and ends the process at once.
 */
#include <vy/soa/common/ArgParser.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace vy::soa::common {

namespace {

// _Exit runs no destructors or exit handlers and need not flush buffers, so pending output is
// written out by hand first.
[[noreturn]] void missingValue(const char* option) {
    std::cerr << "Arguments to " << option << " must be passed to the application." << std::endl;
    std::cout.flush();
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

void ArgParser::Parse(std::int32_t argc, const char* const* argv) {
    if (argc <= 1 || argv == nullptr) return;
    struct Option {
        const char* shortName;
        const char* longName;
        // A pointer to member lets one static table serve every parser object.
        std::string ArgParser::*field;
    };
    static const Option options[] = {
        {"-s", "--service-instance-manifest", &ArgParser::serviceInstanceManifestPath},
        {"-e", "--execution-manifest", &ArgParser::executionManifestPath},
        {"-p", "--persistency-manifest", &ArgParser::persistencyManifestPath},
    };

    std::int32_t i = 1;
    while (i < argc) {
        const char* arg = argv[i];
        std::string* target = nullptr;
        for (const auto& o : options) {
            if (arg != nullptr && (std::strcmp(arg, o.shortName) == 0 || std::strcmp(arg, o.longName) == 0)) {
                target = &(this->*o.field);
                break;
            }
        }
        if (target == nullptr) {
            ++i;
            continue;
        }
        if (i + 1 < argc) {
            // Whatever follows is the value, even another option.
            *target = argv[i + 1] != nullptr ? argv[i + 1] : "";
            if (target->empty()) missingValue(arg);
            // Steps over the value too, so it is never examined as an option.
            i += 2;
            continue;
        }
        // Option as the last argument: an earlier value stands.
        if (!target->empty()) break;
        missingValue(arg);
    }
}

void ArgParser::Clear() {
    serviceInstanceManifestPath.clear();
    executionManifestPath.clear();
    persistencyManifestPath.clear();
}

}  // namespace vy::soa::common

// Prints what ResolveInstanceIDs gives for each argument, one line each:
// the identifiers joined by ",". Run from a folder holding (or lacking) a
// ServiceInstanceManifest.json beside the program.

#include <iostream>

#include <ara/com/runtime.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        auto ids = ara::com::runtime::ResolveInstanceIDs(ara::core::InstanceSpecifier(argv[i]));
        if (!ids.HasValue()) {
            std::cout << "error " << ids.Error().Value() << '\n';
            continue;
        }
        std::string line;
        for (const auto& id : ids.Value()) {
            if (!line.empty()) line += ',';
            line += std::string(id.ToString());
        }
        std::cout << line << '\n';
    }
    return 0;
}

// Runs the stack-usage case table against a module given on the command
// line and prints one line per case; exits 1 when any case fails. Built for
// every platform the function ships for.

#include <cstdio>

#include "StackUsageCases.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stack_usage_cases <module>\n");
        return 2;
    }
    try {
        extension_host::ExtensionModule module(argv[1]);
        auto [release, api] = module.versions();
        std::printf("versions %u %u\n", static_cast<unsigned>(release), static_cast<unsigned>(api));
        int failed = api == 134217728u ? 0 : 1;
        for (const auto& c : stack_usage_cases::cases()) {
            std::string problem = stack_usage_cases::run(module, c);
            std::printf("%s %s%s%s\n", problem.empty() ? "ok" : "FAIL", c.name.c_str(), problem.empty() ? "" : ": ",
                        problem.c_str());
            if (!problem.empty()) ++failed;
        }
        std::printf("%d failed\n", failed);
        return failed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stack_usage_cases: %s\n", e.what());
        return 2;
    }
}

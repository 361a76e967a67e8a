// A service application for the spdlog back end tests, driven by its
// arguments (LEVEL is a number):
//   log ID LEVEL TEXT      one line through the logger of ID (threshold Verbose)
//   direct ID LEVEL TEXT   one line straight to a context manager of the back end
//   many ID N TEXT         N lines "TEXT <i>" at Info through the logger of ID
//   await PATH             waits until PATH exists (at most 20 s)
// and returns from main when done: what was queued must still be written.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SpdlogBackend.h"
#include "vy/soa/log/Logger.h"

using namespace vy::soa::log;

namespace {

std::vector<std::shared_ptr<IContextManager>>& DirectContexts() {
    static std::vector<std::shared_ptr<IContextManager>> contexts;
    return contexts;
}

void Direct(const std::string& id, int level, const std::string& text) {
    auto backend = GetSpdlogBackend();
    if (!backend) {
        std::cerr << "probe: no spdlog back end" << std::endl;
        std::exit(65);
    }
    auto context = backend->CreateContextManager();
    if (!context || !context->RegisterContext(id, "")) std::exit(66);
    context->Log(static_cast<LogLevel>(level), text);
    // Kept to the end like a logger; released before the back end.
    DirectContexts().push_back(std::move(context));
}

void Await(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "probe: " << path << " did not appear" << std::endl;
            std::exit(67);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string cmd = argv[i];
        auto arg = [&](int k) -> std::string {
            if (i + k >= argc) {
                std::cerr << "probe: " << cmd << " needs more arguments" << std::endl;
                std::exit(64);
            }
            return argv[i + k];
        };
        if (cmd == "log") {
            CreateLogger(arg(1), "", LogLevel::Verbose).WithLevel(static_cast<LogLevel>(std::stoi(arg(2)))) << arg(3);
            i += 3;
        } else if (cmd == "direct") {
            Direct(arg(1), std::stoi(arg(2)), arg(3));
            i += 3;
        } else if (cmd == "many") {
            auto& logger = CreateLogger(arg(1), "", LogLevel::Verbose);
            const int n = std::stoi(arg(2));
            const std::string text = arg(3);
            for (int k = 0; k < n; ++k) logger.LogInfo() << text << " " << k;
            i += 3;
        } else if (cmd == "await") {
            Await(arg(1));
            i += 1;
        } else {
            std::cerr << "probe: unknown command " << cmd << std::endl;
            return 64;
        }
    }
    return 0;
}

// A service application for the logging tests, driven by its arguments:
//   handler                   register a connection-state handler ("state:N")
//   logger ID DESC LEVEL      CreateLogger with a level
//   default-logger ID DESC    CreateLogger with the manifest's default level
//   log ID LEVEL TEXT         one line through the logger of ID
//   threshold ID LEVEL        SetThreshold
//   threads N ID TEXT         N threads log TEXT and their number at Info
//   enabled ID LEVEL          prints "enabled:0" or "enabled:1"
//   handler-logs ID           register a handler that creates logger ID and
//                             logs "from the handler" through it
//   exit-while-logging ID     a detached thread logs through ID in a loop
//                             while main returns
// LEVEL is a name (Off ... Verbose) or a number.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "vy/soa/log/Logger.h"

using namespace vy::soa::log;

namespace {

LogLevel ParseLevel(const std::string& text) {
    const char* names[] = {"Off", "Fatal", "Error", "Warn", "Info", "Debug", "Verbose"};
    for (int i = 0; i < 7; ++i) {
        if (text == names[i]) return static_cast<LogLevel>(i);
    }
    return static_cast<LogLevel>(std::stoi(text));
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
        if (cmd == "handler") {
            RegisterConnectionStateHandler(
                [](ClientState s) { std::cout << "state:" << static_cast<int>(s) << std::endl; });
        } else if (cmd == "logger") {
            CreateLogger(arg(1), arg(2), ParseLevel(arg(3)));
            i += 3;
        } else if (cmd == "default-logger") {
            CreateLogger(arg(1), arg(2));
            i += 2;
        } else if (cmd == "log") {
            CreateLogger(arg(1), "").WithLevel(ParseLevel(arg(2))) << arg(3);
            i += 3;
        } else if (cmd == "threads") {
            const int n = std::stoi(arg(1));
            auto& logger = CreateLogger(arg(2), "");
            const std::string text = arg(3);
            std::vector<std::thread> threads;
            for (int t = 0; t < n; ++t) {
                threads.emplace_back([&logger, &text, t] { logger.LogInfo() << text << " " << t; });
            }
            for (auto& t : threads) t.join();
            i += 3;
        } else if (cmd == "handler-logs") {
            const std::string id = arg(1);
            RegisterConnectionStateHandler([id](ClientState s) {
                CreateLogger(id, "", LogLevel::Info).LogInfo() << "from the handler";
                std::cout << "state:" << static_cast<int>(s) << std::endl;
            });
            i += 1;
        } else if (cmd == "exit-while-logging") {
            Logger& logger = CreateLogger(arg(1), "", LogLevel::Info);
            std::thread([&logger] {
                for (unsigned long n = 0;; ++n) logger.LogInfo() << "still here " << n;
            }).detach();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            i += 1;
        } else if (cmd == "threshold") {
            CreateLogger(arg(1), "").SetThreshold(ParseLevel(arg(2)));
            i += 2;
        } else if (cmd == "enabled") {
            std::cout << "enabled:" << CreateLogger(arg(1), "").IsEnabled(ParseLevel(arg(2))) << std::endl;
            i += 2;
        } else {
            std::cerr << "probe: unknown command " << cmd << std::endl;
            return 64;
        }
    }
    return 0;
}

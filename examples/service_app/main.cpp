// A generated-style service application: it reads "ExecutionManifest.json"
// from its working folder or from beside the executable and logs a short
// start-up, a few work steps and its shut-down under two contexts.
//   service_app_example [STEPS [SECONDS]]   SECONDS: how long it stays up after the steps

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vy/soa/log/Logger.h"

namespace {

vy::soa::log::Logger& appLog() {
    static auto& log = vy::soa::log::CreateLogger("MAIN", "service application main");
    return log;
}

vy::soa::log::Logger& workLog() {
    static auto& log = vy::soa::log::CreateLogger("WORK", "worker steps", vy::soa::log::LogLevel::Debug);
    return log;
}

}  // namespace

int main(int argc, char** argv) {
    using vy::soa::log::Format;
    using vy::soa::log::LogLevel;

    const int steps = argc > 1 ? std::stoi(argv[1]) : 3;
    const int seconds = argc > 2 ? std::stoi(argv[2]) : 0;

    appLog().LogInfo() << "service_app_example starting with " << steps << " steps";
    appLog().LogDebug() << "this line is below the manifest's level and is not written";

    std::vector<std::thread> workers;
    for (int i = 0; i < steps; ++i) {
        workers.emplace_back([i] {
            auto line = workLog().LogDebug();
            line.WithLocation("worker", 40 + i).WithTag("step");
            line << "step " << i << " done, checksum ";
            line.AppendWithFormat(static_cast<unsigned int>(0xBEEF + i), Format{vy::soa::log::kHex, 8});
        });
    }
    for (auto& w : workers) w.join();

    workLog().LogVerbose() << "verbose detail is filtered by the worker's threshold";
    appLog().LogWarn() << "ratio " << 2.0 / 3.0 << " is below the target";
    appLog().LogError() << "simulated error: " << LogLevel::Error;
    if (seconds > 0) {
        appLog().LogInfo() << "staying up for " << seconds << " s";
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    appLog().LogInfo() << "service_app_example finished";
    return 0;
}

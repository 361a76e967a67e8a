// The front end driven through a back end of the test's own: this program
// defines the spdlog slot of the library (a weak stand-in there), so a
// "spdlog" selection reaches the recording back end below.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>

#include "LoggerBackend.h"
#include "vy/soa/log/Logger.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::soa::log {
namespace {

// Prints every call to standard output; refuses ids beginning with "BAD".
class RecordingContext : public IContextManager {
public:
    bool RegisterContext(const std::string& contextId, const std::string& description) override {
        id_ = contextId;
        std::cout << "register " << contextId << " '" << description << "'" << std::endl;
        return contextId.rfind("BAD", 0) != 0;
    }
    void UnregisterContext() override { std::cout << "unregister " << id_ << std::endl; }
    void Log(LogLevel level, const std::string& text) override {
        std::cout << "log " << id_ << " " << static_cast<int>(level) << " " << text << std::endl;
    }

private:
    std::string id_;
};

class RecordingBackend : public ILoggerBackend {
public:
    std::shared_ptr<IContextManager> CreateContextManager() override { return std::make_shared<RecordingContext>(); }
    bool Initialize() override { return true; }
    void Shutdown() override {}
};

}  // namespace

std::shared_ptr<ILoggerBackend> GetSpdlogLoggerBackend() {
    static const auto backend = std::make_shared<RecordingBackend>();
    return backend;
}

namespace {

vy::testing::ProcessResult InChild(const std::function<int()>& fn) {
    vy::testing::TempDir cwd("cwd");
    vy::testing::writeFile(cwd / "ExecutionManifest.json", R"({"Process": {"LogBackend": "spdlog"}})");
    vy::testing::ProcessOptions options;
    options.workingDir = cwd.path();
    options.timeout = std::chrono::seconds(20);
    return vy::testing::runInChild(fn, options);
}

TEST(LoggerWithBackend, RefusedContextIsReportedAndItsLoggerKeepsTheManager) {
    const auto r = InChild([]() -> int {
        auto& bad = CreateLogger("BADCTX", "refused", LogLevel::Info);
        auto& good = CreateLogger("GOOD", "accepted", LogLevel::Info);
        std::cout << "enabled " << bad.IsEnabled(LogLevel::Info) << bad.IsEnabled(LogLevel::Debug) << std::endl;
        bad.LogWarn() << "to the refused context";
        good.LogInfo() << "to the good one";
        good.LogDebug() << "below the threshold";
        std::cout << "exiting" << std::endl;
        std::exit(0);  // the normal way out, with the library's exit-time clean-up
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Failed to register context: BADCTX\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Failed to register context: GOOD"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Failed to get log backend"), std::string::npos) << r.err;
    const std::string expected =
        "Manifest retrieved from current directory: ExecutionManifest.json\n"
        "register BADCTX 'refused'\n"
        "register GOOD 'accepted'\n"
        "enabled 10\n"
        // The refused context's manager stays with its logger: dropping is
        // the manager's affair.
        "log BADCTX 3 to the refused context\n"
        "log GOOD 4 to the good one\n"
        "exiting\n";
    ASSERT_EQ(r.out.rfind(expected, 0), 0u) << r.out;
    // Loggers live as long as the process: threads may still log through
    // them while it ends. Releasing contexts at exit is the back end's job.
    EXPECT_EQ(r.out.substr(expected.size()), "");
}

}  // namespace
}  // namespace vy::soa::log

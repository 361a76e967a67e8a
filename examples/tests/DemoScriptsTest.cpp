// Each example's demo script, run as the main job runs it: it ends well,
// prints its heading and the lines that show what it demonstrates, nothing
// a reader could not place, and leaves no process and no mount behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"

namespace {

using namespace std::chrono_literals;

struct Demo {
    const char* name;
    // Whole lines the output must hold.
    std::vector<std::string> lines;
    // Starts a target daemon, which needs root for its namespaces and runs
    // its applications under a 4 GB address-space limit.
    bool targetDaemon = false;
};

std::ostream& operator<<(std::ostream& out, const Demo& demo) { return out << demo.name; }

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The processes that outlived the demo: orphans come to this process, which
// is their subreaper. Each is named, killed and reaped.
std::vector<std::string> leftBehind() {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (vy::testing::proc::statusField(pid, "PPid") != std::to_string(::getpid())) continue;
        std::string command;
        for (const auto& a : vy::testing::proc::commandLine(pid)) command += a + " ";
        left.push_back(command);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return left;
}

// The mounts this process sees, without the mount ids that change when any
// other namespace's mount comes and goes.
std::string mounts() { return readAll("/proc/self/mounts"); }

const char* const kForbidden[] = {"\x1b", "QEL pointer is null", "worker armed"};

class DemoScript : public ::testing::TestWithParam<Demo> {};

TEST_P(DemoScript, RunsToTheEndAndPrintsWhatItShows) {
    const Demo& demo = GetParam();
    if (demo.targetDaemon && ::geteuid() != 0) GTEST_SKIP() << "needs root for its namespaces and mounts";
#ifdef VY_SANITIZED_BUILD
    if (demo.targetDaemon) GTEST_SKIP() << "a sanitizer runtime cannot live with the applications' address-space limit";
#endif
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string before = mounts();
    vy::testing::ProcessOptions options;
    options.timeout = 240s;
    const auto r =
        vy::testing::runProcess({"bash", std::string(EXAMPLES_DIR) + "/" + demo.name + "/demo.sh", BUILD_DIR}, options);
    const auto left = leftBehind();
    ASSERT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = linesOf(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("== ", 0), 0u) << "no heading: " << lines.front();
    for (const auto& wanted : demo.lines)
        EXPECT_NE(std::find(lines.begin(), lines.end(), wanted), lines.end()) << "missing: " << wanted << "\n" << r.out;
    for (const char* text : kForbidden) EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    EXPECT_TRUE(left.empty()) << "left running: " << ::testing::PrintToString(left);
    EXPECT_EQ(mounts(), before);
}

const Demo kDemos[] = {
    {"addon_host",
     {"product  CT  24.1  Control Toolbox", "support_package  USBCAM  24.1.0  USB Camera Support",
      "'support_package'  'USBCAM'  '24.1.0'  'USB Camera Support'  logical[1x1]{1}",
      "background registration worker stopped: yes"}},
    {"agent_broker",
     {"directory look-up of \"persistentstorage\": 1 instance(s)", "read back 33 bytes: identical",
      "legacy \"directory\" look-up of \"directory\": 1 instance(s)",
      "./demo/greeting.txt (33 bytes): Hello from the agent storage demo",
      "-- service host and broker stopped by SIGTERM (the host said \"stopped\")"}},
    {"board_daemon",
     {"   ara::exec daemon started...", "   isOTAEnabled: 0", "   answer 41 Available: service_app_example",
      "   answer 35 Running: service_app_example", "   answer 42 Exited: service_app_example",
      "   Validated digital signature successfully for sapp_update.tvpkg.", "   answer 41 Available: sapp_update",
      "   answer 35 Running: sapp_update", "   answer 42 Exited: sapp_update", "   Exiting ara::exec daemon...",
      "   ECU1 SAPP MAIN log info V 1 [staying up for 5 s]", "   ECU1 SAPP MAIN log info V 1 [staying up for 4 s]"},
     true},
    {"extension_plugins",
     {"md5 extension: 900150983cd24fb0d6963f7d28e17f72", "md5sum:        900150983cd24fb0d6963f7d28e17f72",
      "loaded marker.so: markerPluginAnswer() = 42", "   marker.so's code ran: yes",
      "refused marker-tampered.so: Failure to verify plugin is codesigned: marker-tampered.so",
      "   marker-tampered.so's code ran: no"}},
    {"model",
     {"   runner: Starting model example_multi", "   runner: Stopping model example_multi at 3s",
      "   id   kind          period  offset  priority  steps  overruns  avg [us]  min [us]  max [us]  first steps "
      "at [ms]",
      "   runner: Stopping model example_async at 2s"}},
    {"service_app",
     {"   ECU1 SAPP MAIN log info V 1 [service_app_example finished]",
      "-- MAIN's debug line is below the manifest's Info level: 0 received"}},
};

// A demo the table does not name would run in the main job unchecked.
TEST(DemoScripts, EveryExampleDemoIsChecked) {
    std::vector<std::string> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLES_DIR))
        if (std::filesystem::exists(entry.path() / "demo.sh")) scripts.push_back(entry.path().filename());
    std::sort(scripts.begin(), scripts.end());
    std::vector<std::string> checked;
    for (const auto& demo : kDemos) checked.emplace_back(demo.name);
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(scripts, checked);
}

INSTANTIATE_TEST_SUITE_P(Examples, DemoScript, ::testing::ValuesIn(kDemos),
                         [](const ::testing::TestParamInfo<Demo>& info) { return std::string(info.param.name); });

}  // namespace

// An update of a running application reaches the host as its restart: the
// daemon's command loop and installer thread in a process of their own (with
// its own /opt and host name), the host peer over DDS in this process.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "DaemonHarness.h"
#include "vy/testing/DdsHost.h"
#include "vy/testing/Packages.h"
#include "vy/testing/TestApp.h"

using namespace std::chrono_literals;
using vy::testing::DdsHost;

// AddressSanitizer calls this hook for its default options, so the setting holds without
// ASAN_OPTIONS in the environment. It turns off only the check that a sized delete matches the
// size that was allocated.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace vy::daemon::test {
namespace {

class UpdateRestart : public ::testing::Test {
protected:
    // The test hands root_ to the daemon as VY_TOOLBOX_ROOT, so the link to the test-key tool is
    // in place before the process starts.
    void SetUp() override {
        const std::string tools = root_ / "trelvo/toolbox/gencraft/linux/qv_posix/runtime/tuxpc64";
        std::filesystem::create_directories(tools);
        std::filesystem::create_symlink(PKG_TOOL_TESTKEY, tools + "/board_pkg_tool");
        std::filesystem::create_directories(inbox_.path());
    }
    // Also runs when an ASSERT ends the test early, so probe_ may still be null here. The host
    // peer goes first, while the daemon's process still exists.
    void TearDown() override {
        host_.reset();
        if (probe_) probe_->process().stop(SIGKILL);
    }
    // Versions 1.0 and 2.0 differ in file name and description but share the application name and
    // the executable, which makes the second an update of the first. Signing comes last because
    // the signature covers the finished archive.
    std::string package(const std::string& version) {
        std::string path = work_ / ("app-" + version + ".tvpkg");
        const std::string description = R"({"ApplicationName":"app","Version":")" + version +
                                        R"(","Architecture":"x86_64","ContainsExecutable":true})";
        vy::testing::makeZip(path, {{"misc/PackageDescription.json", description},
                                    {"app", vy::testing::readFile(vy::testing::testAppPath()), true}});
        vy::testing::signPackage(path, TEST_SIGNING_KEY);
        return path;
    }
    // As a download: written aside, then renamed into the inbox.
    void download(const std::string& package, const std::string& name) {
        // A rename within one directory is atomic, so "app.tvpkg" appears only with its full
        // content, never half copied from ".app.tvpkg". It also replaces an earlier file of that
        // name, which lets the second download reuse it.
        std::filesystem::copy_file(package, inbox_ / ("." + name));
        std::filesystem::rename(inbox_ / ("." + name), inbox_ / name);
    }

    vy::testing::TempDir work_{"update"};
    vy::testing::TempDir root_{"toolroot"};
    vy::testing::TempDir inbox_{"inbox"};
    // Members are destroyed in reverse order, so the directories above outlive the process that
    // uses them.
    std::unique_ptr<DaemonProcess> probe_;
    std::unique_ptr<DdsHost> host_;
};

TEST_F(UpdateRestart, ARunningApplicationIsRestartedAfterItsUpdate) {
    const std::string v1 = package("1.0");
    const std::string v2 = package("2.0");
    int port = freeListenPort();
    probe_ = std::make_unique<DaemonProcess>(
        portsConfig(port, freeListenPort()), std::vector<std::string>{"/opt/applications", inbox_.path()},
        std::map<std::string, std::optional<std::string>>{{"VY_TOOLBOX_ROOT", root_.path()}}, uniqueHostName(),
        INSTALLER_PROBE);
    ASSERT_TRUE(probe_->waitOut("installer probe started")) << probe_->process().errSoFar();
    host_ = std::make_unique<DdsHost>(probe_->hostName(), static_cast<std::uint16_t>(port));
    ASSERT_TRUE(host_->waitMatched(20s)) << probe_->process().outSoFar() << probe_->process().errSoFar();

    download(v1, "app.tvpkg");
    ASSERT_TRUE(host_->WaitReply(41, "app", 20s)) << probe_->process().outSoFar() << probe_->process().errSoFar();
    host_->Send(35, "app");
    ASSERT_TRUE(host_->WaitReply(35, "app", 20s));

    download(v2, "app.tvpkg");
    ASSERT_TRUE(host_->WaitReply(65, "app", 30s)) << probe_->process().outSoFar();
    // The start requested above already left one such reply, so waiting for a single one would
    // succeed at once. The second must come without another request from the host, which shows the
    // restart.
    EXPECT_TRUE(host_->WaitReplies(
        [](const auto& replies) {
            return std::count_if(replies.begin(), replies.end(),
                                 [](const auto& r) { return r.code == 35 && r.text == "app"; }) >= 2;
        },
        20s));
    // Exactly one at this point is also the baseline for the last wait, where a count of two
    // proves that the final request brought a new reply.
    EXPECT_EQ(host_->Count(42, "app"), 1u);
    EXPECT_TRUE(probe_->waitOut("The application app with version 1.0 is replaced with that of 2.0."));

    host_->Send(36, "app");
    EXPECT_TRUE(host_->WaitReplies(
        [](const auto& replies) {
            return std::count_if(replies.begin(), replies.end(),
                                 [](const auto& r) { return r.code == 42 && r.text == "app"; }) >= 2;
        },
        20s));
}

}  // namespace
}  // namespace vy::daemon::test

// The daemon with "/opt/hawkbit_client_config.json" in its own mount and UTS
// namespaces: it loads the HTTP client bundle from the toolbox, polls the
// loopback TLS stub, downloads a real signed package and installs it with the
// test-key package tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "DaemonHarness.h"
#include "vy/testing/DdiStub.h"
#include "vy/testing/Packages.h"
#include "vy/testing/TestApp.h"

namespace vy::daemon::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using json = nlohmann::json;
using vy::testing::writeFile;

constexpr const char* kToken = "gw-daemon-7d2b-secret";
// The 3 at the end is the id expected in the feedback. The deployment's JSON does not contain it,
// so it can come only from the link, with the query "?c=77" left out.
constexpr const char* kBase = "/acme/controller/v1/tgt1/deploymentBase/3";

// Follows one deployment with two artifacts, one that can be fetched and one that cannot. The good
// package must still be installed while the report to the server says failure.
TEST(OtaDaemon, OfferedPackageIsDownloadedInstalledAndReported) {
    vy::testing::DdiStub stub;
    vy::testing::TempDir work("otadaemon");
    // Filled here as an ordinary folder and copied over the daemon's private /opt later. The paths
    // inside the configuration therefore start with /opt and not with the temporary folder.
    const std::string opt = work / "opt";
    const std::string root = work / "root";
    fs::create_directories(opt + "/compressed");
    fs::create_directories(opt + "/applications");
    auto key = vy::testing::makeTokenKey(work.path());
    json client = {{"name", "tgt1"},
                   {"hawkbit_server", stub.host()},
                   {"tenant_id", "acme"},
                   {"gateway_token", vy::testing::encryptToken(key, kToken)},
                   {"token_key_file", "/opt/token.key"},
                   {"download_location", "/opt/compressed"},
                   {"poll_interval", "1"},
                   {"certificate_filename", "ca.pem"}};
    writeFile(opt + "/hawkbit_client_config.json", json{{"client", client}}.dump());
    writeFile(opt + "/token.key", key.derHex);
    fs::copy_file(stub.caFile(), opt + "/ca.pem");
    writeFile(opt + "/ContainerConfig.json", portsConfig(freeListenPort(), freeListenPort()));

    // The daemon finds the bundle and the package tool below VY_TOOLBOX_ROOT, so both folders
    // repeat the toolbox layout.
    const std::string bundles = root + "/trelvo/bin/tuxpc64/foundation/httpclient";
    const std::string tools = root + "/trelvo/toolbox/gencraft/linux/qv_posix/runtime/tuxpc64";
    fs::create_directories(bundles);
    fs::create_directories(tools);
    fs::copy_file(HTTP_CLIENT_BUNDLE, bundles + "/libhttp_client_bundle.so");
    // The tool that accepts the test key stands under the regular tool's name; with another key
    // the package signed below would not install.
    fs::create_symlink(PKG_TOOL_TESTKEY, tools + "/board_pkg_tool");

    const std::string package = work / "app.tvpkg";
    const std::string description =
        R"({"ApplicationName":"app","Version":"1.0","Architecture":"x86_64","ContainsExecutable":true})";
    vy::testing::makeZip(package, {{"misc/PackageDescription.json", description},
                                   {"app", vy::testing::readFile(vy::testing::testAppPath()), true},
                                   {"data/version.txt", "1.0"}});
    // Signing comes after the archive is complete and before its size is read for the artifact
    // list, so that the size offered is that of the file served.
    vy::testing::signPackage(package, TEST_SIGNING_KEY);

    stub.setRoute(
        "GET", "/acme/controller/v1/tgt1",
        {200, R"({"_links":{"deploymentBase":{"href":"{origin}/acme/controller/v1/tgt1/deploymentBase/3?c=77"}}})"});
    // No route is set for gone.tvpkg, which makes its download fail.
    json artifacts = {
        {{"filename", "app.tvpkg"},
         {"size", fs::file_size(package)},
         {"_links", {{"download-http", {{"href", "{origin}/artifacts/app"}}}}}},
        {{"filename", "gone.tvpkg"}, {"_links", {{"download-http", {{"href", "{origin}/artifacts/gone"}}}}}}};
    stub.setRoute("GET", kBase,
                  {200, json{{"deployment", {{"chunks", {{{"version", "1.0"}, {"artifacts", artifacts}}}}}}}.dump()});
    stub.setRoute("GET", "/artifacts/app", vy::testing::DdiRoute::fromFile(package));
    stub.setRoute("POST", std::string(kBase) + "/feedback", {200, ""});
    // After the first deployment the server has nothing more to offer.
    auto feedbackSeen = [&] {
        for (const auto& r : stub.requests())
            if (r.method == "POST") return true;
        return false;
    };

    vy::testing::ProcessOptions options;
    options.workingDir = work.path();
    options.env["VY_TOOLBOX_ROOT"] = root;
    options.env["FASTRTPS_DEFAULT_PROFILES_FILE"] = std::nullopt;
    // unshare gives the command its own mount and UTS namespaces, which needs the privilege to
    // mount, so the tmpfs and the host name stay invisible outside. In the script $1 is the
    // prepared folder and $2 the host name; after "shift 2" the daemon and its argument remain. As
    // exec replaces the shell, pid() is the daemon itself. The exit codes 90 to 92 tell which step
    // failed.
    vy::testing::BackgroundProcess daemon(
        {"unshare", "-m", "-u", "sh", "-c",
         "mount -t tmpfs tmpfs /opt || exit 90; cp -a \"$1\"/. /opt/ || exit 91; hostname \"$2\" || exit 92; "
         "shift 2; exec \"$@\"",
         "sh", opt, uniqueHostName(), daemonProgram(), "/opt/applications"},
        options);
    ASSERT_TRUE(vy::testing::waitFor(feedbackSeen, std::chrono::seconds(20))) << daemon.outSoFar() << daemon.errSoFar();
    stub.setRoute("GET", "/acme/controller/v1/tgt1", {200, "{}"});
    // The daemon's /opt exists only in its own mount namespace, and /proc/<pid>/root looks into it
    // from outside. This works only while the process lives, so the check precedes stop().
    const std::string installed =
        "/proc/" + std::to_string(daemon.pid()) + "/root/opt/applications/app/data/version.txt";
    bool done = vy::testing::waitFor([&] { return fs::exists(installed); }, std::chrono::seconds(20));
    std::string out = daemon.outSoFar() + daemon.errSoFar();
    auto result = daemon.stop();
    ASSERT_TRUE(done) << out;

    EXPECT_THAT(out, HasSubstr("Installing foundation/httpclient services"));
    EXPECT_THAT(out, HasSubstr("Failed to download OTA updates for application  gone.tvpkg ."));
    EXPECT_THAT(out, Not(HasSubstr(kToken)));
    // The first 64 digits are enough to notice the key in the output, even if it were printed only
    // in part.
    EXPECT_THAT(out, Not(HasSubstr(key.derHex.substr(0, 64))));
    std::string feedback;
    for (const auto& r : stub.requests()) {
        EXPECT_NE(r.origin, "plain");
        if (r.method == "POST") feedback = r.body;
    }
    // One failed artifact makes the whole deployment a failure, and the details still name the
    // outcome of each in the order offered.
    EXPECT_THAT(feedback, HasSubstr(R"("id":"3")"));
    EXPECT_THAT(feedback, HasSubstr(R"("finished" : "failure"},"execution" : "closed","details" : ["Successfully )"
                                    R"(downloaded app.tvpkg. Failed to download gone.tvpkg. "]}})"));
}

}  // namespace
}  // namespace vy::daemon::test

// The DLT back end against a real dlt-daemon started per test.

#include <gtest/gtest.h>

#include <filesystem>

#include "ProbeRun.h"
#include "vy/testing/DltDaemon.h"

namespace vy::soa::log {
namespace {

using test::ProcessManifest;
using test::RunProbe;
using vy::testing::DltDaemon;
using vy::testing::TempDir;
using vy::testing::waitFor;
using vy::testing::writeFile;

// gtest builds a new fixture for each TEST_F, so every test gets its own daemon and its own
// working folder, and the lines counted in one test cannot come from another.
class DltBackendPeer : public ::testing::Test {
protected:
    DltDaemon daemon;
    TempDir cwd{"cwd"};

    // Starts the probe in cwd with the environment that daemon.appEnv() supplies. A non-zero exit
    // is recorded with EXPECT, so the calling test goes on and its own checks still print what the
    // daemon received.
    test::ProbeRun run(const std::vector<std::string>& args) {
        auto r = RunProbe(cwd.path(), args, daemon.appEnv());
        EXPECT_EQ(r.result.exitCode, 0) << r.result.err;
        return r;
    }
    // Must be called before run(), because the probe looks for the manifest in its working folder
    // when it starts. A second call replaces the first manifest.
    void manifest(const std::string& members) { writeFile(cwd / "ExecutionManifest.json", ProcessManifest(members)); }
};

TEST_F(DltBackendPeer, ApplicationAndContextIdsAreFilledOrCut) {
    struct Case {
        const char* appId;
        const char* dltId;
    };
    // One id is too short and one too long for the four bytes of a DLT id: "AB" is filled to
    // "ABXX" and "ABCDEFG" is cut to "ABCD".
    for (const Case c : {Case{"AB", "ABXX"}, Case{"ABCDEFG", "ABCD"}}) {
        manifest(std::string("\"ApplicationID\": \"") + c.appId +
                 "\", \"LogMode\": \"Network\", \"LogDescription\": \"id test\"");
        // Both cases log to the same daemon, so the tag keeps the messages of the second run
        // distinct from those of the first.
        const std::string tag = std::string("from ") + c.appId;
        // The arguments are a script: "logger" takes an id, a description and a level, "log" takes
        // an id, a level and a text. The three context ids cover filling (P), cutting (NAVIGATION)
        // and an id that already has four bytes (#PER).
        run({"logger",     "P",    "",           "Info",       "logger",
             "NAVIGATION", "nav",  "Info",       "logger",     "#PER",
             "storage",    "Info", "log",        "P",          "Info",
             tag + " P",   "log",  "NAVIGATION", "Info",       tag + " NAVIGATION",
             "log",        "#PER", "Warn",       tag + " #PER"});
        // The #PER line is logged last, so the counts below start only once it has come through.
        // The closing bracket makes the match cover the end of the message.
        ASSERT_TRUE(daemon.waitForText(tag + " #PER]")) << daemon.received();
        const std::string id = c.dltId;
        // A count of exactly one catches a line delivered twice as well as a lost one.
        EXPECT_EQ(daemon.receivedLines(id + " PXXX log info V 1 [" + tag + " P]").size(), 1u) << daemon.received();
        EXPECT_EQ(daemon.receivedLines(id + " NAVI log info V 1 [" + tag + " NAVIGATION]").size(), 1u);
        EXPECT_EQ(daemon.receivedLines(id + " #PER log warn V 1 [" + tag + " #PER]").size(), 1u);
        // The application is registered once although the run creates three loggers.
        EXPECT_EQ(daemon.receivedLines("ApplicationID '" + id + "' registered").size(), 1u) << daemon.received();
        EXPECT_NE(daemon.received().find("Description=id test"), std::string::npos);
    }
}

TEST_F(DltBackendPeer, LinesAtAndAboveTheManifestLevelArrive) {
    // The probe's "default-logger" command takes no level, so the threshold of LV comes from
    // DefaultLogLevel.
    manifest(R"("ApplicationID": "LVL", "LogMode": "Network", "DefaultLogLevel": "Info")");
    // The script first logs at each level under the manifest's Info, then moves the threshold to
    // Verbose, to Off and back to Info. The last step is needed for "last line": under Off it
    // would be dropped and the wait below would time out.
    run({"default-logger",
         "LV",
         "levels",
         "log",
         "LV",
         "Fatal",
         "at fatal",
         "log",
         "LV",
         "Error",
         "at error",
         "log",
         "LV",
         "Warn",
         "at warn",
         "log",
         "LV",
         "Info",
         "at info",
         "log",
         "LV",
         "Debug",
         "at debug",
         "log",
         "LV",
         "Verbose",
         "at verbose",
         "log",
         "LV",
         "Off",
         "at off",
         "threshold",
         "LV",
         "Verbose",
         "log",
         "LV",
         "Verbose",
         "verbose after raising",
         "threshold",
         "LV",
         "Off",
         "log",
         "LV",
         "Fatal",
         "fatal after off",
         "threshold",
         "LV",
         "Info",
         "log",
         "LV",
         "Info",
         "last line"});
    // The marker is logged after everything else, so the checks for absent lines do not run before
    // the earlier lines had their turn.
    ASSERT_TRUE(daemon.waitForText("[last line]")) << daemon.received();
    // The level word serves twice, as the name DLT prints and as the end of the message: "fatal"
    // gives "log fatal V 1 [at fatal]".
    for (const char* level : {"fatal", "error", "warn", "info"}) {
        EXPECT_EQ(daemon.receivedLines(std::string("LVLX LVXX log ") + level + " V 1 [at " + level + "]").size(), 1u)
            << daemon.received();
    }
    // The same level was dropped before the threshold changed, so the manifest only sets the
    // starting value.
    EXPECT_EQ(daemon.receivedLines("LVLX LVXX log verbose V 1 [verbose after raising]").size(), 1u);
    // Two of these concern Off: a message logged at Off is dropped even under Info, and a
    // threshold of Off drops even Fatal.
    for (const char* absent : {"at debug", "at verbose", "at off", "fatal after off"}) {
        EXPECT_TRUE(daemon.receivedLines(absent).empty()) << absent;
    }
}

TEST_F(DltBackendPeer, ServiceApplicationWithoutManifestLogsWithDefaults) {
    // The program alone in a folder, started in an empty one: no manifest anywhere.
    TempDir bin("bin");
    const std::string exe = bin / "svc_logging_probe";
    std::filesystem::copy_file(test::ProbePath(), exe);
    std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
    // Calls RunProbe directly because the fixture's run() cannot pass the path of the copied
    // executable.
    const auto r = RunProbe(cwd.path(),
                            {"default-logger", "MAIN", "", "log", "MAIN", "Warn", "warn with defaults", "log", "MAIN",
                             "Info", "info with defaults"},
                            daemon.appEnv(), exe);
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    // rfind with start position 0 can match only at the beginning, so stderr must begin with these
    // two messages but may go on after them. The second one ends in an empty path because no
    // manifest was located.
    EXPECT_EQ(r.result.err.rfind("Failed to locate manifest 'ExecutionManifest.json' in the current directory or the "
                                 "executable directory (" +
                                     bin.path() +
                                     ")\n"
                                     "Failed to open ExecutionManifest, path: \n",
                                 0),
              0u)
        << r.result.err;
    ASSERT_TRUE(daemon.waitForText("[warn with defaults]")) << daemon.received();
    // With no ApplicationID the empty id is filled to "XXXX", while "MAIN" already has four bytes.
    EXPECT_EQ(daemon.receivedLines("XXXX MAIN log warn V 1 [warn with defaults]").size(), 1u) << daemon.received();
    // The console route prints locally as well.
    EXPECT_NE(r.result.out.find("warn with defaults"), std::string::npos) << r.result.out;
    // Warn passes and Info does not, on the daemon side and on stdout alike, so the level used
    // without a manifest lies between the two.
    EXPECT_TRUE(daemon.receivedLines("info with defaults").empty());
    EXPECT_EQ(r.result.out.find("info with defaults"), std::string::npos);
}

TEST_F(DltBackendPeer, LinesOfManyThreadsAllArrive) {
    manifest(R"("ApplicationID": "THRD", "LogMode": "Network")");
    run({"logger", "WORK", "", "Info", "threads", "8", "WORK", "worker line"});
    // The pattern stops before the closing bracket because more text follows "worker line " in
    // each message. The wait succeeds only at exactly eight matches.
    ASSERT_TRUE(waitFor([&] { return daemon.receivedLines("THRD WORK log info V 1 [worker line ").size() == 8; }))
        << daemon.received();
}

// A plain TEST, since the options have to be set before the daemon is constructed and the fixture
// builds its daemon with the defaults.
TEST(DltBackendPeerContexts, ContextWithoutDescriptionIsDescribedByItsId) {
    // The daemon reports context registrations only among its debug output.
    vy::testing::DltDaemonOptions options;
    options.extraConfig = {"LoggingLevel = 7"};
    options.startReceiver = false;
    DltDaemon daemon(options);
    TempDir cwd("cwd");
    writeFile(cwd / "ExecutionManifest.json", ProcessManifest(R"("ApplicationID": "DESC", "LogMode": "Network")"));
    const auto r =
        RunProbe(cwd.path(), {"logger", "P", "", "Info", "logger", "Q", "described", "Info"}, daemon.appEnv());
    ASSERT_EQ(r.result.exitCode, 0) << r.result.err;
    // P has an empty description and is described by its filled id, PXXX. Q shows that a
    // description that was given is kept as it is.
    const std::string own = "ContextID 'PXXX' registered for ApID 'DESC', Description=PXXX";
    const std::string given = "ContextID 'QXXX' registered for ApID 'DESC', Description=described";
    // Reads the whole output again on each call and accepts the two registrations in either order.
    const auto seen = [&] {
        const std::string out = daemon.daemonOutput();
        return out.find(own) != std::string::npos && out.find(given) != std::string::npos;
    };
    // The daemon may hold the input of an application that has ended until
    // more input arrives.
    bool found = false;
    // Up to 30 rounds of 300 ms, about nine seconds at worst. The daemon is nudged only after a
    // round that found nothing, so a quick daemon gets no extra input.
    for (int i = 0; i < 30 && !found; ++i) {
        found = waitFor(seen, std::chrono::milliseconds(300));
        if (!found) daemon.nudge();
    }
    EXPECT_TRUE(found) << daemon.daemonOutput();
}

}  // namespace
}  // namespace vy::soa::log

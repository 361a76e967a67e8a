// The daemon over its DDS control and response topics, with a host peer
// in this process and applications launched as real child processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "AppsFolder.h"
#include "DaemonHarness.h"
#include "LoopbackSocket.h"
#include "vy/testing/DdsHost.h"
#include "vy/testing/DltDaemon.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/TestApp.h"

using namespace vy::daemon::test;
namespace proc = vy::testing::proc;
using vy::testing::DaemonReply;
using vy::testing::DdsHost;
using vy::testing::waitFor;
using vy::testing::writeFile;
using namespace std::chrono_literals;
using Reply = std::pair<std::int32_t, std::string>;

// Fast DDS 2.9 frees a writer member with a mismatched size when a
// participant is removed; that is the library's, not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

// Drops the raw bytes of each reply and keeps code and text in order of arrival, so that a whole
// exchange can be compared with a list of pairs.
std::vector<Reply> plain(const std::vector<DaemonReply>& replies) {
    std::vector<Reply> out;
    for (const auto& r : replies) out.emplace_back(r.code, r.text);
    return out;
}

// A daemon on fresh ports with an applications folder, a connected host and
// a DLT daemon for its log.
class DaemonSession : public ::testing::Test {
protected:
    // Lays out name/name below the applications folder, with the inner entry a symlink to the test
    // application. An existing folder is accepted, but create_symlink throws when the link is
    // already there, so a name can be installed once per folder.
    void install(const std::string& name) {
        std::filesystem::create_directories(apps / name);
        std::filesystem::create_symlink(vy::testing::testAppPath(), apps / (name + "/" + name));
    }
    // env: where the daemon finds DLT (by default the test's DLT daemon).
    void connect(const std::optional<std::map<std::string, std::optional<std::string>>>& env = std::nullopt) {
        // The command port is kept in a variable because the configuration and the host peer must
        // agree on it. The log port goes into the configuration and is not needed again.
        int port = freeListenPort();
        daemon = std::make_unique<DaemonProcess>(portsConfig(port, freeListenPort()),
                                                 std::vector<std::string>{apps.path()}, env.value_or(dlt.appEnv()));
        ASSERT_TRUE(daemon->waitOut("isOTAEnabled: 0\n")) << daemon->process().errSoFar();
        // The peer gets the host name that the harness gave this daemon, which differs for each
        // daemon and so keeps sessions of parallel tests apart.
        host = std::make_unique<DdsHost>(daemon->hostName(), static_cast<std::uint16_t>(port));
        ASSERT_TRUE(host->valid());
        ASSERT_TRUE(host->waitMatched(20s)) << daemon->process().outSoFar() << daemon->process().errSoFar();
    }
    // Sends a command followed by a marker and returns what came before the marker.
    std::vector<Reply> exchange(std::int32_t code, const std::string& text, bool bigEndian = false) {
        // Cleared before the send, so that the list up to the marker holds just what arrived since
        // then. Left in place, replies to an earlier command would count as answers to this one.
        host->ClearReplies();
        host->Send(code, text, bigEndian);
        return untilMarker();
    }
    // Uses command 39, which is echoed as reply 35 with the same text, as a fence: answers come in
    // the order of the commands, so what a command answers directly stands before the echo. After
    // 62 for "app" the list may be {65, app}, {35, marker3}, and {65, app} is returned. Nothing is
    // cleared here, so the result reaches back to the last ClearReplies. If the echo does not
    // come, the expectation fails and the whole list is returned.
    std::vector<Reply> untilMarker() {
        // The running number makes each marker of a session different, so an echo still in the
        // list from an earlier call cannot be taken for this one.
        std::string marker = "marker" + std::to_string(markers++);
        host->Send(39, marker);
        EXPECT_TRUE(host->WaitReply(35, marker, 10s)) << marker;
        auto replies = plain(host->Replies());
        auto end = std::find(replies.begin(), replies.end(), Reply{35, marker});
        return std::vector<Reply>(replies.begin(), end);
    }
    // Finds the process ID in the log that the daemon prints, since the application is the
    // daemon's child and not this process's. Returns -1 if no launch of the name was logged.
    pid_t launchedPid(const std::string& name) {
        // The empty fourth argument keeps the argument count in the line at 4 and leaves the text
        // ending in "with PID: ]". Cutting the bracket gives a key that the number follows
        // directly.
        std::string key = dltLine("info", {"Process launch initiated: ", name, " with PID:", ""});
        key.resize(key.size() - 1);
        std::string out = daemon->process().outSoFar();
        // Searched from the end, so after a second launch of the same name the newest process is
        // found.
        auto at = out.rfind(key);
        // stoi stops at the first character that is no digit, here the bracket that closes the log
        // line.
        return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size()));
    }
    // Applications outlive the daemon, so killing it is not enough: the processes noted in started
    // are killed one by one. SIGKILL also ends those that ignore SIGTERM.
    void TearDown() override {
        host.reset();
        if (daemon) daemon->process().stop(SIGKILL);
        for (pid_t pid : started) ::kill(pid, SIGKILL);
    }

    // Members are destroyed in reverse order, so the daemon object goes before the applications
    // folder and the DLT daemon that it was started with.
    vy::testing::DltDaemon dlt;
    vy::testing::TempDir apps{"apps"};
    std::unique_ptr<DaemonProcess> daemon;
    std::unique_ptr<DdsHost> host;
    // A test adds each process it launches as soon as it knows the ID, so that a later failed
    // assertion still leaves it to TearDown.
    std::vector<pid_t> started;
    int markers = 0;
};

}  // namespace

// The folders are made in the order beta, alpha while the status is expected sorted by name.
// ElementsAre takes exactly these two entries, so a status sent twice, once for each matched
// endpoint, would fail.
TEST_F(DaemonSession, HostGetsTheStatusOnceWhenBothEndpointsMatch) {
    install("beta");
    install("alpha");
    connect();
    // The daemon may see both ends matched a little after the host does: the
    // status comes then, so the marker is sent only once it is there.
    ASSERT_TRUE(host->WaitReply(41, "beta", 10s));
    auto before = untilMarker();
    EXPECT_THAT(before, ::testing::ElementsAre(Reply{41, "alpha"}, Reply{41, "beta"}));
}

// Runs a table of commands against one daemon in which no application is running, and then checks
// the layout and the size limits of single samples.
TEST_F(DaemonSession, EveryCommandCodeGetsItsAnswerInBothByteOrders) {
    install("app");
    // An empty folder, and one whose program is plain text. Code 34 lists both with 41 like a
    // proper application, and only the launch with 35 tells them apart by answering 45.
    std::filesystem::create_directories(apps / "noexec");
    writeFile(apps / "broken/broken", "not a program");
    connect();
    // Waiting for the echo shows that commands and answers pass in both directions before the
    // table starts. The start-up status that is returned here is not needed.
    untilMarker();
    // Each case holds the complete answer, and an empty list means that the command has to stay
    // silent. As nothing runs, 36 and 59 are both refused with 46, 37 with 47 and 38 with 48. 62
    // needs no running process and answers 65. 60 and 61 name a composition that is not installed.
    struct Case {
        std::int32_t code;
        std::string text;
        std::vector<Reply> answer;
    } cases[] = {
        {34, "", {{41, "app"}, {41, "broken"}, {41, "noexec"}}},
        {35, "missing", {{55, "missing"}}},
        {35, "broken", {{45, "broken"}}},
        {35, "noexec", {{45, "noexec"}}},
        {36, "app", {{46, "app"}}},
        {37, "app", {{47, "app"}}},
        {38, "app", {{48, "app"}}},
        {39, "any text", {{35, "any text"}}},
        {40, "", {{36, ""}}},
        {59, "app", {{46, "app"}}},
        {60, "comp", {}},
        {61, "comp", {}},
        {62, "app", {{65, "app"}}},
        {41, "app", {}},
        {0, "", {}},
    };
    // The second round can expect the same answers because no case changes an application's state:
    // the launches in the table are all refused.
    for (bool bigEndian : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.code) + (bigEndian ? " big-endian" : " little-endian"));
            EXPECT_EQ(exchange(c.code, c.text, bigEndian), c.answer);
        }
    }
    // Codes 41 and 0 get no reply, so this line on the error output is the visible sign that they
    // arrived.
    EXPECT_NE(daemon->process().errSoFar().find("ACTION: Unknown command.\n"), std::string::npos);

    // The bytes of an answer: flags, code with zero bytes as 1, 'l', text.
    host->ClearReplies();
    host->Send(62, "app");
    ASSERT_TRUE(host->WaitReply(65, "app", 10s));
    // 0x41 is 65 with the low byte first, and the three zero bytes after it show as 1. As no byte
    // is zero, building the string from a literal keeps all 12 bytes: 4 of flags, 4 of code, the
    // letter and 3 of text.
    EXPECT_EQ(host->Replies().front().raw, std::string("\x02\x01\x01\x01\x41\x01\x01\x01lapp"));

    // Samples shorter than the header are dropped; a bare header is a command.
    host->ClearReplies();
    // One byte and eight bytes. The second has flags and code 0x27, which is 39, but lacks the
    // ninth byte 'l', so it would be echoed if the length were not checked.
    for (std::string shortSample : {std::string("\x02"), std::string("\x02\x01\x01\x01\x27\x01\x01\x01")})
        host->SendRaw(shortSample);
    // Nine bytes, the smallest complete command: code 39 with an empty text, echoed as 35 with an
    // empty text.
    host->SendRaw(std::string("\x02\x01\x01\x01\x27\x01\x01\x01l"));
    EXPECT_EQ(untilMarker(), (std::vector<Reply>{{35, ""}}));

    // Samples longer than the topic's bound are dropped unread; one of
    // exactly the bound is a command.
    host->ClearReplies();
    // The header takes 9 bytes, so 591 characters make a sample of 600, above the bound of 512.
    // Code 34 is used because a sample that got through would show up as an entry for each
    // application.
    host->Send(34, std::string(600 - 9, 'x'));
    host->Send(34, std::string(100000, 'x'));
    // 512 - 9 = 503 characters fill the sample to the last permitted byte, so an off-by-one in the
    // limit would lose this echo.
    const std::string longest(512 - 9, 'y');
    host->Send(39, longest);
    EXPECT_EQ(untilMarker(), (std::vector<Reply>{{35, longest}}));
    EXPECT_TRUE(daemon->process().running());
}

// Follows one application through launch, suspension, resumption and termination, compares the log
// received by the DLT daemon, and ends with an application that has to survive the daemon.
TEST_F(DaemonSession, LaunchedApplicationRunsSuspendsResumesAndEnds) {
    install("app");
    // With this flag the daemon appends "-s ServiceInstanceManifest.json" to the command line
    // checked below.
    writeFile(apps / "app/misc/PackageDescription.json", R"({"ServiceInterfaceEnabled":true})");
    writeFile(apps / "app/vsomeip.json", "{}");
    connect();
    untilMarker();

    // The text up to the first comma is the name and the rest are arguments. The reply carries the
    // name alone.
    host->Send(35, "app,-v");
    ASSERT_TRUE(host->WaitReply(35, "app", 10s));
    pid_t pid = launchedPid("app");
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    // The argument from the command comes first and the service manifest option after it.
    EXPECT_THAT(proc::commandLine(pid),
                ::testing::ElementsAre(apps / "app/app", "-v", "-s", "ServiceInstanceManifest.json"));
    // ElementsAre allows no further entry, so this also shows that the daemon's environment is not
    // handed on. If LD_LIBRARY_PATH is unset here, the application still gets the variable, with
    // an empty value.
    EXPECT_THAT(
        proc::environment(pid),
        ::testing::ElementsAre(
            "LD_LIBRARY_PATH=" + std::string(std::getenv("LD_LIBRARY_PATH") ? std::getenv("LD_LIBRARY_PATH") : ""),
            "VSOMEIP_CONFIGURATION=./vsomeip.json", "VSOMEIP_APPLICATION_NAME=app"));
    // The kernel reports the working directory with symlinks resolved, so the expected path has to
    // be resolved as well.
    EXPECT_EQ(proc::workingDir(pid), std::filesystem::canonical(apps / "app").string());
    EXPECT_EQ(proc::limit(pid, "Max open files"), "200 200");
    EXPECT_EQ(proc::limit(pid, "Max address space"), "4096409600 4096409600");
    // Descriptors are read only when the application has reached its wait, because a starting
    // program may briefly hold files of its own open, such as the libraries being loaded.
    ASSERT_TRUE(waitFor([&] { return vy::testing::testAppWaiting(pid); }));
    EXPECT_THAT(proc::openDescriptors(pid), ::testing::Each(::testing::Lt(3))) << "a descriptor of the daemon leaked";

    // A second launch of a running application is answered with 49 and no 35.
    EXPECT_EQ(exchange(35, "app"), (std::vector<Reply>{{49, "app"}}));
    EXPECT_EQ(exchange(37, "app"), (std::vector<Reply>{{37, "app"}}));
    // A stop signal takes effect once the application is next scheduled.
    EXPECT_TRUE(waitFor([&] { return proc::state(pid) == "T"; })) << proc::state(pid);
    // The status code follows the state: the same application that was listed with 41 before its
    // launch is now listed with 37.
    EXPECT_EQ(exchange(34, ""), (std::vector<Reply>{{37, "app"}}));
    EXPECT_EQ(exchange(38, "app"), (std::vector<Reply>{{38, "app"}}));
    // Checked without polling: SIGCONT wakes a stopped process when it is sent, whereas a stop
    // waits for the process to be scheduled.
    EXPECT_NE(proc::state(pid), "T");
    // An accepted termination has no answer of its own. The 42 follows when the end of the process
    // has been noticed.
    EXPECT_EQ(exchange(36, "app"), (std::vector<Reply>{}));
    host->ClearReplies();
    ASSERT_TRUE(host->WaitReply(42, "app", 10s));
    // An empty state means that the process ID is gone altogether, while a zombie would still show
    // as "Z".
    EXPECT_TRUE(waitFor([&] { return proc::state(pid).empty(); }));
    // An ended application stays in the status, now with 36, since its folder is still installed.
    EXPECT_EQ(exchange(34, ""), (std::vector<Reply>{{36, "app"}}));
    // Its log reaches the DLT daemon, typed, at the levels it logs them.
    const std::vector<std::pair<int, std::string>> lines{
        {4, "ACTION: Launching process: |app"},
        {4, "Process launch initiated: |app| with PID:|" + std::to_string(pid)},
        {4, "ACTION: Suspending process:|app| with PID:|" + std::to_string(pid)},
        {4, "ACTION: Resuming process: |app| with PID:|" + std::to_string(pid)},
        {4, "ACTION: Terminating process: |app| with PID:|" + std::to_string(pid)}};
    // Picks the daemon's own action and launch messages out of all records received and brings
    // them into the form of the list above.
    const auto logged = [](const std::vector<vy::testing::DltRecord>& records) {
        std::vector<std::pair<int, std::string>> found;
        for (const auto& m : records) {
            if (m.app != "LNXD" || m.context != "LNXD" || m.args.empty()) continue;
            const std::string& first = m.args[0].bytes;
            if (first.rfind("ACTION: ", 0) != 0 && first.rfind("Process launch", 0) != 0) continue;
            std::string text;
            // The separator is left out while the text is still empty. Numbers are taken from the
            // typed value, so a process ID that was logged as text would carry different data.
            for (const auto& a : m.args)
                text += (text.empty() ? "" : "|") + (a.isString() ? a.bytes : std::to_string(a.signedValue));
            found.emplace_back(m.level, text);
        }
        return found;
    };
    // Waits for at least as many records as expected, not exactly as many, so that a surplus
    // message ends the wait and is then shown by the comparison below.
    EXPECT_TRUE(dlt.waitForRecords([&](const auto& records) { return logged(records).size() >= lines.size(); }))
        << dlt.received();
    EXPECT_EQ(logged(dlt.records()), lines);
    EXPECT_NE(dlt.received().find("Description=Logger for Board Deploy Daemon"), std::string::npos) << dlt.received();

    // Started again, it keeps running when the daemon stops.
    host->Send(35, "app");
    // The status exchange has cleared the replies since the first launch, so this 35 can only
    // belong to the second one.
    ASSERT_TRUE(host->WaitReply(35, "app", 10s));
    pid_t again = launchedPid("app");
    ASSERT_GT(again, 0);
    started.push_back(again);
    host.reset();
    // The stop is given 10 s but has to take less than 5 s, so a slow end is reported as such by
    // the measured time.
    auto stopAt = std::chrono::steady_clock::now();
    auto r = daemon->process().stop(SIGTERM, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("Exiting ara::exec daemon...\n"), std::string::npos);
    EXPECT_FALSE(proc::state(again).empty()) << "the application ended with the daemon";
}

// Ends a daemon whose log has no receiver, at a moment when several of its threads still produce
// messages.
TEST_F(DaemonSession, WithoutADltDaemonItEndsSoonAfterSigtermWhileItsThreadsLog) {
    install("app");
    vy::testing::TempDir noDlt("nodlt");
    // An empty folder in place of the one with the DLT pipe, and no TCP port in the environment,
    // leave the DLT library nowhere to connect to.
    connect(std::map<std::string, std::optional<std::string>>{{"DLT_PIPE_DIR", noDlt.path()},
                                                              {"DLT_DAEMON_TCP_PORT", std::nullopt}});
    host->Send(35, "app");
    ASSERT_TRUE(host->WaitReply(35, "app", 10s));
    pid_t pid = launchedPid("app");
    ASSERT_GT(pid, 0) << "its log lines are printed locally";
    started.push_back(pid);
    // The command loop, the supervision and the DDS threads log while it ends.
    host->Send(36, "app");
    host.reset();
    auto stopAt = std::chrono::steady_clock::now();
    auto r = daemon->process().stop(SIGTERM, 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 5s);
    EXPECT_TRUE(r.exited) << "signal " << r.termSignal;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Exiting ara::exec daemon...\n"), std::string::npos) << r.out;
}

// Measures how long a terminated application that does not react is left alone before it is
// killed.
TEST_F(DaemonSession, ApplicationIgnoringSigtermIsKilledAfterTheGracePeriod) {
    install("stubborn");
    // The presence of this file makes the test application ignore SIGTERM.
    writeFile(apps / "stubborn/ignore-term", "");
    connect();
    host->Send(35, "stubborn");
    ASSERT_TRUE(host->WaitReply(35, "stubborn", 10s));
    pid_t pid = launchedPid("stubborn");
    ASSERT_GT(pid, 0);
    started.push_back(pid);
    host->ClearReplies();
    auto terminated = std::chrono::steady_clock::now();
    host->Send(36, "stubborn");
    // The limit of 40 s lies above the upper bound of 30 s checked below, so a late kill fails
    // with its measured time and not just with a missing reply.
    ASSERT_TRUE(host->WaitReply(42, "stubborn", 40s));
    auto waited = std::chrono::steady_clock::now() - terminated;
    // The lower bound shows that the application really got its grace period, as a kill right
    // after SIGTERM would answer within a few seconds.
    EXPECT_GT(waited, 18s);
    EXPECT_LT(waited, 30s);
    EXPECT_TRUE(proc::state(pid).empty());
    EXPECT_NE(daemon->process().outSoFar().find(
                  dltLine("info", {"ACTION: Terminating process: ", "stubborn", " with PID:", std::to_string(pid)})),
              std::string::npos);
}

// Takes a nested composition and an execution order file through their whole life: found, started,
// damaged and removed.
TEST_F(DaemonSession, CompositionsAndExecutionOrderAnswerTheHost) {
    installComposition(apps.path(), "comp", kNestedHierarchy, nestedComponents());
    for (const auto& n : {"a", "b", "c"}) install(n);
    writeFile(apps / "groups.json", R"({"ExecutionOrder":[["a"],["b","c"]]})");
    connect();
    // The components come under paths such as "comp/sub/d" with 41, and the composition itself
    // follows with 63. The groups file is listed with 41 like an application.
    EXPECT_THAT(untilMarker(), ::testing::ElementsAre(Reply{41, "a"}, Reply{41, "b"}, Reply{41, "c"},
                                                      Reply{41, "comp/a"}, Reply{41, "comp/b"}, Reply{41, "comp/sub/d"},
                                                      Reply{41, "groups.json"}, Reply{63, "comp"}));

    host->Send(60, "comp");
    for (const auto& c : nestedComponents()) ASSERT_TRUE(host->WaitReply(35, c, 10s)) << c;
    host->Send(61, "comp");
    // The stop is complete when each component has been reported with 42, before the replies are
    // cleared for the next part.
    for (const auto& c : nestedComponents()) ASSERT_TRUE(host->WaitReply(42, c, 10s)) << c;

    host->ClearReplies();
    // With -execOrder the name selects a group: b is in ["b","c"], so b and then c are started and
    // a is not.
    host->Send(35, "b,-execOrder");
    ASSERT_TRUE(host->WaitReply(35, "b", 10s));
    ASSERT_TRUE(host->WaitReply(35, "c", 10s));
    // Process IDs normally rise with each new process, so the smaller one belongs to the
    // application that was started first.
    EXPECT_LT(launchedPid("b"), launchedPid("c"));
    started.push_back(launchedPid("b"));
    started.push_back(launchedPid("c"));
    // The whole line is compared, with its bracket before and after the arguments, so the earlier
    // launch of "comp/a" does not match.
    EXPECT_EQ(daemon->process().outSoFar().find(dltLine("info", {"ACTION: Launching process: ", "a"})),
              std::string::npos);

    writeFile(apps / "groups.json", "not json");
    // 51 stands for a groups file that cannot be used, and 50 further down for one that does not
    // exist. In both cases nothing is launched.
    EXPECT_EQ(exchange(35, "b,-execOrder"), (std::vector<Reply>{{51, "b"}}));
    std::filesystem::remove(apps / "groups.json");
    // Waited for, because the report of the removed file would otherwise fall into the next
    // exchange and spoil its exact comparison.
    ASSERT_TRUE(host->WaitReply(43, "groups.json", 10s));
    EXPECT_EQ(exchange(35, "b,-execOrder"), (std::vector<Reply>{{50, "b"}}));

    // A component description that is no JSON: refused and logged, and the
    // daemon goes on serving.
    const std::string description = apps / "comp/comp/a/misc/PackageDescription.json";
    writeFile(description, "{");
    EXPECT_EQ(exchange(35, "comp/a"), (std::vector<Reply>{{45, "comp/a"}}));
    std::string logged = dltLine("error", {"Unable to read package description ", description, ": ", ""});
    logged.pop_back();  // the error text follows
    EXPECT_NE(daemon->process().outSoFar().find(logged), std::string::npos) << daemon->process().outSoFar();

    std::filesystem::remove_all(apps / "comp");
    EXPECT_TRUE(host->WaitReply(64, "comp", 10s));
    EXPECT_TRUE(daemon->process().running());
}

// Updating a running application stops the old process, confirms the update and starts a new
// process, in that order.
TEST_F(DaemonSession, UpdatedApplicationIsStartedAgainWithANewProcess) {
    install("app");
    connect();
    host->Send(35, "app");
    ASSERT_TRUE(host->WaitReply(35, "app", 10s));
    pid_t before = launchedPid("app");
    started.push_back(before);
    // Without this the 35 of the first launch would satisfy the wait below at once.
    host->ClearReplies();
    host->Send(62, "app");
    ASSERT_TRUE(host->WaitReply(35, "app", 20s));
    pid_t after = launchedPid("app");
    started.push_back(after);
    EXPECT_NE(after, before);
    EXPECT_TRUE(proc::state(before).empty());
    // The exact order matters: 42 for the old process, 65 for the update and 35 for the new
    // process.
    EXPECT_THAT(plain(host->Replies()), ::testing::ElementsAre(Reply{42, "app"}, Reply{65, "app"}, Reply{35, "app"}));
    EXPECT_NE(daemon->process().outSoFar().find(dltLine("info", {"Launching updated application ", "app", " ..."})),
              std::string::npos);
}

// An update must not start a second process next to an old one that will not end.
TEST_F(DaemonSession, UpdatedApplicationThatIgnoresSigtermIsNotStartedAgain) {
    install("stubborn");
    writeFile(apps / "stubborn/ignore-term", "");
    connect();
    host->Send(35, "stubborn");
    ASSERT_TRUE(host->WaitReply(35, "stubborn", 10s));
    pid_t pid = launchedPid("stubborn");
    started.push_back(pid);
    host->ClearReplies();
    // 20 polls of a second, then the answer; supervision kills it later.
    host->Send(62, "stubborn");
    // The 65 comes although the old process is still alive. The log line checked next is what
    // tells the failed restart from a successful one.
    ASSERT_TRUE(host->WaitReply(65, "stubborn", 30s));
    EXPECT_NE(daemon->process().outSoFar().find(
                  dltLine("error", {"Unable to start updated application ", "stubborn",
                                    ". Previous application was not terminated successfully."})),
              std::string::npos);
    ASSERT_TRUE(host->WaitReply(42, "stubborn", 15s));
    EXPECT_TRUE(proc::state(pid).empty());
    // The log is searched for the newest launch, so finding the old ID again means that none was
    // logged after it.
    EXPECT_EQ(launchedPid("stubborn"), pid) << "started again";
    EXPECT_EQ(exchange(34, ""), (std::vector<Reply>{{36, "stubborn"}}));
}

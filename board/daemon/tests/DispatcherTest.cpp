/*
 * Runs a Dispatcher inside the test process, with real child processes as applications and a sink
 * that records its answers. Tests mostly call HandleCommand on their own thread, while supervision
 * scans the folder on another and reports to the same sink. They therefore wait for a reply before
 * they rely on what supervision does, and empty the sink before waiting for the same reply again.
 * Step hooks stop a state change midway to force a certain interleaving. Applications are children
 * of the test process, so an ended one stays a zombie until it is collected.
 */
#include "Dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <utility>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dlt/dlt.h>

#include "AppsFolder.h"
#include "DaemonHarness.h"
#include "LoopbackSocket.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"
#include "vy/testing/TestApp.h"
#include "vy/testing/TempDir.h"

using namespace vy::daemon;
using namespace vy::daemon::test;
namespace proc = vy::testing::proc;
using ::testing::ElementsAre;
using vy::testing::TempDir;
using vy::testing::waitFor;
using vy::testing::writeFile;
using Reply = std::pair<std::int32_t, std::string>;

namespace {

// The daemon's logger prints its lines through DLT; without a DLT daemon,
// DLT would wait 10 s at exit to hand over what it holds.
[[maybe_unused]] const int kShortDltExit = dlt_set_resend_timeout_atexit(100);

// Keeps the answers in the order in which they were published. The mutex is needed because the
// thread that handles commands and the supervision thread both publish here.
class RecordingSink : public ResponseSink {
public:
    void publishResponse(std::int32_t code, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        replies_.emplace_back(code, text);
    }
    // Returns a copy, so the caller can search it while further replies are added.
    std::vector<Reply> replies() {
        std::lock_guard<std::mutex> lock(mutex_);
        return replies_;
    }
    // Reads and empties the list under one lock, so a reply that arrives meanwhile is either in
    // this result or in the next one, and never lost between the two.
    std::vector<Reply> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(replies_, {});
    }
    // Polls until the reply is in the list and leaves it there. A matching reply from earlier
    // satisfies it at once, which is why tests call take before they wait for a second Running of
    // the same name.
    bool waitFor(std::int32_t code, const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Qualified because the member of the same name hides the free function inside this class.
        return vy::testing::waitFor(
            [&] {
                auto r = replies();
                return std::find(r.begin(), r.end(), Reply{code, text}) != r.end();
            },
            timeout);
    }

private:
    std::mutex mutex_;
    std::vector<Reply> replies_;
};

// An applications folder with the stand-in application installed under names.
class DispatcherTest : public ::testing::Test {
protected:
    // The program is a symlink in a folder of the same name, and creating the link a second time
    // throws. A test can call this while the dispatcher runs, to let supervision find a new
    // folder.
    void install(const std::string& name) {
        std::filesystem::create_directories(apps / name);
        std::filesystem::create_symlink(vy::testing::testAppPath(), apps / (name + "/" + name));
    }
    // Installs the names first and creates the dispatcher afterwards, then waits until each name
    // was reported. The list is emptied at the end, so a test starts with known applications and
    // no replies. Tests of a forced stop that fails pass a shorter killWait.
    void start(std::initializer_list<std::string> names,
               std::chrono::milliseconds killWait = ProcessSignals::kKillWait) {
        for (const auto& n : names) install(n);
        dispatcher = std::make_unique<Dispatcher>(apps.path(), sink, 1, killWait);
        for (const auto& n : names) ASSERT_TRUE(sink->waitFor(Available, n)) << n;
        sink->take();
    }
    pid_t pidOf(const std::string& name) { return dispatcher->Table().GetPid(name); }
    // Leaves no child behind, also after a failed assertion. A test that was skipped or used a
    // dispatcher of its own has none here, and there is nothing to do.
    void TearDown() override {
        if (!dispatcher) return;
        // The hook goes first, so that no further state change is held up while the applications
        // are being killed.
        dispatcher->SetStepHook({});
        for (const auto& [name, state] : dispatcher->Table().Snapshot()) {
            pid_t pid = pidOf(name);
            // The ID alone is not enough, because the table keeps it after the application has
            // ended (the test of a suspended update relies on that). Only an entry that still has
            // its process is signalled.
            if (pid > 0 && dispatcher->Table().GetProcess(name)) ::kill(pid, SIGKILL);
        }
        dispatcher.reset();
        // Collects the children that have ended without waiting for others: waitpid gives 0 while
        // the remaining ones still run and -1 when there are none.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    TempDir apps{"apps"};
    // Shared, since the dispatcher and some step hooks hold the sink as well.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::unique_ptr<Dispatcher> dispatcher;
};

// Holds the first change of state that reaches one step of a name until
// released (or for at most 10 s), on whichever thread makes it.
class StepPause {
public:
    // The state is held through a shared pointer that the hook copies, so a hook still installed
    // in the dispatcher stays valid after this object is gone.
    StepPause(std::string step, std::string name) : state_(std::make_shared<State>()) {
        state_->step = std::move(step);
        state_->name = std::move(name);
    }
    // Releases also when an assertion leaves the test early, so that the held thread does not sit
    // out its 10 s.
    ~StepPause() { release(); }
    Dispatcher::StepHook hook() {
        return [state = state_](const std::string& step, const std::string& name) {
            std::unique_lock<std::mutex> lock(state->mutex);
            // Other steps and names pass at once, and so does a later change that matches, because
            // reached stays set after the first.
            if (step != state->step || name != state->name || state->reached) return;
            state->reached = true;
            state->changed.notify_all();
            // The wait gives up the mutex, which lets the test see that the step was reached and
            // release it. The time limit keeps a forgotten release from blocking the thread for
            // good.
            state->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state->released; });
        };
    }
    // Returns true once a thread is held at the step, and false if none got there within 10 s.
    [[nodiscard]] bool waitReached() {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(10), [&] { return state_->reached; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Set under the mutex that the waiting thread checks it with, so the notification cannot
        // slip in between its check and its wait.
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        // Serves both directions, reached and released. Each side waits with a condition of its
        // own, so being woken for the other's change does no harm.
        std::condition_variable changed;
        std::string step, name;
        bool reached = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

// A freezer group of cgroup v1. A frozen process takes SIGKILL only once
// thawed, as one in uninterruptible sleep does only once it wakes.
class FrozenGroup {
public:
    // If the group cannot be created, for example without cgroup v1 or without the rights, the
    // path is emptied. available then returns false and the test is skipped.
    FrozenGroup() : path_("/sys/fs/cgroup/freezer/vy_daemon_test_" + std::to_string(::getpid())) {
        if (::mkdir(path_.c_str(), 0755) != 0) path_.clear();
    }
    ~FrozenGroup() {
        if (path_.empty()) return;
        // Frozen processes could not act on a kill and would stay in the group, and a group with
        // processes in it cannot be removed.
        thaw();
        // Removable once its processes have left it.
        (void)waitFor([&] { return ::rmdir(path_.c_str()) == 0; });
    }
    bool available() const { return !path_.empty(); }
    // Moves the process into the group first and freezes the group after that. Freezing takes a
    // moment, so the state is polled until the kernel reports it as finished.
    [[nodiscard]] bool freeze(pid_t pid) {
        return put("cgroup.procs", std::to_string(pid)) && put("freezer.state", "FROZEN") &&
               waitFor([&] { return vy::testing::readFile(path_ + "/freezer.state") == "FROZEN\n"; });
    }
    void thaw() { (void)put("freezer.state", "THAWED"); }

private:
    bool put(const std::string& file, const std::string& value) {
        std::ofstream out(path_ + "/" + file);
        out << value;
        // The stream buffers the value, and a refusal by the kernel shows only when it is really
        // written. Without the flush the result would be true for a refused value.
        out.flush();
        return static_cast<bool>(out);
    }
    std::string path_;
};

}  // namespace

// The first call asks the running kernel. The second is given a function that fails as an old
// kernel would, so the message can be tested on any machine.
TEST(ProcessHandles, AKernelWithoutThemIsLoggedWithTheReason) {
    EXPECT_TRUE(CheckProcessHandles());
    ::testing::internal::CaptureStdout();
    bool available = CheckProcessHandles([](pid_t, unsigned) {
        // The reason in the message is taken from errno, so the replacement has to set it as the
        // system call would.
        errno = ENOSYS;
        return -1;
    });
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(available);
    EXPECT_NE(out.find(dltLine("error", {"No application can be launched: this kernel gives no process handles "
                                         "(pidfd_open: ",
                                         "Function not implemented", "). The daemon needs Linux 5.3 or later."})),
              std::string::npos)
        << out;
}

// The two confirmations send their text back, including an empty one. Codes 41 and 0 are no
// commands and leave only a line on the error output, one for each.
TEST_F(DispatcherTest, ConfirmationsEchoTheArgumentAndUnknownCodesAnswerNothing) {
    start({});
    ::testing::internal::CaptureStderr();
    dispatcher->HandleCommand({ConfirmRunning, "any text"});
    dispatcher->HandleCommand({ConfirmStopped, ""});
    dispatcher->HandleCommand({41, "app"});
    dispatcher->HandleCommand({0, ""});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ACTION: Unknown command.\nACTION: Unknown command.\n");
    EXPECT_THAT(sink->take(), ElementsAre(Reply{Running, "any text"}, Reply{Stopped, ""}));
    // With no application installed there is no entry to report, so even the status gives an empty
    // list.
    dispatcher->HandleCommand({Status, "init"});
    EXPECT_TRUE(sink->take().empty()) << "status of an empty table";
}

// Goes through commands that must be answered with exactly one refusal or plain confirmation and
// start nothing.
TEST_F(DispatcherTest, RefusedCommandsOnAnApplicationThatIsNotRunning) {
    start({"app"});
    // Made after the dispatcher started, so its report is awaited and taken out here. Otherwise it
    // could turn up among the answers of a case below.
    std::filesystem::create_directories(apps / "noexec");
    ASSERT_TRUE(sink->waitFor(Available, "noexec"));
    sink->take();
    // Names that lead out of the folder are refused as not installed, even where the path would
    // end at an existing folder. The strings with a zero byte are given their length, or the
    // literal would end there: "..\0x" would be read as ".." and "app\0" as the installed "app" by
    // code that stops at the zero.
    struct Case {
        ControlPayload command;
        Reply answer;
    } cases[] = {
        {{Suspend, "app"}, {SuspendFailed, "app"}},
        {{Resume, "app"}, {ResumeFailed, "app"}},
        {{Terminate, "app"}, {TerminateFailed, "app"}},
        {{Kill, "app"}, {TerminateFailed, "app"}},
        {{Suspend, "unknown"}, {SuspendFailed, "unknown"}},
        {{Launch, "missing"}, {NotInstalled, "missing"}},
        {{Launch, "../apps"}, {NotInstalled, "../apps"}},
        {{Launch, "app/../../app"}, {NotInstalled, "app/../../app"}},
        {{Launch, ""}, {NotInstalled, ""}},
        {{Launch, std::string("..\0x", 4)}, {NotInstalled, std::string("..\0x", 4)}},
        {{Launch, std::string("app\0", 4)}, {NotInstalled, std::string("app\0", 4)}},
        {{Launch, "noexec"}, {LaunchFailed, "noexec"}},
        {{ApplicationUpdated, "app"}, {Updated, "app"}},
        {{ApplicationUpdated, "../apps"}, {NotInstalled, "../apps"}},
        {{StartComposition, "../apps"}, {NotInstalled, "../apps"}},
        {{StopComposition, std::string("..\0x", 4)}, {NotInstalled, std::string("..\0x", 4)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command.command);
        dispatcher->HandleCommand(c.command);
        EXPECT_THAT(sink->take(), ElementsAre(c.answer));
    }
    // A refused launch must not leave an entry behind, as later status replies would list it.
    EXPECT_FALSE(dispatcher->Table().Contains("missing"));
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateAvailable);
}

// Shows how the text of a launch command and the files in the application's folder make up the
// arguments.
TEST_F(DispatcherTest, LaunchArgumentsFollowTheDescriptionAndOptionsFile) {
    struct Case {
        const char* name;
        const char* description;  // nullptr: no description
        bool optionsFile;
        const char* command;
        // The arguments expected after the program's path. "svc,-x,1" gives "-x" and "1", then the
        // manifest option because the service interface is enabled. With an options.rsp that
        // option is left out. The comma at the end of "nosvc," adds nothing, while the empty part
        // inside "plain,,a" is kept as an empty argument.
        std::vector<std::string> options;
    } cases[] = {
        {"svc",
         R"({"ServiceInterfaceEnabled":true})",
         false,
         "svc,-x,1",
         {"-x", "1", "-s", "ServiceInstanceManifest.json"}},
        {"svcrsp", R"({"ServiceInterfaceEnabled":true})", true, "svcrsp", {}},
        {"nosvc", R"({"ServiceInterfaceEnabled":false})", false, "nosvc,", {}},
        {"plain", nullptr, false, "plain,,a", {"", "a"}},
    };
    for (const auto& c : cases) {
        install(c.name);
        if (c.description) writeFile(apps / (std::string(c.name) + "/misc/PackageDescription.json"), c.description);
        if (c.optionsFile) writeFile(apps / (std::string(c.name) + "/options.rsp"), "");
    }
    // Created after all files are in place, and the launches do not wait for an Available: a
    // launch does not depend on supervision having listed the folder.
    dispatcher = std::make_unique<Dispatcher>(apps.path(), sink, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dispatcher->HandleCommand({Launch, c.command});
        ASSERT_GT(pidOf(c.name), 0);
        std::vector<std::string> expected{apps / (std::string(c.name) + "/" + c.name)};
        expected.insert(expected.end(), c.options.begin(), c.options.end());
        // Read without a wait, so the test relies on the launch returning only when the child
        // already runs the new program.
        EXPECT_EQ(proc::commandLine(pidOf(c.name)), expected);
        EXPECT_EQ(proc::workingDir(pidOf(c.name)), std::filesystem::canonical(apps / c.name).string());
        EXPECT_TRUE(sink->waitFor(Running, c.name));
    }
}

// The port option is checked before anything is started, and a port in use leaves only a line in
// the log.
TEST_F(DispatcherTest, LaunchWithABoundPortStartsNothingAndAnswersNothing) {
    start({"xcp"});
    int boundPort = 0;
    // The socket stays open until the end of the test, which keeps the port occupied while the
    // launch tries it.
    int fd = listenOnLoopback(&boundPort);
    ASSERT_GE(fd, 0);
    std::string port = std::to_string(boundPort);
    ::testing::internal::CaptureStdout();
    dispatcher->HandleCommand({Launch, "xcp,-port," + port});
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find(dltLine("error", {"Unable to use network port '", port, "' for XCP communication by application '",
                                   "xcp", "'. Error message is : ", "Address already in use",
                                   ".  Use valid network port in the configuration settings."})),
        std::string::npos)
        << out;
    EXPECT_EQ(pidOf("xcp"), 0);
    EXPECT_EQ(dispatcher->Table().GetState("xcp"), StateAvailable);
    // Not even a LaunchFailed is sent, so a host learns nothing of this refusal from the replies.
    EXPECT_TRUE(sink->take().empty());
    ::close(fd);
}

// Walks through the states in order and compares the complete list of answers, including those of
// commands that do not fit the state.
TEST_F(DispatcherTest, LifecycleOfALaunchedApplication) {
    start({"app"});
    dispatcher->HandleCommand({Launch, "app"});
    pid_t pid = pidOf("app");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    // The application runs already, so this gives AlreadyRunning and leaves the process as it is.
    dispatcher->HandleCommand({Launch, "app"});
    dispatcher->HandleCommand({Suspend, "app"});
    EXPECT_TRUE(waitFor([&] { return proc::state(pid) == "T"; }));
    // Asked while the application is suspended, hence the second Suspended in the list below.
    dispatcher->HandleCommand({Status, ""});
    dispatcher->HandleCommand({Resume, "app"});
    EXPECT_TRUE(waitFor([&] { return proc::state(pid) != "T"; }));
    // The application is no longer suspended, so the second Resume is refused with ResumeFailed.
    dispatcher->HandleCommand({Resume, "app"});
    EXPECT_THAT(sink->take(), ElementsAre(Reply{Running, "app"}, Reply{AlreadyRunning, "app"}, Reply{Suspended, "app"},
                                          Reply{Suspended, "app"}, Reply{Resumed, "app"}, Reply{ResumeFailed, "app"}));
    dispatcher->HandleCommand({Terminate, "app"});
    // The command only starts the termination. The state changes to ended and the Exited is sent
    // when supervision sees that the process is gone.
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateTerminating);
    ASSERT_TRUE(sink->waitFor(Exited, "app"));
    // After the end the status lists the application as Stopped, and one more Terminate is
    // refused.
    dispatcher->HandleCommand({Status, ""});
    dispatcher->HandleCommand({Terminate, "app"});
    EXPECT_THAT(sink->take(), ElementsAre(Reply{Exited, "app"}, Reply{Stopped, "app"}, Reply{TerminateFailed, "app"}));
}

// The supervision thread records an end while the main thread starts the
// application again: the new process is the one kept and watched.
TEST_F(DispatcherTest, RelaunchWhileAnEndIsRecordedKeepsTheNewProcess) {
    start({"app"});
    dispatcher->HandleCommand({Launch, "app"});
    pid_t first = pidOf("app");
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    // The Running of the first process is removed, so that the wait for the second one cannot be
    // satisfied by it.
    sink->take();
    StepPause pause("ended", "app");
    // Installed before the kill, so supervision cannot pass the step before the hook is there.
    dispatcher->SetStepHook(pause.hook());
    ::kill(first, SIGKILL);
    // From here on supervision is held while it records the end of the first process, and the
    // launch below runs in that gap.
    ASSERT_TRUE(pause.waitReached());
    dispatcher->HandleCommand({Launch, "app"});
    pid_t second = pidOf("app");
    ASSERT_GT(second, 0);
    EXPECT_NE(second, first);
    pause.release();
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    // One Exited for the first process and one Running for the second. A lost or doubled report
    // would change the list.
    EXPECT_THAT(sink->take(), ElementsAre(Reply{Exited, "app"}, Reply{Running, "app"}));
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateRunning);
    // Had the held supervision cleared the entry after the launch, the process would be missing
    // here although the child runs.
    auto process = dispatcher->Table().GetProcess("app");
    ASSERT_TRUE(process) << "the new child runs untracked";
    EXPECT_EQ(process->pid(), second);
}

// The application ends right after SIGTERM, and supervision records it before
// the termination records its own state: it stays ended, answered once.
TEST_F(DispatcherTest, TerminationOfAProcessThatEndedMeanwhileLeavesItEnded) {
    start({"app"});
    dispatcher->HandleCommand({Launch, "app"});
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    sink->take();
    std::shared_ptr<RecordingSink> replies = sink;
    // Runs on the thread that terminates, right after the signal was sent, and holds it until
    // supervision has published the end. The termination then goes on with an entry that has
    // already ended. The sink is captured by a copy of the shared pointer.
    dispatcher->SetStepHook([replies](const std::string& step, const std::string& name) {
        if (step == "signalled" && name == "app") (void)replies->waitFor(Exited, "app");
    });
    dispatcher->HandleCommand({Terminate, "app"});
    dispatcher->SetStepHook({});
    // Going back to StateTerminating would be wrong here: the process is gone already, and its end
    // would be recorded and reported a second time.
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateEnded);
    // Passes that began after the termination find nothing more to say.
    install("later");
    ASSERT_TRUE(sink->waitFor(Available, "later"));
    install("later2");
    ASSERT_TRUE(sink->waitFor(Available, "later2"));
    EXPECT_THAT(sink->take(), ElementsAre(Reply{Exited, "app"}, Reply{Available, "later"}, Reply{Available, "later2"}));
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateEnded);
}

TEST_F(DispatcherTest, ForcedStopOfAProcessThatDoesNotEndAnswersTerminateFailedInTime) {
    FrozenGroup frozen;
    if (!frozen.available()) GTEST_SKIP() << "no cgroup v1 freezer to create a group in";
    // Shortens the time that a forced stop waits for the end to 300 ms, the lower bound checked
    // below.
    start({"app"}, std::chrono::milliseconds(300));
    dispatcher->HandleCommand({Launch, "app"});
    pid_t pid = pidOf("app");
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    sink->take();
    ASSERT_TRUE(frozen.freeze(pid));
    auto begin = std::chrono::steady_clock::now();
    // Runs on a thread of its own, so that the test can give up after 5 s instead of hanging with
    // it.
    auto killed = std::async(std::launch::async, [&] { dispatcher->HandleCommand({Kill, "app"}); });
    bool returned = killed.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    auto took = std::chrono::steady_clock::now() - begin;
    // Thawed before the result is checked. If the stop did wait for the process, the wait below
    // would never return while it is frozen, and neither would the destructor of the future.
    frozen.thaw();
    killed.wait();
    ASSERT_TRUE(returned) << "a forced stop waits for as long as the process does not end";
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_THAT(sink->take(), ElementsAre(Reply{TerminateFailed, "app"}));
    // The process has not ended, so the entry keeps the state it had before the forced stop.
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateRunning);
    // Thawed, it ends of the kill still pending.
    EXPECT_TRUE(sink->waitFor(Exited, "app"));
}

TEST_F(DispatcherTest, TerminatingASuspendedApplicationContinuesIt) {
    start({"app"});
    dispatcher->HandleCommand({Launch, "app"});
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    dispatcher->HandleCommand({Suspend, "app"});
    ASSERT_EQ(dispatcher->Table().GetState("app"), StateSuspended);
    // The end can be reported only if the termination also continues the process, because it acts
    // on SIGTERM no earlier than that.
    dispatcher->HandleCommand({Terminate, "app"});
    // A stopped process would hold SIGTERM pending forever.
    EXPECT_TRUE(sink->waitFor(Exited, "app"));
}

TEST_F(DispatcherTest, KillReturnsOnceTheApplicationHasEnded) {
    start({"app"});
    // Makes the application ignore SIGTERM, so its end shows that the forced stop used a stronger
    // signal.
    writeFile(apps / "app/ignore-term", "");
    dispatcher->HandleCommand({Launch, "app"});
    pid_t pid = pidOf("app");
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    dispatcher->HandleCommand({Kill, "app"});
    // Here the ended child stays a zombie until collected.
    EXPECT_EQ(proc::state(pid), "Z");
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateTerminating);
    EXPECT_TRUE(sink->waitFor(Exited, "app"));
}

// Covers two ends that supervision has to notice although the child is still a zombie: a program
// that ends right after its launch, and a running one that is killed.
TEST_F(DispatcherTest, EndedProcessIsNeverReportedRunningNorSignalled) {
    start({"app"});
    // The last argument makes the script executable. It ends with code 0, and still counts as a
    // failed launch because it was gone before it could be confirmed as running.
    writeFile(apps / "quick/quick", "#!/bin/sh\nexit 0\n", true);
    ASSERT_TRUE(sink->waitFor(Available, "quick"));
    dispatcher->HandleCommand({Launch, "quick"});
    pid_t quick = pidOf("quick");
    ASSERT_GT(quick, 0);
    // It ends (and stays a zombie here) before the pass: a failed launch, never Running.
    ::testing::internal::CaptureStdout();
    bool ended = waitFor([&] { return dispatcher->Table().GetState("quick") == StateEnded; });
    // A later pass has found a new folder, so the pass that saw the end has logged it.
    std::filesystem::create_directories(apps / "later");
    // The captured output is read only after this, or the line about the failed launch might not
    // have been printed yet.
    bool passed = sink->waitFor(Available, "later");
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(passed);
    EXPECT_NE(out.find(dltLine("error", {"Failed to launch application '", "quick", "'."})), std::string::npos) << out;

    dispatcher->HandleCommand({Launch, "app"});
    pid_t pid = pidOf("app");
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    ::kill(pid, SIGKILL);
    ASSERT_TRUE(sink->waitFor(Exited, "app")) << "a zombie must count as gone";
    ::waitpid(pid, nullptr, 0);
    // The child has been collected, so its ID may already belong to another process. All three
    // commands have to be refused and must not signal that ID.
    dispatcher->HandleCommand({Terminate, "app"});
    dispatcher->HandleCommand({Kill, "app"});
    dispatcher->HandleCommand({Suspend, "app"});
    auto replies = sink->take();
    EXPECT_EQ(std::count(replies.begin(), replies.end(), Reply{Running, "quick"}), 0);
    // Only the last three replies are compared, as what stands before them depends on when
    // supervision found the folders.
    EXPECT_THAT(std::vector<Reply>(replies.end() - 3, replies.end()),
                ElementsAre(Reply{TerminateFailed, "app"}, Reply{TerminateFailed, "app"}, Reply{SuspendFailed, "app"}));
}

// Changes the folder while supervision runs. A removed application has to leave the table too, or
// the status would go on listing it.
TEST_F(DispatcherTest, SupervisionReportsNewAndRemovedApplicationsOnce) {
    start({"app"});
    install("late");
    writeFile(apps / "groups.json", "{}");
    ASSERT_TRUE(sink->waitFor(Available, "late"));
    ASSERT_TRUE(sink->waitFor(Available, "groups.json"));
    std::filesystem::remove_all(apps / "late");
    ASSERT_TRUE(sink->waitFor(Removed, "late"));
    EXPECT_FALSE(dispatcher->Table().Contains("late"));
    // One more pass sends nothing new.
    auto before = sink->replies().size();
    // Long enough for a further pass over an unchanged folder. The number of replies must stay the
    // same.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(sink->replies().size(), before);
    // Two things appear close together and may be found in the same pass or in two, so the order
    // of their reports is left open.
    EXPECT_THAT(sink->take(), ::testing::UnorderedElementsAre(Reply{Available, "late"}, Reply{Available, "groups.json"},
                                                              Reply{Removed, "late"}));
}

// Puts a command into the queue without waking the loop, which therefore has to look into the
// queue again when its own wait runs out.
TEST_F(DispatcherTest, QueuedCommandWithoutNotificationIsTakenWithinTheWait) {
    start({});
    std::thread loop([this] { dispatcher->RunCommandLoop(); });
    auto queued = std::chrono::steady_clock::now();
    dispatcher->GetCommandQueue()->Push({ConfirmRunning, "late"});
    // An expectation and not an assertion: leaving the test here would destroy a thread that was
    // not joined, which ends the whole program.
    EXPECT_TRUE(sink->waitFor(Running, "late", std::chrono::seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::milliseconds(3500));
    // The loop returns only after Stop, so joining first would block forever.
    dispatcher->Stop();
    loop.join();
}

// By the time the command returns, the old process has ended and the new one has been started, so
// both can be checked without waiting.
TEST_F(DispatcherTest, UpdatedRunningApplicationIsStoppedAndStartedAgain) {
    start({"app"});
    dispatcher->HandleCommand({Launch, "app"});
    pid_t first = pidOf("app");
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    sink->take();
    dispatcher->HandleCommand({ApplicationUpdated, "app"});
    pid_t second = pidOf("app");
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // The new process is not yet confirmed. Its Running comes from a later supervision pass and is
    // therefore not in the list below.
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateLaunching);
    EXPECT_THAT(sink->take(), ElementsAre(Reply{Exited, "app"}, Reply{Updated, "app"}));
}

namespace {

// Removes the replies with one code and keeps the order of the rest. Used where supervision may or
// may not have added reports of its own by the time the list is read.
std::vector<Reply> without(std::vector<Reply> replies, std::int32_t code) {
    replies.erase(std::remove_if(replies.begin(), replies.end(), [&](const Reply& r) { return r.first == code; }),
                  replies.end());
    return replies;
}

}  // namespace

// Takes a nested composition from its discovery to its removal, with components that are already
// running or suspended when the whole is started or stopped.
TEST_F(DispatcherTest, CompositionIsDiscoveredStartedStoppedAndRemoved) {
    start({});
    installComposition(apps.path(), "comp", kNestedHierarchy, nestedComponents());
    ASSERT_TRUE(sink->waitFor(CompositionPresent, "comp"));
    // The components come before the composition itself, so waiting for CompositionPresent ensures
    // that the complete list is there to be taken.
    const std::vector<Reply> present{
        {Available, "comp/a"}, {Available, "comp/b"}, {Available, "comp/sub/d"}, {CompositionPresent, "comp"}};
    EXPECT_EQ(sink->take(), present);
    dispatcher->HandleCommand({Status, ""});
    EXPECT_EQ(sink->take(), present);

    // One component is started by itself, so that starting the composition meets one that is
    // active and has to leave it alone.
    dispatcher->HandleCommand({Launch, "comp/a"});
    ASSERT_TRUE(sink->waitFor(Running, "comp/a"));
    pid_t a = pidOf("comp/a");
    EXPECT_TRUE(dispatcher->StartComposition("comp"));
    EXPECT_EQ(pidOf("comp/a"), a) << "an active component is not started again";
    for (const auto& c : {"comp/b", "comp/sub/d"}) ASSERT_TRUE(sink->waitFor(Running, c)) << c;
    pid_t d = pidOf("comp/sub/d");
    // The program lies in "comp/sub/d" below the folder, while the working directory has the
    // composition's name once more, "comp/comp/sub/d".
    EXPECT_EQ(proc::commandLine(d), std::vector<std::string>{apps / "comp/sub/d/d"});
    EXPECT_EQ(proc::workingDir(d), std::filesystem::canonical(apps / "comp/comp/sub/d").string());
    EXPECT_THAT(sink->take(), ::testing::UnorderedElementsAre(Reply{Running, "comp/a"}, Reply{Running, "comp/b"},
                                                              Reply{Running, "comp/sub/d"}));

    // A suspended component would not act on SIGTERM, so stopping the composition has to continue
    // it first.
    dispatcher->HandleCommand({Suspend, "comp/b"});
    EXPECT_TRUE(dispatcher->StopComposition("comp"));
    for (const auto& c : nestedComponents()) EXPECT_TRUE(sink->waitFor(Exited, c)) << c;
    EXPECT_THAT(sink->take(), ::testing::UnorderedElementsAre(Reply{Suspended, "comp/b"}, Reply{Exited, "comp/a"},
                                                              Reply{Exited, "comp/b"}, Reply{Exited, "comp/sub/d"}));
    // Stopping again succeeds although nothing is left to stop.
    EXPECT_TRUE(dispatcher->StopComposition("comp"));
    EXPECT_TRUE(sink->take().empty()) << "stopping ended components answers nothing";

    std::filesystem::remove_all(apps / "comp");
    ASSERT_TRUE(sink->waitFor(CompositionRemoved, "comp"));
    // The composition is reported as a whole, with no Removed for each component, but the
    // components leave the table with it.
    EXPECT_EQ(sink->take(), (std::vector<Reply>{{CompositionRemoved, "comp"}}));
    for (const auto& c : nestedComponents()) EXPECT_FALSE(dispatcher->Table().Contains(c)) << c;
    EXPECT_FALSE(dispatcher->StartComposition("comp"));
}

// Two compositions with unusable hierarchy files lie next to a proper application, which has to be
// found all the same.
TEST_F(DispatcherTest, HierarchyThatCannotBeReadReportsNothingAndThePassGoesOn) {
    start({});
    // Built aside and moved in, so that no pass sees a folder without its file.
    TempDir aside("aside");
    // A folder where the hierarchy file should be: it exists but reads as no JSON.
    std::filesystem::create_directories(aside / "odd/odd_CompositionHierarchy.json");
    writeFile(aside / "bad/bad_CompositionHierarchy.json", "{not json");
    for (const auto& name : {"odd", "bad"}) std::filesystem::rename(aside / name, apps / name);
    install("later");
    ASSERT_TRUE(sink->waitFor(Available, "later"));
    // Starting and stopping both need the hierarchy, so both return false and send no answer.
    EXPECT_FALSE(dispatcher->StartComposition("odd"));
    EXPECT_FALSE(dispatcher->StopComposition("bad"));
    EXPECT_EQ(sink->take(), (std::vector<Reply>{{Available, "later"}}));
    EXPECT_FALSE(dispatcher->Table().Contains("odd"));
}

// Separates two kinds of failure: a description that cannot be read or has the wrong types gives
// LaunchFailed, and one that is read but names no usable program gives NotInstalled.
TEST_F(DispatcherTest, ComponentDescriptionThatCannotBeUsedRefusesTheLaunch) {
    start({});
    installComposition(apps.path(), "comp", R"({"Type":"composition","Name":"comp","Contents":[]})", {"comp/c"});
    // A real application beside the composition, so that "../outside" would lead to an existing
    // program if the name were used as a path.
    install("outside");
    struct Case {
        const char* what;
        std::string description;  // empty: a folder in the file's place
        std::int32_t answer;
    } cases[] = {
        {"not JSON", "{", LaunchFailed},
        {"not an object", "[1]", LaunchFailed},
        {"name of the wrong type", R"({"ApplicationName":5})", LaunchFailed},
        {"unreadable", "", LaunchFailed},
        {"no name", "{}", NotInstalled},
        {"empty name", R"({"ApplicationName":""})", NotInstalled},
        {"dot", R"({"ApplicationName":"."})", NotInstalled},
        {"dot dot", R"({"ApplicationName":".."})", NotInstalled},
        {"a path", R"({"ApplicationName":"../outside"})", NotInstalled},
        {"a path down", R"({"ApplicationName":"c/c"})", NotInstalled},
    };
    const std::string description = apps / "comp/comp/c/misc/PackageDescription.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left a folder in this place, which a file could not replace.
        std::filesystem::remove_all(description);
        if (c.description.empty())
            std::filesystem::create_directories(description);
        else
            writeFile(description, c.description);
        EXPECT_TRUE(dispatcher->ExecutablePath("comp/c").empty());
        EXPECT_FALSE(dispatcher->Launch("comp/c", {}));
        // Available is filtered out because supervision may report the new folders at any time.
        // What remains has to be the single refusal.
        EXPECT_EQ(without(sink->take(), Available), (std::vector<Reply>{{c.answer, "comp/c"}}));
        EXPECT_EQ(pidOf("comp/c"), 0);
    }
    // A plain name in the description is the program's folder in the composition.
    writeFile(description, R"({"ApplicationName":"c"})");
    // The name "c" is used as the folder and as the program in it, which gives comp/c/c below the
    // applications folder.
    EXPECT_EQ(dispatcher->ExecutablePath("comp/c"), apps / "comp/c/c");
    EXPECT_TRUE(dispatcher->Launch("comp/c", {}));
    EXPECT_TRUE(sink->waitFor(Running, "comp/c"));

    // The same for the description in a single application's folder.
    writeFile(apps / "outside/misc/PackageDescription.json", R"({"ServiceInterfaceEnabled":"yes"})");
    sink->take();
    // The flag is a text where true or false belongs, so the launch is refused rather than carried
    // out without the flag.
    dispatcher->HandleCommand({Launch, "outside"});
    EXPECT_EQ(without(sink->take(), Available), (std::vector<Reply>{{LaunchFailed, "outside"}}));
}

// Each case has a folder and a dispatcher of its own, so the groups file and the table start anew.
TEST_F(DispatcherTest, ExecutionOrderLaunchesTheGroupOfTheName) {
    struct Case {
        const char* what;
        const char* groups;  // nullptr: no groups file
        // Holds only refusals. A name that is in no group gives no answer and starts nothing, and
        // a successful launch shows in launched instead.
        std::vector<Reply> answers;
        // For b with [["a"],["b","c"]] these are b and c. A group can also be a plain name: with
        // ["a","b"] just b is started.
        std::vector<std::string> launched;
    } cases[] = {
        {"b and then c, not a", R"({"ExecutionOrder":[["a"],["b","c"]]})", {}, {"b", "c"}},
        {"a single name", R"({"ExecutionOrder":["a","b"]})", {}, {"b"}},
        {"in no group", R"({"ExecutionOrder":[["a"],["c"]]})", {}, {}},
        {"no groups file", nullptr, {{GroupsFileMissing, "b"}}, {}},
        {"not JSON", "[[", {{GroupsFileInvalid, "b"}}, {}},
        {"no ExecutionOrder", R"({"Groups":[["b"]]})", {{GroupsFileInvalid, "b"}}, {}},
        {"a member that is no text", R"({"ExecutionOrder":[[1],["b"]]})", {{GroupsFileInvalid, "b"}}, {}},
        {"a folder for a file", "", {{GroupsFileInvalid, "b"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder("apps");
        for (const auto& n : {"a", "b", "c"}) installApp(folder.path(), n);
        // Three ways to prepare the file: a text is written as it is, an empty text makes a folder
        // of that name, and a null pointer leaves the file out.
        if (c.groups && *c.groups)
            writeFile(folder / "groups.json", c.groups);
        else if (c.groups)
            std::filesystem::create_directories(folder / "groups.json");
        auto sink = std::make_shared<RecordingSink>();
        Dispatcher dispatcher(folder.path(), sink, 60);
        dispatcher.HandleCommand({Launch, "b,-execOrder"});
        // The first supervision pass runs meanwhile.
        EXPECT_EQ(without(without(sink->take(), Available), Running), c.answers);
        std::vector<std::string> launched;
        std::vector<pid_t> pids;
        for (const auto& n : {"a", "b", "c"}) {
            // No positive ID means that the name was never started. The loop goes by name, so the
            // list is sorted and says nothing about the order of the launches.
            if (dispatcher.Table().GetPid(n) <= 0) continue;
            launched.push_back(n);
            pids.push_back(dispatcher.Table().GetPid(n));
        }
        EXPECT_EQ(launched, c.launched);
        // Ids are handed out in increasing order: b was started first.
        if (pids.size() == 2) {
            EXPECT_LT(pids[0], pids[1]) << "b before c";
        }
        // TearDown does nothing for this test, as the fixture's own dispatcher was not created, so
        // the children are killed and collected here. All are killed before the first is waited
        // for.
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
}

// An update ends a suspended application for good, unlike a running one, which is started again.
TEST_F(DispatcherTest, UpdatedSuspendedApplicationIsKilledAndNotStartedAgain) {
    start({"app"});
    dispatcher->HandleCommand({Launch, "app"});
    ASSERT_TRUE(sink->waitFor(Running, "app"));
    pid_t pid = pidOf("app");
    dispatcher->HandleCommand({Suspend, "app"});
    sink->take();
    dispatcher->HandleCommand({ApplicationUpdated, "app"});
    // The Exited is not in the list yet, because it comes from supervision after the command has
    // returned.
    EXPECT_EQ(sink->take(), (std::vector<Reply>{{Updated, "app"}}));
    // Killed and waited for before the answer: only the zombie is left here.
    EXPECT_EQ(proc::state(pid), "Z");
    ASSERT_TRUE(sink->waitFor(Exited, "app"));
    EXPECT_EQ(dispatcher->Table().GetState("app"), StateEnded);
    // The table still holds the ID of the ended process, and a restart would have replaced it.
    EXPECT_EQ(pidOf("app"), pid) << "not started again";
}

// Replaces the hierarchy of a running composition, with one component kept, one dropped and one
// new.
TEST_F(DispatcherTest, UpdatedCompositionRestartsKeptComponentsAndRemovesDroppedOnes) {
    start({});
    const std::string two = R"({"Type":"composition","Name":"comp","Contents":[
        {"Type":"component","Name":"a"},{"Type":"component","Name":"b"}]})";
    installComposition(apps.path(), "comp", two, {"comp/a", "comp/b"});
    ASSERT_TRUE(sink->waitFor(CompositionPresent, "comp"));
    ASSERT_TRUE(dispatcher->StartComposition("comp"));
    for (const auto& c : {"comp/a", "comp/b"}) ASSERT_TRUE(sink->waitFor(Running, c)) << c;
    pid_t a = pidOf("comp/a");
    pid_t b = pidOf("comp/b");
    sink->take();

    // The new hierarchy drops b and brings c.
    installComposition(apps.path(), "comp",
                       R"({"Type":"composition","Name":"comp","Contents":[
                           {"Type":"component","Name":"a"},{"Type":"component","Name":"c"}]})",
                       {"comp/c"});
    // Handled completely before it returns: both old processes are ended, the dropped entry is
    // removed and the kept component is launched anew.
    dispatcher->HandleCommand({ApplicationUpdated, "comp"});
    // Supervision may have found c already.
    auto replies = without(without(without(sink->take(), Available), CompositionPresent), Running);
    // The dropped component is answered with Removed and gets no Exited. The composition's own
    // Updated comes last, after those of its components.
    EXPECT_THAT(replies, ElementsAre(Reply{Exited, "comp/a"}, Reply{Removed, "comp/b"}, Reply{Updated, "comp/a"},
                                     Reply{Updated, "comp/c"}, Reply{Updated, "comp"}));
    EXPECT_GT(pidOf("comp/a"), 0);
    EXPECT_NE(pidOf("comp/a"), a) << "kept component started again";
    EXPECT_EQ(proc::state(b), "Z") << "dropped component killed";
    EXPECT_FALSE(dispatcher->Table().Contains("comp/b"));
    // The new component is only made known. It was not running before the update, so it is not
    // started.
    EXPECT_EQ(dispatcher->Table().GetState("comp/c"), StateAvailable);
    EXPECT_TRUE(sink->waitFor(Running, "comp/a"));
}

// Files without read permission must be treated like files with unusable content, which needs a
// process that is bound by permissions.
TEST_F(DispatcherTest, LaunchFilesThatCannotBeOpenedReadAsNoJson) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a child forked from a threaded process";
#endif
    // As root every file opens: the reading runs as nobody, on files only
    // root may read.
    installComposition(apps.path(), "comp", kNestedHierarchy, nestedComponents());
    installApp(apps.path(), "b");
    writeFile(apps / "groups.json", R"({"ExecutionOrder":[["b"]]})");
    // Leaves reading and writing to the owner alone, so the unprivileged child can find both files
    // but not open them.
    for (const auto& file : {apps / "groups.json", apps / "comp/comp_CompositionHierarchy.json"})
        std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Opens the folder itself to everyone. If it could not be entered, the child would fail to
    // reach the files for a different reason than the one tested.
    std::filesystem::permissions(apps.path(), std::filesystem::perms::all);
    auto r = vy::testing::runInChild([&] {
        // The group is changed before the user, because a process that has given up root may no
        // longer change its groups. 90 and 91 are told apart from a failed check and turn into a
        // skipped test below.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) return 90;
        // Checks that the permissions really hold for this process, as the test would prove
        // nothing if the file could still be read.
        if (::access((apps / "groups.json").c_str(), R_OK) == 0) return 91;
        auto childSink = std::make_shared<RecordingSink>();
        // Created inside the child: threads do not survive a fork, so a dispatcher made by the
        // parent would have no supervision here.
        Dispatcher unprivileged(apps.path(), childSink, 60);
        std::vector<std::string> names;
        if (unprivileged.ReadCompositionHierarchy(apps / "comp/comp_CompositionHierarchy.json", names)) {
            std::cerr << "an unreadable hierarchy was read" << std::endl;
            return 1;
        }
        unprivileged.HandleCommand({Launch, "b,-execOrder"});
        auto replies = without(childSink->take(), Available);
        // An unreadable groups file is answered as invalid and not as missing, since it does
        // exist.
        if (replies != std::vector<Reply>{{GroupsFileInvalid, "b"}}) {
            std::cerr << "answers to the launch: " << replies.size() << std::endl;
            return 1;
        }
        return 0;
    });
    if (r.exitCode == 90) GTEST_SKIP() << "cannot drop to an unprivileged user";
    if (r.exitCode == 91) GTEST_SKIP() << "the files stay readable (not run as root?)";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Nobody cannot write to the DLT daemon's FIFO: the logger prints on the console.
    EXPECT_THAT(r.out,
                ::testing::AnyOf(::testing::HasSubstr("Unable to read " + apps / "groups.json" + ": Permission denied"),
                                 ::testing::HasSubstr(dltLine(
                                     "error", {"Unable to read ", apps / "groups.json", ": ", "Permission denied"}))));
}

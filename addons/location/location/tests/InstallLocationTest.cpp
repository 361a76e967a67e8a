// The folders are one process-wide instance, built on first use; CTest runs
// every case in a process of its own, so each starts with none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "InstallationFolder.h"
#include "addons/install_location/InstallLocation.h"
#include "addons/install_location_api/LocationToInstall.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/msg_svc/eventmgr/EventMgr.h"
#include "settings/core/Settings.h"
#include "settings/in_trelvo/Listener.h"
#include "settings/standalone/SettingsRoot.h"
#include "vy/testing/Gate.h"
#include "vy/testing/ProcInfo.h"
#include "vy/testing/Process.h"

namespace {

namespace il = addons::install_location;
using fl::filesystem::upath;
using foundation::eventmgr::BaseEvent;
using foundation::msg_svc::eventmgr::EventMgr;
using settings::core::Settings;
using ::testing::HasSubstr;

// Checks the process-wide installation and registration folders through the free functions and,
// where those do not reach, the InstallationFolder instance itself. Changes enter by writing the
// setting, which a notifier thread delivers, or by setting both roots directly. They come out as
// callback calls on a queue thread, which Calls records as text for the cases to compare in order.
// Failures that do not reach the caller are read from the captured log. A settings tree and a
// preferences directory must be in place before the first successful call, because that call
// builds the instance.
constexpr const char* kChannel = "addons::install_location::InstallationFolder";
const upath kDefault(u"/home/u/Trelvo Add-Ons");

std::string text(const upath& p) { return fl::i18n::ustring_to_utf8(p.string()); }

// Reads the name the kernel keeps for the calling thread. Linux cuts such names at 15 characters;
// "SettingsChange" and "SettingsNotify" have 14, so both can be compared whole.
std::string currentThreadName() {
    // The thread id is needed here; the process id would give the main thread's name whichever
    // thread asks.
    std::string comm = vy::testing::proc::file(static_cast<pid_t>(syscall(SYS_gettid)), "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

// Counts exact matches among the threads of this process, so 1 shows that a thread exists and was
// not started twice, and 0 that it has ended.
int threadsNamed(const std::string& name) {
    auto names = vy::testing::proc::threadNames(getpid());
    return static_cast<int>(std::count(names.begin(), names.end(), name));
}

// This type is local to the tests, so the handler under test cannot cast to it and can go by
// nothing but what BaseEvent carries. The name must stay equal to the one subscribed to below.
struct PreShutdownEvent : BaseEvent {
    PreShutdownEvent() : BaseEvent("hxutil::qelshutdown::PreShutdownEvent") {}
};

// The callback calls seen, as "old -> new @thread".
class Calls {
public:
    // The returned function keeps a pointer to this object, which must therefore outlive the last
    // call that can run. The thread name is taken inside the call, so it names the thread that
    // runs the callback, as in "/1 -> /2 @SettingsChange".
    il::InstallLocationChangedCallback recorder(const std::string& tag = "") {
        return [this, tag](const upath& before, const upath& now) {
            add(tag + text(before) + " -> " + text(now) + " @" + currentThreadName());
        };
    }
    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }
    // Waits until n calls were seen; their list.
    std::vector<std::string> await(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Gives up after ten seconds and returns what has arrived, so a missing call shows up as a
        // failed comparison and not as a hang. The list may also hold more than n calls.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= n; });
        return calls_;
    }
    // Does not wait, so it suits checks made after the last possible call is known to have ended
    // or been refused.
    std::vector<std::string> now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// The setting is added without a value and reads as empty, which stands for the default folder.
std::shared_ptr<Settings> addOnsTree() {
    auto root = Settings::createRoot();
    root->addGroup("trelvo")->addGroup("addons")->addSetting("InstallationFolder");
    return root;
}

// Has to run before anything builds the folders, since building them needs the settings root. From
// /home/u/.cfg/R1 the default folder follows by dropping R1 and .cfg and adding "Trelvo Add-Ons".
void prepareProcess(const std::shared_ptr<Settings>& root) {
    settings::core::setDefaultPreferencesDirectory(u"/home/u/.cfg/R1");
    settings::standalone::setSettingsRoot(root);
    foundation::log::setLevelMask(kChannel, 0x10);
}

class InstallFolders : public ::testing::Test {
protected:
    void SetUp() override { prepareProcess(root_); }
    void TearDown() override { foundation::cppmicroservices::stopFramework(); }

    void setSetting(const fl::ustring& value) {
        // Once the folders exist, they follow this write later, on the notifier thread. A case
        // must wait for a callback call or for the pending notifications before it reads them.
        root_->getSettingsByFullName("trelvo.addons")->set<fl::ustring>("InstallationFolder", value, "user");
    }
    fl::ustring setting() {
        return root_->getSettingsByFullName("trelvo.addons")->get<fl::ustring>("InstallationFolder", "");
    }
    // Starts the framework with a user event manager in it.
    std::shared_ptr<EventMgr> publishEventManager() {
        // The cases call this before their first use of the folders, so that a manager is already
        // there when the folders look for one to subscribe to.
        foundation::cppmicroservices::startFramework();
        auto mgr = std::make_shared<EventMgr>();
        foundation::msg_svc::eventmgr::registerUserEventMgr(
            foundation::cppmicroservices::getFramework().GetBundleContext(), mgr);
        return mgr;
    }
    std::vector<std::string> caught() const {
        // Keeps the whole record, prefix included, so the cases search it for the message and do
        // not compare it for equality.
        std::vector<std::string> out;
        for (const auto& t : sink_.texts(kChannel))
            if (t.rfind("Exception caught: ", 0) == 0) out.push_back(t);
        return out;
    }

    std::shared_ptr<Settings> root_ = addOnsTree();
    foundation::log::CaptureSink sink_;
    Calls calls_;
};

TEST_F(InstallFolders, DefaultFolderIsTwoLevelsAboveThePreferencesDirectory) {
    EXPECT_EQ(il::getDefaultInstallLocation(), kDefault);
    EXPECT_EQ(il::getLocationToRegister(), kDefault);
    EXPECT_EQ(il::InstallationFolder::getInstance().getFolderToInstall(), kDefault);
    // The host's record is handed a folder only once one is set.
    EXPECT_EQ(il::getLocationToInstall(), upath());
    // With an empty setting this sets the default as the installation folder, which also fills the
    // record that getLocationToInstall reads.
    il::initializeInstallationFolderSetting();
    EXPECT_EQ(il::getLocationToInstall(), kDefault);
    EXPECT_EQ(addons::install_location_api::getLocationToInstall(), kDefault);
    // The default is applied to the folders without being written back to the setting.
    EXPECT_EQ(setting(), u"");
}

TEST_F(InstallFolders, InitializingWithAnEmptySettingResetsBothFoldersToTheDefault) {
    // Moves both folders away from the default first; otherwise the reset could not be told from
    // doing nothing.
    il::setInstallationRootAndRegistrationRoot(u"/x", u"/y");
    il::initializeInstallationFolderSetting();
    EXPECT_EQ(il::getLocationToInstall(), kDefault);
    EXPECT_EQ(il::getLocationToRegister(), kDefault);
    EXPECT_EQ(setting(), u"");
}

TEST_F(InstallFolders, BothFoldersComeFromANonEmptySettingAtStartAndInitializingKeepsThem) {
    // Written before the folders are first used, so the value is picked up while they are built
    // and no notification has to be awaited.
    setSetting(u"/data//addons");
    EXPECT_EQ(il::getLocationToInstall(), upath(u"/data/addons"));
    EXPECT_EQ(il::getLocationToRegister(), upath(u"/data/addons"));
    il::setInstallationRootAndRegistrationRoot(u"/x", u"/y");
    // A non-empty setting makes this call leave the folders alone, so /x and /y stay although the
    // setting names another folder.
    il::initializeInstallationFolderSetting();
    EXPECT_EQ(il::getLocationToInstall(), upath(u"/x"));
    EXPECT_EQ(il::getLocationToRegister(), upath(u"/y"));
    // The doubled separator disappears in the path but stays in the setting, whose text is not
    // rewritten.
    EXPECT_EQ(setting(), u"/data//addons");
}

TEST_F(InstallFolders, RegistrationRootReplacesTheInstallationFolderOnlyAsWholeElements) {
    // With these roots /a/b/pkg/1.0 matches in the elements a and b, which /r replaces, giving
    // /r/pkg/1.0. /a/bc begins with the same text, but its element bc is not b, so it comes back
    // unchanged.
    il::setInstallationRootAndRegistrationRoot(u"/a/b", u"/r");
    struct Case {
        const char16_t* root;
        const char16_t* expected;
    } cases[] = {
        {u"/a/b", u"/r"},                  // equal
        {u"/a/b/pkg/1.0", u"/r/pkg/1.0"},  // below
        {u"/a/bc", u"/a/bc"},              // sibling sharing a text prefix
        {u"/a/bc/pkg", u"/a/bc/pkg"},
        {u"/a/b/", u"/r/"},      // trailing separator
        {u"/x/pkg", u"/x/pkg"},  // unrelated
        {u"/a", u"/a"},          // above
        {u"", u""},              // empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(upath(c.root)));
        EXPECT_EQ(il::utils::getRegistrationRootForInstallationRoot(upath(c.root)), upath(c.expected));
    }
    // A trailing separator on the installation root itself must not add an element that would keep
    // /a/b/pkg from matching.
    il::setInstallationRootAndRegistrationRoot(u"/a/b/", u"/r");
    EXPECT_EQ(il::utils::getRegistrationRootForInstallationRoot(u"/a/b/pkg"), upath(u"/r/pkg"));
    EXPECT_EQ(il::utils::getRegistrationRootForInstallationRoot(u"/a/bc"), upath(u"/a/bc"));
}

TEST_F(InstallFolders, ANewInstallationRootCallsTheCallbackOnceOnTheChangeThread) {
    il::registerInstallLocationChangedCallback(calls_.recorder());
    il::setInstallationRootAndRegistrationRoot(u"/new", u"/new-reg");
    // Read without waiting: the folders change within the setter, and just the callback call is
    // left to the queue.
    EXPECT_EQ(il::getLocationToInstall(), upath(u"/new"));
    EXPECT_EQ(il::getLocationToRegister(), upath(u"/new-reg"));
    il::setInstallationRootAndRegistrationRoot(u"/new", u"/new-reg");  // the same roots again
    il::setInstallationRootAndRegistrationRoot(u"/new", u"/other");    // the registration root alone
    EXPECT_EQ(il::getLocationToRegister(), upath(u"/other"));
    // A real change as an end marker. Had one of the two calls before it queued anything, that
    // entry would stand second in the list in place of "/new -> /last".
    il::setInstallationRootAndRegistrationRoot(u"/last", u"/last");
    // Calls run in order: anything the middle steps queued would come first.
    EXPECT_EQ(calls_.await(2), (std::vector<std::string>{"/home/u/Trelvo Add-Ons -> /new @SettingsChange",
                                                         "/new -> /last @SettingsChange"}));
    // Both changes went through one queue thread, which is what keeps the calls in order.
    EXPECT_EQ(threadsNamed("SettingsChange"), 1);
}

TEST_F(InstallFolders, ASecondCallbackReplacesTheFirstAlsoForChangesAlreadyQueued) {
    vy::testing::Gate gate;
    Calls second;
    il::registerInstallLocationChangedCallback([&](const upath& before, const upath& now) {
        calls_.add(text(before) + " -> " + text(now));
        // Holds the queue thread inside the first call, so the next two changes pile up behind it.
        gate.pass();
    });
    il::setInstallationRootAndRegistrationRoot(u"/1", u"/1");
    // Waits until the first call is running with the first callback. Without this the replacement
    // below could come early enough for the second callback to receive /1 as well.
    gate.awaitWaiters(1);
    il::setInstallationRootAndRegistrationRoot(u"/2", u"/2");
    il::setInstallationRootAndRegistrationRoot(u"/3", u"/3");
    il::registerInstallLocationChangedCallback(second.recorder());
    gate.open();
    // Both changes were queued while the first callback was registered, yet they reach the second:
    // the callback is looked up when a call runs, not when it is queued.
    EXPECT_EQ(second.await(2), (std::vector<std::string>{"/1 -> /2 @SettingsChange", "/2 -> /3 @SettingsChange"}));
    EXPECT_EQ(calls_.now(), std::vector<std::string>{"/home/u/Trelvo Add-Ons -> /1"});
}

TEST_F(InstallFolders, ASettingChangeFromTheNotifierThreadMovesBothFolders) {
    il::registerInstallLocationChangedCallback(calls_.recorder());
    setSetting(u"/from/setting");
    // The change passes from the notifier thread to the queue thread. Both folders are set before
    // the call is queued, so once it is seen they can be read without another wait.
    EXPECT_EQ(calls_.await(1), std::vector<std::string>{"/home/u/Trelvo Add-Ons -> /from/setting @SettingsChange"});
    EXPECT_EQ(il::getLocationToInstall(), upath(u"/from/setting"));
    EXPECT_EQ(il::getLocationToRegister(), upath(u"/from/setting"));
    EXPECT_EQ(threadsNamed("SettingsNotify"), 1);
    // Emptying the setting is a change like any other: it leads back to the default and is
    // reported with the default as the new folder.
    setSetting(u"");
    EXPECT_EQ(calls_.await(2).back(), "/from/setting -> /home/u/Trelvo Add-Ons @SettingsChange");
    EXPECT_EQ(il::getLocationToInstall(), kDefault);
    EXPECT_EQ(il::getLocationToRegister(), kDefault);
}

TEST_F(InstallFolders, ACallbackThatThrowsDoesNotStopLaterOnes) {
    il::registerInstallLocationChangedCallback([&](const upath& before, const upath& now) {
        calls_.add(text(before) + " -> " + text(now));
        // Thrown after the call was recorded, so the list shows both that the failing call ran and
        // that the next one followed it.
        if (now == upath(u"/1")) throw std::runtime_error("callback failure");
    });
    il::setInstallationRootAndRegistrationRoot(u"/1", u"/1");
    il::setInstallationRootAndRegistrationRoot(u"/2", u"/2");
    EXPECT_EQ(calls_.await(2), (std::vector<std::string>{"/home/u/Trelvo Add-Ons -> /1", "/1 -> /2"}));
    // The second call has been seen, so the first one's exception is already dealt with, and it
    // left no such record in the folders' channel.
    EXPECT_TRUE(caught().empty());
}

TEST_F(InstallFolders, WithoutAnEventManagerEverythingElseWorks) {
    foundation::cppmicroservices::startFramework();  // a framework, but no event manager in it
    il::registerInstallLocationChangedCallback(calls_.recorder());
    il::setInstallationRootAndRegistrationRoot(u"/1", u"/r");
    EXPECT_EQ(calls_.await(1), std::vector<std::string>{"/home/u/Trelvo Add-Ons -> /1 @SettingsChange"});
    EXPECT_EQ(il::getLocationToRegister(), upath(u"/r"));
    // A missing event manager is no failure for the folders, so nothing may be logged as caught.
    EXPECT_TRUE(caught().empty());
}

TEST_F(InstallFolders, AfterPreShutdownTheFoldersStillChangeButNoCallbackRuns) {
    auto mgr = publishEventManager();
    il::registerInstallLocationChangedCallback(calls_.recorder());
    // Waiting on the result makes sure the handler has stopped the queue before the next change is
    // made.
    mgr->publish(std::make_shared<PreShutdownEvent>()).get();
    il::setInstallationRootAndRegistrationRoot(u"/after", u"/after-reg");
    EXPECT_EQ(il::getLocationToInstall(), upath(u"/after"));
    EXPECT_EQ(il::getLocationToRegister(), upath(u"/after-reg"));
    EXPECT_EQ(calls_.now(), std::vector<std::string>{});
    auto records = caught();
    // The one record comes from the refused attempt to queue the change. It is logged on the
    // calling thread inside the setter, so no wait is needed.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_THAT(records[0], HasSubstr("OrderedWorkQueue already terminated"));
}

TEST_F(InstallFolders, PreShutdownWaitsForTheRunningCallbackAndDropsTheQueuedOnes) {
    auto mgr = publishEventManager();
    // Subscribed before the folders' own handler, so it hears the event first.
    std::promise<void> delivering;
    foundation::msg_svc::eventmgr::ScopedConnection first;
    first.assign(mgr->subscribe("hxutil::qelshutdown::PreShutdownEvent",
                                mgr->makeCallbackWrapper([&](const BaseEvent&) { delivering.set_value(); }, "test")));
    vy::testing::Gate gate;
    // Assigned below while the callback is held at the gate. The callback reads it after passing,
    // so opening the gate orders the write before the read.
    std::future<void> handled;
    // Starts as true so that the check at the end also fails if the callback never gets as far as
    // setting it.
    bool handledBeforeCallbackEnded = true;
    il::registerInstallLocationChangedCallback([&](const upath&, const upath& now) {
        gate.pass();
        // Polls without waiting. A ready result would mean that the event's handlers had returned
        // while this call was still running.
        handledBeforeCallbackEnded = handled.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        calls_.add(text(now));
    });
    il::setInstallationRootAndRegistrationRoot(u"/1", u"/1");
    gate.awaitWaiters(1);
    il::setInstallationRootAndRegistrationRoot(u"/2", u"/2");  // queued behind the running one
    handled = mgr->publish(std::make_shared<PreShutdownEvent>());
    // The gate may open only after delivery has begun; opened earlier, both calls could finish
    // before the event is heard at all.
    delivering.get_future().get();
    EXPECT_EQ(threadsNamed("EventMgr"), 1);
    gate.open();
    // Returns once the handlers are done, and the folders' handler waits for the running call, so
    // the list and the flag can be read without a lock on them here.
    handled.get();
    EXPECT_FALSE(handledBeforeCallbackEnded);
    EXPECT_EQ(calls_.now(), std::vector<std::string>{"/1"});
    // A joined thread may stay listed in /proc for a moment.
    EXPECT_TRUE(vy::testing::waitFor([] { return threadsNamed("SettingsChange") == 0; }));
}

TEST_F(InstallFolders, AnEventOfAnotherKindMakesTheHandlerThrowAndLeavesTheSubscription) {
    auto mgr = publishEventManager();
    auto& folders = il::InstallationFolder::getInstance();
    // Called directly, not published, so that the exception reaches the test and not the event
    // manager.
    EXPECT_THROW(folders.onPreShutdownEvent(BaseEvent("hxutil::qelshutdown::OtherEvent")), std::bad_cast);
    il::registerInstallLocationChangedCallback(calls_.recorder());
    il::setInstallationRootAndRegistrationRoot(u"/1", u"/1");
    EXPECT_EQ(calls_.await(1).size(), 1u);  // the queue still runs
    // The genuine event still gets through, which shows that the failed call above did not cancel
    // the subscription.
    mgr->publish(std::make_shared<PreShutdownEvent>()).get();
    il::setInstallationRootAndRegistrationRoot(u"/2", u"/2");
    ASSERT_EQ(caught().size(), 1u);  // the subscription stopped the queue
    EXPECT_THAT(caught()[0], HasSubstr("OrderedWorkQueue already terminated"));
}

int count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    // The search goes on one character after each hit, so overlapping hits would count too: "aa"
    // occurs twice in "aaa".
    for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

TEST(InstallFoldersAtExit, TheSecondStopAtExitIsLoggedAndNotFatal) {
    // The case ends its process to run the static destructors, so it needs a child, which also has
    // to repeat the setup that the fixture does elsewhere.
    auto result = vy::testing::runInChild([] {
        prepareProcess(addOnsTree());
        foundation::cppmicroservices::startFramework();
        auto mgr = std::make_shared<EventMgr>();
        foundation::msg_svc::eventmgr::registerUserEventMgr(
            foundation::cppmicroservices::getFramework().GetBundleContext(), mgr);
        // Does nothing when called but must be registered: without a callback the change below
        // would not be queued, and the refusal would leave no record.
        il::registerInstallLocationChangedCallback([](const upath&, const upath&) {});
        mgr->publish(std::make_shared<PreShutdownEvent>()).get();
        // The queue is already stopped, so this gives the first of the two expected records,
        // "already terminated".
        il::setInstallationRootAndRegistrationRoot(u"/after", u"/after");
        std::exit(0);  // runs the destructors of the process, the folders' among them
        // Not reached; it gives the lambda its int result, and 1 would fail the exit code check.
        return 1;
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // One record from the refused change and one from the second stop in the destructor. Neither
    // message contains the other, so the two counts below do not overlap.
    EXPECT_EQ(count(result.err, "Exception caught: "), 2) << result.err;
    EXPECT_EQ(count(result.err, "OrderedWorkQueue already terminated"), 1) << result.err;
    EXPECT_EQ(count(result.err, "OrderedWorkQueue already being terminated"), 1) << result.err;
    EXPECT_EQ(count(result.err, "fatal assertion"), 0) << result.err;
}

TEST(InstallFoldersWithoutSettings, EachFunctionReportsTheMissingPieceAndALaterCallBuildsTheFolders) {
    // No fixture here: the case starts without a settings root, so that building the folders
    // fails.
    settings::core::setDefaultPreferencesDirectory(u"/home/u/.cfg/R1");
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"getLocationToInstall", [] { il::getLocationToInstall(); }},
        {"getLocationToRegister", [] { il::getLocationToRegister(); }},
        {"getDefaultInstallLocation", [] { il::getDefaultInstallLocation(); }},
        {"initializeInstallationFolderSetting", [] { il::initializeInstallationFolderSetting(); }},
        {"setInstallationRootAndRegistrationRoot", [] { il::setInstallationRootAndRegistrationRoot(u"/a", u"/a"); }},
        {"registerInstallLocationChangedCallback", [] { il::registerInstallLocationChangedCallback(nullptr); }},
        {"getRegistrationRootForInstallationRoot", [] { il::utils::getRegistrationRootForInstallationRoot(u"/a"); }},
    };
    // Turns the outcome into text that can be compared. An exception that is not a
    // std::runtime_error passes through and fails the case.
    auto errorOf = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        // Taken away again in each round, because the round before left a bare tree behind.
        settings::standalone::setSettingsRoot(nullptr);
        EXPECT_EQ(errorOf(call), "Unable to fetch settings root");
        auto bare = Settings::createRoot();
        // The first level exists but "addons" below it does not, so the lookup gets past the root
        // and fails at the group.
        bare->addGroup("trelvo");
        settings::standalone::setSettingsRoot(bare);
        EXPECT_EQ(errorOf(call), "Setting trelvo.addons does not exist");
    }
    auto root = addOnsTree();
    settings::standalone::setSettingsRoot(root);
    // Fourteen calls have failed by now, seven functions with two trees each, and none left a
    // half-built instance: this one builds the folders anew.
    EXPECT_EQ(il::getLocationToRegister(), kDefault);
    root->getSettingsByFullName("trelvo.addons")->set<fl::ustring>("InstallationFolder", u"/s", "user");
    // No callback is registered that could be awaited, so the case waits for the notifier itself.
    // The moved folder then shows that the folders listen to the tree they were finally built
    // with.
    settings::in_trelvo::waitForPendingNotifications();
    EXPECT_EQ(il::getLocationToInstall(), upath(u"/s"));
}

// Setting changes on the notifier thread race callers that set the roots and
// replace the callback. Every change is one step under the folders' lock, so
// the calls chain up (each starts where the one before ended) and the folders
// always hold a pair that one writer left.
TEST_F(InstallFolders, ConcurrentChangesChainUpAndLeaveOneWritersFolders) {
    constexpr int kRounds = 150;
    Calls all;
    // The swapping thread registers recorders that write to this same list, so replacing the
    // callback loses no call from the chain.
    il::registerInstallLocationChangedCallback(all.recorder());
    std::thread settingsWriter([&] {
        for (int k = 0; k < kRounds; ++k) setSetting(u"/s/" + fl::i18n::utf8_to_ustring(std::to_string(k)));
    });
    std::thread rootsWriter([&] {
        for (int k = 0; k < kRounds; ++k) {
            auto n = fl::i18n::utf8_to_ustring(std::to_string(k));
            // Both roots carry the same number, so a pair mixed from two writes, such as /i/7 with
            // /r/8, can be recognised.
            il::setInstallationRootAndRegistrationRoot(u"/i/" + n, u"/r/" + n);
        }
    });
    std::thread callbackSwapper([&] {
        for (int k = 0; k < kRounds; ++k) il::registerInstallLocationChangedCallback(all.recorder());
    });
    settingsWriter.join();
    rootsWriter.join();
    callbackSwapper.join();
    // Joining the writers is not enough: the last setting changes may still be waiting for the
    // notifier and would move the folders during the checks.
    settings::in_trelvo::waitForPendingNotifications();

    // Read in one step; two separate getters could return halves of different changes if a writer
    // were still active.
    auto [install, registration] = il::InstallationFolder::getInstance().getFoldersToInstallAndRegister();
    EXPECT_EQ(addons::install_location_api::getLocationToInstall(), install);
    const std::string i = text(install), r = text(registration);
    // Which writer came last is open. A setting leaves both folders equal, as /s/7 and /s/7; the
    // roots writer leaves /i/7 and /r/7, where substr(3) takes the 7.
    if (i.rfind("/s/", 0) == 0)
        EXPECT_EQ(r, i);
    else
        EXPECT_EQ(r, "/r/" + i.substr(3));

    // An end marker: the number of calls is not assumed, so the list counts as complete when its
    // last entry leads to /final.
    il::setInstallationRootAndRegistrationRoot(u"/final", u"/final-reg");
    std::vector<std::string> seen;
    ASSERT_TRUE(vy::testing::waitFor([&] {
        seen = all.now();
        return !seen.empty() && seen.back().find(" -> /final @") != std::string::npos;
    }));
    // The chain has to start at the default, the folder in place before the first change.
    std::string previous = text(kDefault);
    for (const auto& call : seen) {
        SCOPED_TRACE(call);
        auto arrow = call.find(" -> ");
        auto at = call.rfind(" @");
        ASSERT_NE(arrow, std::string::npos);
        EXPECT_EQ(call.substr(0, arrow), previous);
        EXPECT_EQ(call.substr(at), " @SettingsChange");
        // Takes the text between the arrow and the thread name. In "/s/3 -> /i/5 @SettingsChange"
        // the arrow is at 4 and the mark at 12, so four characters from 8 on give "/i/5".
        previous = call.substr(arrow + 4, at - arrow - 4);
    }
    EXPECT_EQ(il::getLocationToInstall(), upath(u"/final"));
    EXPECT_EQ(il::getLocationToRegister(), upath(u"/final-reg"));
}

}  // namespace

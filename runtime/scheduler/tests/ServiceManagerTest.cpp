/*
 * Drives ServiceManager with recording services and checks what they wrote down. A typical test
 * registers factories in the static registry, builds a manager, which makes its services from
 * them, runs initialize, hooks and stop, and then compares the journal with an expected sequence.
 * Heartbeats and work run on other threads, so tests wait for a journal entry or a flag before
 * they judge. Registrations must precede the manager that is to use them, and the fixture empties
 * the registry around each test. The time-out cases run in a child process, because there stop
 * ends the process instead of returning.
 */
#include "vy/scheduler/ServiceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CapturedRecords.h"
#include "Journal.h"
#include "vy/scheduler/Logger.h"
#include "vy/scheduler/ServiceInServiceManager.h"
#include "vy/testing/Process.h"

namespace vy::scheduler {
namespace {

using namespace std::chrono_literals;
using vy::testing::waitFor;

// A duplicate registered from a static initialiser must be catchable there as
// a standard exception; otherwise this executable would not even reach main.
std::string staticDuplicateError;
// Runs during static initialisation, before main. It must stay below staticDuplicateError: within
// one source file such objects are built in order of definition, and the handler assigns to that
// string.
const bool staticRegistration = [] {
    // Yields a null service. The fixture clears the registry before its tests, so none of the
    // managers built here gets to call this factory.
    auto factory = [] { return std::unique_ptr<ServiceInServiceManager>(); };
    ServiceInServiceManager::doRegister("registered at load", factory);
    try {
        ServiceInServiceManager::doRegister("registered at load", factory);
    } catch (const std::exception& e) {
        // The text is copied because the exception object is gone once the handler ends; a test
        // reads it much later.
        staticDuplicateError = e.what();
    }
    return true;
}();

// What the services did, in the order they did it: "<service>:<event>".
using test::Journal;

// Script for one TestService. Members left empty mean no dependency and no extra action, so a
// default Behaviour gives a service that only journals.
struct Behaviour {
    std::vector<std::string> dependencies;
    // Runs inside the heartbeat after it is journaled; may block or throw.
    std::function<void(bool last)> heartbeat;
    // Runs inside every hook after it is journaled; may throw.
    std::function<void(const std::string& hook)> hook;
    // Tells apart two services registered under the same name.
    std::string tag;
};

Behaviour needs(std::vector<std::string> dependencies) {
    Behaviour b;
    b.dependencies = std::move(dependencies);
    return b;
}
Behaviour beating(std::function<void(bool)> heartbeat) {
    Behaviour b;
    b.heartbeat = std::move(heartbeat);
    return b;
}
Behaviour onHook(std::function<void(const std::string&)> hook) {
    Behaviour b;
    b.hook = std::move(hook);
    return b;
}
Behaviour tagged(std::string tag) {
    Behaviour b;
    b.tag = std::move(tag);
    return b;
}

// Journals each event first and runs the scripted action second, so an event that blocks or throws
// still leaves its entry.
class TestService : public ServiceInServiceManager {
public:
    TestService(Journal& journal, Behaviour behaviour) : journal(journal), behaviour(std::move(behaviour)) {
        // Reads the member through this->, since the plain name means the constructor parameter,
        // which has already been moved from.
        dependencies = this->behaviour.dependencies;
    }
    void PreInitialize() override { hook("PreInitialize"); }
    void PostInitialize() override { hook("PostInitialize"); }
    // The task pointer goes into the entry as a decimal address, so a test can check that the very
    // same pointer was handed on without dereferencing it.
    void PreStep(const TaskInfo* task) override { hook("PreStep " + pointerText(task)); }
    void PostStep(const TaskInfo* task) override { hook("PostStep " + pointerText(task)); }
    void PreTerminate() override { hook("PreTerminate"); }
    void Stop() override {
        hook("Stop");
        // A journal filled in a child process is not visible to its parent, so this line on stdout
        // is what shows the time-out test whether Stop ran.
        std::printf("%s stopped\n", serviceName.c_str());
    }
    void PostTerminate() override { hook("PostTerminate"); }
    void heartbeatWork(bool last) override {
        journal.add(serviceName + (last ? ":last" : ":beat"));
        if (behaviour.heartbeat) {
            behaviour.heartbeat(last);
        }
    }
    const std::string& tag() const { return behaviour.tag; }

private:
    static std::string pointerText(const void* p) { return std::to_string(reinterpret_cast<std::uintptr_t>(p)); }
    void hook(const std::string& name) {
        journal.add(serviceName + ":" + name);
        if (behaviour.hook) {
            behaviour.hook(name);
        }
    }
    // Belongs to the fixture, which outlives the managers that tests create as locals.
    Journal& journal;
    Behaviour behaviour;
};

class ServiceManagerTest : public ::testing::Test {
protected:
    // The registry is static and shared by all tests, so names left behind would count as
    // duplicates in the next one. This also drops the entry made at load.
    void SetUp() override { ServiceInServiceManager::registry().clear(); }
    void TearDown() override { ServiceInServiceManager::registry().clear(); }

    void add(const std::string& name, Behaviour behaviour = {}) {
        // The factory holds its own copy of the behaviour and copies it again for each service, so
        // several managers can be built from one registration. It also captures this, so it must
        // not be called after the fixture is gone; TearDown removes it.
        ServiceInServiceManager::doRegister(
            name, [this, behaviour] { return std::make_unique<TestService>(journal, behaviour); });
    }

    // n is a total over the whole journal, not a number of new entries: callers that want ten more
    // must add the earlier count themselves. The result is false if the entries do not come within
    // 30 seconds.
    bool waitForEntries(const std::string& entry, std::size_t n) const {
        return waitFor([&] { return journal.count(entry) >= n; }, 30s, 1ms);
    }

    Journal journal;
};

TEST_F(ServiceManagerTest, DuplicateRegistrationThrowsAStandardExceptionAndKeepsTheFirst) {
    EXPECT_EQ(staticDuplicateError, "ServiceInServiceManager registered at load already registered");

    add("dup", tagged("first"));
    try {
        add("dup", tagged("second"));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "ServiceInServiceManager dup already registered");
    }
    ServiceManager manager;
    // The tag is only known to TestService, hence the cast. Finding "first" shows that the refused
    // registration did not replace the factory already stored.
    auto* service = dynamic_cast<TestService*>(manager.getService("dup"));
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->tag(), "first");
}

TEST_F(ServiceManagerTest, GetServiceFindsRegisteredNamesOnly) {
    add("known");
    ServiceManager manager;
    ServiceInServiceManager* known = manager.getService("known");
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->serviceName, "known");
    EXPECT_EQ(manager.getService("unknown"), nullptr);
    EXPECT_EQ(manager.getService(""), nullptr);
    // "main" names the root of the dependency graph, which is not a service and so must not be
    // found; a null name is answered with null too.
    EXPECT_EQ(manager.getService("main"), nullptr);
    EXPECT_EQ(manager.getService(nullptr), nullptr);
}

TEST_F(ServiceManagerTest, OrdersServicesAfterWhatTheyNeed) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::vector<std::string>>> services;
        std::string error;  // empty: the order must hold
    };
    const std::vector<Case> cases = {
        {"chain beside an independent service", {{"S1", {}}, {"S2", {"S1"}}, {"S3", {}}}, ""},
        {"diamond", {{"A", {}}, {"B", {"A"}}, {"C", {"A"}}, {"D", {"B", "C"}}}, ""},
        {"long chain", {{"E", {"D"}}, {"D", {"C"}}, {"C", {"B"}}, {"B", {"A"}}, {"A", {}}}, ""},
        {"dependency listed twice", {{"A", {}}, {"B", {"A", "A"}}}, ""},
        {"missing dependency", {{"A", {}}, {"B", {"A", "X"}}}, "The dependency X for service B does not exist."},
        {"the root is no service", {{"B", {"main"}}}, "The dependency main for service B does not exist."},
        {"depends on itself", {{"A", {}}, {"B", {"B"}}}, "The graph must be a DAG."},
        {"depend on each other", {{"A", {"B"}}, {"B", {"A"}}, {"C", {}}}, "The graph must be a DAG."},
        {"longer cycle", {{"A", {"C"}}, {"B", {"A"}}, {"C", {"B"}}}, "The graph must be a DAG."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Cases reuse names such as "A", so each one needs an empty registry, or doRegister would
        // throw. The journal is emptied as well, because the counts and positions below are per
        // case.
        ServiceInServiceManager::registry().clear();
        journal.clear();
        for (const auto& [name, deps] : c.services) {
            add(name, needs(deps));
        }
        {
            ServiceManager manager;
            if (!c.error.empty()) {
                try {
                    manager.initialize();
                    ADD_FAILURE() << "no exception";
                } catch (const std::exception& e) {
                    EXPECT_STREQ(e.what(), c.error.c_str());
                }
                // The whole graph is checked before any hook runs: in the missing dependency case
                // even A, which needs nothing, must not have been initialised.
                EXPECT_TRUE(journal.get().empty()) << "a hook ran";
                continue;
            }
            // With a minute between heartbeats, no regular beat is due during the short run.
            manager.heartbeatPeriodUs = 60'000'000;
            manager.initialize();
            manager.stop();
        }
        for (const auto& [name, deps] : c.services) {
            const auto self = journal.indexOf(name + ":PreInitialize");
            ASSERT_GE(self, 0) << name;
            // In the diamond, D is reachable through both B and C, yet it must be initialised
            // once.
            EXPECT_EQ(journal.count(name + ":PreInitialize"), 1u) << name;
            for (const auto& dep : deps) {
                // A dependency without an entry would have a negative index and pass here, but it
                // is itself a service of the case and meets the ASSERT_GE in its own turn.
                EXPECT_LT(journal.indexOf(dep + ":PreInitialize"), self) << dep << " before " << name;
            }
        }
    }
}

// Services that do not constrain each other hang below the root in the order
// of the services table: the one added last to the graph comes out first.
TEST_F(ServiceManagerTest, EveryHookFansOutInDependencyOrder) {
    // Registered as C, A, B while the dependencies demand A, B, C, so registration order cannot
    // produce the expected result by accident.
    add("C", needs({"B"}));
    add("A");
    add("B", needs({"A"}));
    int task = 0;
    // Only the address matters: the services turn it into text and never look behind it, so an int
    // can pose as the task.
    const auto* taskPtr = reinterpret_cast<const TaskInfo*>(&task);
    const std::string taskText = std::to_string(reinterpret_cast<std::uintptr_t>(taskPtr));
    {
        ServiceManager manager;
        manager.heartbeatPeriodUs = 60'000'000;
        manager.initialize();
        manager.PostInitialize();
        manager.PreStep(taskPtr);
        manager.PostStep(taskPtr);
        manager.PreTerminate();
        manager.stop();
        manager.PostTerminate();
    }
    std::vector<std::string> expected;
    for (const std::string& hook :
         std::vector<std::string>{"PreInitialize", "PostInitialize", "PreStep " + taskText, "PostStep " + taskText,
                                  "PreTerminate", "Stop", "PostTerminate"}) {
        // Every service finishes one hook before the next hook starts, which gives seven hooks
        // times three services, 21 entries.
        for (const char* service : {"A", "B", "C"}) {
            expected.push_back(std::string(service) + ":" + hook);
        }
    }
    // The last heartbeats are left out of this comparison, as their order among the services is
    // not what is tested; the loop below places them for each service.
    EXPECT_EQ(journal.without(":last"), expected);
    // Stop comes only after every last heartbeat has finished.
    for (const char* service : {"A", "B", "C"}) {
        EXPECT_EQ(journal.of(service),
                  (std::vector<std::string>{"PreInitialize", "PostInitialize", "PreStep " + taskText,
                                            "PostStep " + taskText, "PreTerminate", "last", "Stop", "PostTerminate"}));
        // A is the first service to be stopped, so a last heartbeat before A:Stop lies before
        // every Stop.
        EXPECT_LT(journal.indexOf(std::string(service) + ":last"), journal.indexOf("A:Stop"));
    }
}

TEST_F(ServiceManagerTest, AThrowingHookReachesTheCallerAndSkipsTheServicesAfterIt) {
    add("first", onHook([](const std::string& hook) {
            if (hook == "PostInitialize") {
                throw std::runtime_error("hook failed");
            }
        }));
    add("second", needs({"first"}));
    ServiceManager manager;
    manager.heartbeatPeriodUs = 60'000'000;
    manager.initialize();
    EXPECT_THROW(manager.PostInitialize(), std::runtime_error);
    // The entry is written before the action throws, so the failing hook itself counts once, while
    // the dependent service is never reached.
    EXPECT_EQ(journal.count("first:PostInitialize"), 1u);
    EXPECT_EQ(journal.count("second:PostInitialize"), 0u);
    manager.stop();  // heartbeats and work are unaffected by a hook failure
    EXPECT_EQ(journal.count("first:last"), 1u);
    EXPECT_EQ(journal.count("second:Stop"), 1u);
}

TEST_F(ServiceManagerTest, HeartbeatPeriodIsTenBasePeriodsAtMostTenMilliseconds) {
    // Base periods are in seconds, results in microseconds: 0.0005 s times ten is 5000. Half a
    // microsecond gives 0, not 5, as it would if the base period were cut to whole microseconds
    // first. 1e30 must end at the cap rather than overflow the integer.
    const std::pair<double, std::int64_t> cases[] = {
        {0.0005, 5000}, {0.0001, 1000}, {0.000'000'5, 0}, {0.001, 10000},
        {0.002, 10000}, {1.0, 10000},   {1e30, 10000},    {0.0, 0},
    };
    for (const auto& [basePeriod, periodUs] : cases) {
        EXPECT_EQ(ServiceManager::heartbeatPeriodForBasePeriod(basePeriod), periodUs) << basePeriod;
    }
}

TEST_F(ServiceManagerTest, HeartbeatsArriveAtTheirPeriodAndEndWithTheLast) {
    add("beater");
    constexpr std::size_t kBeats = 20;
    // The periods become 5000 and 10000 microseconds, so 20 beats need at least 100 ms and 200 ms.
    for (double basePeriod : {0.0005, 0.002}) {
        SCOPED_TRACE(basePeriod);
        const std::int64_t periodUs = ServiceManager::heartbeatPeriodForBasePeriod(basePeriod);
        // The journal keeps the beats of the first pass, so the second pass has to count from
        // here.
        const std::size_t before = journal.count("beater:beat");
        ServiceManager manager;
        manager.heartbeatPeriodUs = periodUs;
        // Taken before initialize, so the measured time includes the first full period and the
        // lower bound holds.
        const auto start = std::chrono::steady_clock::now();
        manager.initialize();
        ASSERT_TRUE(waitForEntries("beater:beat", before + kBeats));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Each period counts from the previous expiry's re-arm, so the beats
        // can come late on a loaded machine but never early.
        EXPECT_GE(elapsed, std::chrono::microseconds(periodUs * static_cast<std::int64_t>(kBeats)));
        EXPECT_LT(elapsed, std::chrono::microseconds(periodUs * static_cast<std::int64_t>(kBeats)) + 10s);
        manager.stop();
        const auto beats = journal.of("beater");
        ASSERT_FALSE(beats.empty());
        EXPECT_EQ(beats[beats.size() - 2], "last");
        EXPECT_EQ(beats.back(), "Stop");
    }
}

TEST_F(ServiceManagerTest, APeriodBeyondTheClockRangeNeverExpires) {
    add("patient");
    ServiceManager manager;
    // This many microseconds would not fit into 64 bits as nanoseconds; a wrapped value could lie
    // in the past and make the heartbeat fire at once.
    manager.heartbeatPeriodUs = std::numeric_limits<std::int64_t>::max();
    manager.initialize();
    // Work that runs proves the service is alive, so the absence of "beat" below is due to the
    // period and not to an idle thread.
    manager.getService("patient")->assignWork([&] { journal.add("patient:work"); });
    ASSERT_TRUE(waitForEntries("patient:work", 1));
    manager.stop();
    EXPECT_EQ(journal.of("patient"), (std::vector<std::string>{"PreInitialize", "work", "last", "Stop"}));
}

TEST_F(ServiceManagerTest, ZeroPeriodBeatsBackToBackAndStillStops) {
    add("busy");
    ServiceManager manager;
    manager.heartbeatPeriodUs = 0;
    manager.initialize();
    ASSERT_TRUE(waitForEntries("busy:beat", 200));
    manager.stop();
    const auto events = journal.of("busy");
    // On failure the message shows at most the last eight events; the min keeps the iterator
    // inside a shorter list.
    EXPECT_EQ(events[events.size() - 2], "last") << ::testing::PrintToString(
        std::vector<std::string>(events.end() - std::min<std::size_t>(8, events.size()), events.end()));
    EXPECT_EQ(events.back(), "Stop");
}

TEST_F(ServiceManagerTest, ASlowHeartbeatSkipsTheOverlappingOnesButGetsItsLast) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocking{false};
    add("slow", beating([&](bool last) {
            // The exchange lets only the first regular beat block. Later beats and the last one
            // pass straight through.
            if (!last && !blocking.exchange(true)) {
                released.wait();
            }
        }));
    // Comes after "slow", so its last heartbeat is queued after slow's.
    add("witness", needs({"slow"}));
    ServiceManager manager;
    manager.heartbeatPeriodUs = 1000;
    manager.initialize();
    ASSERT_TRUE(waitFor([&] { return blocking.load(); }, 30s, 1ms));
    // Many expiries pass while the first heartbeat of "slow" is stuck.
    ASSERT_TRUE(waitForEntries("witness:beat", 20));
    // stop waits for the last heartbeats, so the release has to come from another thread. Once the
    // witness has had its last, that of "slow" is already queued behind the stuck beat. The
    // release follows even if that wait times out, so stop is not left hanging on it.
    std::thread releaser([&] {
        waitForEntries("witness:last", 1);
        release.set_value();
    });
    manager.stop();
    releaser.join();
    // One "beat" despite at least 20 expiries: overlapping heartbeats are dropped rather than
    // queued, but the last is kept.
    EXPECT_EQ(journal.of("slow"), (std::vector<std::string>{"PreInitialize", "beat", "last", "Stop"}));
}

TEST_F(ServiceManagerTest, AFailedServiceGetsNoMoreHeartbeatsNorWork) {
    add("fragile", beating([](bool) { throw std::runtime_error("heart failure"); }));
    add("sturdy");
    test::CapturedRecords records;
    ServiceManager manager;
    manager.heartbeatPeriodUs = 1000;
    manager.initialize();
    ASSERT_TRUE(records.waitForCount(1));
    // The log record alone does not prove that the dispatcher has already been disabled, so the
    // flag is awaited separately.
    ASSERT_TRUE(waitFor([&] { return manager.getService("fragile")->dispatcher->isWorkDisabled(); }, 30s, 1ms));
    const std::size_t sturdyBefore = journal.count("sturdy:beat");
    // Ten more beats of the healthy service give the failed one time to show a beat it should not
    // get.
    ASSERT_TRUE(waitForEntries("sturdy:beat", sturdyBefore + 10));
    std::atomic<bool> workRan{false};
    manager.getService("fragile")->assignWork([&] { workRan = true; });
    manager.stop();
    // The failed service gets no last heartbeat, and stop does not wait for one, yet its Stop hook
    // still runs.
    EXPECT_EQ(journal.of("fragile"), (std::vector<std::string>{"PreInitialize", "beat", "Stop"}));
    EXPECT_EQ(journal.count("sturdy:last"), 1u);
    EXPECT_FALSE(workRan);
    EXPECT_EQ(records.messages(), std::vector<std::string>{"Service fragile error: heart failure"});
}

TEST_F(ServiceManagerTest, WorkIsRefusedBeforeInitializeAndRunsInOrderAfter) {
    add("worker");
    ServiceManager manager;
    manager.heartbeatPeriodUs = 60'000'000;
    ServiceInServiceManager* worker = manager.getService("worker");
    // Work given before initialize is dropped, not kept for later: "early" is missing from the
    // expected list.
    worker->assignWork([&] { journal.add("worker:early"); });
    manager.initialize();
    for (int i = 0; i < 50; ++i) {
        // i is captured by value because the work runs on another thread, after the loop may have
        // moved on.
        worker->assignWork([&, i] { journal.add("worker:work " + std::to_string(i)); });
    }
    ASSERT_TRUE(waitForEntries("worker:work 49", 1));
    manager.stop();
    std::vector<std::string> expected{"PreInitialize"};
    for (int i = 0; i < 50; ++i) {
        expected.push_back("work " + std::to_string(i));
    }
    expected.insert(expected.end(), {"last", "Stop"});
    EXPECT_EQ(journal.of("worker"), expected);
}

TEST_F(ServiceManagerTest, StopWaitsForWorkInProgressBeforeStoppingServices) {
    add("busy");
    ServiceManager manager;
    manager.heartbeatPeriodUs = 60'000'000;
    manager.initialize();
    ServiceInServiceManager* busy = manager.getService("busy");
    // Set by hand to imitate work in progress, without a real task that would have to be timed.
    busy->activeWork = 1;
    // stop blocks while activeWork is not zero, so it needs its own thread; this one has to reset
    // the counter.
    std::thread stopper([&] { manager.stop(); });
    ASSERT_TRUE(waitForEntries("busy:last", 1));
    EXPECT_EQ(journal.count("busy:Stop"), 0u);
    // Must happen within the stop time, which is two seconds for one service, or stop ends the
    // whole test process.
    busy->activeWork = 0;
    stopper.join();
    EXPECT_EQ(journal.count("busy:Stop"), 1u);
}

// With nothing to wait for, stop must return even at a zero period, and the hooks accept a null
// task because there is nobody to pass it to.
TEST_F(ServiceManagerTest, WithoutServicesStopReturnsAtOnce) {
    ServiceManager manager;
    manager.heartbeatPeriodUs = 0;
    manager.initialize();
    manager.PostInitialize();
    manager.PreStep(nullptr);
    manager.PostStep(nullptr);
    manager.PreTerminate();
    manager.stop();
    manager.PostTerminate();
    EXPECT_TRUE(journal.get().empty());
}

// Services whose last heartbeat never completes end the process after the
// stop time of two seconds per service.
TEST_F(ServiceManagerTest, StopTimeOutEndsTheProcessWithStatusOne) {
    struct Case {
        const char* label;
        int services;
        bool workStuck;  // the heartbeats finish, but work stays in progress
        // Two seconds per service: three services give 6 s, one gives 2 s.
        std::chrono::seconds limit;
        std::string record;
    };
    const Case cases[] = {
        {"three stuck last heartbeats", 3, false, 6s,
         "ServiceManager: Timeout. Pending Services 3. Pending work: None"},
        {"work stuck in progress", 1, true, 2s,
         "ServiceManager: Timeout. Pending Services 0. Pending work: In progress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        vy::testing::ProcessOptions options;
        // Far above both limits, so it only cuts off a child that hangs.
        options.timeout = 90s;
        const auto start = std::chrono::steady_clock::now();
        auto result = vy::testing::runInChild(
            [&] {
                Logger::init("info", true);
                // Never fulfilled, so each wait on its future blocks until the process ends.
                std::promise<void> never;
                std::shared_future<void> forever = never.get_future().share();
                for (int i = 0; i < c.services; ++i) {
                    Behaviour behaviour;
                    if (c.workStuck) {
                        // default behaviour: every heartbeat finishes
                    } else if (i == 0) {
                        // A failing last heartbeat never completes either.
                        behaviour.heartbeat = [](bool last) {
                            if (last) {
                                throw std::runtime_error("no last beat");
                            }
                        };
                    } else {
                        // S2 and S3 block here while S1 throws, and all three count as pending in
                        // the expected record.
                        behaviour.heartbeat = [forever](bool last) {
                            if (last) {
                                forever.wait();
                            }
                        };
                    }
                    add("S" + std::to_string(i + 1), behaviour);
                }
                ServiceManager manager;
                manager.heartbeatPeriodUs = 60'000'000;
                manager.initialize();
                if (c.workStuck) {
                    // Never reset, so stop runs into its limit although no heartbeat is pending,
                    // which the record reports as 0 services with work in progress.
                    manager.getService("S1")->activeWork = 1;
                }
                manager.stop();
                std::printf("stop returned\n");
                return 0;
            },
            options);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(result.timedOut);
        ASSERT_TRUE(result.exited) << result.err;
        EXPECT_EQ(result.exitCode, 1) << result.err;
        // The match runs from the level to the line end, so extra text after the expected message
        // would fail it.
        EXPECT_NE(result.err.find("[0 ] [error  ] " + c.record + "\x1b[m\n"), std::string::npos) << result.err;
        // "stopped" would come from a Stop hook and "stop returned" from the line after stop; the
        // process has to end before either.
        EXPECT_EQ(result.out.find("stopped"), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("stop returned"), std::string::npos) << result.out;
        // The clock started before the child did, so start-up time can only lengthen the
        // measurement; the generous upper bound allows for a loaded machine.
        EXPECT_GE(elapsed, c.limit);
        EXPECT_LT(elapsed, c.limit + 60s);
    }
}

}  // namespace
}  // namespace vy::scheduler

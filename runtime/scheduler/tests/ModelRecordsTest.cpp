// Model construction (task order, renumbering, priorities), its error and
// stop state, and the start and stop predicates.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "vy/scheduler/Logger.h"
#include "vy/scheduler/Model.h"

using namespace vy::scheduler;

namespace {

// The step does nothing because these tests build models without starting their tasks.
TaskInfo task(TaskKind kind, double period, std::uint32_t id, std::int32_t priority) {
    TaskInfo t;
    t.kind = kind;
    t.period = period;
    t.id = id;
    t.priority = priority;
    t.step = [] {};
    return t;
}

class ModelRecords : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Logger::isInitialized()) {
            Logger::init("error", true);
        }
    }

    ModelRecords() {
        info.name = "records";
        info.baseRatePeriod = 0.001;
        // The model gets the addresses of the fixture's fields. A test can thus raise an error or
        // a stop as model code would, and the model can clear the text.
        info.errorStatus = [this] { return &errorText; };
        info.stopRequestFlag = [this] { return &stopByte; };
    }

    ModelInfo info;
    const char* errorText = nullptr;
    unsigned char stopByte = 0;
};

TEST_F(ModelRecords, OrdersPeriodicByPeriodThenAsynchronousById) {
    info.tasks = {task(TaskKind::Asynchronous, 0, 7, 1), task(TaskKind::Periodic, 0.01, 55, 0),
                  task(TaskKind::Periodic, 0.001, 66, 0), task(TaskKind::Asynchronous, 0, 3, 1)};
    // The constructor sorts and renumbers info.tasks in place, so the results are read from info.
    // Periodic ids 66 and 55 become 0 and 1 by period, while asynchronous ids 3 and 7 are sorted
    // but kept.
    Model model(info);
    ASSERT_EQ(info.tasks.size(), 4u);
    EXPECT_EQ(info.tasks[0].period, 0.001);
    EXPECT_EQ(info.tasks[0].id, 0u);
    EXPECT_EQ(info.tasks[1].period, 0.01);
    EXPECT_EQ(info.tasks[1].id, 1u);
    EXPECT_EQ(info.tasks[2].kind, TaskKind::Asynchronous);
    EXPECT_EQ(info.tasks[2].id, 3u);
    EXPECT_EQ(info.tasks[3].id, 7u);
}

TEST_F(ModelRecords, RemapsPeriodicPrioritiesOnly) {
    // Priorities up to 0 pass unchanged and those from 1 to 14 are raised to 38. The listed pairs
    // from 15 on fit 2 * priority + 10: 15 gives 40 and 40 gives 90.
    const struct {
        std::int32_t given;
        std::int32_t expected;
    } cases[] = {{0, 0}, {-5, -5}, {1, 38}, {13, 38}, {14, 38}, {15, 40}, {40, 90}};
    for (const auto& c : cases) {
        // Periods grow by 0.001 per case, so sorting keeps the order and index i still belongs to
        // cases[i].
        info.tasks.push_back(task(TaskKind::Periodic, 0.001 * (info.tasks.size() + 1), 0, c.given));
    }
    info.tasks.push_back(task(TaskKind::Asynchronous, 0, 9, 40));
    Model model(info);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(info.tasks[i].priority, cases[i].expected) << "given " << cases[i].given;
    }
    EXPECT_EQ(info.tasks.back().priority, 40);  // asynchronous tasks keep theirs
}

TEST_F(ModelRecords, TasksOfOtherKindsFollowAndAreRenumbered) {
    // This kind is neither periodic nor asynchronous. It goes last although its period is the
    // shortest, and its id changes from 42 to its position, 2.
    TaskInfo other = task(static_cast<TaskKind>(5), 0.0005, 42, 20);
    info.tasks = {other, task(TaskKind::Periodic, 0.002, 9, 0), task(TaskKind::Asynchronous, 0, 4, 0)};
    Model model(info);
    EXPECT_EQ(info.tasks[0].kind, TaskKind::Periodic);
    EXPECT_EQ(info.tasks[1].kind, TaskKind::Asynchronous);
    EXPECT_EQ(info.tasks[2].id, 2u);
    EXPECT_EQ(info.tasks[2].priority, 20);  // not periodic: not remapped
}

TEST_F(ModelRecords, SimulationFinishedIsNoErrorAndTheTextIsTaken) {
    info.tasks = {task(TaskKind::Periodic, 0.001, 0, 0)};
    Model model(info);
    EXPECT_FALSE(model.hasError());
    errorText = "Simulation finished";
    // hasError has a side effect: it takes the text and sets the model's pointer to null. This one
    // text is dropped, while another is kept for errorMessage().
    EXPECT_FALSE(model.hasError());
    EXPECT_EQ(errorText, nullptr);
    errorText = "Solver diverged";
    EXPECT_TRUE(model.hasError());
    EXPECT_EQ(errorText, nullptr);
    EXPECT_EQ(model.errorMessage(), "Solver diverged");
    // The pointer is null by now, so the answer comes from the stored text.
    EXPECT_TRUE(model.hasError());  // stays pending
}

TEST_F(ModelRecords, StopByteRequestsTheStop) {
    info.tasks = {task(TaskKind::Periodic, 0.001, 0, 0)};
    Model model(info);
    EXPECT_FALSE(model.isStopRequested());
    stopByte = 1;
    // The request is latched when the byte is seen set, so clearing the byte later does not
    // withdraw it.
    EXPECT_TRUE(model.isStopRequested());
    stopByte = 0;
    EXPECT_TRUE(model.isStopRequested());  // never goes back
}

TEST_F(ModelRecords, InitializeTurnsAModelErrorIntoARuntimeError) {
    info.tasks = {task(TaskKind::Periodic, 0.001, 0, 0)};
    // invalid_argument derives from logic_error, not runtime_error, so the catch below is reached
    // only if initialize converts the exception.
    info.initialize = [] { throw std::invalid_argument("bad parameter file"); };
    Model model(info);
    try {
        model.initialize();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "bad parameter file");
    }
}

TEST_F(ModelRecords, StartWaitsUntilEveryStartPredicateHolds) {
    info.tasks = {task(TaskKind::Periodic, 0.001, 0, 0)};
    Model model(info);
    int calls = 0;
    model.registrar().registerStartFunction([&] { return ++calls >= 3; });
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(model.waitForStart());
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(calls, 3);
    // The bound is 10 ms short of the nominal 300 ms to allow for timer tolerance.
    EXPECT_GE(waited, std::chrono::milliseconds(290));  // three waits of 100 ms
    EXPECT_TRUE(model.waitForStart());                  // already started: at once
    // An unchanged count shows that the second wait did not ask the predicate again.
    EXPECT_EQ(calls, 3);
}

TEST_F(ModelRecords, StartWaitEndsOnTheModelsStopByte) {
    info.tasks = {task(TaskKind::Periodic, 0.001, 0, 0)};
    Model model(info);
    int calls = 0;
    model.registrar().registerStartFunction([&] {
        if (++calls == 2) {
            // The byte is set during the second call and no third call follows, so the wait looks
            // at it before asking the predicates again.
            stopByte = 1;
        }
        return false;
    });
    EXPECT_FALSE(model.waitForStart());
    EXPECT_EQ(calls, 2);
}

TEST(WaitControlPoints, StartRuleStopsAtTheFirstFalse) {
    WaitControlPointRegistrar registrar;
    // With nothing registered the start rule holds, as "all of none" is true; the stop rule
    // further down is "any of none" and does not.
    EXPECT_TRUE(registrar.allStartConditionsMet());
    int second = 0;
    registrar.registerStartFunction([] { return false; });
    registrar.registerStartFunction([&] {
        ++second;
        return true;
    });
    EXPECT_FALSE(registrar.allStartConditionsMet());
    // Predicates are asked in the order of registration, so one placed behind a false one is not
    // called. Its side effects must not be relied on.
    EXPECT_EQ(second, 0);
}

TEST(WaitControlPoints, StopRuleHoldsWhenAnyPredicateHolds) {
    WaitControlPointRegistrar registrar;
    EXPECT_FALSE(registrar.anyStopConditionMet());
    int first = 0;
    int third = 0;
    registrar.registerStopFunction([&] {
        ++first;
        return false;
    });
    registrar.registerStopFunction([] { return true; });
    registrar.registerStopFunction([&] {
        ++third;
        return true;
    });
    EXPECT_TRUE(registrar.anyStopConditionMet());
    EXPECT_EQ(first, 1);
    // The first true answer decides, so the third predicate is not called, while the first was
    // asked once.
    EXPECT_EQ(third, 0);
}

TEST(WaitControlPoints, EmptyPredicateIsABadFunctionCall) {
    WaitControlPointRegistrar registrar;
    // Registering an empty function is accepted; the exception comes only when the rule is
    // evaluated.
    registrar.registerStopFunction({});
    EXPECT_THROW(registrar.anyStopConditionMet(), std::bad_function_call);
}

}  // namespace

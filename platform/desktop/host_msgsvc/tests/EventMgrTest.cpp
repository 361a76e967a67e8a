/*
 * Checks kind matching, delivery order and thread, the report of a throwing handler, and
 * disconnecting by scope, from inside a handler and after the manager is gone. Each test publishes
 * and then calls get on the future, which makes the handlers' writes to local variables visible
 * before they are compared.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/log/DiagnosticLogger.h"
#include "foundation/msg_svc/eventmgr/EventMgr.h"

namespace {

using foundation::eventmgr::BaseEvent;
using namespace foundation::msg_svc::eventmgr;

std::string currentThreadName() {
    // Linux limits a thread name to 16 bytes including the terminator, so 32 is ample; the zeros
    // leave an empty string if the call fails.
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

std::shared_ptr<const BaseEvent> event(const std::string& kind, std::vector<std::string> bases = {}) {
    return std::make_shared<const BaseEvent>(kind, std::move(bases));
}

TEST(BaseEvent, IsOfItsOwnKindAndOfTheKindsItDerivesFrom) {
    BaseEvent e("app::Derived", {"app::Base"});
    EXPECT_TRUE(e.isKindOf("app::Derived"));
    EXPECT_TRUE(e.isKindOf("app::Base"));
    EXPECT_FALSE(e.isKindOf("app::Other"));
    EXPECT_FALSE(e.isKindOf(""));
}

TEST(EventMgr, DeliversMatchingKindsInSubscriptionOrderOnItsThread) {
    EventMgr mgr;
    std::vector<std::string> heard;  // written on the delivery thread only, read after the futures
    auto record = [&](const std::string& who) {
        // who is captured by value because the handler outlives this call of record; heard is
        // captured by reference and has to outlive the deliveries.
        return mgr.makeCallbackWrapper(
            [&heard, who](const BaseEvent& e) { heard.push_back(who + ":" + e.kind() + "@" + currentThreadName()); },
            who);
    };
    ScopedConnection base, derived;
    base.assign(mgr.subscribe("app::Base", record("base")));
    derived.assign(mgr.subscribe("app::Derived", record("derived")));
    // Matches both subscriptions, one through the base and one through its own kind; base comes
    // first because it subscribed first.
    mgr.publish(event("app::Derived", {"app::Base"})).get();
    mgr.publish(event("app::Base")).get();
    // No handler matches, yet the future still becomes ready and get returns.
    mgr.publish(event("app::Other")).get();
    EXPECT_EQ(heard, (std::vector<std::string>{"base:app::Derived@EventMgr", "derived:app::Derived@EventMgr",
                                               "base:app::Base@EventMgr"}));
}

TEST(EventMgr, AThrowingHandlerIsReportedAndTheOthersStillRun) {
    // 0x10 is the level deliver reports with, so the message reaches the sink.
    foundation::log::setLevelMask("foundation::msg_svc::eventmgr", 0x10);
    foundation::log::CaptureSink sink;
    EventMgr mgr;
    int calls = 0;
    Connection first = mgr.subscribe(
        "k", mgr.makeCallbackWrapper([](const BaseEvent&) { throw std::runtime_error("boom"); }, "Thrower"));
    // Subscribed after the thrower, so a count of 1 shows that the delivery loop went on past the
    // exception.
    Connection second = mgr.subscribe("k", mgr.makeCallbackWrapper([&](const BaseEvent&) { ++calls; }, "Counter"));
    mgr.publish(event("k")).get();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sink.texts("foundation::msg_svc::eventmgr"),
              std::vector<std::string>{"Exception caught in handler of Thrower for k: boom"});
    EXPECT_THROW(mgr.makeCallbackWrapper(nullptr, "x"), std::invalid_argument);
}

TEST(EventMgr, ScopedConnectionDisconnectsOnDestructionAndHandlersMayDisconnectThemselves) {
    auto mgr = std::make_shared<EventMgr>();
    int scopedCalls = 0, selfCalls = 0, laterCalls = 0;
    // Declared before the handler that captures it by reference, and assigned before the first
    // publish, so the handler finds a live subscription to disconnect.
    Connection self;
    {
        ScopedConnection scoped;
        scoped.assign(mgr->subscribe("k", mgr->makeCallbackWrapper([&](const BaseEvent&) { ++scopedCalls; }, "s")));
        EXPECT_TRUE(scoped.connected());
    }
    ScopedConnection holder;
    self = mgr->subscribe("k", mgr->makeCallbackWrapper(
                                   [&](const BaseEvent&) {
                                       ++selfCalls;
                                       self.disconnect();
                                       holder.disconnect();  // a later handler of the same event
                                   },
                                   "self"));
    holder.assign(mgr->subscribe("k", mgr->makeCallbackWrapper([&](const BaseEvent&) { ++laterCalls; }, "later")));
    // Both handlers match here, but the first one removes itself and the later one.
    // stillSubscribed then skips the later one, and the second publish finds no handler, which
    // leaves the counts at 1 and 0.
    mgr->publish(event("k")).get();
    mgr->publish(event("k")).get();
    EXPECT_EQ(scopedCalls, 0);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0);
    EXPECT_FALSE(self.connected());
    // Drops the only reference, which joins the delivery thread and releases the State; the
    // connection's weak reference can no longer be locked.
    mgr.reset();
    holder.disconnect();  // after the manager is gone: nothing to do
}

}  // namespace

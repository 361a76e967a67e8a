/*
 * Pins down how a promise and its futures end: a result is waited for and taken once, the first
 * end wins, and a continuation uses up the right to take the value. The tests reach the shared
 * state through getValidState, which gives null for a default future.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "connector/Future.h"

namespace connector {
namespace {

using ::testing::ThrowsMessage;

TEST(Future, ValueIsTakenOnceAndWaitedFor) {
    Promise<std::unique_ptr<int>> p;
    auto f = p.getFuture();
    std::thread t([p] { p.setValue(std::make_unique<int>(7)); });
    // The other thread may not have set the value yet, so getResult has to block. The unique_ptr
    // also shows that the result is moved out, not copied.
    EXPECT_EQ(*f.getValidState()->getResult(), 7);
    t.join();
    EXPECT_THAT([&] { (void)f.getValidState()->getResult(); },
                ThrowsMessage<std::runtime_error>(
                    "Future already returned it's value or has an associated continuation."));
}

TEST(Future, CancelledAndExceptionStatesThrowTheirTexts) {
    Promise<int> cancelled;
    auto f = cancelled.getFuture();
    f.cancel();
    EXPECT_THAT([&] { (void)f.getValidState()->getResult(); },
                ThrowsMessage<std::runtime_error>("Future has been cancelled."));

    Promise<int> failed;
    failed.setException(std::make_exception_ptr(std::invalid_argument("bad")));
    EXPECT_THAT([&] { (void)failed.getFuture().getValidState()->getResult(); },
                ThrowsMessage<std::invalid_argument>("bad"));
}

TEST(Future, OnlyTheFirstEndCounts) {
    Promise<int> p;
    EXPECT_TRUE(p.setValue(1));
    // setValue(1) has already ended the promise, so both later calls report false and the 1 stays.
    EXPECT_FALSE(p.cancel());
    EXPECT_FALSE(p.setException(std::make_exception_ptr(std::runtime_error("x"))));
    EXPECT_EQ(p.getFuture().getValidState()->getResult(), 1);
}

TEST(Future, AContinuationRunsOnceAndForbidsTakingTheValue) {
    Promise<int> p;
    auto f = p.getFuture();
    int runs = 0;
    f.getValidState()->then([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    p.setValue(3);
    // No waiting is needed, as setValue runs the continuation before it returns.
    EXPECT_EQ(runs, 1);
    EXPECT_THAT([&] { (void)f.getValidState()->getResult(); },
                ThrowsMessage<std::runtime_error>(
                    "Future already returned it's value or has an associated continuation."));

    Promise<int> done;
    done.setValue(1);
    int late = 0;
    // The value is already there, so then runs the callback at once.
    done.getFuture().getValidState()->then([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(Future, DefaultFutureHoldsNoState) {
    Future<int> f;
    EXPECT_FALSE(f.valid());
    EXPECT_EQ(f.getValidState(), nullptr);
    f.cancel();  // harmless
}

}  // namespace
}  // namespace connector

/*
 * Exercises both forms of Result as a caller would: build a success or a failure, ask which it is,
 * then read the side that is there or the one that is not. The two kinds of throw are kept apart,
 * since misuse raises ResultException while ValueOrThrow() raises the exception of the error's
 * domain.
 */
#include <ara/core/posix_error_domain.h>
#include <ara/core/result.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using ara::core::ErrorCode;
using ara::core::Result;
using ara::core::ResultException;

// The failure used throughout; its Posix domain is why ValueOrThrow() is expected to raise
// PosixException.
const ErrorCode kNoEnt = ara::core::MakeErrorCode(2);

TEST(Result, HoldsAValue) {
    Result<std::string> r(std::string("abc"));
    ASSERT_TRUE(r.HasValue());
    EXPECT_TRUE(static_cast<bool>(r));
    EXPECT_EQ(r.Value(), "abc");
    EXPECT_EQ(r->size(), 3u);
    EXPECT_EQ(r.ValueOr("x"), "abc");
}

TEST(Result, HoldsAnError) {
    Result<int> r(kNoEnt);
    ASSERT_FALSE(r.HasValue());
    EXPECT_EQ(r.Error(), kNoEnt);
    EXPECT_EQ(r.ValueOr(7), 7);
}

TEST(Result, TakingTheValueOfAFailedResultThrows) {
    Result<int> r = Result<int>::FromError(kNoEnt);
    try {
        (void)r.Value();
        FAIL() << "no exception";
    } catch (const ResultException& e) {
        EXPECT_STREQ(e.what(), "Value invalid for Result");
    }
    // ResultException is not an ara::core::Exception.
    EXPECT_THROW((void)*r, ResultException);
    // std::move only selects the rvalue overload; the check throws before anything is moved out.
    EXPECT_THROW((void)std::move(r).Value(), ResultException);
}

TEST(Result, ValueOrThrowRaisesTheDomainException) {
    Result<int> r(kNoEnt);
    EXPECT_THROW((void)r.ValueOrThrow(), ara::core::PosixException);
    Result<int> ok(5);
    EXPECT_EQ(ok.ValueOrThrow(), 5);
}

TEST(Result, MovesAnOwningValueOut) {
    // A unique_ptr cannot be copied, so this compiles only if each step from FromValue() to
    // Value() moves.
    auto r = Result<std::unique_ptr<int>>::FromValue(std::make_unique<int>(4));
    std::unique_ptr<int> p = std::move(r).Value();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, 4);
}

TEST(VoidResult, SucceedsHoldingNothingOrFails) {
    Result<void> ok;
    EXPECT_TRUE(ok.HasValue());
    EXPECT_NO_THROW(ok.Value());

    Result<void> bad = Result<void>::FromError(kNoEnt);
    EXPECT_FALSE(bad.HasValue());
    EXPECT_EQ(bad.Error(), kNoEnt);
    EXPECT_THROW(bad.Value(), ResultException);
    EXPECT_THROW(bad.ValueOrThrow(), ara::core::PosixException);

    Result<void> copy = bad;
    EXPECT_EQ(copy.Error().Value(), 2);
    // Assigning a success over a failure must clear the stored error, not merge with it.
    copy = ok;
    EXPECT_TRUE(copy.HasValue());
}

}  // namespace

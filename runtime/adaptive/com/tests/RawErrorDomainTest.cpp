/*
 * Checks the raw error domain from the outside: its name, id and message texts, and how its codes
 * behave when compared or thrown. One test walks a table of codes; the other follows a single code
 * through direct throwing and through a Result.
 */
#include <ara/com/raw/raw_error_domain.h>

#include <string>

#include <gtest/gtest.h>

#include <ara/core/posix_error_domain.h>
#include <ara/core/result.h>

namespace {

using namespace ara::com::raw;

TEST(RawErrorDomain, NamesItselfAndEveryCode) {
    const auto& domain = GetRawErrorDomain();
    EXPECT_STREQ(domain.Name(), "RawErrorDomain");
    EXPECT_EQ(domain.Id(), 0u);
    // The last three rows lie just outside the known range of 1 to 9, on both sides, and must fall
    // back to the default text.
    const std::pair<int, const char*> messages[] = {
        {1, "Trying to use a raw data stream without an established connection."},
        {2, "The operation was not successful and timed out."},
        {3, "The target address was not listening for connections or refused the connection request."},
        {4, "The specified address is not available from the local machine."},
        {5, "The specified connection is already connected."},
        {6, "Network error. The established connection has been shut down during writing(POSIX EPIPE)."},
        {7, "Network error. The peer is unreachable (POSIX ENETUNREACH)."},
        {8, "Network error. The incoming connection was aborted(POSIX ECONNABORTED)"},
        {9, "System error. Operation interrupted by system (POSIX EINTR)."},
        {0, "Unknown error"},
        {10, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const auto& [code, text] : messages) {
        // Names the code in a failure report, since all rows share one expectation.
        SCOPED_TRACE(code);
        EXPECT_STREQ(domain.Message(code), text);
    }
}

TEST(RawErrorDomain, CodesThrowTheRawExceptionAndDifferFromPosixCodesOfTheSameValue) {
    const auto code = MakeErrorCode(RawErrc::kConnectionShutdown);
    EXPECT_EQ(code.Value(), 6);
    EXPECT_EQ(std::string(code.Message()),
              "Network error. The established connection has been shut down during writing(POSIX EPIPE).");
    // Both codes hold the value 6, so only the domain can make them differ.
    EXPECT_NE(code, ara::core::MakeErrorCode(6));
    try {
        code.ThrowAsException();
        // Reached only if nothing was thrown.
        FAIL() << "no exception";
    } catch (const RawException& e) {
        EXPECT_EQ(e.Error(), code);
        EXPECT_STREQ(e.what(), "Adaptive Platform Exception");
    }
    // A Result holding the code must raise the same exception type as the code itself.
    ara::core::Result<int> failed(code);
    EXPECT_THROW(failed.ValueOrThrow(), RawException);
}

}  // namespace

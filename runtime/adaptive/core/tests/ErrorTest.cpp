/*
 * Pins down how error codes, their domains and the exceptions raised from them work together. A
 * code pairs a number with a reference to a domain, and that domain supplies the text and the
 * exception; the tests follow this path from the Posix message table, through ErrorCode, to throw
 * and catch. A second domain defined here reuses the Posix identifier, to show that equal
 * identifiers and values do not make two codes equal.
 */
#include <ara/core/posix_error_domain.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace {

using ara::core::ErrorCode;
using ara::core::GetPosixErrorDomain;

struct MessageCase {
    int code;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MessageCase. A failing case is then shown by its code instead of as raw bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.code; }

class PosixMessage : public ::testing::TestWithParam<MessageCase> {};

// EXPECT_STREQ compares the characters; EXPECT_EQ on two const char* would compare addresses.
TEST_P(PosixMessage, GivesTheTextOfTheCode) {
    EXPECT_STREQ(GetPosixErrorDomain().Message(GetParam().code), GetParam().text) << "code " << GetParam().code;
}

// The match is exact to the character: 75 expects a leading space, 5 and 22 share one text, and so
// do 60 and 63.
INSTANTIATE_TEST_SUITE_P(Known, PosixMessage,
                         ::testing::Values(MessageCase{1, "Operation not permitted"},
                                           MessageCase{2, "No such file or directory"},
                                           MessageCase{5, "Remote I/O error"}, MessageCase{22, "Remote I/O error"},
                                           MessageCase{14, "Bad address"}, MessageCase{16, "Device or resource busy"},
                                           MessageCase{60, "Device not a stream"},
                                           MessageCase{63, "Device not a stream"}, MessageCase{75, " Value too large"},
                                           MessageCase{110, "Time out"}, MessageCase{113, "Host unreachable"},
                                           MessageCase{131, "State not recoverable"}));

// Gaps of the table, its ends and negative codes (compared unsigned).
INSTANTIATE_TEST_SUITE_P(Unknown, PosixMessage,
                         ::testing::Values(MessageCase{0, "Unknown error"}, MessageCase{15, "Unknown error"},
                                           MessageCase{41, "Unknown error"}, MessageCase{44, "Unknown error"},
                                           MessageCase{59, "Unknown error"}, MessageCase{64, "Unknown error"},
                                           MessageCase{94, "Unknown error"}, MessageCase{112, "Unknown error"},
                                           MessageCase{129, "Unknown error"}, MessageCase{132, "Unknown error"},
                                           MessageCase{-1, "Unknown error"}, MessageCase{-2, "Unknown error"}));

TEST(PosixErrorDomain, NameAndIdentifier) {
    EXPECT_STREQ(GetPosixErrorDomain().Name(), "Posix");
    EXPECT_EQ(GetPosixErrorDomain().Id(), 0u);
}

// The macros take their numbers from the platform's <cerrno>, so this holds only where they equal
// the table's keys, such as 2 for ENOENT and 131 for ENOTRECOVERABLE on Linux.
TEST(PosixErrorDomain, TableFollowsLinuxErrnoNumbers) {
    // Spot check that the table agrees with the Linux errno numbering it is keyed on.
    EXPECT_STREQ(GetPosixErrorDomain().Message(ENOENT), "No such file or directory");
    EXPECT_STREQ(GetPosixErrorDomain().Message(EACCES), "Permission denied");
    EXPECT_STREQ(GetPosixErrorDomain().Message(ECONNREFUSED), "Connection refused");
    EXPECT_STREQ(GetPosixErrorDomain().Message(ENOTRECOVERABLE), "State not recoverable");
}

TEST(ErrorCode, CarriesValueDomainAndMessage) {
    ErrorCode ec(2, GetPosixErrorDomain());
    EXPECT_EQ(ec.Value(), 2);
    // No support data was passed to the constructor, and it reads back as 0.
    EXPECT_EQ(ec.SupportData(), 0);
    // Compares addresses: the code refers to the one domain object and holds no copy of it.
    EXPECT_EQ(&ec.Domain(), &GetPosixErrorDomain());
    EXPECT_EQ(std::string(ec.Message()), "No such file or directory");

    ErrorCode copy = ec;
    EXPECT_EQ(copy, ec);
    // Same domain, other value: 13 against 2 is enough to make the codes differ.
    EXPECT_NE(copy, ErrorCode(13, GetPosixErrorDomain()));
}

// A second domain that shares the Posix identifier 0, as another binding's does.
class SharedIdDomain final : public ara::core::ErrorDomain {
public:
    // Not derived from ara::core::Exception, so catching it proves which domain did the throwing.
    struct Thrown {
        ErrorCode error;
    };
    constexpr SharedIdDomain() noexcept : ErrorDomain(0) {}
    const char* Name() const noexcept override { return "Shared"; }
    const char* Message(CodeType) const noexcept override { return "shared"; }
    [[noreturn]] void ThrowAsException(const ErrorCode& e) const noexcept(false) override { throw Thrown{e}; }
};
// Lives at namespace scope because codes refer to it by address and must not outlive it.
const SharedIdDomain kSharedIdDomain;

TEST(ErrorCode, CodesOfDomainsSharingAnIdentifierStayApart) {
    const ErrorCode posix(2, GetPosixErrorDomain());
    const ErrorCode shared(2, kSharedIdDomain);
    // Guards the premise: if the identifiers differed, the inequality below would say nothing
    // about a clash.
    ASSERT_EQ(kSharedIdDomain.Id(), GetPosixErrorDomain().Id());
    EXPECT_NE(posix, shared);
    EXPECT_EQ(shared, ErrorCode(2, kSharedIdDomain));
    EXPECT_EQ(std::string(shared.Message()), "shared");
    // Thrown through its own domain, not the Posix one.
    try {
        shared.ThrowAsException();
        // Reached only if the call returns; without it a missing exception would let the test
        // pass. An exception of another type escapes the catch and fails the test too.
        FAIL() << "no exception";
    } catch (const SharedIdDomain::Thrown& t) {
        EXPECT_EQ(&t.error.Domain(), &kSharedIdDomain);
    }
}

TEST(ErrorCode, ThrownThroughTheDomainArrivesAsPosixException) {
    // No domain is named here; the PosixException caught below shows that the code belongs to the
    // Posix one.
    const ErrorCode ec = ara::core::MakeErrorCode(2);
    try {
        ec.ThrowAsException();
        FAIL() << "no exception";
    } catch (const ara::core::PosixException& e) {
        // The text is the same for any code, so a handler that wants the cause goes through
        // Error() to the domain, as the last check does.
        EXPECT_STREQ(e.what(), "Adaptive Platform Exception");
        EXPECT_EQ(e.Error(), ec);
        EXPECT_STREQ(e.Error().Domain().Message(e.Error().Value()), "No such file or directory");
    }
}

TEST(Exception, WhatIsFixedWhateverTheError) {
    ara::core::Exception e(ErrorCode(13, GetPosixErrorDomain()));
    // Reads what() through the standard base, as a general handler would, so the text must come
    // from a virtual override.
    const std::exception& base = e;
    EXPECT_STREQ(base.what(), "Adaptive Platform Exception");
    EXPECT_EQ(e.Error().Value(), 13);
}

TEST(Exception, PosixExceptionIsCaughtAsCoreException) {
    // EXPECT_THROW also accepts derived types, so one handler for the core exception covers the
    // Posix one. The domain is called directly here, without going through the code's own
    // ThrowAsException().
    EXPECT_THROW(GetPosixErrorDomain().ThrowAsException(ErrorCode(9, GetPosixErrorDomain())), ara::core::Exception);
}

}  // namespace

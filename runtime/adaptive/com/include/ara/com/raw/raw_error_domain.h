#pragma once
// The error domain of raw data streams. Codes are compared unsigned; 0 and
// any code not listed read "Unknown error".

#include <cstdint>

#include <ara/core/error_code.h>
#include <ara/core/error_domain.h>
#include <ara/core/exception.h>

namespace ara::com::raw {

enum class RawErrc : ara::core::ErrorDomain::CodeType {
    kUnknown = 0,
    kNotConnected = 1,         // EBADF
    kTimeout = 2,              // EAGAIN, ETIMEDOUT, EINPROGRESS, unlisted read errors
    kConnectionRefused = 3,    // ECONNREFUSED
    kAddressNotAvailable = 4,  // EADDRNOTAVAIL
    kAlreadyConnected = 5,     // EISCONN, EADDRINUSE
    kConnectionShutdown = 6,   // EPIPE while writing
    kPeerUnreachable = 7,      // ENETUNREACH
    kConnectionAborted = 8,    // ECONNABORTED
    kInterrupted = 9,          // EINTR
};

class RawException : public ara::core::Exception {
public:
    explicit RawException(ara::core::ErrorCode err) noexcept : Exception(err) {}
};

class RawErrorDomain final : public ara::core::ErrorDomain {
public:
    static constexpr IdType kId = 0;

    constexpr RawErrorDomain() noexcept : ErrorDomain(kId) {}

    const char* Name() const noexcept override;
    const char* Message(CodeType errorCode) const noexcept override;
    [[noreturn]] void ThrowAsException(const ara::core::ErrorCode& errorCode) const noexcept(false) override;
};

// The one domain object of the process.
const ara::core::ErrorDomain& GetRawErrorDomain() noexcept;

ara::core::ErrorCode MakeErrorCode(RawErrc code, ara::core::ErrorDomain::SupportDataType data = 0) noexcept;

}  // namespace ara::com::raw

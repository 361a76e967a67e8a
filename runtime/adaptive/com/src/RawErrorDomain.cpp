/*
 * Gives the raw stream errors their domain: a name, a text for each code, and the exception type
 * thrown for them. MakeErrorCode ties a RawErrc value to the single domain object, through which
 * an error code later finds its message and its exception.
 */
#include <ara/com/raw/raw_error_domain.h>

namespace ara::com::raw {

const char* RawErrorDomain::Name() const noexcept { return "RawErrorDomain"; }

const char* RawErrorDomain::Message(CodeType errorCode) const noexcept {
    // The unsigned cast turns -1 into 4294967295, so negative codes reach the default just as 0
    // and 10 do.
    switch (static_cast<std::uint32_t>(errorCode)) {
    case 1: return "Trying to use a raw data stream without an established connection.";
    case 2: return "The operation was not successful and timed out.";
    case 3: return "The target address was not listening for connections or refused the connection request.";
    case 4: return "The specified address is not available from the local machine.";
    case 5: return "The specified connection is already connected.";
    case 6: return "Network error. The established connection has been shut down during writing(POSIX EPIPE).";
    case 7: return "Network error. The peer is unreachable (POSIX ENETUNREACH).";
    case 8: return "Network error. The incoming connection was aborted(POSIX ECONNABORTED)";
    case 9: return "System error. Operation interrupted by system (POSIX EINTR).";
    default: return "Unknown error";
    }
}

void RawErrorDomain::ThrowAsException(const ara::core::ErrorCode& errorCode) const noexcept(false) {
    throw RawException(errorCode);
}

const ara::core::ErrorDomain& GetRawErrorDomain() noexcept {
    // Built on first use, and C++ makes that initialisation thread-safe. All callers get the same
    // object.
    static const RawErrorDomain domain;
    return domain;
}

ara::core::ErrorCode MakeErrorCode(RawErrc code, ara::core::ErrorDomain::SupportDataType data) noexcept {
    return ara::core::ErrorCode(static_cast<ara::core::ErrorDomain::CodeType>(code), GetRawErrorDomain(), data);
}

}  // namespace ara::com::raw

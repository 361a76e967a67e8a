/*
 * Turns Linux errno values into error codes that can be compared, described and thrown.
 * MakeErrorCode() pairs a number with the address of the one domain object, and the code finds its
 * way back through that address: ErrorCode::Message() looks the number up in the table here, and
 * ErrorCode::ThrowAsException() ends in a PosixException that carries the code. The domain holds
 * nothing but its constant identifier, so it can be used from several threads without locking.
 */
#pragma once
// The "Posix" error domain: codes are Linux errno values.

#include <cstdint>

#include <ara/core/error_code.h>
#include <ara/core/error_domain.h>
#include <ara/core/exception.h>

namespace ara::core {

// Adds no data; the separate type lets a catch clause pick out errno failures, while a handler for
// Exception still gets them too. what() is the general text, so the specific one comes from
// Error().Message().
class PosixException : public Exception {
public:
    explicit PosixException(ErrorCode err) noexcept : Exception(err) {}
};

class PosixErrorDomain final : public ErrorDomain {
public:
    // Domains compare equal by this number, whereas error codes compare the addresses of their
    // domains.
    static constexpr IdType kId = 0;

    // Being constexpr, it lets the shared object be initialised at compile time, so codes can be
    // made even while other static objects are being constructed.
    constexpr PosixErrorDomain() noexcept : ErrorDomain(kId) {}

    const char* Name() const noexcept override { return "Posix"; }

    // Returns string literals, so the pointer stays valid and must not be freed. Numbers without a
    // case of their own, such as 0, 15 or 41, give "Unknown error".
    const char* Message(CodeType errorCode) const noexcept override {
        // Compared unsigned, so negative codes fall through to the default.
        switch (static_cast<std::uint32_t>(errorCode)) {
        case 1: return "Operation not permitted";
        case 2: return "No such file or directory";
        case 3: return "No such process";
        case 4: return "Interrupted system call";
        case 5: return "Remote I/O error";
        case 6: return "No such device or address";
        case 7: return "Argument list too long";
        case 8: return "Executable format error";
        case 9: return "Bad file descriptor";
        case 10: return "No child process";
        // EAGAIN and EWOULDBLOCK are the same number on Linux, so one label serves both; a second
        // one would not compile.
        case 11: return "Operation would block";
        case 12: return "Out of memory";
        case 13: return "Permission denied";
        case 14: return "Bad address";
        case 16: return "Device or resource busy";
        case 17: return "File exists";
        case 18: return "Cross-device link";
        case 19: return "No such device";
        case 20: return "Not a directory";
        case 21: return "Is a directory";
        case 22: return "Remote I/O error";
        case 23: return "Too many files open in system";
        case 24: return "Too many open files";
        case 25: return "Inappropriate I/O control operation";
        case 26: return "Text file busy";
        case 27: return "File too large";
        case 28: return "No space left on device";
        case 29: return "Invalid seek";
        case 30: return "Read-only file system";
        case 31: return "Too many links";
        case 32: return "Broken pipe";
        case 33: return "Argument out of domain";
        case 34: return "Result out of range";
        case 35: return "Resource deadlock would occur";
        case 36: return "File name too long";
        case 37: return "No record locks available";
        case 38: return "Function not supported";
        case 39: return "Directory not empty";
        case 40: return "Too many symbolic links encountered";
        case 42: return "No message of desired type";
        case 43: return "Identifier removed";
        case 60: return "Device not a stream";
        case 61: return "No data available";
        case 62: return "Stream timeout";
        case 63: return "Device not a stream";
        case 67: return "Link has been severed";
        case 71: return "Protocol error";
        case 74: return "Bad message";
        case 75: return " Value too large";
        case 84: return "Illegal byte sequence";
        case 88: return "Socket operation on non-socket";
        case 89: return "Destination address required";
        case 90: return "Message too long";
        case 91: return "Wrong protocol type";
        case 92: return "Protocol not available";
        case 93: return "Protocol not supported";
        // ENOTSUP and EOPNOTSUPP share this value on Linux.
        case 95: return "Not supported";
        case 97: return "Address family not supported";
        case 98: return "Address in use";
        case 99: return "Address not available";
        case 100: return "Network is down";
        case 101: return "Network is unreachable";
        case 102: return "Network dropped connection because of reset";
        case 103: return "Connection aborted";
        case 104: return "Connection reset";
        case 105: return "No buffer space available";
        case 106: return "Transport endpoint is already connected";
        case 107: return "Transport endpoint is not connected";
        case 110: return "Time out";
        case 111: return "Connection refused";
        case 113: return "Host unreachable";
        case 114: return "Connection already in progress";
        case 115: return "Operation in progress";
        case 125: return "Operation canceled";
        case 130: return "Owner dead";
        case 131: return "State not recoverable";
        // A code of -1 arrives here as 4294967295, which no label matches.
        default: return "Unknown error";
        }
    }

    // The exception keeps its own copy of the code, so the reference need not outlive the call.
    [[noreturn]] void ThrowAsException(const ErrorCode& errorCode) const noexcept(false) override {
        throw PosixException(errorCode);
    }
};

namespace internal {
// One object for the whole process, shared by every library that includes this
// header (an inline variable has a single definition across shared objects).
inline constexpr PosixErrorDomain g_posixErrorDomain;
}  // namespace internal

// Codes should get their domain from here: a second PosixErrorDomain object would have the same
// identifier but another address, and its codes would never equal these.
inline constexpr const ErrorDomain& GetPosixErrorDomain() noexcept { return internal::g_posixErrorDomain; }

// Stores the number unchecked. 111 gives the message "Connection refused", but a negated errno
// such as -111 gives "Unknown error". The support data travels with the code and plays no part in
// comparisons.
inline constexpr ErrorCode MakeErrorCode(int posixCode, ErrorDomain::SupportDataType data = 0) noexcept {
    return ErrorCode(posixCode, GetPosixErrorDomain(), data);
}

}  // namespace ara::core

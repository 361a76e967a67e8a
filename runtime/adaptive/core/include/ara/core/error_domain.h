#pragma once
// Base of every error domain. Each concrete domain exists as one static
// object for the whole process; error codes refer to it by address.

#include <cstdint>

namespace ara::core {

class ErrorCode;

class ErrorDomain {
public:
    using IdType = std::uint64_t;
    using CodeType = std::int32_t;
    using SupportDataType = std::int32_t;

    ErrorDomain(const ErrorDomain&) = delete;
    ErrorDomain(ErrorDomain&&) = delete;
    ErrorDomain& operator=(const ErrorDomain&) = delete;
    ErrorDomain& operator=(ErrorDomain&&) = delete;

    virtual const char* Name() const noexcept = 0;
    virtual const char* Message(CodeType errorCode) const noexcept = 0;
    [[noreturn]] virtual void ThrowAsException(const ErrorCode& errorCode) const noexcept(false) = 0;

    constexpr IdType Id() const noexcept { return id_; }

    constexpr bool operator==(const ErrorDomain& other) const noexcept { return id_ == other.id_; }
    constexpr bool operator!=(const ErrorDomain& other) const noexcept { return id_ != other.id_; }

protected:
    constexpr explicit ErrorDomain(IdType id) noexcept : id_(id) {}
    // Domains are static objects never deleted through a base pointer.
    ~ErrorDomain() = default;

private:
    IdType id_;
};

}  // namespace ara::core

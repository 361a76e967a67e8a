#pragma once
// A copyable error value: domain, code and support data.

#include <exception>

#include <ara/core/error_domain.h>
#include <ara/core/string_view.h>

namespace ara::core {

class [[nodiscard]] ErrorCode {
public:
    constexpr ErrorCode(ErrorDomain::CodeType value, const ErrorDomain& domain,
                        ErrorDomain::SupportDataType data = 0) noexcept
        : domain_(&domain), value_(value), support_data_(data) {}

    constexpr ErrorDomain::CodeType Value() const noexcept { return value_; }
    constexpr ErrorDomain::SupportDataType SupportData() const noexcept { return support_data_; }
    constexpr const ErrorDomain& Domain() const noexcept { return *domain_; }
    StringView Message() const noexcept { return StringView(domain_->Message(value_)); }
    [[noreturn]] void ThrowAsException() const noexcept(false) {
        domain_->ThrowAsException(*this);
        std::terminate();  // a domain that returns from ThrowAsException is broken
    }

    // Two domains may share an identifier, so equality compares the domain objects.
    constexpr bool operator==(const ErrorCode& other) const noexcept {
        return domain_ == other.domain_ && value_ == other.value_;
    }
    constexpr bool operator!=(const ErrorCode& other) const noexcept { return !(*this == other); }

private:
    const ErrorDomain* domain_;
    ErrorDomain::CodeType value_;
    ErrorDomain::SupportDataType support_data_;
};

}  // namespace ara::core

#pragma once
// The error domain of ara::per: every failure of a key-value or file storage
// is an ErrorCode of this domain with support data 0.
//
//   auto result = storage.RemoveKey("missing");
//   if (!result && result.Error() == ara::per::MakeErrorCode(ara::per::PerErrc::kKeyNotFound)) { ... }

#include <cstdint>

#include <ara/core/error_code.h>
#include <ara/core/error_domain.h>
#include <ara/core/exception.h>

namespace ara::per {

enum class PerErrc : ara::core::ErrorDomain::CodeType {
    kStorageNotFound = 1,
    kKeyNotFound = 2,
    kReadOnly = 3,
    kStorageFailure = 4,
    kDataCorrupted = 5,
    kValidationFailed = 6,
    kCryptoFailed = 7,
    kTypeMismatch = 8,
    kNoStoredData = 9,
    kStorageBusy = 10,
    kUndefined = 11,
    kOutOfSpace = 12,
    kFileNotFound = 13,
};

class PerErrorDomain final : public ara::core::ErrorDomain {
public:
    static constexpr IdType kId = 1;

    constexpr PerErrorDomain() noexcept : ErrorDomain(kId) {}

    const char* Name() const noexcept override;
    // "Unknown error" for 0 and every value outside the enumeration.
    const char* Message(CodeType errorCode) const noexcept override;
    // Throws ara::core::Exception carrying a copy of errorCode.
    [[noreturn]] void ThrowAsException(const ara::core::ErrorCode& errorCode) const noexcept(false) override;
};

// The one domain object of the process.
const ara::core::ErrorDomain& GetPerErrorDomain() noexcept;

ara::core::ErrorCode MakeErrorCode(PerErrc code, ara::core::ErrorDomain::SupportDataType data = 0) noexcept;

}  // namespace ara::per

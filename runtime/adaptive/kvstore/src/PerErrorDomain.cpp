/*
 * Ties the PerErrc codes to their domain, their message texts and the exception thrown for them.
 * MakeErrorCode casts an enumerator to its number and attaches the one domain object; Message maps
 * such a number back to text, so its cases have to agree with the enumerator values.
 */
#include <ara/per/per_error_domain.h>

namespace ara::per {

const char* PerErrorDomain::Name() const noexcept { return "ara::per Error Domain"; }

// Takes a bare number, so a value without a case is possible: 2 gives the text for a missing key,
// while 0 or 14 falls to the default. The texts are literals, so a returned pointer stays valid.
const char* PerErrorDomain::Message(CodeType errorCode) const noexcept {
    switch (errorCode) {
    case 1: return "Requested storage location is not found or not configured in the AUTOSAR model";
    case 2: return "The key was not found";
    case 3: return "Opening the resource for writing failed because it is configured read-only";
    case 4:
        return "A severe error which might happen during the operation, such as out of memory or writing/readingto "
               "the storage return an error.";
    case 5:
        return "The integrity of the storage could not be established.This can happen when the structure of a key "
               "value database is corrupted, or a read-only file has no content.";
    case 6:
        return "The validation of redundancy measures failed for a single key, for the whole key value data base or "
               "for a file";
    case 7:
        return "The encryption or decryption failed for a single key, for the whole key value data base or for a file";
    case 8: return "The provided data type does not match the stored data type";
    case 9: return "The operation could not be performed because no initial value is available";
    case 10: return "The operation could not be performed because the resource is currently busy";
    case 11: return "Undefined error, implementation specific.";
    case 12: return "The allocated storage quota was exceeded, or memory could not be allocated";
    case 13: return "The file was not found";
    default: return "Unknown error";
    }
}

// Throws the same exception type for every code, so a handler has to tell causes apart by the
// error code and not by the type.
void PerErrorDomain::ThrowAsException(const ara::core::ErrorCode& errorCode) const noexcept(false) {
    throw ara::core::Exception(errorCode);
}

const ara::core::ErrorDomain& GetPerErrorDomain() noexcept {
    // Built on first use, with initialization that is thread-safe by the language, so static
    // objects elsewhere can already make error codes.
    static const PerErrorDomain domain;
    return domain;
}

ara::core::ErrorCode MakeErrorCode(PerErrc code, ara::core::ErrorDomain::SupportDataType data) noexcept {
    return ara::core::ErrorCode(static_cast<ara::core::ErrorDomain::CodeType>(code), GetPerErrorDomain(), data);
}

}  // namespace ara::per

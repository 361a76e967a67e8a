#pragma once
// Verification of code-signed ELF binaries.
//
//   auto verifier = createPinningVerifier(PinningVersion::getLatestAttributePinningVersion());
//   foundation::certificates::TrustStore store;
//   auto status = verifyCodesignedBinary(path, verifier, store);
//   if (!status.isProperlyCodesigned()) ... status.getErrorCode().value() ...
//
// A signed binary carries three sections that are not loaded:
//   ".certificate"  the signing certificate as PEM, preceded by attribute
//                   lines "Name: value", one a line
//   ".cachain"      the issuing certificates as PEM (may be empty)
//   ".signature"    256 bytes: RSA-2048 PKCS#1 v1.5 over the SHA-256 of the
//                   whole file with these 256 bytes zeroed
// (testing/sign-plugin writes them.) The certificate must chain to an
// anchor of the trust store through ".cachain", be valid now, be an
// end-entity certificate (not a CA) with the digitalSignature key usage and
// the codeSigning extended key usage, and its attribute lines must pass the
// pinning rules (which the signer writes itself, so they prove no purpose).
// Every defect of the file is a negative status with its error code; only a
// file that cannot be read throws CodesigningException.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "fl/filesystem/path.h"

namespace foundation::certificates {
class TrustStore;
}

namespace foundation::codesigning_verifier {

class ErrorCode {
public:
    enum Code : int {
        Success = 0,
        NotElf = 1,             // not a 64-bit little-endian ELF, or truncated
        MissingSection = 2,     // one of the three sections is absent
        BadSignatureSize = 3,   // ".signature" is not 256 bytes
        BadCertificate = 4,     // ".certificate" holds no parsable certificate
        BadChain = 5,           // ".cachain" does not parse
        UntrustedChain = 6,     // no path to an anchor, or expired
        AttributeRejected = 7,  // the attribute lines fail the pinning rules
        SignatureMismatch = 8,  // the signature does not match the file
        ReadFailed = 9,         // the file could not be read (thrown)
        NotCodeSigning = 10,    // the signer is a CA, or lacks digitalSignature or codeSigning usage
    };
    constexpr explicit ErrorCode(int code = Success) : code_(code) {}
    constexpr int value() const { return code_; }

private:
    int code_;
};

class CodesigningException : public std::exception {
public:
    CodesigningException(ErrorCode code, std::string what);
    ErrorCode getErrorCode() const { return code_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    ErrorCode code_;
    std::string what_;
};

class [[nodiscard]] CodesigningVerificationStatus {
public:
    explicit CodesigningVerificationStatus(ErrorCode code) : code_(code) {}
    bool isProperlyCodesigned() const { return code_.value() == ErrorCode::Success; }
    ErrorCode getErrorCode() const { return code_; }

private:
    ErrorCode code_;
};

class PinningVersion {
public:
    constexpr explicit PinningVersion(int number) : number_(number) {}
    static PinningVersion getLatestAttributePinningVersion() { return PinningVersion(1); }
    constexpr int number() const { return number_; }

private:
    int number_;
};

// The attribute rules of one pinning version. Version 1: every header line
// is "Name: value"; "Purpose" must be "codesigning".
class PinningVerifier {
public:
    explicit PinningVerifier(PinningVersion version) : version_(version) {}
    PinningVersion version() const { return version_; }
    bool acceptsAttributes(std::string_view headerLines) const;

private:
    PinningVersion version_;
};

PinningVerifier createPinningVerifier(PinningVersion version);

// Reads the file at path and verifies it; throws CodesigningException
// (ReadFailed) when it cannot be read.
CodesigningVerificationStatus verifyCodesignedBinary(const fl::filesystem::basic_path& path,
                                                     const PinningVerifier& verifier,
                                                     const foundation::certificates::TrustStore& trustStore);

// Verifies the bytes of a binary already read.
CodesigningVerificationStatus verifyCodesignedImage(std::string_view image, const PinningVerifier& verifier,
                                                    const foundation::certificates::TrustStore& trustStore);

}  // namespace foundation::codesigning_verifier

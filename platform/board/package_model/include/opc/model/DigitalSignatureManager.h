#pragma once
// The signature of a whole package: a part holding an RSA-SHA256 signature
// over the names and SHA-256 digests of all other parts (README.md beside
// this library gives the exact form; testing/sign-package makes it).
//
//     opc::model::DigitalSignatureManager manager(package);   // package open
//     if (manager.isPackageSigned()) {
//         auto sig = manager.getEntirePackageSignature(0);
//         bool ok = manager.verifySignature(sig, keyDer).isProperlyCodesigned();
//     }

#include <string>
#include <vector>

#include "opc/model/Package.h"

namespace opc::model {

// Name of the part that holds the signature.
constexpr const char* kSignaturePartName = "_signature/package.sig";

class DigitalSignature {
public:
    DigitalSignature(std::vector<unsigned char> signature, std::string signedText)
        : signature_(std::move(signature)), signedText_(std::move(signedText)) {}
    // The raw signature bytes of the signature part.
    const std::vector<unsigned char>& signature() const { return signature_; }
    // What the signature must cover: one line per other part (see README.md).
    const std::string& signedText() const { return signedText_; }

private:
    std::vector<unsigned char> signature_;
    std::string signedText_;
};

class DigitalSignatureVerificationStatus {
public:
    DigitalSignatureVerificationStatus(bool valid, std::string reason) : valid_(valid), reason_(std::move(reason)) {}
    // True only when the signature covers exactly the package's other parts
    // and was made with the private key of the given public key.
    bool isProperlyCodesigned() const { return valid_; }
    // Why not, in words; empty when valid.
    const std::string& reason() const { return reason_; }

private:
    bool valid_;
    std::string reason_;
};

class DigitalSignatureManager {
public:
    // Keeps a reference: the package must outlive this object.
    explicit DigitalSignatureManager(Package& package) : package_(package) {}

    // Whether the open package has a signature part. Throws std::logic_error
    // on a package that is not open.
    bool isPackageSigned() const;
    // Mode 0 (the only one): the signature over the entire package, with the
    // text it must cover computed from the parts as they are now. Throws
    // std::runtime_error when the package is not signed, the signature part is
    // larger than any RSA signature, or a part cannot be read; and
    // std::invalid_argument for another mode.
    DigitalSignature getEntirePackageSignature(int mode) const;
    // Checks the signature with a DER SubjectPublicKeyInfo of an RSA key of at
    // least 2048 bits. A key that cannot be parsed, is not RSA or is too short
    // gives a status that is not properly signed (with the reason); never throws.
    DigitalSignatureVerificationStatus verifySignature(const DigitalSignature& signature,
                                                       const std::vector<unsigned char>& publicKey) const;

private:
    Package& package_;
};

}  // namespace opc::model

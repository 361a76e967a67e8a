/*
 * Rebuilds the text that a package signature has to cover and checks an RSA-SHA256 signature
 * against it with OpenSSL. getEntirePackageSignature() reads the signature part and turns each
 * other part into one line of digest and name. verifySignature() works on that pair alone and does
 * not read the package again, so its answer holds for the parts as they were when the signature
 * was taken.
 */
#include "opc/model/DigitalSignatureManager.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/err.h>
#include <openssl/x509.h>

namespace opc::model {
namespace {

// Far above the 512 bytes of an RSA-4096 signature; a larger part is not one.
constexpr std::size_t kMaxSignatureSize = 4096;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Feeds the part to the digest piece by piece, so it is never held whole in memory here. An
// exception from readPart or the sink passes to the caller, and ctx still frees the context.
std::string sha256Hex(const Package& package, const std::string& name) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("cannot start a SHA-256 digest");
    package.readPart(name, [&ctx](const unsigned char* data, std::size_t size) {
        if (EVP_DigestUpdate(ctx.get(), data, size) != 1) throw std::runtime_error("SHA-256 digest failed");
    });
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) != 1) throw std::runtime_error("SHA-256 digest failed");
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: the byte 0xe3 becomes "e3".
        hex.push_back(digits[md[i] >> 4]);
        hex.push_back(digits[md[i] & 15]);
    }
    return hex;
}

}  // namespace

bool DigitalSignatureManager::isPackageSigned() const {
    if (!package_.isOpen()) throw std::logic_error("package is not open");
    return package_.hasPart(kSignaturePartName);
}

DigitalSignature DigitalSignatureManager::getEntirePackageSignature(int mode) const {
    if (mode != 0) throw std::invalid_argument("unsupported signature search mode " + std::to_string(mode));
    if (!isPackageSigned()) throw std::runtime_error("package is not signed");
    std::vector<unsigned char> signature;
    package_.readPart(kSignaturePartName, [&signature](const unsigned char* data, std::size_t size) {
        // Checked before the piece is appended, so the vector never grows past the limit: with
        // 4000 bytes held, a piece of 97 throws.
        if (signature.size() + size > kMaxSignatureSize) throw std::runtime_error("signature part is too large");
        signature.insert(signature.end(), data, data + size);
    });
    std::string text;
    // The names come in byte order, so the text does not depend on the order in the container. The
    // signature part is skipped because it cannot hold a digest of itself.
    for (const std::string& name : package_.partNames()) {
        if (name == kSignaturePartName) continue;
        text += sha256Hex(package_, name) + "  " + name + "\n";
    }
    return DigitalSignature(std::move(signature), std::move(text));
}

DigitalSignatureVerificationStatus DigitalSignatureManager::verifySignature(
    const DigitalSignature& signature, const std::vector<unsigned char>& publicKey) const {
    // Failures stay in OpenSSL's error queue of this thread otherwise.
    struct ClearErrors {
        // Declared before key and ctx, so it is destroyed after them and runs on each return
        // below.
        ~ClearErrors() { ERR_clear_error(); }
    } clearErrors;
    const unsigned char* p = publicKey.data();
    Pkey key(publicKey.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(publicKey.size())));
    // d2i_PUBKEY moves p past what it parsed; if p is not at the end, bytes follow the key and it
    // is refused.
    if (!key || p != publicKey.data() + publicKey.size())
        return {false, "the public key is not a DER SubjectPublicKeyInfo"};
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return {false, "the public key is not an RSA key"};
    if (EVP_PKEY_get_bits(key.get()) < 2048) return {false, "the public key is shorter than 2048 bits"};
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return {false, "cannot start the signature check"};
    const std::string& text = signature.signedText();
    int rc = EVP_DigestVerify(ctx.get(), signature.signature().data(), signature.signature().size(),
                              reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // Only 1 means a match; 0 is a mismatch and other values are errors, so both end as refusals.
    if (rc != 1) return {false, "the signature does not match the package"};
    return {true, ""};
}

}  // namespace opc::model

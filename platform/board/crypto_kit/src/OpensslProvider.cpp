/*
 * Implements the provider on OpenSSL's EVP interface. createRSAPrivateKey parses and checks the
 * DER bytes and wraps the result in an OpensslKey, which createRSADecryptor later recognises by
 * its type and hands to an OpensslDecryptor. Smart pointers free the OpenSSL objects when a step
 * throws, and failing calls get their text from opensslError.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>
#include <string>

#include "foundation/crypto/openssl/CryptoProvider.h"

namespace foundation::crypto::openssl {
namespace {

// Reports the oldest entry of the thread's OpenSSL error queue and clears the rest, so a later
// failure does not pick up stale entries. With an empty queue the text is just what.
std::string opensslError(const std::string& what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return what;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + ": " + text;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

class OpensslKey : public PrivateKey {
public:
    // Takes ownership of key, which is freed with this object.
    explicit OpensslKey(EVP_PKEY* key) : key_(key) {}
    int bits() const override { return EVP_PKEY_get_bits(key_.get()); }
    EVP_PKEY* get() const { return key_.get(); }

private:
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key_;
};

// Holds no state of its own: the bytes come from OpenSSL's generator.
class OpensslPRNG : public CryptoPRNG {
public:
    void fill(unsigned char* out, std::size_t size) override {
        if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error(opensslError("RAND_bytes"));
    }
};

class OpensslDecryptor : public Decryptor {
public:
    OpensslDecryptor(std::shared_ptr<OpensslKey> key, RSAPaddingMode mode) : key_(std::move(key)), mode_(mode) {}

    Bytes decrypt(const Bytes& cipher) override {
        // A new context for each call, so a failed decryption leaves nothing behind for the next.
        std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(EVP_PKEY_CTX_new(key_->get(), nullptr));
        if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1)
            throw std::runtime_error(opensslError("RSA decryption set-up"));
        int padding = mode_ == RSAPaddingMode::OAEP ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING;
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1)
            throw std::runtime_error(opensslError("RSA padding"));
        size_t size = 0;
        // Without an output buffer this only asks for the largest possible size, 512 bytes for a
        // 4096-bit key.
        if (EVP_PKEY_decrypt(ctx.get(), nullptr, &size, cipher.data(), cipher.size()) != 1)
            throw std::runtime_error(opensslError("RSA decryption"));
        Bytes plain(size);
        if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, cipher.data(), cipher.size()) != 1)
            throw std::runtime_error(opensslError("RSA decryption"));
        // The second call set size to the real length: a 13-byte text shrinks the buffer from 512
        // to 13.
        plain.resize(size);
        return plain;
    }

private:
    std::shared_ptr<OpensslKey> key_;
    RSAPaddingMode mode_;
};

}  // namespace

std::shared_ptr<PrivateKey> CryptoProvider::createRSAPrivateKey(const Bytes& pkcs8Der, int bits) {
    const unsigned char* p = pkcs8Der.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pkcs8Der.size()));
    if (!info) throw std::invalid_argument(opensslError("not a PKCS#8 DER private key"));
    // d2i moved p past the structure it parsed, so p falls short of the end when extra bytes
    // follow.
    bool wholeInput = p == pkcs8Der.data() + pkcs8Der.size();
    EVP_PKEY* raw = EVP_PKCS82PKEY(info);
    // The key does not depend on info, so it is freed here once, before either outcome.
    PKCS8_PRIV_KEY_INFO_free(info);
    if (!raw) throw std::invalid_argument(opensslError("not a usable private key"));
    // Wrapped before the remaining checks, so each throw below also frees raw.
    auto key = std::make_shared<OpensslKey>(raw);
    if (!wholeInput) throw std::invalid_argument("bytes after the private key");
    if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_RSA) throw std::invalid_argument("not an RSA key");
    if (key->bits() != bits)
        throw std::invalid_argument("an RSA key of " + std::to_string(key->bits()) + " bits, not " +
                                    std::to_string(bits));
    return key;
}

std::shared_ptr<CryptoPRNG> CryptoProvider::createPRNG() { return std::make_shared<OpensslPRNG>(); }

std::shared_ptr<Decryptor> CryptoProvider::createRSADecryptor(std::shared_ptr<PrivateKey> key, RSAPaddingMode mode,
                                                              std::shared_ptr<CryptoPRNG>) {
    // A null key also ends up null here and gets the same exception.
    auto opensslKey = std::dynamic_pointer_cast<OpensslKey>(key);
    if (!opensslKey) throw std::invalid_argument("a key of another provider");
    return std::make_shared<OpensslDecryptor>(std::move(opensslKey), mode);
}

}  // namespace foundation::crypto::openssl

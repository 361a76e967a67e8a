#pragma once
// The crypto kit: an engine over a provider that makes keys, random
// generators and RSA decryptors.
//
//     foundation::crypto::CryptoEngine engine(std::make_shared<foundation::crypto::openssl::CryptoProvider>());
//     auto key = engine.createRSA4096PrivateKey(derBytes);
//     auto decryptor = engine.createRSA4096Decryptor(key, engine.getDefaultRSAPaddingMode(),
//                                                    engine.getDefaultCryptoPRNG());
//     auto plain = foundation::crypto::decrypt(cipherBytes, *decryptor);
//
// Every operation throws std::runtime_error (std::invalid_argument for
// unusable input) on failure. Key material is never part of an error text.

#include <cstddef>
#include <memory>
#include <vector>

namespace foundation::crypto {

using Bytes = std::vector<unsigned char>;

// The default is OAEP (SHA-1 digest and mask function, no label), as
// "openssl pkeyutl -encrypt -pkeyopt rsa_padding_mode:oaep" makes it.
enum class RSAPaddingMode { OAEP, PKCS1 };

class PrivateKey {
public:
    virtual ~PrivateKey() = default;
    virtual int bits() const = 0;
};

class CryptoPRNG {
public:
    virtual ~CryptoPRNG() = default;
    virtual void fill(unsigned char* out, std::size_t size) = 0;
};

class Decryptor {
public:
    virtual ~Decryptor() = default;
    virtual Bytes decrypt(const Bytes& cipher) = 0;
};

class CryptoProvider {
public:
    virtual ~CryptoProvider() = default;
    // An RSA private key of the given size from its PKCS#8 DER encoding.
    virtual std::shared_ptr<PrivateKey> createRSAPrivateKey(const Bytes& pkcs8Der, int bits) = 0;
    virtual std::shared_ptr<CryptoPRNG> createPRNG() = 0;
    virtual std::shared_ptr<Decryptor> createRSADecryptor(std::shared_ptr<PrivateKey> key, RSAPaddingMode mode,
                                                          std::shared_ptr<CryptoPRNG> prng) = 0;
};

class CryptoEngine {
public:
    explicit CryptoEngine(std::shared_ptr<CryptoProvider> provider);
    // Throws std::invalid_argument for bytes that are not an RSA key of
    // 4096 bits in PKCS#8 DER form.
    std::shared_ptr<PrivateKey> createRSA4096PrivateKey(const Bytes& pkcs8Der);
    std::shared_ptr<CryptoPRNG> getDefaultCryptoPRNG();
    RSAPaddingMode getDefaultRSAPaddingMode() const { return RSAPaddingMode::OAEP; }
    std::shared_ptr<Decryptor> createRSA4096Decryptor(std::shared_ptr<PrivateKey> key, RSAPaddingMode mode,
                                                      std::shared_ptr<CryptoPRNG> prng);

private:
    std::shared_ptr<CryptoProvider> provider_;
    std::shared_ptr<CryptoPRNG> prng_;
};

// Throws std::runtime_error when the cipher text does not decrypt with the
// decryptor's key and padding.
Bytes decrypt(const Bytes& cipher, Decryptor& decryptor);

}  // namespace foundation::crypto

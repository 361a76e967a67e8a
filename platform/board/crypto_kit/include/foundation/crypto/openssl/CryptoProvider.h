/*
 * Declares the provider that a CryptoEngine is given to do its work with OpenSSL; the key and
 * decryptor classes behind it stay in the source file.
 */
#pragma once
// The crypto kit's provider over OpenSSL 3.

#include "foundation/crypto/CryptoEngine.h"

namespace foundation::crypto::openssl {

class CryptoProvider : public foundation::crypto::CryptoProvider {
public:
    std::shared_ptr<PrivateKey> createRSAPrivateKey(const Bytes& pkcs8Der, int bits) override;
    std::shared_ptr<CryptoPRNG> createPRNG() override;
    // The key must come from this provider's createRSAPrivateKey; any other raises
    // std::invalid_argument.
    std::shared_ptr<Decryptor> createRSADecryptor(std::shared_ptr<PrivateKey> key, RSAPaddingMode mode,
                                                  std::shared_ptr<CryptoPRNG> prng) override;
};

}  // namespace foundation::crypto::openssl

/*
 * Forwards key, generator and decryptor requests to the provider, adding the fixed size of 4096
 * bits and a check that the key has it.
 */
#include "foundation/crypto/CryptoEngine.h"

#include <stdexcept>

namespace foundation::crypto {

CryptoEngine::CryptoEngine(std::shared_ptr<CryptoProvider> provider) : provider_(std::move(provider)) {
    if (!provider_) throw std::invalid_argument("CryptoEngine: no provider");
}

std::shared_ptr<PrivateKey> CryptoEngine::createRSA4096PrivateKey(const Bytes& pkcs8Der) {
    return provider_->createRSAPrivateKey(pkcs8Der, 4096);
}

std::shared_ptr<CryptoPRNG> CryptoEngine::getDefaultCryptoPRNG() {
    // Made on the first request and then shared by later callers of this engine.
    if (!prng_) prng_ = provider_->createPRNG();
    return prng_;
}

std::shared_ptr<Decryptor> CryptoEngine::createRSA4096Decryptor(std::shared_ptr<PrivateKey> key, RSAPaddingMode mode,
                                                                std::shared_ptr<CryptoPRNG> prng) {
    // The null test comes first, so bits() is not called without a key.
    if (!key || key->bits() != 4096) throw std::invalid_argument("not an RSA key of 4096 bits");
    return provider_->createRSADecryptor(std::move(key), mode, std::move(prng));
}

Bytes decrypt(const Bytes& cipher, Decryptor& decryptor) { return decryptor.decrypt(cipher); }

}  // namespace foundation::crypto

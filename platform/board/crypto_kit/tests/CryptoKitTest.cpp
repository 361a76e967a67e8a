// The OpenSSL provider against keys and cipher texts made by the openssl tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "foundation/crypto/CryptoEngine.h"
#include "foundation/crypto/openssl/CryptoProvider.h"
#include "foundation/crypto/utils/base64.h"
#include "foundation/crypto/utils/hex.h"
#include "vy/testing/DdiStub.h"
#include "vy/testing/TempDir.h"

namespace {

using namespace foundation::crypto;
using ::testing::HasSubstr;

// The key and its directory are shared by the suite, while gtest builds a new fixture, and so a
// new engine, for each test.
class CryptoKit : public ::testing::Test {
protected:
    // One 4096-bit key for the suite: making it takes a while.
    static void SetUpTestSuite() {
        // The directory comes first because the key is made in it; tear-down goes the other way
        // round.
        dir = new vy::testing::TempDir("crypto");
        key = new vy::testing::TokenKey(vy::testing::makeTokenKey(dir->path()));
    }
    static void TearDownTestSuite() {
        delete key;
        delete dir;
    }
    static Bytes cipherOf(const std::string& token) {
        std::string b64 = vy::testing::encryptToken(*key, token);
        // Base64 text is plain ASCII, so widening it character by character gives valid UTF-16 for
        // base64Decode.
        return utils::base64Decode(std::u16string(b64.begin(), b64.end()));
    }
    static vy::testing::TempDir* dir;
    static vy::testing::TokenKey* key;
    CryptoEngine engine{std::make_shared<openssl::CryptoProvider>()};
};
vy::testing::TempDir* CryptoKit::dir = nullptr;
vy::testing::TokenKey* CryptoKit::key = nullptr;

TEST_F(CryptoKit, DecryptsWhatOpensslEncryptedWithOaepByDefault) {
    EXPECT_EQ(engine.getDefaultRSAPaddingMode(), RSAPaddingMode::OAEP);
    // Hexadecimal text to DER bytes to key, which exercises the decoder and the PKCS#8 parser
    // together.
    auto privateKey = engine.createRSA4096PrivateKey(utils::hexDecode(key->derHex));
    auto decryptor =
        engine.createRSA4096Decryptor(privateKey, engine.getDefaultRSAPaddingMode(), engine.getDefaultCryptoPRNG());
    Bytes plain = decrypt(cipherOf("gw-token-1234"), *decryptor);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "gw-token-1234");

    auto pkcs1 = engine.createRSA4096Decryptor(privateKey, RSAPaddingMode::PKCS1, engine.getDefaultCryptoPRNG());
    EXPECT_THROW(decrypt(cipherOf("x"), *pkcs1), std::runtime_error);
    // 512 bytes is the right length for a 4096-bit key, so the refusal comes from the padding
    // check and not from the size.
    Bytes garbage(512, 0x42);
    EXPECT_THROW(decrypt(garbage, *decryptor), std::runtime_error);
}

TEST_F(CryptoKit, OnlyA4096BitRsaKeyInPkcs8DerIsTaken) {
    std::filesystem::create_directories(dir->path() + "/small");
    // Well formed but half the size, so it passes the parser and fails only the check on bits. It
    // gets its own directory, apart from the suite's key.
    auto small = vy::testing::makeTokenKey(dir->path() + "/small", 2048);
    Bytes der = utils::hexDecode(key->derHex);
    Bytes trailing = der;
    // The key before the extra byte still parses; the check that the whole input was used refuses
    // it.
    trailing.push_back(0);
    // The outer DER length now promises more bytes than there are, so parsing itself fails.
    Bytes cut(der.begin(), der.begin() + der.size() / 2);
    EXPECT_THAT([&] { engine.createRSA4096PrivateKey(utils::hexDecode(small.derHex)); },
                ::testing::ThrowsMessage<std::invalid_argument>(HasSubstr("2048 bits")));
    EXPECT_THROW(engine.createRSA4096PrivateKey(trailing), std::invalid_argument);
    EXPECT_THROW(engine.createRSA4096PrivateKey(cut), std::invalid_argument);
    EXPECT_THROW(engine.createRSA4096PrivateKey({}), std::invalid_argument);
}

}  // namespace

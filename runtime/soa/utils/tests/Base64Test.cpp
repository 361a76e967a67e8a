/*
 * Checks Base64Helper from its alphabet up to decoding in eight threads at once. Tables of input
 * and expected output drive the encoding and decoding cases, and the round trip builds its own
 * inputs of 0 to 256 bytes.
 */
#include <vy/soa/utils/Base64Helper.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using vy::soa::utils::Base64Helper;

// Hands over the full size, so zero bytes count as data and do not end the input.
std::string enc(const std::string& bytes) { return Base64Helper::encode(bytes.data(), bytes.size()); }

TEST(Base64Helper, AlphabetIsTheStandardOneWithATerminator) {
    EXPECT_EQ(sizeof(Base64Helper::base64Chars), 65u);
    // A length of 64 also shows that no zero byte sits inside the alphabet.
    EXPECT_EQ(std::strlen(Base64Helper::base64Chars), 64u);
    EXPECT_EQ(Base64Helper::base64Chars[0], 'A');
    EXPECT_EQ(Base64Helper::base64Chars[62], '+');
    EXPECT_EQ(Base64Helper::base64Chars[63], '/');
    EXPECT_EQ(Base64Helper::base64Chars[64], '\0');
}

struct EncodeCase {
    std::string bytes;
    std::string text;
};

TEST(Base64Helper, EncodesWithoutFillCharacters) {
    // Inputs with zero bytes give their length, as a string built from a plain literal would stop
    // at the first one.
    const std::vector<EncodeCase> cases = {
        {"", ""},
        {"a", "YQ"},
        {"ab", "YWI"},
        {"abc", "YWJj"},
        {"abcd", "YWJjZA"},
        {std::string("\0", 1), "AA"},
        {std::string("\xff\xff\xff", 3), "////"},
        {std::string("\xfb\xef\xbe", 3), "++++"},
        {"Many hands make light work.", "TWFueSBoYW5kcyBtYWtlIGxpZ2h0IHdvcmsu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enc(c.bytes), c.text) << "input of " << c.bytes.size() << " bytes";
        // Exactly ceil(8n/6) characters.
        EXPECT_EQ(enc(c.bytes).size(), (8 * c.bytes.size() + 5) / 6);
    }
}

struct DecodeCase {
    std::string text;
    std::string bytes;
};

TEST(Base64Helper, DecodesLenientlyIgnoringForeignCharacters) {
    // "//8" holds 18 bits, sixteen ones and two zeros: two 0xff bytes come out and the two spare
    // bits are dropped.
    const std::vector<DecodeCase> cases = {
        {"YWJj", "abc"},
        {"YWI", "ab"},
        {"YWI=", "ab"},
        {"YW I=", "ab"},
        {"Y\nW\r\nI", "ab"},
        {"=YWI", "ab"},          // fill characters count nowhere
        {"YWJj====YQ", "abca"},  // nor in the middle
        {"Y", ""},               // six bits are not a byte
        {"", ""},
        {"=!? \n\t-_.", ""},  // only foreign characters
        {"//8", std::string("\xff\xff", 2)},
        {"AA", std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Helper::decode(c.text), c.bytes) << "text '" << c.text << "'";
    }
}

TEST(Base64Helper, RoundTripsEveryByteValueAndLength) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // The lengths cover each remainder modulo 3, and the full length covers each byte value.
    for (std::size_t len = 0; len <= all.size(); ++len) {
        const std::string bytes = all.substr(all.size() - len);  // ends with 0xff, includes zero bytes
        ASSERT_EQ(Base64Helper::decode(enc(bytes)), bytes) << "length " << len;
    }
}

TEST(Base64Helper, DecodesFromManyThreadsAtOnce) {
    // The decoding table is built on first use; racing first callers must all see it whole.
    std::vector<std::thread> threads;
    // Sized before the threads start; each one writes only its own element, and the joins come
    // before the results are read.
    std::vector<std::string> results(8);
    for (std::size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&results, i] { results[i] = Base64Helper::decode("TWFueSBoYW5kcw"); });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, "Many hands");
}

}  // namespace

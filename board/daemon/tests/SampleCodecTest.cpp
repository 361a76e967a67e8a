/*
 * Pins down the byte form of a command sample: four flags, four value bytes, an order mark, then
 * the argument. Flag 2 means that the value byte counts as it stands; flag 1 means that the byte
 * is zero and a 1 is written in its place. Codes are encoded and decoded again, and samples cut
 * inside the header are refused.
 */
#include "SampleCodec.h"

#include <gtest/gtest.h>

using namespace vy::daemon;

namespace {
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}
}  // namespace

TEST(SampleCodec, EncodesCodeWithEscapesAndLittleEndianMark) {
    // 256 is 00 01 00 00 in little-endian order: only the second flag is 2, and its value byte is
    // a real 1.
    struct Case {
        std::int32_t code;
        std::string header;
    } cases[] = {
        {35, bytes({2, 1, 1, 1, 0x23, 1, 1, 1, 'l'})},
        {65, bytes({2, 1, 1, 1, 0x41, 1, 1, 1, 'l'})},
        {0, bytes({1, 1, 1, 1, 1, 1, 1, 1, 'l'})},
        {0x01020304, bytes({2, 2, 2, 2, 4, 3, 2, 1, 'l'})},
        {-1, bytes({2, 2, 2, 2, 0xFF, 0xFF, 0xFF, 0xFF, 'l'})},
        {256, bytes({1, 2, 1, 1, 1, 1, 1, 1, 'l'})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeCommandCode(c.code), c.header) << c.code;
        ControlPayload decoded;
        ASSERT_TRUE(DecodeControlSample(c.header + "x", decoded));
        EXPECT_EQ(decoded.command, c.code);
        EXPECT_EQ(decoded.argument, "x");
    }
}

TEST(SampleCodec, DecodesBothByteOrders) {
    struct Case {
        std::string sample;
        std::int32_t code;
        std::string argument;
    } cases[] = {
        {bytes({2, 1, 1, 1, 0x23, 1, 1, 1, 'l'}) + "app1", 35, "app1"},
        {bytes({1, 1, 1, 2, 1, 1, 1, 0x23, 'b'}) + "app1", 35, "app1"},
        {bytes({2, 1, 1, 1, 0x22, 1, 1, 1, 'l'}), 34, ""},
        {bytes({1, 1, 1, 1, 1, 1, 1, 1, 'b'}), 0, ""},
        // Any mark other than 'b' reads little-endian.
        {bytes({2, 1, 1, 1, 0x3B, 1, 1, 1, 'x'}) + "a,b", 59, "a,b"},
    };
    for (const auto& c : cases) {
        ControlPayload decoded;
        ASSERT_TRUE(DecodeControlSample(c.sample, decoded));
        EXPECT_EQ(decoded.command, c.code);
        EXPECT_EQ(decoded.argument, c.argument);
    }
}

TEST(SampleCodec, RefusesSamplesShorterThanTheHeader) {
    std::string full = bytes({2, 1, 1, 1, 0x23, 1, 1, 1, 'l'});
    // Tries lengths 0 to 8, all below the 9 header bytes; a refused sample must leave the command
    // at 7.
    for (std::size_t n = 0; n < full.size(); ++n) {
        ControlPayload decoded{7, "untouched"};
        EXPECT_FALSE(DecodeControlSample(full.substr(0, n), decoded)) << n;
        EXPECT_EQ(decoded.command, 7);
    }
}

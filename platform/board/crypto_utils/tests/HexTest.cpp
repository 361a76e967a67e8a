/*
 * Checks that hexDecode turns each pair of digits into one byte and refuses other text.
 */
#include "foundation/crypto/utils/hex.h"

#include <gtest/gtest.h>

#include <stdexcept>

using foundation::crypto::utils::hexDecode;

TEST(HexDecode, DecodesBothCasesAndEmptyText) {
    EXPECT_EQ(hexDecode(""), std::vector<unsigned char>{});
    EXPECT_EQ(hexDecode("00ff7Fa0"), (std::vector<unsigned char>{0x00, 0xff, 0x7f, 0xa0}));
}

TEST(HexDecode, RefusesOddLengthsAndForeignCharacters) {
    // "0x00" and "00\n" differ: the first fails on a character, the second also on its length.
    for (const char* bad : {"0", "abc", "0g", "g0", " 0", "0x00", "00\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(hexDecode(bad), std::invalid_argument);
    }
}

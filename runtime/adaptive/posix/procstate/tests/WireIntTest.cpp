/*
 * Pins the exact bytes of the wire integer, compared as hex text, for single values and for the
 * pid and state pair of a sample.
 */
#include "WireInt.h"

#include <gtest/gtest.h>

#include "vy/testing/DdsStringReader.h"

namespace {

using posix::process_utils::detail::EncodeWireInt;
using vy::testing::hexBytes;

// 1234 is 0x04d2: d2 and 04 go out flagged 02, the two zero bytes as 01 flagged 01, then 6c for
// 'l'. Only the flag tells an escaped zero from a real 01.
TEST(WireInt, EveryZeroByteIsFlaggedAndSentAsOne) {
    const struct {
        std::uint32_t value;
        const char* bytes;
    } cases[] = {
        {0, "01 01 01 01 01 01 01 01 6c"},          {1234, "02 02 01 01 d2 04 01 01 6c"},
        {0x010001, "02 01 02 01 01 01 01 01 6c"},   {0x01010100, "01 02 02 02 01 01 01 01 6c"},
        {0x00010101, "02 02 02 01 01 01 01 01 6c"}, {0x01000101, "02 02 01 02 01 01 01 01 6c"},
        {0x0a0b0c0d, "02 02 02 02 0d 0c 0b 0a 6c"}, {0xffffffff, "02 02 02 02 ff ff ff ff 6c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string encoded = EncodeWireInt(c.value);
        EXPECT_EQ(hexBytes(encoded), c.bytes);
        EXPECT_EQ(encoded.find('\0'), std::string::npos);
    }
}

TEST(WireInt, ASampleIsThePidThenTheState) {
    EXPECT_EQ(hexBytes(EncodeWireInt(1234) + EncodeWireInt(1)),
              "02 02 01 01 d2 04 01 01 6c 02 01 01 01 01 01 01 01 6c");
}

}  // namespace
